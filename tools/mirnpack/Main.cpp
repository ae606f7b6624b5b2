// mirnpack: the archive tool. Lists, tests and extracts archives of the format generation 1.5 to
// 2.x with the program's own reader and cipher, creates version-20 archives, and scrambles or
// unscrambles data files by a per-byte offset. Every failure is reported and ends non-zero.
#include "app/Settings.h"
#include "archive/ArchiveReader.h"
#include "archive/ArchiveWriter.h"
#include "archive/Extraction.h"
#include "platform/system/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Kept apart from the 1 that the commands return when the work itself fails, so a script can tell
// a wrong call from a bad archive or file.
constexpr int EXIT_USAGE = 2;
// The largest file an entry holds: its sizes are unsigned 32-bit.
constexpr uint64_t MAX_ENTRY_BYTES = 0xFFFFFFFFull;

// One set of options serves every command. ParseOptions fills it without asking whether the
// command uses an option (only --quiet is tied to one), so an option that means nothing to a
// command is accepted and ignored. Once error is set the other members may be half filled, and
// main stops before a command reads them.
struct Options {
    std::vector<std::string> positional;
    std::string passphrase;
    bool solid = false;
    bool smallest = false;
    bool update = false;
    bool quiet = false;
    // Files that only ArchiveIsCurrent looks at, to decide whether --update may leave the archive
    // alone; they are never packed.
    std::vector<std::string> depends;
    bool help = false;
    archive::PackMethod method = archive::PackMethod::Best;
    // An int, although a byte is added in the end, so that the range check comes before the
    // narrowing in ShiftCommand.
    int offset = MIRN_BYTE_OFFSET_DEFAULT;
    std::string error;
};

const char* const GENERAL_HELP =
    "usage: mirnpack COMMAND ...\n"
    "  list ARCHIVE                 entries with sizes, CRC, method, version and flags\n"
    "  test ARCHIVE [-p PASS] [--quiet]\n"
    "                               decode every entry and check its CRC\n"
    "  extract ARCHIVE DIR [-p PASS]\n"
    "                               write every entry under DIR\n"
    "  create ARCHIVE [-p PASS] [--solid] [--method M] PATH...\n"
    "                               write a version-20 archive of files and directories\n"
    "  scramble IN OUT [--offset N] add N (default the build's offset) to every byte\n"
    "  unscramble IN OUT [--offset N]\n"
    "                               subtract N from every byte\n"
    "COMMAND --help describes one command.\n";

// Doubles as the list of known commands: nullptr is what makes main reject a name. A new command
// needs its text here and its own branch in main, where whatever no branch takes is run as
// unscramble.
const char* CommandHelp(const std::string& command) {
    if (command == "list") {
        return "usage: mirnpack list ARCHIVE\n"
               "Prints one line per entry: unpacked and packed size, CRC-32, method, unpack\n"
               "version, flags (D directory, S solid, E encrypted) and name.\n";
    }
    if (command == "test") {
        return "usage: mirnpack test ARCHIVE [-p PASS] [--quiet]\n"
               "Decodes every file entry (deciphering under PASS) and checks its CRC-32,\n"
               "printing one line per entry; --quiet prints only the entries that fail and\n"
               "the summary. Exits 1 when any entry fails.\n";
    }
    if (command == "extract") {
        return "usage: mirnpack extract ARCHIVE DIR [-p PASS]\n"
               "Writes every entry under DIR (created if missing). Names that are absolute or\n"
               "hold '..' are skipped; '\\' separates folders, made when no entry makes them.\n"
               "Nothing is written through a symbolic link: an entry whose path passes through\n"
               "one is refused, and link entries are skipped (no link is ever made). Unix\n"
               "permissions are kept, never setuid, setgid or sticky, narrowed by the umask.\n"
               "Exits 1 when any entry fails or is skipped.\n";
    }
    if (command == "create") {
        return "usage: mirnpack create ARCHIVE [-p PASS] [--solid] [--method store|fast|best] "
               "PATH...\n"
               "Writes a version-20 archive: each PATH (file or directory, taken with its\n"
               "contents) is kept under its own name. --method: store, fast or best (the\n"
               "default); an entry that does not shrink is stored. --solid packs the files as\n"
               "one sequence (smaller files first, so that extracting one decodes little\n"
               "else); --smallest writes whichever of solid and not is smaller. -p enciphers\n"
               "every file entry. --update leaves ARCHIVE alone when it is newer than every\n"
               "PATH, this program and each --depends FILE. Links, pipes and devices are\n"
               "skipped with a note.\n";
    }
    if (command == "scramble" || command == "unscramble") {
        return "usage: mirnpack scramble|unscramble IN OUT [--offset N]\n"
               "Adds (scramble) or subtracts (unscramble) N modulo 256 to every byte of IN and\n"
               "writes OUT. N is 0 to 255; the default is the build's data file offset. IN and\n"
               "OUT may be the same file.\n";
    }
    return nullptr;
}

// Reads argv[1] as well as the arguments after it, so main must have made sure that a command is
// there. Options and paths may be mixed in any order; the paths keep their order in positional,
// which gives each its role.
Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the argument after the option and moves i past it, so the loop does not see it a
        // second time. Whatever follows is taken, even when it looks like an option: "-p --solid"
        // makes "--solid" the passphrase. At the end of the line it sets error and returns an
        // empty string, so callers look at error before setting a message of their own.
        auto value = [&](const char* what) -> std::string {
            if (i + 1 >= argc) {
                options.error = arg + " needs " + what;
                return std::string();
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "-p") {
            options.passphrase = value("a passphrase");
            // An empty passphrase stands for none given in the rest of the tool, so an explicit -p
            // "" is refused here. The second test keeps the "needs a passphrase" message when the
            // value was missing altogether.
            if (options.passphrase.empty() && options.error.empty()) {
                options.error = "the passphrase is empty";
            }
        } else if (arg == "--solid") {
            options.solid = true;
        } else if (arg == "--smallest") {
            options.smallest = true;
        } else if (arg == "--quiet" && std::strcmp(argv[1], "test") == 0) {
            // With another command this test fails and --quiet ends in the unknown option branch
            // below.
            options.quiet = true;
        } else if (arg == "--update") {
            options.update = true;
        } else if (arg == "--depends") {
            options.depends.push_back(value("a file"));
        } else if (arg == "--method") {
            std::string method = value("store, fast or best");
            if (method == "store") {
                options.method = archive::PackMethod::Store;
            } else if (method == "fast") {
                options.method = archive::PackMethod::Fast;
            } else if (method == "best") {
                options.method = archive::PackMethod::Best;
            } else if (options.error.empty()) {
                options.error = "unknown method '" + method + "'";
            }
        } else if (arg == "--offset") {
            std::string text = value("a number");
            char* end = nullptr;
            long number = std::strtol(text.c_str(), &end, 10);
            // "12x" stops strtol at the x, so *end is not the terminator. An empty text has to be
            // tested by itself: there *end is the terminator and the number is 0, which would pass
            // as a valid offset. A number too large for a long comes back as the largest or
            // smallest long and fails the range test.
            if (text.empty() || *end != '\0' || number < 0 || number > 255) {
                if (options.error.empty()) {
                    options.error = "the offset must be a number from 0 to 255";
                }
            } else {
                options.offset = static_cast<int>(number);
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is a path, not an option. A file whose name starts with a dash has to be
            // given with a folder in front, as in ./-name.
            options.error = "unknown option " + arg;
        } else {
            options.positional.push_back(arg);
        }
        if (!options.error.empty()) {
            // Stopping at the first error keeps its message from being replaced by a later one. A
            // --help after the faulty argument is therefore not seen, while one before it still
            // wins in main.
            break;
        }
    }
    if (options.passphrase.size() > 255 && options.error.empty()) {
        options.error = "the passphrase is longer than 255 characters";
    }
    return options;
}

// Has a fixed width of three, with a dash for each flag that is not set, so the names in the
// listing line up: an encrypted file in an archive that is not solid shows as "--E".
std::string FlagText(const archive::ArchiveEntry& entry) {
    std::string flags;
    flags += archive::EntryIsDirectory(entry) ? 'D' : '-';
    flags += (entry.flags & archive::FILE_FLAG_SOLID) != 0 ? 'S' : '-';
    flags += (entry.flags & archive::FILE_FLAG_ENCRYPTED) != 0 ? 'E' : '-';
    return flags;
}

int ListCommand(const Options& options) {
    const char* path = options.positional[0].c_str();
    archive::ArchiveEntry* first = nullptr;
    uint32_t count = archive::ListArchive(path, &first);
    // Copied into a string of its own before the printing and the freeing, because it is needed
    // again after both.
    std::string reason = archive::ArchiveFailureReason();
    // No entries and no reason is an empty archive: it prints the heading and "0 entries" and
    // succeeds. Entries together with a reason mean a listing that broke off; those entries are
    // printed first and the reason follows at the end.
    if (count == 0 && !reason.empty()) {
        std::fprintf(stderr, "mirnpack: %s: %s\n", path, reason.c_str());
        return 1;
    }
    std::printf("%10s %10s %8s %6s %3s %3s %s\n", "size", "packed", "crc32", "method", "ver", "flg",
                "name");
    for (const archive::ArchiveEntry* entry = first; entry != nullptr; entry = entry->next) {
        std::printf("%10u %10u %08x   0x%02x %3u %s %s\n", entry->unpackedSize, entry->packedSize,
                    entry->fileCrc, entry->method, entry->unpackVersion, FlagText(*entry).c_str(),
                    archive::PrintableName(entry->name).c_str());
    }
    std::printf("%u entries\n", count);
    archive::FreeArchiveList(first);
    if (!reason.empty()) {
        std::fprintf(stderr, "mirnpack: %s: the listing stops early: %s\n", path, reason.c_str());
        return 1;
    }
    return 0;
}

// The pass hands each file entry to the take callback, which counts and prints; the verdict is
// given after the pass. A pass that fails as a whole is reported with the archive's reason,
// without the summary of entries.
int TestCommand(const Options& options) {
    const char* path = options.positional[0].c_str();
    int failures = 0;
    int tested = 0;
    bool passphraseNeeded = false;
    archive::PassOptions pass;
    // Only the pointer is set here, so options has to outlive the pass; it does, as main owns it.
    pass.passphrase = options.passphrase.c_str();
    pass.wanted = [](const archive::ArchiveEntry& entry) {
        return !archive::EntryIsDirectory(entry);
    };
    // Large entries are checked as they decode, never held whole.
    pass.streamFrom = archive::STREAM_FROM_BOUNDED;
    pass.take = [&](archive::PassEntry& entry) {
        // The stream has to be run before failure is looked at, since it is the decoding that
        // checks the entry. The receiver drops the bytes and returns true to get the rest.
        if (entry.stream) {
            entry.stream([](const uint8_t*, size_t) { return true; });
        }
        ++tested;
        if (entry.failure == nullptr) {
            if (!options.quiet) {
                std::printf("OK      %s\n", archive::PrintableName(entry.entry->name).c_str());
            }
        } else {
            ++failures;
            std::printf("FAILED  %s: %s\n", archive::PrintableName(entry.entry->name).c_str(),
                        entry.failure);
            // Once set it stays set: one encrypted entry that failed with no passphrase given is
            // enough for the hint. After a wrong passphrase the hint is not shown, as one was
            // given.
            passphraseNeeded =
                passphraseNeeded || ((entry.entry->flags & archive::FILE_FLAG_ENCRYPTED) != 0 &&
                                     options.passphrase.empty());
        }
        // Failed entries return true as well, so one bad entry does not keep the later ones from
        // being tested.
        return true;
    };
    bool read = archive::RunArchivePass(path, pass);
    if (!read) {
        std::fprintf(stderr, "mirnpack: %s: %s\n", path, archive::ArchiveFailureReason());
        return 1;
    }
    if (failures > 0) {
        std::fprintf(stderr, "mirnpack: %d of %d entries failed%s\n", failures, tested,
                     passphraseNeeded ? "; the archive is encrypted: give its passphrase with -p"
                                      : "");
        return 1;
    }
    std::printf("all %d entries OK\n", tested);
    return 0;
}

int ExtractCommand(const Options& options) {
    const char* path = options.positional[0].c_str();
    const std::string& target = options.positional[1];
    // Nothing is created for a file that is no archive.
    archive::ArchiveEntry* first = nullptr;
    uint32_t count = archive::ListArchive(path, &first);
    archive::FreeArchiveList(first);
    // Stops only when nothing could be listed and there is a reason. An archive without entries,
    // or one whose listing broke off after some, goes on to the extraction.
    if (count == 0 && archive::ArchiveFailureReason()[0] != '\0') {
        std::fprintf(stderr, "mirnpack: %s: %s\n", path, archive::ArchiveFailureReason());
        return 1;
    }
    // The target as the user gives it may be a link to a folder, followed as a path is; only
    // the links inside it are never followed.
    std::error_code ec;
    // The check comes first so that an existing folder is not taken for a failed creation. With ec
    // a path that cannot be examined gives false instead of an exception, and MakeDirectory then
    // supplies the reason.
    if (!fs::is_directory(target, ec) && !MakeDirectory(target.c_str())) {
        std::fprintf(stderr, "mirnpack: %s: cannot create the directory (%s)\n", target.c_str(),
                     std::strerror(errno));
        return 1;
    }
    archive::ExtractionCounts counts =
        archive::ExtractArchiveTree(path, options.passphrase.c_str(), target.c_str());
    std::printf("%u files, %u directories written\n", counts.files, counts.directories);
    // unsafeNames and unsafeReasons run in parallel: the same index gives an entry's name and why
    // it was skipped.
    for (size_t i = 0; i < counts.unsafeNames.size(); ++i) {
        std::fprintf(stderr, "mirnpack: %s: skipped: %s\n",
                     archive::PrintableName(counts.unsafeNames[i].c_str()).c_str(),
                     counts.unsafeReasons[i].c_str());
    }
    for (const std::string& problem : counts.problems) {
        std::fprintf(stderr, "mirnpack: %s\n", problem.c_str());
    }
    if (!counts.failure.empty()) {
        std::fprintf(stderr, "mirnpack: %s: %s\n", path, counts.failure.c_str());
    }
    // Adds up each kind of entry that was not written. With 2 unsafe names and 1 link among 10
    // entries it is 3, and the exit status is 1 although the others were extracted.
    uint32_t refused = counts.unsafe + counts.throughLink + counts.links + counts.failed;
    if (refused > 0) {
        std::fprintf(stderr, "mirnpack: %u entries skipped or failed\n", refused);
    }
    return refused > 0 || !counts.failure.empty() ? 1 : 0;
}

// Trailing slashes go first, or the name after the last one would be empty: "data/maps/" becomes
// "data/maps" and gives "maps". The root "/" is not trimmed and gives an empty name, which
// BuildArchiveBytes refuses.
std::string BaseName(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Files by size, then directories. The size comes from the directory entry: nothing is opened,
// so a pipe among the files cannot block the sort.
std::pair<int, long long> SortKey(const std::string& path) {
    std::error_code ec; // what cannot be looked at sorts as a file; adding it says why
    if (fs::is_directory(path, ec)) {
        return {1, 0};
    }
    // A negative size, from something missing or not a regular file, counts as 0 and sorts with
    // the empty files. Pairs compare their first member first: files of 10 and 500 bytes give {0,
    // 10} and {0, 500}, and a folder's {1, 0} comes after both.
    return {0, std::max(0ll, RegularFileSize(path.c_str()))};
}

// The newest modification time below path (itself included).
long long NewestTime(const std::string& path) {
    // A missing path gives a negative time, which ArchiveIsCurrent relies on. A folder's own time
    // counts too: it is what changes when a file is removed and leaves no time of its own behind.
    long long newest = FileModificationTime(path.c_str());
    std::error_code ec;
    // Links to folders are not entered, as in AddPath, so a link pointing back up the tree cannot
    // make the recursion endless.
    if (fs::is_directory(path, ec) && !IsSymbolicLink(path.c_str())) {
        for (const std::string& child : ListDirectory(path.c_str())) {
            newest = std::max(newest, NewestTime(JoinPath(path, child)));
        }
    }
    return newest;
}

// Adds path under the archive name name: a directory before its contents, sorted by name.
bool AddPath(archive::ArchiveWriter& writer, const std::string& path, const std::string& name) {
    uint32_t dosTime = archive::DosTimeFromUnix(FileModificationTime(path.c_str()));
    std::error_code ec; // a path that cannot be looked at is added as a file, which says why
    // Has to come before the directory test, because fs::is_directory follows links: a linked
    // folder would otherwise be packed with its contents, and a link to a parent folder would
    // never end. Skipping returns true, since false gives up the whole archive.
    if (IsSymbolicLink(path.c_str())) {
        std::fprintf(stderr, "mirnpack: %s: symbolic link skipped\n", path.c_str());
        return true;
    }
    if (fs::is_directory(path, ec)) {
        archive::AddDirectoryEntry(writer, name, dosTime);
        std::vector<std::string> children = ListDirectory(path.c_str());
        // The sorting works within one folder at a time; the paths on the command line keep the
        // order in which they were given.
        if (writer.solid) {
            // In a solid archive extracting one entry decodes every entry before it: the small
            // files go first and the subdirectories last, so that the large ones are decoded
            // once.
            std::stable_sort(children.begin(), children.end(),
                             [&](const std::string& a, const std::string& b) {
                                 // Equal keys keep the order by name, as the sort is stable; all
                                 // subdirectories share one key, so they stay sorted by name.
                                 return SortKey(JoinPath(path, a)) < SortKey(JoinPath(path, b));
                             });
        }
        for (const std::string& child : children) {
            // The path on disk and the name in the archive grow side by side: the name takes a
            // backslash, the separator that extraction splits at.
            if (!AddPath(writer, JoinPath(path, child), name + "\\" + child)) {
                return false;
            }
        }
        return true;
    }
    // Comes before the size test, which would report a missing file as not being a regular one and
    // skip it instead of failing.
    if (FileModificationTime(path.c_str()) < 0) {
        std::fprintf(stderr, "mirnpack: %s: cannot be read (missing?)\n", path.c_str());
        return false;
    }
    long long size = RegularFileSize(path.c_str());
    if (size < 0) {
        // A pipe, a device or a socket has no bytes to keep (and a pipe could block for ever).
        std::fprintf(stderr, "mirnpack: %s: skipped: not a regular file or directory\n",
                     path.c_str());
        return true;
    }
    if (size > static_cast<long long>(MAX_ENTRY_BYTES)) {
        // Said before a byte is read: the format's sizes end at 4 GiB - 1.
        std::fprintf(stderr, "mirnpack: %s: too large for the format (4 GiB or more)\n",
                     path.c_str());
        return false;
    }
    std::vector<uint8_t> data;
    if (!ReadRegularFile(path.c_str(), data)) {
        std::fprintf(stderr, "mirnpack: %s: cannot be read\n", path.c_str());
        return false;
    }
    // The size above was looked up before the file was read, so a file that has grown past the
    // limit in between is refused here.
    if (!archive::AddFileEntry(writer, name, data.data(), data.size(), dosTime)) {
        std::fprintf(stderr, "mirnpack: %s: too large for the format\n", path.c_str());
        return false;
    }
    return true;
}

// Starts from a fresh writer each time, so CreateCommand can call it twice with solid set both
// ways. bytes is changed only on success.
bool BuildArchiveBytes(const Options& options, bool solid, std::vector<uint8_t>& bytes) {
    archive::ArchiveWriter writer;
    archive::BeginArchive(writer, solid, options.passphrase, options.method);
    // Starts at 1 because the first positional argument is the archive itself.
    for (size_t i = 1; i < options.positional.size(); ++i) {
        const std::string& path = options.positional[i];
        std::string name = BaseName(path);
        if (name.empty() || name == "." || name == ".." || name == "/") {
            std::fprintf(stderr, "mirnpack: %s: give a named file or directory\n", path.c_str());
            return false;
        }
        if (!AddPath(writer, path, name)) {
            return false;
        }
    }
    archive::FinishArchive(writer);
    bytes = std::move(writer.bytes);
    return true;
}

// True when the archive is newer than everything it is made from.
bool ArchiveIsCurrent(const Options& options) {
    long long archiveTime = FileModificationTime(options.positional[0].c_str());
    if (archiveTime < 0) {
        return false;
    }
    std::vector<std::string> sources(options.positional.begin() + 1, options.positional.end());
    sources.insert(sources.end(), options.depends.begin(), options.depends.end());
    std::string program = JoinPath(ProgramDirectory(), "mirnpack");
    // The tool counts as a source, so archives are made again after it has been rebuilt.
    sources.push_back(program);
    for (const std::string& source : sources) {
        long long time = NewestTime(source);
        // Equal seconds count as newer: the clock's grain cannot tell them apart.
        if (time < 0 || time >= archiveTime) {
            // For an archive of time 1000 a source of 999 is older, while 1000 or 1001 means a
            // rebuild. A missing source also means a rebuild, which then names it if it is one of
            // the paths to pack.
            return false;
        }
    }
    return true;
}

int CreateCommand(const Options& options) {
    const std::string& archivePath = options.positional[0];
    if (options.update && ArchiveIsCurrent(options)) {
        return 0;
    }
    std::vector<uint8_t> bytes;
    // The archive is built in memory before anything is written, so a source that cannot be read
    // leaves the existing archive as it was.
    if (!BuildArchiveBytes(options, options.solid, bytes)) {
        return 1;
    }
    // Builds the archive a second time in the other form, with both results in memory. On a tie
    // the form asked for is kept. Stored files are not compressed, so there is nothing to gain and
    // the second build is spared.
    if (options.smallest && options.method != archive::PackMethod::Store) {
        std::vector<uint8_t> other;
        if (!BuildArchiveBytes(options, !options.solid, other)) {
            return 1;
        }
        if (other.size() < bytes.size()) {
            bytes.swap(other);
        }
    }
    // The bytes go to a file beside the archive that replaces it once whole; a reason names
    // the archive as given, never that file, with the system's own words.
    std::string temporary = archivePath + ".part";
    std::FILE* file = OpenStdioFile(temporary.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "mirnpack: %s: cannot be created (%s)\n", archivePath.c_str(),
                     std::strerror(errno));
        return 1;
    }
    int error = 0;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Saved at once, before fclose can change errno.
    error = ok ? 0 : errno;
    // fclose stands first in the condition so that the file is closed even after a failed write;
    // the test of ok then keeps the earlier reason.
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        error = errno; // a full disk may show only here
    }
    if (ok && !ReplaceFileWith(archivePath.c_str(), temporary.c_str())) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        // The reason is already in error, so removing the partial file cannot disturb the message.
        RemoveFile(temporary.c_str());
        std::fprintf(stderr, "mirnpack: %s: cannot be written (%s)\n", archivePath.c_str(),
                     std::strerror(error != 0 ? error : EIO));
        return 1;
    }
    return 0;
}

int ShiftCommand(const Options& options, bool scramble) {
    const char* in = options.positional[0].c_str();
    const char* out = options.positional[1].c_str();
    // Exact, as ParseOptions allows only 0 to 255. With an offset of 200 a byte of 100 becomes 300
    // - 256 = 44, and unscrambling gives 44 - 200 + 256 = 100 again.
    uint8_t offset = static_cast<uint8_t>(options.offset);
    // IN is tried first, so that a failure names the file that failed, with the system's reason.
    std::FILE* readable = OpenStdioFile(in, "rb");
    if (readable == nullptr) {
        std::fprintf(stderr, "mirnpack: %s: cannot be read (%s)\n", in, std::strerror(errno));
        return 1;
    }
    std::fclose(readable);
    // The bytes go to a fresh file beside OUT that replaces it once whole: IN may be OUT.
    errno = 0;
    bool ok = scramble ? archive::ScrambleBytes(in, out, offset)
                       : archive::UnscrambleBytes(in, out, offset);
    if (!ok) {
        // errno was cleared before the call, so a value left by an earlier one is not reported;
        // EIO stands in when the failure set none.
        std::fprintf(stderr, "mirnpack: %s: cannot be written (%s); left as it was\n", out,
                     std::strerror(errno != 0 ? errno : EIO));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    UseUtf8Arguments(&argc, &argv); // Windows: file names in any script
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        // Help that was asked for goes to standard output with status 0; a call without arguments
        // is an error and gets the same text on standard error.
        std::fputs(GENERAL_HELP, argc < 2 ? stderr : stdout);
        return argc < 2 ? EXIT_USAGE : 0;
    }
    std::string command = argv[1];
    const char* help = CommandHelp(command);
    if (help == nullptr) {
        std::fprintf(stderr, "mirnpack: unknown command '%s'\n%s", command.c_str(), GENERAL_HELP);
        return EXIT_USAGE;
    }
    Options options = ParseOptions(argc, argv);
    // Tested before the errors and the argument count, so "mirnpack test --help" works without an
    // archive.
    if (options.help) {
        std::fputs(help, stdout);
        return 0;
    }
    if (!options.error.empty()) {
        std::fprintf(stderr, "mirnpack %s: %s\n%s", command.c_str(), options.error.c_str(), help);
        return EXIT_USAGE;
    }
    // list and test take exactly one path, extract, scramble and unscramble exactly two, create
    // two or more. The commands index positional without a check of their own and depend on this
    // one.
    size_t needed = command == "list" || command == "test" ? 1 : 2;
    bool exact = command != "create";
    size_t given = options.positional.size();
    if (given < needed || (exact && given > needed)) {
        std::fprintf(stderr, "mirnpack %s: wrong number of arguments\n%s", command.c_str(), help);
        return EXIT_USAGE;
    }
    // The tool reads archives of any size the format holds; only the program keeps its limit.
    archive::SetEntrySizeLimit(0xFFFFFFFFull);
    if (command == "list") {
        return ListCommand(options);
    }
    if (command == "test") {
        return TestCommand(options);
    }
    if (command == "extract") {
        return ExtractCommand(options);
    }
    if (command == "create") {
        return CreateCommand(options);
    }
    // Only scramble and unscramble get this far, since CommandHelp has already turned away unknown
    // names.
    return ShiftCommand(options, command == "scramble");
}
