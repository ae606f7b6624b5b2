// Index of this file:
// [SECTION] Constants and the run's state
// [SECTION] Finding the data file and the run directories
// [SECTION] Checking the data file's start
// [SECTION] The wanted files and their extraction
// [SECTION] Operations

#include "app/DataArchive.h"

#include "app/Settings.h"
#include "archive/ArchiveReader.h"
#include "archive/Extraction.h"
#include "platform/system/FileSystem.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// [SECTION] Constants and the run's state

constexpr const char* DATA_FILE = "mirn.dat";
constexpr const char* UNSCRAMBLED_FILE = "mirn.tmp";
// A run directory is named "mirn-<owner pid>-XXXXXX". The owner is recorded in the name rather
// than in a file inside, so that no entry of the archive extracted there can change it.
constexpr const char* RUN_DIRECTORY_PREFIX = "mirn-";
// The marker and the main header: what the data file's start must hold.
constexpr size_t ARCHIVE_START_SIZE = 20;
// Skipped names listed in the report's line, at most.
constexpr size_t NAMES_IN_A_LINE = 4;

// The settings the data file was made with (the build's packing step reads the same ones), and
// the most the program unpacks from it in all.
constexpr const char* archivePassphrase = MIRN_PASSPHRASE_DEFAULT;
constexpr int BYTE_OFFSET = MIRN_BYTE_OFFSET_DEFAULT;
static_assert(BYTE_OFFSET >= 0 && BYTE_OFFSET <= 255, "the per-byte offset is a byte");
constexpr unsigned long long UNPACK_LIMIT = MIRN_UNPACK_LIMIT_DEFAULT;

struct DataArchiveState {
    std::string startDirectory; ///< working directory when the run began (empty: it was gone)
    std::string runDirectory;   ///< the private directory, empty when none was made
};

DataArchiveState dataArchive;

// [SECTION] Finding the data file and the run directories

// The data file at path as the file itself: a link to it (a user who links the data file into
// the working directory means the file) is followed here, once, so that the checks and reads
// after this, which never follow a link, see the file.
std::string LinkedFile(const std::string& path) {
    std::error_code ec;
    if (!fs::is_symlink(path, ec)) {
        return path;
    }
    const fs::path target = fs::canonical(path, ec);
    return ec ? path : target.string();
}

// mirn.dat in the working directory, else beside the program (a link to a regular file
// followed); absolute, or empty when absent.
std::string FindDataFile(const std::string& here) {
    std::error_code ec; // a path that cannot be looked at is no data file
    if (!here.empty() && fs::is_regular_file(DATA_FILE, ec)) {
        return LinkedFile(JoinPath(here, DATA_FILE));
    }
    std::string programDirectory = ProgramDirectory();
    if (!programDirectory.empty()) {
        std::string beside = JoinPath(programDirectory, DATA_FILE);
        if (fs::is_regular_file(beside, ec)) {
            return LinkedFile(beside);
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

// Seconds a process's start may lie after the last change of its run directory before the
// process counts as another one that was given the dead owner's id: start times are known to
// about a second.
constexpr long long START_TIME_SLACK_SECONDS = 2;

// True while the owner of the run directory at path runs: a process of that id that started
// after the directory last changed is another one, the id reused since the owner died (a run
// changes its directory only while it runs).
bool OwnerStillRuns(int owner, const std::string& path) {
    if (!ProcessIsAlive(owner)) {
        return false;
    }
    long long started = ProcessStartTime(owner);
    long long changed = FileModificationTime(path.c_str());
    return started < 0 || changed < 0 || started <= changed + START_TIME_SLACK_SECONDS;
}

// Removes the run directories in the temporary directories a run may use that belong to the
// user and whose owner is no longer alive (a run that was killed before its clean-up), with
// everything in them. A directory whose owner still runs is never touched, nor one of another
// user, a link, or a name not made by a run.
void RemoveStaleRunDirectories() {
    for (const std::string& temporary : TemporaryDirectoryCandidates()) {
        for (const std::string& name : ListDirectory(temporary.c_str())) {
            int owner = RunDirectoryOwner(name);
            std::string path = JoinPath(temporary, name);
            if (owner <= 0 || owner == CurrentProcessId() || OwnerStillRuns(owner, path) ||
                !IsOwnDirectory(path.c_str())) {
                continue;
            }
            RemoveTreeNoFollow(path.c_str());
        }
    }
}

// [SECTION] Checking the data file's start

// The data file's first bytes, unscrambled in memory: empty when they start an archive, else
// why not.
std::string DataFileStartProblem(const std::string& dataFile) {
    uint8_t start[ARCHIVE_START_SIZE] = {};
    std::FILE* file = OpenStdioFile(dataFile.c_str(), "rb");
    if (file == nullptr) {
        return "it cannot be opened";
    }
    size_t got = std::fread(start, 1, sizeof start, file);
    std::fclose(file);
    for (size_t i = 0; i < got; ++i) {
        start[i] = static_cast<uint8_t>(start[i] - BYTE_OFFSET);
    }
    std::string problem = archive::ArchiveStartProblem(start, got);
    if (problem.rfind("a scrambled archive", 0) == 0) {
        return "it was scrambled with another byte offset than this program's";
    }
    return problem;
}

// [SECTION] The wanted files and their extraction

// The names of the wanted files, with the folders that hold them, as the entries name them.
struct WantedSet {
    std::vector<WantedFile> files;
    std::vector<bool> written; ///< per file: extracted already
    uint64_t unpacked = 0;     ///< bytes written so far
};

// True when the names are the same as CompareEntryNames compares them, or, with folder, when
// folder is one of the folders name lies in.
bool NamesFolder(const std::string& folder, const std::string& name) {
    return name.size() > folder.size() &&
           archive::CompareEntryNames(name.substr(0, folder.size()).c_str(), folder.c_str()) &&
           (name[folder.size()] == '/' || name[folder.size()] == '\\');
}

// The index of the first file not yet written that the entry is, or -1.
int WantedIndex(const WantedSet& set, const archive::ArchiveEntry& entry) {
    for (size_t i = 0; i < set.files.size(); ++i) {
        if (!set.written[i] && archive::CompareEntryNames(entry.name, set.files[i].name.c_str())) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool IsWanted(const WantedSet& set, const archive::ArchiveEntry& entry) {
    if (archive::EntryIsDirectory(entry)) {
        return std::any_of(set.files.begin(), set.files.end(), [&](const WantedFile& file) {
            return NamesFolder(entry.name, file.name);
        });
    }
    return WantedIndex(set, entry) >= 0;
}

// A written file: marked, and the files it names added to the set.
void NoteWritten(WantedSet& set, const archive::ArchiveEntry& entry, const uint8_t* data,
                 uint32_t size) {
    int index = WantedIndex(set, entry);
    if (index < 0) {
        return;
    }
    set.written[static_cast<size_t>(index)] = true;
    set.unpacked += size;
    NamedFiles names = set.files[static_cast<size_t>(index)].names;
    if (names == nullptr) {
        return;
    }
    for (const std::string& named : names(reinterpret_cast<const char*>(data), size)) {
        bool known = std::any_of(set.files.begin(), set.files.end(), [&](const WantedFile& file) {
            return archive::CompareEntryNames(file.name.c_str(), named.c_str());
        });
        if (!known) {
            set.files.push_back({named, nullptr});
            set.written.push_back(false);
        }
    }
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size() && i < NAMES_IN_A_LINE; ++i) {
        text += (i > 0 ? ", " : "") + archive::PrintableName(names[i].c_str());
    }
    if (names.size() > NAMES_IN_A_LINE) {
        text += " and " + std::to_string(names.size() - NAMES_IN_A_LINE) + " more";
    }
    return text;
}

// One pass over mirn.tmp writing the files of the set not yet written (and their folders)
// into the working directory.
archive::ExtractionCounts ExtractPass(WantedSet& set) {
    archive::ExtractionOptions options;
    options.passphrase = archivePassphrase;
    options.totalLimit = UNPACK_LIMIT - std::min<uint64_t>(set.unpacked, UNPACK_LIMIT);
    options.wanted = [&](const archive::ArchiveEntry& entry) { return IsWanted(set, entry); };
    options.extracted = [&](const archive::ArchiveEntry& entry, const uint8_t* data,
                            uint32_t size) { NoteWritten(set, entry, data, size); };
    return archive::ExtractArchiveTree(UNSCRAMBLED_FILE, options);
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Extracts the wanted files of mirn.tmp into the working directory (the private one). The
// files a file names are wanted once it is written; those that came before it in the archive
// are fetched by a second pass (a pass hands its entries out in order).
UnpackReport ExtractWantedFiles(const std::vector<WantedFile>& wanted) {
    WantedSet set;
    set.files = wanted;
    set.written.assign(wanted.size(), false);
    archive::ExtractionCounts counts = ExtractPass(set);
    std::vector<std::string> problems = counts.problems;
    std::vector<std::string> skipped = counts.unsafeNames;
    skipped.insert(skipped.end(), counts.skippedNames.begin(), counts.skippedNames.end());
    std::string failure = counts.failure;
    bool namedEarlier = std::any_of(skipped.begin(), skipped.end(), [&](const std::string& name) {
        archive::ArchiveEntry entry = {};
        entry.name = const_cast<char*>(name.c_str());
        return WantedIndex(set, entry) >= 0;
    });
    if (namedEarlier && failure.empty()) {
        archive::ExtractionCounts again = ExtractPass(set);
        for (const std::string& problem : again.problems) {
            if (!Contains(problems, problem)) {
                problems.push_back(problem);
            }
        }
        failure = again.failure;
        // Still skipped: what the second pass did not want either.
        skipped.erase(std::remove_if(skipped.begin(), skipped.end(),
                                     [&](const std::string& name) {
                                         return !Contains(again.skippedNames, name) &&
                                                !Contains(again.unsafeNames, name);
                                     }),
                      skipped.end());
    }
    UnpackReport report;
    std::vector<std::string> missing;
    for (size_t i = 0; i < set.files.size(); ++i) {
        if (!set.written[i]) {
            missing.push_back(set.files[i].name);
        }
    }
    report.unpacked = missing.empty();
    if (!report.unpacked) {
        // The first reason explains the rest; a wanted name the archive does not hold has none.
        // An archive of no entries at all (a data file of its header alone) lacks nothing in
        // particular.
        const bool noEntries = counts.files + counts.directories + counts.unsafe +
                                   counts.throughLink + counts.links + counts.failed +
                                   counts.skipped ==
                               0;
        std::string why = !problems.empty()  ? problems.front()
                          : !failure.empty() ? failure
                          : noEntries        ? std::string("it holds no entries")
                                             : JoinNames(missing) + " not in it";
        if (problems.size() > 1) {
            why += " (and " + std::to_string(problems.size() - 1) + " more)";
        }
        report.failure = "cannot unpack " + std::to_string(missing.size()) + " of the " +
                         std::to_string(set.files.size()) + " files from " + DATA_FILE + ": " + why;
    }
    if (!skipped.empty()) {
        report.skipped = std::string(DATA_FILE) + ": skipped " + std::to_string(skipped.size()) +
                         (skipped.size() == 1 ? " entry" : " entries") +
                         " the program does not load: " + JoinNames(skipped);
    }
    return report;
}

// Why the data file cannot be unpacked, as far as its place, its kind, its size and its first
// bytes tell; empty when they pass, with dataFile its absolute path.
std::string DataFileCheck(const std::string& startDirectory, std::string& dataFile) {
    dataFile = FindDataFile(startDirectory);
    if (dataFile.empty()) {
        return startDirectory.empty()
                   ? "the working directory is gone and none lies beside the program"
                   : "not found beside the program or in the working directory";
    }
    long long size = RegularFileSize(dataFile.c_str());
    if (size < 0 || static_cast<unsigned long long>(size) > UNPACK_LIMIT) {
        return size < 0 ? "it is no regular file"
                        : "it is larger than the " + std::to_string(UNPACK_LIMIT >> 20) +
                              " MiB the program unpacks in all";
    }
    // Checked on its first bytes before anything is copied: a file that is no data file costs
    // nothing.
    return DataFileStartProblem(dataFile);
}

UnpackReport Failed(const std::string& why) {
    UnpackReport report;
    report.failure = std::string("cannot unpack ") + DATA_FILE + ": " + why;
    return report;
}

} // namespace

// [SECTION] Operations

void UnscrambleFile(const char* source, const char* target) {
    archive::UnscrambleBytes(source, target, static_cast<uint8_t>(BYTE_OFFSET));
}

void DeleteDirectoryTree(const char* name) {
    archive::DeleteTree(name);
}

std::string RunDirectoryPrefix() {
    return RUN_DIRECTORY_PREFIX + std::to_string(CurrentProcessId()) + "-";
}

UnpackReport UnpackDataArchive(const std::vector<WantedFile>& wanted) {
    if (!dataArchive.runDirectory.empty()) {
        UnpackReport again;
        again.unpacked = true;
        return again;
    }
    std::string startDirectory = CurrentDirectory();
    std::string dataFile;
    std::string problem = DataFileCheck(startDirectory, dataFile);
    RemoveStaleRunDirectories();
    if (!problem.empty()) {
        return Failed(problem);
    }
    std::string runDirectory = MakePrivateTempDirectory(RunDirectoryPrefix().c_str());
    if (runDirectory.empty()) {
        std::string tried;
        for (const std::string& candidate : TemporaryDirectoryCandidates()) {
            tried += (tried.empty() ? "" : ", ") + candidate;
        }
        return Failed("no temporary directory takes a private folder (tried " +
                      (tried.empty() ? std::string("none: no TMPDIR, /tmp or /var/tmp") : tried) +
                      ")");
    }
    if (!ChangeDirectory(runDirectory.c_str())) {
        RemoveTreeNoFollow(runDirectory.c_str());
        return Failed("its private folder " + runDirectory + " cannot be entered");
    }
    dataArchive.startDirectory = startDirectory;
    dataArchive.runDirectory = runDirectory;
    if (!archive::UnscrambleBytes(dataFile.c_str(), UNSCRAMBLED_FILE,
                                  static_cast<uint8_t>(BYTE_OFFSET))) {
        return Failed(std::string("cannot write ") + UNSCRAMBLED_FILE + " in " + runDirectory +
                      " (is the file system full?)");
    }
    return ExtractWantedFiles(wanted);
}

std::string DataFileProblem() {
    std::string dataFile;
    std::string problem = DataFileCheck(CurrentDirectory(), dataFile);
    return problem.empty() ? problem : Failed(problem).failure;
}

void RemoveExtractedFiles() {
    if (dataArchive.runDirectory.empty()) {
        return;
    }
    // Out of the private directory first; then it goes whole, whatever the data file held.
    if (!dataArchive.startDirectory.empty()) {
        ChangeDirectory(dataArchive.startDirectory.c_str());
    }
    RemoveTreeNoFollow(dataArchive.runDirectory.c_str());
    dataArchive.runDirectory.clear();
    dataArchive.startDirectory.clear();
}

const char* DataRunDirectory() {
    return dataArchive.runDirectory.c_str();
}
