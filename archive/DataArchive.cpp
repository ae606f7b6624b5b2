#include "archive/DataArchive.h"

#include "Settings.h"
#include "archive/Extraction.h"
#include "platform/FileSystem.h"

#include <string>

namespace {

constexpr const char* DATA_FILE = "mirn.dat";
constexpr const char* UNSCRAMBLED_FILE = "mirn.tmp";
constexpr const char* EXTRACTION_ROOT = "base";
constexpr const char* RUN_DIRECTORY_PREFIX = "mirn-";

// The two settings the data file was made with (the build's packing step reads the same ones).
constexpr const char* archivePassphrase = MIRN_PASSPHRASE_DEFAULT;
constexpr int BYTE_OFFSET = MIRN_BYTE_OFFSET_DEFAULT;
static_assert(BYTE_OFFSET >= 0 && BYTE_OFFSET <= 255, "the per-byte offset is a byte");

struct DataArchiveState {
    std::string startDirectory; ///< working directory when the run began
    std::string runDirectory;   ///< the private directory, empty when none was made
};

DataArchiveState dataArchive;

// mirn.dat in the working directory, else beside the program; absolute, or empty when absent.
std::string FindDataFile() {
    std::string here = CurrentDirectory();
    if (!here.empty() && IsRegularFile(DATA_FILE)) {
        return JoinPath(here, DATA_FILE);
    }
    std::string programDirectory = ProgramDirectory();
    if (!programDirectory.empty()) {
        std::string beside = JoinPath(programDirectory, DATA_FILE);
        if (IsRegularFile(beside.c_str())) {
            return beside;
        }
    }
    return std::string();
}

} // namespace

void UnscrambleFile(const char* source, const char* target) {
    archive::UnscrambleBytes(source, target, static_cast<uint8_t>(BYTE_OFFSET));
}

void DeleteDirectoryTree(const char* name) {
    archive::DeleteTree(name);
}

void UnpackDataArchive() {
    if (!dataArchive.runDirectory.empty()) {
        return;
    }
    std::string dataFile = FindDataFile();
    std::string startDirectory = CurrentDirectory();
    if (dataFile.empty() || startDirectory.empty()) {
        return;
    }
    std::string runDirectory = MakePrivateTempDirectory(RUN_DIRECTORY_PREFIX);
    if (runDirectory.empty()) {
        return;
    }
    if (!ChangeDirectory(runDirectory.c_str())) {
        RemoveDirectory(runDirectory.c_str());
        return;
    }
    dataArchive.startDirectory = startDirectory;
    dataArchive.runDirectory = runDirectory;
    UnscrambleFile(dataFile.c_str(), UNSCRAMBLED_FILE);
    archive::ExtractArchiveTree(UNSCRAMBLED_FILE, archivePassphrase, nullptr);
}

void RemoveExtractedFiles() {
    if (dataArchive.runDirectory.empty()) {
        return;
    }
    // The clean-up runs inside the private directory, whatever the working directory became.
    if (ChangeDirectory(dataArchive.runDirectory.c_str())) {
        RemoveFile(UNSCRAMBLED_FILE);
        DeleteDirectoryTree(EXTRACTION_ROOT);
    }
    ChangeDirectory(dataArchive.startDirectory.c_str());
    RemoveDirectory(dataArchive.runDirectory.c_str());
    dataArchive.runDirectory.clear();
    dataArchive.startDirectory.clear();
}

const char* DataRunDirectory() {
    return dataArchive.runDirectory.c_str();
}
