// Writing a file whole or not at all: the bytes go to a file beside the target (CreateFileBeside)
// that replaces the target once every byte is written and the file is closed, so that a full
// disk, a file-size limit or a killed writer never leaves a truncated file under the target's
// name. Owns nothing; never prints.
#pragma once

#include <cstddef>

/// True when path names something that is written into rather than replaced: it exists and is
/// neither a regular file nor a directory (a pipe, a terminal, a device such as /dev/stdout).
bool IsWrittenInPlace(const char* path);
/// Writes size bytes as the file at path (created, or replaced once whole; straight into it when
/// IsWrittenInPlace). 0 when written; else the system's error number (ENOSPC on a full disk,
/// EFBIG past a file-size limit, ENOENT in a missing folder, ...), with path as it was and no
/// file left beside it.
int WriteWholeFile(const char* path, const void* bytes, size_t size);
