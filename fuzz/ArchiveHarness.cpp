// Archive harness: the listing, the extraction of every entry (reader, version-20 decoder,
// cipher and CRC check) under the passphrase the input carries, and the extraction of the whole
// tree with the data file's name rules into the scratch directory.
#include "archive/ArchiveReader.h"
#include "archive/Crc32.h"
#include "archive/Extraction.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/Harnesses.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Entries above this size are refused (the program's own limit is far larger): inputs of a few
// kilobytes that claim huge entries would otherwise spend the fuzzer's time filling them.
constexpr uint64_t FUZZ_ENTRY_SIZE_LIMIT = 4u << 20;
// Every extraction rescans the archive, so only the first entries of a long listing are tried.
constexpr uint32_t MAX_ENTRIES_EXTRACTED = 32;
constexpr uint32_t MAX_ENTRIES_FOR_TREE = 12;
constexpr const char* ARCHIVE_NAME = "archive.rar";
constexpr const char* TREE_NAME = "tree";

// The first entry of the listing with this name: the one ExtractArchiveEntry hands out.
const archive::ArchiveEntry* FirstEntryNamed(const archive::ArchiveEntry* first, const char* name) {
    for (const archive::ArchiveEntry* entry = first; entry != nullptr; entry = entry->next) {
        if (archive::CompareEntryNames(entry->name, name)) {
            return entry;
        }
    }
    return nullptr;
}

void CheckSafePath(const std::string& path) {
    FUZZ_CHECK(path.empty() || path[0] != '/');
    FUZZ_CHECK(path.find('\\') == std::string::npos);
    size_t start = 0;
    while (!path.empty() && start <= path.size()) {
        size_t end = path.find('/', start);
        end = end == std::string::npos ? path.size() : end;
        FUZZ_CHECK(path.compare(start, end - start, "..") != 0);
        start = end + 1;
    }
}

} // namespace

int FuzzArchiveInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    size_t passphraseLength = std::min<size_t>(data[0] & 63, size - 1);
    // Writing the tree costs a second extraction of every entry: only inputs that ask for it.
    bool extractTree = (data[0] & 64) != 0;
    std::string passphrase(reinterpret_cast<const char*>(data + 1), passphraseLength);
    // A passphrase is text: it ends at its first zero byte, as the reader takes it.
    passphrase = passphrase.c_str();
    const uint8_t* archiveBytes = data + 1 + passphraseLength;
    size_t archiveSize = size - 1 - passphraseLength;

    ClearScratchDirectory();
    std::string archivePath = WriteScratchFile(ARCHIVE_NAME, archiveBytes, archiveSize);
    archive::SetEntrySizeLimit(FUZZ_ENTRY_SIZE_LIMIT);

    archive::ArchiveEntry* first = nullptr;
    uint32_t count = archive::ListArchive(archivePath.c_str(), &first);
    uint32_t nodes = 0;
    for (const archive::ArchiveEntry* entry = first; entry != nullptr; entry = entry->next) {
        ++nodes;
        FUZZ_CHECK(entry->name != nullptr);
        FUZZ_CHECK(std::strlen(entry->name) == entry->nameSize);
        FUZZ_CHECK(entry->nameSize <= archive::MAX_ENTRY_NAME);
        CheckSafePath(archive::EntryPathFromName(entry->name));
    }
    FUZZ_CHECK(nodes == count);
    FUZZ_CHECK((count == 0) == (first == nullptr));

    uint32_t tried = 0;
    for (const archive::ArchiveEntry* entry = first;
         entry != nullptr && tried < MAX_ENTRIES_EXTRACTED; entry = entry->next, ++tried) {
        uint8_t* bytes = reinterpret_cast<uint8_t*>(1);
        uint32_t bytesSize = 12345;
        int extracted = archive::ExtractArchiveEntry(&bytes, &bytesSize, entry->name,
                                                     archivePath.c_str(), passphrase.c_str());
        if (extracted == 0) {
            FUZZ_CHECK(bytes == nullptr && bytesSize == 0);
            continue;
        }
        // A success hands over exactly the entry's bytes, and they pass its checksum.
        const archive::ArchiveEntry* named = FirstEntryNamed(first, entry->name);
        FUZZ_CHECK(extracted == 1 && bytes != nullptr && named != nullptr);
        FUZZ_CHECK(bytesSize == named->unpackedSize);
        FUZZ_CHECK(bytesSize <= FUZZ_ENTRY_SIZE_LIMIT);
        FUZZ_CHECK(archive::Crc32(bytes, bytesSize) == named->fileCrc);
        std::free(bytes);
    }

    if (extractTree && count <= MAX_ENTRIES_FOR_TREE) {
        std::string tree = WriteScratchFile(std::string(TREE_NAME) + "/.keep", nullptr, 0);
        tree.resize(tree.size() - std::strlen("/.keep"));
        archive::ExtractionCounts counts =
            archive::ExtractArchiveTree(archivePath.c_str(), passphrase.c_str(), tree.c_str());
        FUZZ_CHECK(counts.files + counts.directories + counts.unsafe + counts.throughLink +
                       counts.failed ==
                   count);
        FUZZ_CHECK(counts.skipped == 0 && counts.throughLink == 0);
        // Nothing lands beside the tree: a name that escaped it would show here.
        FUZZ_CHECK(ScratchListing() == std::string(ARCHIVE_NAME) + " " + TREE_NAME);
    }
    archive::FreeArchiveList(first);
    archive::SetEntrySizeLimit(archive::DEFAULT_ENTRY_SIZE_LIMIT);
    return 0;
}
