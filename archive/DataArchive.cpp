#include "archive/DataArchive.h"

// Replaced by the archive subsystem; until then base/ is read from the working directory.
void UnpackDataArchive() {}
void RemoveExtractedFiles() {}
