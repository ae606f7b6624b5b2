#include "archive/Extraction.h"

#include "platform/system/FileSystem.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace archive {

namespace {

constexpr size_t COPY_CHUNK = 1 << 16;
// What a file or directory gets when its entry carries no Unix permissions.
constexpr uint32_t FILE_PERMISSIONS = 0644;
constexpr uint32_t DIRECTORY_PERMISSIONS = 0755;
// A directory stays open to its user, whatever its entry says, so that what lies in it can be
// written.
constexpr uint32_t DIRECTORY_OWNER_BITS = 0700;

// Copies source to a fresh file beside target with offset added to every byte, then renames it
// over target: target changes only once the copy is whole.
bool ShiftBytes(const char* source, const char* target, uint8_t offset) {
    std::FILE* in = OpenStdioFile(source, "rb");
    if (in == nullptr) {
        return false;
    }
    std::string temporary;
    std::FILE* out = CreateFileBeside(target, temporary);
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
    ok = ok && ReplaceFileWith(target, temporary.c_str());
    if (!ok) {
        RemoveFile(temporary.c_str());
    }
    return ok;
}

std::string ProblemText(const char* name, const char* what) {
    return PrintableName(name) + ": " + what;
}

// Makes the folders path lies in that are not there yet (an archive need not have a directory
// entry before the files in it), under the same rules as a directory entry: none is made
// through a link. Done when every one is a directory; else failedFolder is the one that is not.
BeneathResult MakeFoldersOf(const char* root, const std::string& path, std::string& failedFolder) {
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        failedFolder = path.substr(0, slash);
        BeneathResult result = MakeDirectoryBeneath(root, failedFolder, DIRECTORY_PERMISSIONS);
        if (result != BeneathResult::Done) {
            return result;
        }
    }
    failedFolder.clear();
    return BeneathResult::Done;
}

// Writes one entry handed out by the pass: a directory entry is created, a file written, each
// with its folders.
void WriteEntry(const ExtractionOptions& options, const std::string& path, PassEntry& entry,
                ExtractionCounts& counts) {
    const ArchiveEntry& e = *entry.entry;
    const char* root = options.targetDirectory;
    bool directory = EntryIsDirectory(e);
    if (!directory && entry.failure != nullptr) {
        ++counts.failed;
        counts.problems.push_back(entry.failure);
        return;
    }
    bool writeFailed = false; // a streamed entry stopped for its file, not for its bytes
    std::string failedFolder;
    BeneathResult result = MakeFoldersOf(root, path, failedFolder);
    if (result == BeneathResult::Done) {
        uint32_t permissions = EntryPermissions(e, FILE_PERMISSIONS);
        if (directory) {
            result = MakeDirectoryBeneath(
                root, path, EntryPermissions(e, DIRECTORY_PERMISSIONS) | DIRECTORY_OWNER_BITS);
        } else if (entry.stream) {
            // Written as it decodes; an entry that fails its check leaves no file.
            result = WriteFileBeneath(
                root, path,
                [&](const FileWriter& write) {
                    entry.stream([&](const uint8_t* bytes, size_t count) {
                        writeFailed = !write(bytes, count);
                        return !writeFailed;
                    });
                    return entry.failure == nullptr;
                },
                permissions);
        } else {
            result = WriteFileBeneath(root, path, entry.data, entry.size, permissions);
        }
    }
    int error = errno; // why a Failed one failed
    if (!directory && entry.failure != nullptr && !writeFailed) {
        ++counts.failed;
        counts.problems.push_back(entry.failure);
        return;
    }
    if (result == BeneathResult::Done) {
        if (directory) {
            ++counts.directories;
        } else {
            ++counts.files;
            if (options.extracted) {
                options.extracted(e, entry.data, entry.size);
            }
        }
    } else if (result == BeneathResult::ThroughLink) {
        ++counts.throughLink;
        counts.problems.push_back(
            ProblemText(e.name, "refused: its path passes through a symbolic link"));
    } else {
        // The system's own reason (a full disk, a name too long, something in the way), with
        // the name as the archive gives it.
        ++counts.failed;
        std::string what =
            !failedFolder.empty()
                ? "its folder " + PrintableName(failedFolder.c_str()) + " cannot be created"
            : directory ? std::string("the directory cannot be created")
                        : std::string("cannot be written");
        what += std::string(" (") + std::strerror(error) + ")";
        counts.problems.push_back(ProblemText(e.name, what.c_str()));
    }
}

} // namespace

std::string EntryNameProblem(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return "an empty name";
    }
    std::string path(name);
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    if (path[0] == '/' || (path.size() >= 2 && path[1] == ':')) {
        return "an absolute name";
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
        if (component == "..") {
            return "a name holding '..'";
        }
        std::string reserved = ReservedNameReason(component);
        if (!reserved.empty()) {
            return reserved;
        }
        start = end + 1;
    }
    return std::string();
}

std::string EntryPathFromName(const char* name) {
    if (!EntryNameProblem(name).empty()) {
        return std::string();
    }
    std::string path(name);
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    return path;
}

ExtractionCounts ExtractArchiveTree(const char* archivePath, const ExtractionOptions& options) {
    ExtractionCounts counts;
    PassOptions pass;
    pass.passphrase = options.passphrase;
    pass.threads = options.threads;
    pass.totalLimit = options.totalLimit;
    // The files written so far, letter case folded where the file system ignores it: a second
    // entry of such a name would replace the first.
    std::map<std::string, std::string> written;
    // Large entries go straight from the window to their files, unless the caller wants every
    // file's bytes in memory.
    pass.streamFrom = options.extracted ? UINT64_MAX : options.streamFrom;
    pass.wanted = [&](const ArchiveEntry& entry) {
        std::string problem = EntryNameProblem(entry.name);
        std::string path = problem.empty() ? EntryPathFromName(entry.name) : std::string();
        if (problem.empty() && !EntryIsDirectory(entry) && FileNamesIgnoreCase()) {
            std::string folded = path;
            for (char& c : folded) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            auto first = written.find(folded);
            if (first != written.end()) {
                problem = "the same file as " + PrintableName(first->second.c_str()) +
                          " here, where letter case does not tell names apart (the first stays)";
            }
            written.emplace(folded, entry.name);
        }
        if (!problem.empty()) {
            ++counts.unsafe;
            counts.unsafeNames.push_back(entry.name);
            counts.unsafeReasons.push_back(problem);
            return false;
        }
        if (options.wanted && !options.wanted(entry)) {
            ++counts.skipped;
            counts.skippedNames.push_back(entry.name);
            return false;
        }
        // Deliberately never made, as careful extractors do: a link from outside could point
        // anywhere, and what comes after it would be written through it.
        if (EntryIsSymbolicLink(entry)) {
            ++counts.links;
            counts.problems.push_back(
                ProblemText(entry.name, "skipped: a symbolic link (links are never made)"));
            return false;
        }
        return true;
    };
    pass.take = [&](PassEntry& entry) {
        WriteEntry(options, EntryPathFromName(entry.entry->name), entry, counts);
        return true;
    };
    if (!RunArchivePass(archivePath, pass)) {
        counts.failure = ArchiveFailureReason();
    }
    return counts;
}

ExtractionCounts ExtractArchiveTree(const char* archivePath, const char* passphrase,
                                    const char* targetDirectory) {
    ExtractionOptions options;
    options.passphrase = passphrase;
    options.targetDirectory = targetDirectory;
    return ExtractArchiveTree(archivePath, options);
}

bool UnscrambleBytes(const char* source, const char* target, uint8_t offset) {
    // Adding 256 - offset undoes the shift: with offset 3, 5 is stored as 8, and 8 + 253 wraps
    // back to 5. Offset 0 gives 256, which the cast turns into 0.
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
    // Returning here matters: the step to ".." below is right only after the directory was really
    // entered.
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
        // Listed afresh, since the first loop has removed the plain files.
        for (const std::string& entry : ListDirectory(".")) {
            if (entry[0] != '.') {
                DeleteTree(entry.c_str());
            }
        }
    }
    // Back to the parent first, because name is relative to it.
    ChangeDirectory("..");
    RemoveDirectory(name);
}

} // namespace archive
