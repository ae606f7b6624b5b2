// Vec3 is header-only; this unit keeps the geometry library non-empty.
#include "geometry/Vec3.h"
