// The system's sound output stream (platform/system/SoundStream): built on SDL2's audio (on
// Windows: the multimedia wave output). It owns the device while open and never allocates, frees
// or writes the buffer it plays.
#pragma once

#include "platform/system/SoundStream.h"

/// The system's stream (SDL2 audio). SDL's "dummy" driver counts as no device; its "disk" driver
/// (chosen only by name) plays into a file. The record lives for the process.
const SoundDeviceOps& SystemSoundDevice();
