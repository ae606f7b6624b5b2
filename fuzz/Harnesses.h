// The five fuzz harnesses, one per reader of outside data. Each takes one input of any bytes,
// runs it through the reader the way the program does (and through what the program does next
// with the result), checks the results the reader documents, and returns 0. Built into the
// libFuzzer programs (FuzzMain.cpp) and into the test that replays the saved findings.
#pragma once

#include <cstddef>
#include <cstdint>

/// Byte 0: passphrase length (its low 6 bits) and, in bit 6, whether to write the tree; then the
/// passphrase; then the archive. Lists it, extracts every entry and, when asked, writes the whole
/// tree into the scratch directory with the data file's name rules.
int FuzzArchiveInput(const uint8_t* data, size_t size);
/// An XM module: loaded from memory, then rendered (sequencer and mixer) for a few seconds.
int FuzzXmInput(const uint8_t* data, size_t size);
/// Byte 0: width - 1, byte 1: height - 1 (each taken modulo 64); the rest is the BMP file.
int FuzzBmpInput(const uint8_t* data, size_t size);
/// The cue file, then NUL-separated segment files, each starting with its name and a newline
/// (a "base/" prefix and a plain name); the camera is loaded and run over the whole flight.
int FuzzCameraInput(const uint8_t* data, size_t size);
/// The building height file.
int FuzzHeightsInput(const uint8_t* data, size_t size);
