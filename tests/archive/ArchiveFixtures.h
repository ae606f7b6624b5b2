// Small fixtures for the archive tests: a private scratch directory that is the working
// directory while a test runs, whole-file helpers, and archives built in code.
#pragma once

#include "archive/ArchiveReader.h"
#include "archive/ArchiveWriter.h"
#include "archive/Crc32.h"
#include "platform/system/FileSystem.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace fixtures {

inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return bytes;
    }
    int c;
    while ((c = std::fgetc(file)) != EOF) {
        bytes.push_back(static_cast<uint8_t>(c));
    }
    std::fclose(file);
    return bytes;
}

inline std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline bool Exists(const std::string& path) {
    return fs::is_regular_file(path) || fs::is_directory(path) || IsSymbolicLink(path.c_str());
}

// Removes path with everything below it; a link is removed itself, never followed.
inline void RemoveAll(const std::string& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error) {
        ADD_FAILURE() << "could not remove " << path << ": " << error.message();
    }
}

// A fresh directory that is the working directory for the test's lifetime.
class ScratchDirectory {
  public:
    ScratchDirectory() {
        previous_ = CurrentDirectory();
        path_ = MakePrivateTempDirectory("mirn-test-");
        EXPECT_FALSE(path_.empty());
        EXPECT_TRUE(ChangeDirectory(path_.c_str()));
    }
    ~ScratchDirectory() {
        ChangeDirectory(previous_.c_str());
        RemoveAll(path_);
    }
    const std::string& path() const { return path_; }

  private:
    std::string previous_;
    std::string path_;
};

// One file of an archive built in code.
struct FileSpec {
    std::string name;
    std::vector<uint8_t> data;
    bool directory = false;
};

inline std::vector<uint8_t> BuildArchive(const std::vector<FileSpec>& files,
                                         const std::string& passphrase = "", bool solid = false,
                                         archive::PackMethod method = archive::PackMethod::Store) {
    archive::ArchiveWriter writer;
    archive::BeginArchive(writer, solid, passphrase, method);
    for (const FileSpec& file : files) {
        if (file.directory) {
            archive::AddDirectoryEntry(writer, file.name, 0x21210000);
        } else {
            archive::AddFileEntry(writer, file.name, file.data.data(), file.data.size(),
                                  0x21210000);
        }
    }
    archive::FinishArchive(writer);
    return writer.bytes;
}

// Puts the right header checksum into the header at offset at (after a test changed a field
// on purpose): the low 16 bits of the CRC-32 of its HEAD_SIZE bytes after the checksum field.
inline void SealHeader(std::vector<uint8_t>& bytes, size_t at) {
    size_t headerSize = bytes[at + 5] | bytes[at + 6] << 8;
    uint32_t crc = archive::Crc32(bytes.data() + at + 2, headerSize - 2);
    bytes[at] = static_cast<uint8_t>(crc);
    bytes[at + 1] = static_cast<uint8_t>(crc >> 8);
}

// One stored entry as another archiver writes it: host system, attributes and flags as given.
struct ForeignEntry {
    std::string name;
    std::vector<uint8_t> data;
    uint8_t hostOs;
    uint32_t attributes;
    uint16_t flags; ///< besides 0x8000 (data follows the header)
};

// An archive of such entries, each header with its right checksum.
inline std::vector<uint8_t> BuildForeignArchive(const std::vector<ForeignEntry>& entries) {
    std::vector<uint8_t> bytes = BuildArchive({});
    auto put = [&](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) {
            bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
    };
    for (const ForeignEntry& e : entries) {
        size_t at = bytes.size();
        auto size = static_cast<uint32_t>(e.data.size());
        put(0, 2);
        put(0x74, 1);
        put(e.flags | 0x8000u, 2);
        put(static_cast<uint32_t>(32 + e.name.size()), 2);
        put(size, 4);
        put(size, 4);
        put(e.hostOs, 1);
        put(archive::Crc32(e.data.data(), e.data.size()), 4);
        put(0x21210000, 4);
        put(20, 1);
        put(archive::METHOD_STORED, 1);
        put(static_cast<uint32_t>(e.name.size()), 2);
        put(e.attributes, 4);
        bytes.insert(bytes.end(), e.name.begin(), e.name.end());
        SealHeader(bytes, at);
        bytes.insert(bytes.end(), e.data.begin(), e.data.end());
    }
    return bytes;
}

inline std::string TestDataRar(const char* name) {
    return std::string(MIRN_TESTDATA_DIR) + "/rar/" + name;
}

// Extracts one entry; the data as a vector, and whether it succeeded.
inline bool Extract(const std::string& archivePath, const std::string& name,
                    std::vector<uint8_t>& out, const char* passphrase = nullptr) {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    int ok =
        archive::ExtractArchiveEntry(&data, &size, name.c_str(), archivePath.c_str(), passphrase);
    out.assign(data, data + size);
    if (ok == 0) {
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
    }
    std::free(data);
    return ok != 0;
}

} // namespace fixtures
