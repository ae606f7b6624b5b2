/*
 * Wraps the POSIX calls for files, directories and processes, and reports a failure through the
 * return value alone: false, an empty string or list, or -1. No state is kept here, but relative
 * paths resolve against the working directory, which the whole process shares and two of these
 * functions move. Some checks follow symbolic links (stat) and others look at the link itself
 * (lstat), so they are not interchangeable.
 */
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

bool MakeDirectory(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    if (mkdir(path, 0755) == 0) {
        return true;
    }
    // errno is tested first, before the checks after it make calls that can overwrite it.
    // IsDirectory follows links, so a link to a directory passes it and only the last test turns
    // it down.
    return errno == EEXIST && IsDirectory(path) && !IsSymbolicLink(path);
}

bool ChangeDirectory(const char* path) {
    return path != nullptr && chdir(path) == 0;
}

// O_NOFOLLOW guards only the last component of name; links in earlier components are still
// followed.
bool EnterDirectoryNoFollow(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return false;
    }
    // O_NOFOLLOW on the open itself, so that a link swapped in after a check is never entered.
    int fd = open(name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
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

// rename puts source in target's place in one step, so a reader finds the old file or the new one.
// It fails when the two lie on different file systems.
bool ReplaceFileWith(const char* target, const char* source) {
    return target != nullptr && source != nullptr && rename(source, target) == 0;
}

bool RemoveDirectory(const char* path) {
    return path != nullptr && rmdir(path) == 0;
}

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
    // readdir gives no fixed order; sorting by byte value makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

bool IsRegularFile(const char* path) {
    struct stat info;
    return path != nullptr && stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

bool IsDirectory(const char* path) {
    struct stat info;
    return path != nullptr && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsSymbolicLink(const char* path) {
    struct stat info;
    return path != nullptr && lstat(path, &info) == 0 && S_ISLNK(info.st_mode);
}

std::string TemporaryDirectory() {
    const char* base = std::getenv("TMPDIR");
    // A relative TMPDIR would change meaning with the working directory, so it falls back to /tmp.
    if (base == nullptr || base[0] != '/' || !IsDirectory(base)) {
        base = "/tmp";
    }
    return std::string(base);
}

std::string MakePrivateTempDirectory(const char* prefix) {
    std::string pattern =
        JoinPath(TemporaryDirectory(), std::string(prefix != nullptr ? prefix : "") + "XXXXXX");
    // mkdtemp overwrites the six X's in place, so it needs a writable, terminated copy.
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    // mkdtemp creates the directory with mode 0700 under a name no other run can hold.
    if (mkdtemp(text.data()) == nullptr) {
        return std::string();
    }
    return std::string(text.data());
}

bool IsOwnDirectory(const char* path) {
    struct stat info;
    return path != nullptr && lstat(path, &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == getuid();
}

int CurrentProcessId() {
    return static_cast<int>(getpid());
}

bool ProcessIsAlive(int pid) {
    // kill takes 0 and negative numbers as process groups, not as one process.
    if (pid <= 0) {
        return false;
    }
    // Signal 0 only asks whether the process exists; EPERM means it does, under another user.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string ProgramDirectory() {
    char buffer[PATH_MAX];
    // readlink adds no terminator, so one byte is held back for it.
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
    // "/opt/app/run" gives "/opt/app"; "/run" has its slash at 0 and gives "/", not an empty
    // string.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool NameIsReservedBySystem(const std::string&) {
    return false; // every name but "." and ".." is an ordinary name here
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) {
        return name;
    }
    if (directory.back() == '/') {
        return directory + name;
    }
    return directory + "/" + name;
}

long long FileModificationTime(const char* path) {
    struct stat info;
    if (path == nullptr || stat(path, &info) != 0) {
        return -1;
    }
    return static_cast<long long>(info.st_mtime);
}
