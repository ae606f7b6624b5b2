// Turns a composed module into the tracker's file form: the row grid cut into 64-row patterns
// (identical patterns stored once), one single-sample instrument per score instrument, every
// sample tuned so that C-4 plays it at its own 44100 Hz.
#pragma once

#include "tools/composer/Score.h"
#include "tools/xmwriter/XmWriter.h"

namespace composer {

constexpr int PATTERN_ROWS = 64;

/// The module record of a composed song (rows must be a multiple of PATTERN_ROWS).
XmModuleRecord ExportModule(const ComposedModule& module);

} // namespace composer
