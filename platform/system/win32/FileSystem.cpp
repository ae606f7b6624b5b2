// The file-system operations on Windows. A reparse point (a symbolic link or a junction) counts
// as a link: it is never entered and removing it removes the link itself, never its target. The
// private directory carries an access list that grants the running user alone.
#include "platform/system/FileSystem.h"

#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

// windows.h names the A or W form of RemoveDirectory by a macro; this file defines the program's
// own RemoveDirectory and calls the system's by its A name.
#undef RemoveDirectory

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Six characters after the prefix, as mkdtemp's "XXXXXX" gives on other systems.
constexpr int UNIQUE_SUFFIX_LENGTH = 6;
constexpr int MAX_NAME_TRIES = 100;

DWORD AttributesOf(const char* path) {
    return path != nullptr && path[0] != '\0' ? GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
}

bool IsReparsePoint(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The attributes of what path leads to, links followed: the file itself opened for no access.
bool FollowedAttributes(const char* path, DWORD& attributes) {
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information;
    bool ok = GetFileInformationByHandle(file, &information) != FALSE;
    CloseHandle(file);
    attributes = ok ? information.dwFileAttributes : 0;
    return ok;
}

// True for a directory (links followed).
bool IsDirectory(const char* path) {
    DWORD attributes = 0;
    return FollowedAttributes(path, attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The running user's security identifier as text ("S-1-5-..."); empty on failure.
std::string CurrentUserSid() {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == FALSE) {
        return std::string();
    }
    std::string text;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != FALSE) {
        char* sid = nullptr;
        if (ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid) !=
            FALSE) {
            text = sid;
            LocalFree(sid);
        }
    }
    CloseHandle(token);
    return text;
}

// The errno of a system error, for the callers' reasons (strerror). No error at all is what is
// left when something is in the way (a directory where a file goes, a file where a folder goes).
int ErrnoOfSystemError(DWORD error) {
    switch (error) {
    case ERROR_SUCCESS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
        return EINVAL;
    default:
        return EIO;
    }
}

} // namespace

bool MakeDirectory(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        errno = EINVAL;
        return false;
    }
    if (CreateDirectoryA(path, nullptr) != FALSE) {
        return true;
    }
    DWORD error = GetLastError();
    errno = ErrnoOfSystemError(error);
    return error == ERROR_ALREADY_EXISTS && IsDirectory(path) && !IsSymbolicLink(path);
}

bool ChangeDirectory(const char* path) {
    return path != nullptr && path[0] != '\0' && SetCurrentDirectoryA(path) != FALSE;
}

bool EnterDirectoryNoFollow(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return false;
    }
    // The directory itself is held open, without sharing its deletion, while it is checked and
    // entered: it cannot be renamed away and replaced by a link in between.
    HANDLE directory = CreateFileA(
        name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (directory == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information;
    bool plainDirectory = GetFileInformationByHandle(directory, &information) != FALSE &&
                          (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                          (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    bool entered = plainDirectory && SetCurrentDirectoryA(name) != FALSE;
    CloseHandle(directory);
    return entered;
}

std::string CurrentDirectory() {
    DWORD size = GetCurrentDirectoryA(0, nullptr);
    if (size == 0) {
        return std::string();
    }
    std::string path(size, '\0');
    DWORD length = GetCurrentDirectoryA(size, path.data());
    if (length == 0 || length >= size) {
        return std::string();
    }
    path.resize(length);
    return path;
}

bool RemoveFile(const char* path) {
    DWORD attributes = AttributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // A directory link (symbolic link or junction) goes as a link; its target stays.
        return IsReparsePoint(attributes) && RemoveDirectoryA(path) != FALSE;
    }
    return DeleteFileA(path) != FALSE; // a file link is removed itself, never its target
}

bool ReplaceFileWith(const char* target, const char* source) {
    // The C runtime's rename refuses a target that exists; MoveFileExA replaces it.
    return target != nullptr && source != nullptr &&
           MoveFileExA(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

std::FILE* CreateFileBeside(const char* target, std::string& path) {
    path.clear();
    if (target == nullptr || target[0] == '\0') {
        return nullptr;
    }
    std::string name = target;
    size_t separator = name.find_last_of("\\/");
    std::string folder = separator == std::string::npos ? "." : name.substr(0, separator + 1);
    std::string base = separator == std::string::npos ? name : name.substr(separator + 1);
    constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    uint64_t seed = GetTickCount64() ^ (uint64_t{GetCurrentProcessId()} << 24);
    for (int attempt = 0; attempt < MAX_NAME_TRIES; ++attempt) {
        std::string candidate = JoinPath(folder, "." + base + ".part-");
        for (int i = 0; i < UNIQUE_SUFFIX_LENGTH; ++i) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            candidate += LETTERS[(seed >> 33) % (sizeof LETTERS - 1)];
        }
        // CREATE_NEW fails on a name that exists: the file is always a new one.
        HANDLE handle = CreateFileA(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) {
                continue;
            }
            return nullptr;
        }
        int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
        std::FILE* file = descriptor >= 0 ? _fdopen(descriptor, "wb") : nullptr;
        if (file == nullptr) {
            if (descriptor >= 0) {
                _close(descriptor);
            } else {
                CloseHandle(handle);
            }
            DeleteFileA(candidate.c_str());
            return nullptr;
        }
        path = candidate;
        return file;
    }
    return nullptr;
}

bool RemoveDirectory(const char* path) {
    DWORD attributes = AttributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        IsReparsePoint(attributes)) {
        return false;
    }
    return RemoveDirectoryA(path) != FALSE;
}

std::vector<std::string> ListDirectory(const char* path) {
    std::vector<std::string> names;
    if (path == nullptr || path[0] == '\0') {
        return names;
    }
    std::string pattern = JoinPath(path, "*");
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        if (std::strcmp(found.cFileName, ".") != 0 && std::strcmp(found.cFileName, "..") != 0) {
            names.emplace_back(found.cFileName);
        }
    } while (FindNextFileA(search, &found) != FALSE);
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

bool IsSymbolicLink(const char* path) {
    return IsReparsePoint(AttributesOf(path));
}

std::string TemporaryDirectory() {
    // GetTempPathA tries TMP, TEMP, USERPROFILE and the Windows directory in turn.
    char buffer[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof buffer, buffer);
    std::string path;
    if (length > 0 && length < sizeof buffer) {
        path.assign(buffer, length);
        while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) {
            path.pop_back(); // "C:\Temp\" becomes "C:\Temp"; "C:\" stays
        }
    }
    if (path.empty() || !IsDirectory(path.c_str())) {
        path = CurrentDirectory();
    }
    return path;
}

std::string MakePrivateTempDirectory(const char* prefix) {
    std::string user = CurrentUserSid();
    if (user.empty()) {
        return std::string();
    }
    // Full control for the running user alone, inherited by everything made inside, and no
    // permissions inherited from the temporary directory above.
    std::string sddl = "D:P(A;OICI;FA;;;" + user + ")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                             &descriptor, nullptr) == FALSE) {
        return std::string();
    }
    SECURITY_ATTRIBUTES security = {sizeof security, descriptor, FALSE};
    constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string made;
    uint64_t seed = GetTickCount64() ^ (uint64_t{GetCurrentProcessId()} << 20);
    // The first candidate that takes the directory (one that is full or not writable is passed
    // over).
    for (const std::string& temporary : TemporaryDirectoryCandidates()) {
        std::string base = JoinPath(temporary, prefix != nullptr ? prefix : "");
        for (int attempt = 0; attempt < MAX_NAME_TRIES && made.empty(); ++attempt) {
            std::string path = base;
            for (int i = 0; i < UNIQUE_SUFFIX_LENGTH; ++i) {
                seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
                path += LETTERS[(seed >> 33) % (sizeof LETTERS - 1)];
            }
            // CreateDirectoryA fails on a name that exists: a directory made here is new.
            if (CreateDirectoryA(path.c_str(), &security) != FALSE) {
                made = path;
            } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
                break;
            }
        }
        if (!made.empty()) {
            break;
        }
    }
    LocalFree(descriptor);
    return made;
}

// [SECTION] Reading regular files, writing beneath a directory, removing trees

namespace {

// A folder held open while a path beneath it is worked on: without delete sharing it cannot be
// renamed away and replaced by a link in between.
struct HeldFolders {
    std::vector<HANDLE> handles;
    ~HeldFolders() {
        for (HANDLE handle : handles) {
            CloseHandle(handle);
        }
    }
};

// Opens path itself (a link is not followed) for reading its attributes, sharing everything but
// its deletion. INVALID_HANDLE_VALUE when it does not exist or cannot be opened.
HANDLE OpenItself(const std::string& path) {
    return CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Enters the folders of relativePath beneath root (all components but the last), holding each
// open: ThroughLink when one is a link, Failed when one is missing or no directory. On Done,
// last is the full path of the last component.
BeneathResult HoldFoldersBeneath(const char* root, const std::string& relativePath,
                                 HeldFolders& held, std::string& last) {
    std::string path = root != nullptr ? root : "";
    size_t start = 0;
    for (;;) {
        size_t end = relativePath.find('/', start);
        std::string component = relativePath.substr(start, end - start);
        if (component.empty() || component == "." || component == "..") {
            return BeneathResult::Failed;
        }
        path = JoinPath(path, component);
        if (end == std::string::npos) {
            last = path;
            return BeneathResult::Done;
        }
        HANDLE folder = OpenItself(path);
        if (folder == INVALID_HANDLE_VALUE) {
            return BeneathResult::Failed;
        }
        held.handles.push_back(folder);
        BY_HANDLE_FILE_INFORMATION information;
        if (GetFileInformationByHandle(folder, &information) == FALSE) {
            return BeneathResult::Failed;
        }
        if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            return BeneathResult::ThroughLink;
        }
        if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return BeneathResult::Failed;
        }
        start = end + 1;
    }
}

} // namespace

long long RegularFileSize(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA information;
    if (path == nullptr || path[0] == '\0' ||
        GetFileAttributesExA(path, GetFileExInfoStandard, &information) == FALSE) {
        return -1;
    }
    const DWORD notRegular =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if ((information.dwFileAttributes & notRegular) != 0) {
        return -1;
    }
    ULARGE_INTEGER size;
    size.LowPart = information.nFileSizeLow;
    size.HighPart = information.nFileSizeHigh;
    return static_cast<long long>(size.QuadPart);
}

bool ReadRegularFile(const char* path, std::vector<uint8_t>& data) {
    data.clear();
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    // The file itself, not a link's target; a pipe or a device is refused before any read.
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information;
    bool ok = GetFileType(file) == FILE_TYPE_DISK &&
              GetFileInformationByHandle(file, &information) != FALSE &&
              (information.dwFileAttributes &
               (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    uint8_t buffer[65536];
    DWORD got = 0;
    while (ok && ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE && got > 0) {
        data.insert(data.end(), buffer, buffer + got);
    }
    ok = ok && got == 0;
    CloseHandle(file);
    if (!ok) {
        data.clear();
    }
    return ok;
}

std::vector<std::string> TemporaryDirectoryCandidates() {
    std::vector<std::string> candidates;
    auto add = [&candidates](std::string path) {
        while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) {
            path.pop_back();
        }
        if (!path.empty() && IsDirectory(path.c_str()) &&
            std::find(candidates.begin(), candidates.end(), path) == candidates.end()) {
            candidates.push_back(path);
        }
    };
    // GetTempPathA tries TMP, TEMP, USERPROFILE and the Windows directory in turn; the system's
    // own temporary directory follows.
    char buffer[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof buffer, buffer);
    if (length > 0 && length < sizeof buffer) {
        add(std::string(buffer, length));
    }
    length = GetWindowsDirectoryA(buffer, sizeof buffer);
    if (length > 0 && length < sizeof buffer) {
        add(JoinPath(std::string(buffer, length), "Temp"));
    }
    return candidates;
}

bool RemoveTreeNoFollow(const char* path) {
    DWORD attributes = AttributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetFileAttributesA(path, attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    if (IsReparsePoint(attributes) || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        // A link (to a file or a directory) goes as a link; a file is deleted.
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryA(path) != FALSE
                                                            : DeleteFileA(path) != FALSE;
    }
    for (const std::string& name : ListDirectory(path)) {
        RemoveTreeNoFollow(JoinPath(path, name).c_str());
    }
    return RemoveDirectoryA(path) != FALSE;
}

namespace {

BeneathResult MakeDirectoryHeld(const char* root, const std::string& relativePath) {
    HeldFolders held;
    std::string path;
    BeneathResult folders = HoldFoldersBeneath(root, relativePath, held, path);
    if (folders != BeneathResult::Done) {
        return folders;
    }
    if (CreateDirectoryA(path.c_str(), nullptr) != FALSE) {
        return BeneathResult::Done;
    }
    DWORD attributes = AttributesOf(path.c_str());
    if (IsReparsePoint(attributes)) {
        return BeneathResult::ThroughLink;
    }
    bool directory =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return directory ? BeneathResult::Done : BeneathResult::Failed;
}

BeneathResult WriteFileHeld(const char* root, const std::string& relativePath,
                            const std::function<bool(const FileWriter& write)>& fill, int& error) {
    HeldFolders held;
    std::string path;
    BeneathResult folders = HoldFoldersBeneath(root, relativePath, held, path);
    if (folders != BeneathResult::Done) {
        return folders;
    }
    DWORD attributes = AttributesOf(path.c_str());
    if (IsReparsePoint(attributes)) {
        return BeneathResult::ThroughLink;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // A regular file of that name is replaced, never written through.
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || DeleteFileA(path.c_str()) == FALSE) {
            return BeneathResult::Failed;
        }
    }
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_FILE_EXISTS ? BeneathResult::ThroughLink
                                                   : BeneathResult::Failed;
    }
    FileWriter write = [&](const uint8_t* data, size_t size) {
        while (size > 0) {
            DWORD run = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
            DWORD written = 0;
            if (WriteFile(file, data, run, &written, nullptr) == FALSE || written != run) {
                error = ErrnoOfSystemError(GetLastError());
                return false;
            }
            data += written;
            size -= written;
        }
        return true;
    };
    bool ok = fill(write) && error == 0;
    if (CloseHandle(file) == FALSE && ok) {
        ok = false;
        error = ErrnoOfSystemError(GetLastError());
    }
    if (!ok) {
        DeleteFileA(path.c_str());
        return BeneathResult::Failed;
    }
    return BeneathResult::Done;
}

} // namespace

BeneathResult MakeDirectoryBeneath(const char* root, const std::string& relativePath,
                                   uint32_t /*permissions: Unix mode bits, none here*/) {
    SetLastError(ERROR_SUCCESS);
    BeneathResult result = MakeDirectoryHeld(root, relativePath);
    if (result == BeneathResult::Failed) {
        errno = ErrnoOfSystemError(GetLastError());
    }
    return result;
}

BeneathResult WriteFileBeneath(const char* root, const std::string& relativePath,
                               const std::function<bool(const FileWriter& write)>& fill,
                               uint32_t /*permissions: Unix mode bits, none here*/) {
    SetLastError(ERROR_SUCCESS);
    int error = 0;
    BeneathResult result = WriteFileHeld(root, relativePath, fill, error);
    if (result == BeneathResult::Failed) {
        errno = error != 0 ? error : ErrnoOfSystemError(GetLastError());
    }
    return result;
}

bool IsOwnDirectory(const char* path) {
    DWORD attributes = AttributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        IsReparsePoint(attributes)) {
        return false;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                              nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool own = false;
    char* ownerText = nullptr;
    if (owner != nullptr && ConvertSidToStringSidA(owner, &ownerText) != FALSE) {
        own = CurrentUserSid() == ownerText;
        LocalFree(ownerText);
    }
    LocalFree(descriptor);
    return own;
}

int CurrentProcessId() {
    return static_cast<int>(GetCurrentProcessId());
}

bool ProcessIsAlive(int pid) {
    if (pid <= 0) {
        return false;
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        // Refused means it exists under another user; any other failure means no such process.
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    DWORD exitCode = 0;
    bool alive = GetExitCodeProcess(process, &exitCode) != FALSE && exitCode == STILL_ACTIVE;
    CloseHandle(process);
    return alive;
}

std::string ProgramDirectory() {
    std::string path(MAX_PATH, '\0');
    for (;;) {
        DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return std::string();
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2); // cut short: try a larger buffer
    }
    size_t separator = path.find_last_of("\\/");
    if (separator == std::string::npos) {
        return std::string();
    }
    // "C:\intro.exe" lies in "C:\", not in "C:".
    return path.substr(0, separator == 2 && path[1] == ':' ? 3 : separator);
}

bool NameIsReservedBySystem(const std::string& name) {
    if (name.empty()) {
        return false;
    }
    if (name.back() == '.' || name.back() == ' ') {
        return name != "." && name != ".."; // Windows drops the ending: another name is made
    }
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 32 || std::strchr("<>:\"|?*", c) != nullptr) {
            return true;
        }
    }
    // The device names, alone or with an extension ("nul.txt" is the null device too).
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.pop_back();
    }
    for (char& c : stem) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") {
        return true;
    }
    bool numbered =
        stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0);
    return numbered && stem[3] >= '1' && stem[3] <= '9';
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) {
        return name;
    }
    if (directory.back() == '/' || directory.back() == '\\') {
        return directory + name;
    }
    // The system's own separator, so that joined paths read as the system's own paths do.
    return directory + "\\" + name;
}

long long FileModificationTime(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        return -1;
    }
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return -1;
    }
    FILETIME written;
    bool ok = GetFileTime(file, nullptr, nullptr, &written) != FALSE;
    CloseHandle(file);
    if (!ok) {
        return -1;
    }
    // 100-nanosecond ticks since 1601; 11644473600 seconds lie between 1601 and 1970.
    ULARGE_INTEGER ticks;
    ticks.LowPart = written.dwLowDateTime;
    ticks.HighPart = written.dwHighDateTime;
    return static_cast<long long>(ticks.QuadPart / 10000000ULL) - 11644473600LL;
}
