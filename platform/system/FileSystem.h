// The program's file-system operations beyond reading and writing files: directories (create,
// enter, list, remove), file removal that never follows a symbolic link, writing files beneath a
// directory without ever passing through a link, a fresh private directory under the system's
// temporary directory, and where the running program lies. Owns no state; never prints. Paths
// are relative to the working directory unless they start with '/'. Paths are narrow strings:
// the system's own bytes on Linux, UTF-8 on Windows (as std::filesystem gives and takes them
// there), where every operation here passes them to the system's wide calls, so a name outside
// the ANSI code page works as any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

/// On Windows, replaces *argc and *argv with the process's command line in UTF-8 (kept for the
/// process's life), as the paths here take them; the C runtime's own arguments are in the ANSI
/// code page. Elsewhere does nothing.
void UseUtf8Arguments(int* argc, char*** argv);
/// Opens the file at path with std::fopen's mode. On Windows path is UTF-8 (as every path of the
/// program, std::filesystem's included) and is opened through the wide call, so any name works.
std::FILE* OpenStdioFile(const char* path, const char* mode);
/// Creates a directory (mode 0755 before the umask); true also when it already is a directory.
/// On failure errno says why (on Windows translated from the system's error).
bool MakeDirectory(const char* path);
/// Makes path the working directory (following links, as a path does). False on failure.
bool ChangeDirectory(const char* path);
/// Enters the directory name of the working directory unless name is a symbolic link. False when
/// it is a link, no directory or cannot be entered.
bool EnterDirectoryNoFollow(const char* name);
/// The absolute path of the working directory; empty on failure.
std::string CurrentDirectory();
/// Removes a file or a symbolic link itself (never its target). False for a directory or failure.
bool RemoveFile(const char* path);
/// Moves the file source to target in one step, replacing a target that exists. False on failure
/// (target then stays as it was).
bool ReplaceFileWith(const char* target, const char* source);
/// Creates a fresh, empty file beside target (in its folder, named "." + its name + ".part-" and
/// six characters no other file has), readable by all and writable by the user, open for writing
/// in byte mode; its path lands in path. Null when none can be made.
std::FILE* CreateFileBeside(const char* target, std::string& path);
/// Removes an empty directory. False when it is not empty, not a directory or on failure.
bool RemoveDirectory(const char* path);
/// The names in a directory, without "." and "..", sorted; empty when it cannot be listed.
std::vector<std::string> ListDirectory(const char* path);
/// The size of a regular file in bytes (links not followed: a link, a directory, a pipe or a
/// device is no regular file); -1 otherwise. Never opens it, so a pipe cannot block.
long long RegularFileSize(const char* path);
/// Reads the whole of the regular file at path into data. False for anything else (a pipe, a
/// device, a directory, a link as the last component: none is opened in a way that could block)
/// and when it cannot be read.
bool ReadRegularFile(const char* path, std::vector<uint8_t>& data);
/// True when path itself is a symbolic link (on Windows any reparse point, junctions too:
/// std::filesystem there sees no links at all, so removals would walk into them).
bool IsSymbolicLink(const char* path);
/// The system's temporary directory: $TMPDIR when it is an absolute directory, else /tmp.
std::string TemporaryDirectory();
/// The temporary directories to try, in order: $TMPDIR (when absolute), /tmp, /var/tmp; each
/// once, and only those that are directories.
std::vector<std::string> TemporaryDirectoryCandidates();
/// Creates a fresh directory readable by the user alone (mode 0700) in the first of the
/// temporary directory candidates that takes it (one that is full or not writable is passed
/// over), its name starting with prefix. Its absolute path; empty when none takes it.
std::string MakePrivateTempDirectory(const char* prefix);
/// Removes path and everything below it, whatever the names (dot-named ones too), never
/// following a symbolic link: a link is removed as a link, its target stays. True when path is
/// gone (or was not there).
bool RemoveTreeNoFollow(const char* path);

/// What writing beneath a directory met.
enum class BeneathResult {
    Done,        ///< written (or, for a directory, already there)
    ThroughLink, ///< refused: the path passes through a symbolic link, or ends at one
    Failed,      ///< refused or failed otherwise (a missing folder, a directory in the way, ...);
                 ///< errno then holds why (the failing call's error, on Windows translated from
                 ///< the system's; EINVAL for a path of the wrong form)
};
/// Creates the directory at relativePath ('/'-separated) beneath root (null or empty: the
/// working directory), whose folders must exist; none of them, nor the directory itself, may be
/// a symbolic link (root itself may). One that already is a directory counts as Done (its
/// permissions stay). A new one gets permissions (Unix mode bits: only 0777 of them are used,
/// the umask applies; ignored on Windows).
BeneathResult MakeDirectoryBeneath(const char* root, const std::string& relativePath,
                                   uint32_t permissions = 0755);
/// Writes the next piece of a file; false when it could not (errno says why).
using FileWriter = std::function<bool(const uint8_t* bytes, size_t count)>;
/// Writes the file at relativePath beneath root, the folders entered without following links
/// and the file created anew and exclusively (a regular file of that name is replaced, never
/// written through; a link there is refused) with permissions as MakeDirectoryBeneath gives
/// them. Its bytes come in pieces: fill writes them all through the writer it is given, in
/// order, and returns false when they cannot all come. A partial file is removed (errno is then
/// what the writer left, or 0 when no write failed).
BeneathResult WriteFileBeneath(const char* root, const std::string& relativePath,
                               const std::function<bool(const FileWriter& write)>& fill,
                               uint32_t permissions = 0644);
/// The same for a file whose bytes are all in memory.
inline BeneathResult WriteFileBeneath(const char* root, const std::string& relativePath,
                                      const uint8_t* data, size_t size,
                                      uint32_t permissions = 0644) {
    return WriteFileBeneath(
        root, relativePath, [&](const FileWriter& write) { return write(data, size); },
        permissions);
}
/// True when path itself (not a link's target) is a directory owned by the running user.
bool IsOwnDirectory(const char* path);
/// The running program's process id.
int CurrentProcessId();
/// True while a process with this id exists (also one of another user); false for ids <= 0.
bool ProcessIsAlive(int pid);
/// When the process with this id started, in seconds since 1970 (to about a second); -1 when
/// there is no such process or the system does not say (another user's process on Windows).
long long ProcessStartTime(int pid);
/// The absolute directory holding the running program; empty when it cannot be found.
std::string ProgramDirectory();
/// True when the system gives name (one path component) a meaning of its own, so that no file of
/// that name can be made as asked: on Windows the device names (CON, PRN, AUX, NUL, COM1 to
/// COM9, LPT1 to LPT9, COM and LPT with the superscript digits 1 to 3, CONIN$ and CONOUT$, with
/// any extension, in any case), names that end in a dot or a space, and names holding a
/// character Windows refuses in file names (':' names a stream of another file). Never on other
/// systems.
bool NameIsReservedBySystem(const std::string& name);
/// Why NameIsReservedBySystem holds for name, in words for a user ("the name of the device
/// CON on Windows", ...); empty when it does not.
std::string ReservedNameReason(const std::string& name);
/// True when the file system takes names that differ only in letter case for the same file
/// (Windows); false elsewhere.
bool FileNamesIgnoreCase();
/// Joins a directory and a name with one '/' ('\\' on Windows).
std::string JoinPath(const std::string& directory, const std::string& name);
/// The file's last modification time in seconds since 1970 (links followed); -1 on failure.
long long FileModificationTime(const char* path);
