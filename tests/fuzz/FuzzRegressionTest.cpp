// Replays through the fuzz harnesses, under the sanitizers of the debug build: every input a
// harness ever crashed on (fuzz/regressions/<harness>/, each file named after its defect), the
// shared real files, and inputs built here. A harness aborts on a fault or on a broken promise
// of its reader, so a replay that comes back is a pass.
#include "archive/ArchiveWriter.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/Harnesses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Harness = int (*)(const uint8_t*, size_t);

struct HarnessRow {
    const char* name; ///< the folder under fuzz/regressions
    Harness run;
};

constexpr HarnessRow HARNESSES[] = {
    {"archive", FuzzArchiveInput}, {"xm", FuzzXmInput},           {"bmp", FuzzBmpInput},
    {"camera", FuzzCameraInput},   {"heights", FuzzHeightsInput},
};

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file),
                                std::istreambuf_iterator<char>());
}

std::vector<fs::path> FilesUnder(const fs::path& folder, const std::string& extension = "") {
    std::vector<fs::path> files;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        std::string suffix = entry.path().extension().string();
        std::transform(suffix.begin(), suffix.end(), suffix.begin(), ::tolower);
        if (entry.is_regular_file() && name[0] != '.' &&
            (extension.empty() || suffix == extension)) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

void Replay(Harness run, const std::vector<uint8_t>& input) {
    EXPECT_EQ(run(input.data(), input.size()), 0);
}

std::vector<uint8_t> WithPassphrase(const std::string& passphrase, bool tree,
                                    const std::vector<uint8_t>& archiveBytes) {
    std::vector<uint8_t> input(1 + passphrase.size() + archiveBytes.size());
    input[0] = uint8_t(passphrase.size() | (tree ? 64 : 0));
    std::copy(passphrase.begin(), passphrase.end(), input.begin() + 1);
    std::copy(archiveBytes.begin(), archiveBytes.end(),
              input.begin() + 1 + long(passphrase.size()));
    return input;
}

TEST(FuzzRegression, EverySavedFindingReplaysCleanly) {
    size_t replayed = 0;
    for (const HarnessRow& harness : HARNESSES) {
        for (const fs::path& file :
             FilesUnder(fs::path(MIRN_FUZZ_REGRESSIONS_DIR) / harness.name)) {
            SCOPED_TRACE(file.string());
            Replay(harness.run, ReadBytes(file));
            ++replayed;
        }
    }
    if (replayed == 0) {
        GTEST_SKIP() << "no saved findings under " << MIRN_FUZZ_REGRESSIONS_DIR;
    }
}

TEST(FuzzRegression, SharedArchivesAndModulesReplayCleanly) {
    fs::path testdata(MIRN_TESTDATA_DIR);
    std::vector<fs::path> archives = FilesUnder(testdata / "rar", ".rar");
    std::vector<fs::path> modules = FilesUnder(testdata / "xm", ".xm");
    if (archives.empty() && modules.empty()) {
        GTEST_SKIP() << "no shared test files under " << testdata;
    }
    for (const fs::path& file : archives) {
        SCOPED_TRACE(file.string());
        std::vector<uint8_t> bytes = ReadBytes(file);
        // Each under its own passphrase and under a wrong one.
        bool enciphered = file.filename().string().find("-psw") != std::string::npos;
        Replay(FuzzArchiveInput, WithPassphrase(enciphered ? "password" : "", true, bytes));
        Replay(FuzzArchiveInput, WithPassphrase("wrong", true, bytes));
    }
    // The modules are long to render under the sanitizers: a bounded number of them.
    size_t count = std::min<size_t>(modules.size(), 12);
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(modules[i].string());
        Replay(FuzzXmInput, ReadBytes(modules[i]));
    }
}

// Our own writer's archives, in every packing, cut at every length up to the first entry's data
// and beyond: the harness's checks (CRC of every success, nothing outside the tree) hold for
// each cut.
TEST(FuzzRegression, CutArchivesOfOurWriterReplayCleanly) {
    std::vector<uint8_t> text(3000);
    for (size_t i = 0; i < text.size(); ++i) {
        text[i] = uint8_t("the night city "[i % 15] + (i / 300));
    }
    for (archive::PackMethod method : {archive::PackMethod::Store, archive::PackMethod::Best}) {
        for (bool solid : {false, true}) {
            archive::ArchiveWriter writer;
            archive::BeginArchive(writer, solid, "kelmirod", method);
            archive::AddDirectoryEntry(writer, "base", 0);
            archive::AddFileEntry(writer, "base\\a.txt", text.data(), text.size(), 0);
            archive::AddFileEntry(writer, "base\\b.txt", text.data(), 700, 0);
            archive::FinishArchive(writer);
            const std::vector<uint8_t>& bytes = writer.bytes;
            for (size_t cut = 0; cut <= bytes.size(); cut += cut < 200 ? 1 : 97) {
                SCOPED_TRACE("cut at " + std::to_string(cut));
                std::vector<uint8_t> part(bytes.begin(), bytes.begin() + long(cut));
                Replay(FuzzArchiveInput, WithPassphrase("kelmirod", cut % 2 == 0, part));
            }
        }
    }
}

} // namespace
