#include "scenes/MetaballSurface.h"

// Replaced by the metaball surface.
MetaBall metaBalls[METABALL_SLOTS];
int metaBallCount = 0;
int gridResolution = 0;

void BuildMetaballGrid() {}
