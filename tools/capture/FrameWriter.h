// Writing captured frames off the drawing thread: each queued frame is copied, encoded on one of
// a few worker threads (as a PNG file, and/or as a compressed record of a frame stream that a
// parallel export's jobs hand to the process that joins them) and written strictly in the order
// the frames were queued, so the files and the stream are byte for byte what writing them one
// by one gives. Owns its threads and the frame copies; never prints.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

/// A running writer (opaque); made by StartFrameWriter, ended and freed by FinishFrameWriter.
struct FrameWriter;

/// Bytes of one frame record's header in a frame stream: the payload's size, 32-bit
/// little-endian; the payload is the zlib stream of the frame's RGB bytes, or empty when only
/// the frame's completion is recorded.
constexpr size_t FRAME_RECORD_HEADER_BYTES = 4;

/// Starts a writer with threads workers (at least one) for frames of width x height RGB.
/// stream, when not null, receives the records (the caller opens and closes it).
FrameWriter* StartFrameWriter(int threads, int width, int height, std::FILE* stream);
/// Queues a copy of rgb: written as a PNG file at pngPath (none when empty) and, with a stream,
/// as one record holding the pixels (streamPixels) or only the completion. Waits while the
/// workers are busy with enough frames. False once any write has failed (nothing more is
/// written then).
bool QueueFrame(FrameWriter* writer, const uint8_t* rgb, const std::string& pngPath,
                bool streamPixels);
/// Writes what is queued, stops the workers and frees the writer. True when every frame was
/// written; else false with the path of the first file that failed (or "the frame stream") and,
/// when failedError is given, the system's error number of that failure. A PNG file is written
/// whole or not at all (WriteWholeFile): a failed one leaves no file under its name.
bool FinishFrameWriter(FrameWriter* writer, std::string& failedPath, int* failedError = nullptr);

/// Reads the next record of a frame stream into rgb (width x height x 3 bytes, or left alone for
/// a completion record). 1 when read, 0 when the stream holds no whole record yet (the reading
/// position is then where it was), -1 when the record is damaged.
int ReadFrameRecord(std::FILE* stream, uint8_t* rgb, size_t frameBytes, bool& hadPixels);
