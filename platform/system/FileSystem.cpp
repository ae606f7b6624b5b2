/*
 * Does file, directory and process work through POSIX calls and /proc. Failure is told by the
 * return value (false, null, -1 or an empty result), and several functions also keep errno
 * meaningful for the caller. Where links must not be followed, a directory is opened once and
 * later steps go through its descriptor instead of resolving the path again. OpenFolderBeneath
 * does this for the two functions that create things beneath a root, and RemoveContentsAt does it
 * for deleting a tree.
 */
#include "platform/system/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// True for a directory (links followed).
bool IsDirectory(const char* path) {
    struct stat info;
    return path != nullptr && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

// Nothing to convert here: the arguments are left as they are.
void UseUtf8Arguments(int*, char***) {}

std::FILE* OpenStdioFile(const char* path, const char* mode) {
    return path != nullptr ? std::fopen(path, mode) : nullptr;
}

// Makes one level only; a missing parent is a failure. A directory that already exists counts as
// success, but a link to one does not.
bool MakeDirectory(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        errno = EINVAL;
        return false;
    }
    if (mkdir(path, 0755) == 0) {
        return true;
    }
    // Saved because the checks below make system calls of their own that may overwrite it; the
    // caller gets the errno of mkdir.
    int error = errno;
    bool directory = error == EEXIST && IsDirectory(path) && !IsSymbolicLink(path);
    errno = error;
    return directory;
}

bool ChangeDirectory(const char* path) {
    return path != nullptr && chdir(path) == 0;
}

bool EnterDirectoryNoFollow(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return false;
    }
    // O_NOFOLLOW on the open itself, so that a link swapped in after a check is never entered.
    int fd = open(name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Entering through the descriptor reaches the very directory that was opened, even if the name
    // has been given to something else since.
    bool entered = fchdir(fd) == 0;
    close(fd);
    return entered;
}

std::string CurrentDirectory() {
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) == nullptr) {
        return std::string();
    }
    return std::string(buffer);
}

bool RemoveFile(const char* path) {
    return path != nullptr && unlink(path) == 0;
}

// rename puts source in the place of target in one step, but only within one file system. A file
// from CreateFileBeside meets that, since it lies in the target's own folder.
bool ReplaceFileWith(const char* target, const char* source) {
    return target != nullptr && source != nullptr && rename(source, target) == 0;
}

// Creates a uniquely named hidden file in the folder of target and opens it for writing. The
// caller closes the stream and then renames or removes the file. On failure path is empty and
// nothing is left on disk.
std::FILE* CreateFileBeside(const char* target, std::string& path) {
    path.clear();
    if (target == nullptr || target[0] == '\0') {
        return nullptr;
    }
    std::string name = target;
    size_t slash = name.rfind('/');
    // For "saves/a.dat" the pattern becomes "saves/.a.dat.part-XXXXXX". A bare "a.dat" uses the
    // folder ".", and "/a.dat" keeps "/" because cutting at slash 0 would leave an empty folder
    // name.
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : name.substr(0, slash);
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    std::string pattern = JoinPath(folder, "." + base + ".part-XXXXXX");
    // mkstemp writes the chosen name over the X's, so it needs a writable, terminated copy.
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    int fd = mkstemp(text.data());
    std::FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        // fdopen failed after the file was made: the descriptor is still ours to close and the
        // file ours to remove. Once fdopen succeeds, the stream owns the descriptor.
        if (fd >= 0) {
            close(fd);
            unlink(text.data());
        }
        return nullptr;
    }
    // mkstemp makes the file for the user alone; the copy is an ordinary file.
    fchmod(fd, 0644);
    path = text.data();
    return file;
}

bool RemoveDirectory(const char* path) {
    return path != nullptr && rmdir(path) == 0;
}

// An unreadable directory and an empty one both give an empty list.
std::vector<std::string> ListDirectory(const char* path) {
    std::vector<std::string> names;
    DIR* directory = path != nullptr ? opendir(path) : nullptr;
    if (directory == nullptr) {
        return names;
    }
    while (const dirent* entry = readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(directory);
    // readdir promises no order; sorting makes the result the same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

// Uses lstat, so a link gives -1 even when it leads to a regular file. An empty file gives 0.
long long RegularFileSize(const char* path) {
    struct stat info;
    if (path == nullptr || lstat(path, &info) != 0 || !S_ISREG(info.st_mode)) {
        return -1;
    }
    return static_cast<long long>(info.st_size);
}

bool ReadRegularFile(const char* path, std::vector<uint8_t>& data) {
    data.clear();
    if (path == nullptr) {
        return false;
    }
    // Non-blocking, so that a pipe put in the file's place after a check cannot hang the open.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info;
    // Checked on the open descriptor, so the answer holds for the very file that is read below.
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (ok) {
        // The size only saves reallocations. The loop reads until the end of the file, so one that
        // grows or reports size 0 is still read whole.
        data.reserve(static_cast<size_t>(info.st_size));
        uint8_t buffer[65536];
        for (;;) {
            ssize_t got = read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // 0 is the end of the file, a negative count an error. After an error data still holds
            // what was read before it, so the result must be checked.
            if (got <= 0) {
                ok = got == 0;
                break;
            }
            data.insert(data.end(), buffer, buffer + got);
        }
    }
    close(fd);
    return ok;
}

bool IsSymbolicLink(const char* path) {
    struct stat info;
    return path != nullptr && lstat(path, &info) == 0 && S_ISLNK(info.st_mode);
}

std::string TemporaryDirectory() {
    const char* base = std::getenv("TMPDIR");
    // A relative TMPDIR is refused, since its meaning would change with the current directory.
    if (base == nullptr || base[0] != '/' || !IsDirectory(base)) {
        base = "/tmp";
    }
    return std::string(base);
}

std::vector<std::string> TemporaryDirectoryCandidates() {
    std::vector<std::string> candidates;
    const char* fromEnvironment = std::getenv("TMPDIR");
    for (const char* candidate : {fromEnvironment, "/tmp", "/var/tmp"}) {
        if (candidate == nullptr || candidate[0] != '/' || !IsDirectory(candidate)) {
            continue;
        }
        std::string path(candidate);
        // Trailing slashes go so that equal folders compare equal: with TMPDIR set to "/tmp/" the
        // list is "/tmp", "/var/tmp", without a second "/tmp". The size test keeps "/" itself
        // whole.
        while (path.size() > 1 && path.back() == '/') {
            path.pop_back();
        }
        if (std::find(candidates.begin(), candidates.end(), path) == candidates.end()) {
            candidates.push_back(path);
        }
    }
    return candidates;
}

// Takes the first candidate folder in which the directory can be made, and answers an empty string
// when none allows it. The directory stays until the caller removes it.
std::string MakePrivateTempDirectory(const char* prefix) {
    for (const std::string& directory : TemporaryDirectoryCandidates()) {
        std::string pattern =
            JoinPath(directory, std::string(prefix != nullptr ? prefix : "") + "XXXXXX");
        std::vector<char> text(pattern.begin(), pattern.end());
        text.push_back('\0');
        // mkdtemp creates the directory with mode 0700 under a name no other run can hold; it
        // fails in a directory we cannot write to, or on a full file system.
        if (mkdtemp(text.data()) != nullptr) {
            return std::string(text.data());
        }
    }
    return std::string();
}

namespace {

// Removes everything inside the directory open as fd, never following a link. True when it is
// empty afterwards.
bool RemoveContentsAt(int fd) {
    // closedir closes the descriptor that fdopendir was given, so the listing gets a duplicate and
    // fd stays open for the calls relative to it.
    int listing = dup(fd);
    DIR* directory = listing >= 0 ? fdopendir(listing) : nullptr;
    if (directory == nullptr) {
        if (listing >= 0) {
            close(listing);
        }
        return false;
    }
    // All names are gathered before anything is removed, because changing a directory while
    // readdir walks it may alter what it returns. The listing is also closed before going down, so
    // each level holds only its own descriptor.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(directory);
    bool empty = true;
    for (const std::string& name : names) {
        struct stat info;
        if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue; // gone meanwhile
        }
        if (S_ISDIR(info.st_mode)) {
            int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) {
                // The result can be ignored: if something is left inside, removing the directory
                // below fails and reports it.
                RemoveContentsAt(child);
                close(child);
            }
            // The removal stands before "&& empty" so that it still runs after an earlier entry
            // has failed.
            empty = unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0 && empty;
        } else {
            empty = unlinkat(fd, name.c_str(), 0) == 0 && empty;
        }
    }
    return empty;
}

// Opens the folder that holds the last component of relativePath beneath root, entering every
// folder on the way without following a link. Its descriptor, or -1 with result set; leaf is
// the last component.
int OpenFolderBeneath(const char* root, const std::string& relativePath, std::string& leaf,
                      BeneathResult& result) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Empty and "." parts are dropped: "a//./b/c.txt" gives a, b and c.txt, so a and b are entered
    // and leaf is c.txt. With "a/" the leaf is a.
    while (start <= relativePath.size()) {
        size_t end = relativePath.find('/', start);
        if (end == std::string::npos) {
            end = relativePath.size();
        }
        std::string part = relativePath.substr(start, end - start);
        // Any ".." refuses the whole path, even "a/../b", which would end beneath root: the
        // cleared list leads to EINVAL below.
        if (part == "..") {
            parts.clear(); // never above root
            break;
        }
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    // Stands for every failure below except a link on the way. It is still Failed when a
    // descriptor is returned, so callers set their own result from there on.
    result = BeneathResult::Failed;
    if (parts.empty() || relativePath.empty() || relativePath[0] == '/') {
        errno = EINVAL;
        return -1;
    }
    leaf = parts.back();
    parts.pop_back();
    // The root is named by the caller and may itself be a link; only the folders beneath it are
    // opened with O_NOFOLLOW. A null or empty root means the current directory.
    int fd =
        open(root != nullptr && root[0] != '\0' ? root : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const std::string& part : parts) {
        if (fd < 0) {
            return -1;
        }
        int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            int error = errno;
            struct stat info;
            // The open's errno need not tell a link from a plain file in the way, so the entry
            // itself is examined. That errno was saved first, as these calls may change it.
            if (fstatat(fd, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(info.st_mode)) {
                result = BeneathResult::ThroughLink;
            }
            close(fd);
            errno = error;
            return -1;
        }
        close(fd);
        fd = next;
    }
    // The caller must close this descriptor. It is -1 here when root could not be opened and there
    // was no folder to enter.
    return fd;
}

bool IsLinkAt(int fd, const char* name) {
    struct stat info;
    return fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

} // namespace

bool RemoveTreeNoFollow(const char* path) {
    struct stat info;
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    if (lstat(path, &info) != 0) {
        // A path that is already gone counts as removed.
        return errno == ENOENT;
    }
    // A link is removed itself; what it leads to stays untouched.
    if (!S_ISDIR(info.st_mode)) {
        return unlink(path) == 0;
    }
    // O_NOFOLLOW on the open itself, so that a link swapped in after the check is never entered.
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The rmdir below decides the outcome, as it succeeds only on an empty directory.
    RemoveContentsAt(fd);
    close(fd);
    return rmdir(path) == 0;
}

// The folders above the last component must already exist. An existing directory is also Done and
// keeps its permissions; errno tells the cases apart, 0 for one just made and EEXIST for one
// found.
BeneathResult MakeDirectoryBeneath(const char* root, const std::string& relativePath,
                                   uint32_t permissions) {
    std::string leaf;
    BeneathResult result;
    int fd = OpenFolderBeneath(root, relativePath, leaf, result);
    if (fd < 0) {
        return result;
    }
    result = BeneathResult::Done;
    int error = 0;
    // The mask drops the setuid, setgid and sticky bits, and the umask then narrows the rest: 0777
    // under a umask of 022 gives 0755.
    if (mkdirat(fd, leaf.c_str(), static_cast<mode_t>(permissions & 0777)) != 0) {
        error = errno;
        struct stat info;
        if (error != EEXIST || fstatat(fd, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            result = BeneathResult::Failed;
        } else if (S_ISLNK(info.st_mode)) {
            result = BeneathResult::ThroughLink;
        } else if (!S_ISDIR(info.st_mode)) {
            result = BeneathResult::Failed; // a file in the way: EEXIST says so
        }
    }
    close(fd);
    errno = error;
    return result;
}

// Replaces or creates one file and lets fill supply its bytes through write, which may be called
// any number of times. The old file is removed before fill runs, so after a failed fill there is
// neither the old file nor a partial new one.
BeneathResult WriteFileBeneath(const char* root, const std::string& relativePath,
                               const std::function<bool(const FileWriter& write)>& fill,
                               uint32_t permissions) {
    std::string leaf;
    BeneathResult result;
    int folder = OpenFolderBeneath(root, relativePath, leaf, result);
    if (folder < 0) {
        return result;
    }
    const char* name = leaf.c_str();
    struct stat info;
    if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        // A file of that name is replaced, never written through; a link or a directory stays.
        if (S_ISLNK(info.st_mode) || S_ISDIR(info.st_mode) || unlinkat(folder, name, 0) != 0) {
            int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
            close(folder);
            errno = error;
            return S_ISLNK(info.st_mode) ? BeneathResult::ThroughLink : BeneathResult::Failed;
        }
    }
    // Never setuid, setgid or sticky; the umask narrows the rest.
    int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(permissions & 0777));
    if (fd < 0) {
        int error = errno;
        // O_EXCL refuses a name that has appeared since the removal above; the entry is looked at
        // to report whether it is a link.
        result = error == EEXIST && IsLinkAt(folder, name) ? BeneathResult::ThroughLink
                                                           : BeneathResult::Failed;
        close(folder);
        errno = error;
        return result;
    }
    int error = 0;
    FileWriter write = [&](const uint8_t* data, size_t size) {
        // write may take only part of the data: if 4096 of 10000 bytes go out, the next pass
        // starts at 4096 with 5904 left.
        for (size_t done = 0; done < size;) {
            ssize_t put = ::write(fd, data + done, size - done);
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                // A count of 0 sets no errno, so EIO stands in; going round again might never end.
                error = put < 0 ? errno : EIO;
                return false;
            }
            done += static_cast<size_t>(put);
        }
        return true;
    };
    // A failed write counts even if fill ignores it and returns true. If fill gives up by itself,
    // the result is Failed with errno 0.
    bool written = fill(write) && error == 0;
    if (close(fd) != 0 && written) {
        written = false;
        error = errno; // a full disk may show only here
    }
    if (!written) {
        unlinkat(folder, name, 0);
    }
    close(folder);
    errno = error;
    return written ? BeneathResult::Done : BeneathResult::Failed;
}

// lstat keeps a link to an own directory from counting. The owner is compared with the real user
// id, not the effective one.
bool IsOwnDirectory(const char* path) {
    struct stat info;
    return path != nullptr && lstat(path, &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == getuid();
}

int CurrentProcessId() {
    return static_cast<int>(getpid());
}

bool ProcessIsAlive(int pid) {
    // To kill, 0 and negative numbers mean process groups or all processes, not a single one.
    if (pid <= 0) {
        return false;
    }
    // Signal 0 only asks whether the process exists; EPERM means it does, under another user.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Answers seconds since 1970, or -1 if any part cannot be read. With btime 1000000, 12345 ticks
// and 100 ticks per second the result is 1000000 + 123 = 1000123.
long long ProcessStartTime(int pid) {
    if (pid <= 0) {
        return -1;
    }
    // Field 22 of /proc/PID/stat is the start in clock ticks after the boot, which /proc/stat
    // gives as "btime" in seconds since 1970. The fields follow the name in parentheses, which
    // may itself hold spaces and parentheses: they are counted from its last ')'.
    std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (stat == nullptr) {
        return -1;
    }
    char line[1024] = "";
    bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    const char* fields = read ? std::strrchr(line, ')') : nullptr;
    unsigned long long ticks = 0;
    // The ')' ends field 2, and each space after it opens the next field: the first leads to field
    // 3, the twentieth to field 22, where the number is read.
    int field = 2;
    for (const char* at = fields; at != nullptr && *at != '\0' && field < 22; ++at) {
        if (*at == ' ') {
            ++field;
            if (field == 22) {
                ticks = std::strtoull(at + 1, nullptr, 10);
            }
        }
    }
    long long boot = -1;
    std::FILE* system = std::fopen("/proc/stat", "r");
    if (system != nullptr) {
        while (std::fgets(line, sizeof line, system) != nullptr) {
            if (std::strncmp(line, "btime ", 6) == 0) {
                boot = std::strtoll(line + 6, nullptr, 10);
                break;
            }
        }
        std::fclose(system);
    }
    long ticksPerSecond = sysconf(_SC_CLK_TCK);
    // A field count below 22 covers both a line that could not be read and one that is too short.
    if (field < 22 || boot < 0 || ticksPerSecond <= 0) {
        return -1;
    }
    return boot + static_cast<long long>(ticks / static_cast<unsigned long long>(ticksPerSecond));
}

std::string ProgramDirectory() {
    char buffer[PATH_MAX];
    // readlink adds no terminator, so one byte is kept free for the zero set below.
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) {
        return std::string();
    }
    buffer[length] = '\0';
    std::string path(buffer);
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return std::string();
    }
    // "/opt/app/run" gives "/opt/app"; for "/run" the folder is "/", not an empty string.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool NameIsReservedBySystem(const std::string&) {
    return false; // every name but "." and ".." is an ordinary name here
}

std::string ReservedNameReason(const std::string&) {
    return std::string();
}

bool FileNamesIgnoreCase() {
    return false;
}

// Puts exactly one slash between the two unless directory already ends in one: "/" and "a" give
// "/a". An empty directory leaves name as it is, so it gets no leading slash.
std::string JoinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) {
        return name;
    }
    if (directory.back() == '/') {
        return directory + name;
    }
    return directory + "/" + name;
}

// Follows links, unlike RegularFileSize, and answers for directories too. The time is in whole
// seconds since 1970.
long long FileModificationTime(const char* path) {
    struct stat info;
    if (path == nullptr || stat(path, &info) != 0) {
        return -1;
    }
    return static_cast<long long>(info.st_mtime);
}
