#include "platform/system/WholeFile.h"

#include "platform/system/FileSystem.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// errno after a failed call, EIO when the call did not set it (the Windows moves do not).
int LastError() {
    return errno != 0 ? errno : EIO;
}

} // namespace

bool IsWrittenInPlace(const char* path) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
           !std::filesystem::is_directory(status);
}

int WriteWholeFile(const char* path, const void* bytes, size_t size) {
    std::string temporary;
    const bool inPlace = path != nullptr && IsWrittenInPlace(path);
    errno = 0;
    std::FILE* file = inPlace ? OpenStdioFile(path, "wb") : CreateFileBeside(path, temporary);
    if (file == nullptr) {
        return LastError();
    }
    int error = 0;
    errno = 0;
    if (size > 0 && std::fwrite(bytes, 1, size, file) != size) {
        error = LastError();
    }
    errno = 0;
    // A full disk may show only when the last buffered bytes go out, here.
    if (std::fclose(file) != 0 && error == 0) {
        error = LastError();
    }
    errno = 0;
    if (!inPlace && error == 0 && !ReplaceFileWith(path, temporary.c_str())) {
        error = LastError();
    }
    if (!inPlace && error != 0) {
        RemoveFile(temporary.c_str());
    }
    return error;
}
