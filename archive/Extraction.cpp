#include "archive/Extraction.h"

#include "archive/ArchiveReader.h"
#include "platform/FileSystem.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace archive {

namespace {

constexpr uint32_t DIRECTORY_ATTRIBUTE = 0x10;
constexpr size_t COPY_CHUNK = 1 << 16;

bool WriteWholeFile(const std::string& path, const uint8_t* data, uint32_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    written = std::fclose(file) == 0 && written;
    if (!written) {
        RemoveFile(path.c_str());
    }
    return written;
}

bool ShiftBytes(const char* source, const char* target, uint8_t offset) {
    std::FILE* in = std::fopen(source, "rb");
    if (in == nullptr) {
        return false;
    }
    std::FILE* out = std::fopen(target, "wb");
    if (out == nullptr) {
        std::fclose(in);
        return false;
    }
    std::vector<uint8_t> buffer(COPY_CHUNK);
    bool ok = true;
    for (;;) {
        size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        for (size_t i = 0; i < got; ++i) {
            buffer[i] = static_cast<uint8_t>(buffer[i] + offset);
        }
        if (got > 0 && std::fwrite(buffer.data(), 1, got, out) != got) {
            ok = false;
            break;
        }
        if (got < buffer.size()) {
            ok = ok && std::ferror(in) == 0;
            break;
        }
    }
    std::fclose(in);
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        RemoveFile(target);
    }
    return ok;
}

} // namespace

std::string EntryPathFromName(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return std::string();
    }
    std::string path(name);
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    if (path[0] == '/' || (path.size() >= 2 && path[1] == ':')) {
        return std::string();
    }
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        // A component the system takes for something else (a device, another file's stream)
        // would not make the file the entry names.
        std::string component = path.substr(start, end - start);
        if (component == ".." || NameIsReservedBySystem(component)) {
            return std::string();
        }
        start = end + 1;
    }
    return path;
}

ExtractionCounts ExtractArchiveTree(const char* archivePath, const char* passphrase,
                                    const char* targetDirectory) {
    ExtractionCounts counts;
    std::string root = targetDirectory != nullptr ? targetDirectory : "";
    ArchiveEntry* first = nullptr;
    ListArchive(archivePath, &first);
    for (const ArchiveEntry* entry = first; entry != nullptr; entry = entry->next) {
        std::string path = EntryPathFromName(entry->name);
        if (path.empty()) {
            ++counts.unsafe;
            continue;
        }
        path = JoinPath(root, path);
        if (entry->attributes == DIRECTORY_ATTRIBUTE) {
            if (MakeDirectory(path.c_str())) {
                ++counts.directories;
            } else {
                ++counts.failed;
            }
            continue;
        }
        uint8_t* data = nullptr;
        uint32_t size = 0;
        if (ExtractArchiveEntry(&data, &size, entry->name, archivePath, passphrase) == 0) {
            ++counts.failed;
            continue;
        }
        if (WriteWholeFile(path, data, size)) {
            ++counts.files;
        } else {
            ++counts.failed;
        }
        std::free(data);
    }
    FreeArchiveList(first);
    return counts;
}

bool UnscrambleBytes(const char* source, const char* target, uint8_t offset) {
    return ShiftBytes(source, target, static_cast<uint8_t>(256 - offset));
}

bool ScrambleBytes(const char* source, const char* target, uint8_t offset) {
    return ShiftBytes(source, target, offset);
}

void DeleteTree(const char* name) {
    if (IsSymbolicLink(name)) {
        RemoveFile(name);
        return;
    }
    if (!EnterDirectoryNoFollow(name)) {
        return;
    }
    // Every entry is first deleted as a file; what refuses (and is not dot-named) is a directory.
    bool hasSubdirectories = false;
    for (const std::string& entry : ListDirectory(".")) {
        if (!RemoveFile(entry.c_str()) && entry[0] != '.') {
            hasSubdirectories = true;
        }
    }
    if (hasSubdirectories) {
        for (const std::string& entry : ListDirectory(".")) {
            if (entry[0] != '.') {
                DeleteTree(entry.c_str());
            }
        }
    }
    ChangeDirectory("..");
    RemoveDirectory(name);
}

} // namespace archive
