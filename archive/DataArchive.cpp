#include "archive/DataArchive.h"

#include "Settings.h"
#include "archive/Extraction.h"
#include "platform/FileSystem.h"

#include <climits>
#include <cstring>
#include <string>

namespace {

constexpr const char* DATA_FILE = "mirn.dat";
constexpr const char* UNSCRAMBLED_FILE = "mirn.tmp";
constexpr const char* EXTRACTION_ROOT = "base";
// A run directory is named "mirn-<owner pid>-XXXXXX". The owner is recorded in the name rather
// than in a file inside, so that no entry of the archive extracted there can change it.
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

// The owner pid of a run directory's name, or 0 when the name is not that of a run directory.
int RunDirectoryOwner(const std::string& name) {
    const size_t prefixLength = std::strlen(RUN_DIRECTORY_PREFIX);
    if (name.compare(0, prefixLength, RUN_DIRECTORY_PREFIX) != 0) {
        return 0;
    }
    long long owner = 0;
    size_t at = prefixLength;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9' && owner <= INT_MAX) {
        owner = owner * 10 + (name[at] - '0');
        ++at;
    }
    bool digits = at > prefixLength;
    bool suffix = at < name.size() && name[at] == '-' && name.size() - at - 1 == 6;
    return digits && suffix && owner <= INT_MAX ? static_cast<int>(owner) : 0;
}

// Removes the run directories under the temporary directory that belong to the user and whose
// owner is no longer alive (a run that was killed before its clean-up). A directory whose owner
// still runs is never touched, nor one of another user, a link, or a name not made by a run.
void RemoveStaleRunDirectories(const std::string& startDirectory) {
    std::string temporary = TemporaryDirectory();
    bool moved = false;
    for (const std::string& name : ListDirectory(temporary.c_str())) {
        int owner = RunDirectoryOwner(name);
        if (owner <= 0 || owner == CurrentProcessId() || ProcessIsAlive(owner) ||
            !IsOwnDirectory(JoinPath(temporary, name).c_str())) {
            continue;
        }
        if (!moved && !ChangeDirectory(temporary.c_str())) {
            break;
        }
        moved = true;
        DeleteDirectoryTree(name.c_str());
    }
    if (moved) {
        ChangeDirectory(startDirectory.c_str());
    }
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
    if (startDirectory.empty()) {
        return;
    }
    RemoveStaleRunDirectories(startDirectory);
    if (dataFile.empty()) {
        return;
    }
    std::string prefix = RUN_DIRECTORY_PREFIX + std::to_string(CurrentProcessId()) + "-";
    std::string runDirectory = MakePrivateTempDirectory(prefix.c_str());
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
