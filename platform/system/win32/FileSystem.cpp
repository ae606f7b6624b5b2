// The file-system operations on Windows. A reparse point (a symbolic link or a junction) counts
// as a link: it is never entered and removing it removes the link itself, never its target. The
// private directory carries an access list that grants the running user alone.
#include "platform/system/FileSystem.h"

#include <windows.h>

#include <shellapi.h>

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
#include <cwchar>
#include <vector>

namespace {

// [SECTION] UTF-8 paths and the system's wide calls

// Paths are UTF-8 in the program, as std::filesystem gives them; the system takes them as UTF-16
// through its wide calls, so every name works whatever the ANSI code page holds.
std::wstring Wide(const char* utf8) {
    if (utf8 == nullptr || utf8[0] == '\0') {
        return std::wstring();
    }
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (length <= 0) {
        return std::wstring();
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide.data(), length);
    wide.resize(static_cast<size_t>(length - 1));
    return wide;
}

std::string Utf8(const wchar_t* wide, size_t size) {
    if (wide == nullptr || size == 0) {
        return std::string();
    }
    int length =
        WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length > 0 ? length : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(size), utf8.data(), length, nullptr,
                        nullptr);
    return utf8;
}

DWORD GetFileAttributesU8(const char* path) {
    return GetFileAttributesW(Wide(path).c_str());
}

HANDLE CreateFileU8(const char* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                    DWORD disposition, DWORD flags, HANDLE from) {
    return CreateFileW(Wide(path).c_str(), access, share, security, disposition, flags, from);
}

BOOL CreateDirectoryU8(const char* path, SECURITY_ATTRIBUTES* security) {
    return CreateDirectoryW(Wide(path).c_str(), security);
}

BOOL SetCurrentDirectoryU8(const char* path) {
    return SetCurrentDirectoryW(Wide(path).c_str());
}

BOOL RemoveDirectoryU8(const char* path) {
    return RemoveDirectoryW(Wide(path).c_str());
}

BOOL DeleteFileU8(const char* path) {
    return DeleteFileW(Wide(path).c_str());
}

BOOL MoveFileExU8(const char* source, const char* target, DWORD flags) {
    return MoveFileExW(Wide(source).c_str(), Wide(target).c_str(), flags);
}

BOOL SetFileAttributesU8(const char* path, DWORD attributes) {
    return SetFileAttributesW(Wide(path).c_str(), attributes);
}

BOOL GetFileAttributesExU8(const char* path, GET_FILEEX_INFO_LEVELS level, void* information) {
    return GetFileAttributesExW(Wide(path).c_str(), level, information);
}

DWORD GetNamedSecurityInfoU8(const char* path, SE_OBJECT_TYPE type, SECURITY_INFORMATION what,
                             PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                             PSECURITY_DESCRIPTOR* descriptor) {
    std::wstring wide = Wide(path);
    return GetNamedSecurityInfoW(wide.data(), type, what, owner, group, dacl, sacl, descriptor);
}

// A folder the system names in a wide buffer (GetTempPathW, GetWindowsDirectoryW), in UTF-8;
// empty when it does not fit or fails.
template <typename Call> std::string SystemFolder(Call call) {
    wchar_t buffer[MAX_PATH + 1];
    DWORD length = call(static_cast<DWORD>(MAX_PATH + 1), buffer);
    return length > 0 && length <= MAX_PATH ? Utf8(buffer, length) : std::string();
}

// Six characters after the prefix, as mkdtemp's "XXXXXX" gives on other systems.
constexpr int UNIQUE_SUFFIX_LENGTH = 6;
constexpr int MAX_NAME_TRIES = 100;

DWORD AttributesOf(const char* path) {
    return path != nullptr && path[0] != '\0' ? GetFileAttributesU8(path) : INVALID_FILE_ATTRIBUTES;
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
    HANDLE file = CreateFileU8(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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

void UseUtf8Arguments(int* argc, char*** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr || count <= 0) {
        return;
    }
    static std::vector<std::string> arguments;
    static std::vector<char*> pointers;
    arguments.clear();
    for (int i = 0; i < count; ++i) {
        arguments.push_back(Utf8(wide[i], std::wcslen(wide[i])));
    }
    LocalFree(wide);
    pointers.clear();
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    *argc = count;
    *argv = pointers.data();
}

std::FILE* OpenStdioFile(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) {
        return nullptr;
    }
    return _wfopen(Wide(path).c_str(), Wide(mode).c_str());
}

bool MakeDirectory(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        errno = EINVAL;
        return false;
    }
    if (CreateDirectoryU8(path, nullptr) != FALSE) {
        return true;
    }
    DWORD error = GetLastError();
    errno = ErrnoOfSystemError(error);
    return error == ERROR_ALREADY_EXISTS && IsDirectory(path) && !IsSymbolicLink(path);
}

bool ChangeDirectory(const char* path) {
    return path != nullptr && path[0] != '\0' && SetCurrentDirectoryU8(path) != FALSE;
}

bool EnterDirectoryNoFollow(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return false;
    }
    // The directory itself is held open, without sharing its deletion, while it is checked and
    // entered: it cannot be renamed away and replaced by a link in between.
    HANDLE directory = CreateFileU8(
        name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (directory == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information;
    bool plainDirectory = GetFileInformationByHandle(directory, &information) != FALSE &&
                          (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                          (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    bool entered = plainDirectory && SetCurrentDirectoryU8(name) != FALSE;
    CloseHandle(directory);
    return entered;
}

std::string CurrentDirectory() {
    DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0) {
        return std::string();
    }
    std::wstring path(size, L'\0');
    DWORD length = GetCurrentDirectoryW(size, path.data());
    if (length == 0 || length >= size) {
        return std::string();
    }
    return Utf8(path.data(), length);
}

bool RemoveFile(const char* path) {
    DWORD attributes = AttributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // A directory link (symbolic link or junction) goes as a link; its target stays.
        return IsReparsePoint(attributes) && RemoveDirectoryU8(path) != FALSE;
    }
    return DeleteFileU8(path) != FALSE; // a file link is removed itself, never its target
}

bool ReplaceFileWith(const char* target, const char* source) {
    // The C runtime's rename refuses a target that exists; MoveFileExA replaces it.
    return target != nullptr && source != nullptr &&
           MoveFileExU8(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) !=
               FALSE;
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
        HANDLE handle = CreateFileU8(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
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
            DeleteFileU8(candidate.c_str());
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
    return RemoveDirectoryU8(path) != FALSE;
}

std::vector<std::string> ListDirectory(const char* path) {
    std::vector<std::string> names;
    if (path == nullptr || path[0] == '\0') {
        return names;
    }
    std::string pattern = JoinPath(path, "*");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(Wide(pattern.c_str()).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        if (std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0) {
            names.push_back(Utf8(found.cFileName, std::wcslen(found.cFileName)));
        }
    } while (FindNextFileW(search, &found) != FALSE);
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

bool IsSymbolicLink(const char* path) {
    return IsReparsePoint(AttributesOf(path));
}

std::string TemporaryDirectory() {
    // GetTempPathW tries TMP, TEMP, USERPROFILE and the Windows directory in turn.
    std::string path = SystemFolder(GetTempPathW);
    if (!path.empty()) {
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
            if (CreateDirectoryU8(path.c_str(), &security) != FALSE) {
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
    return CreateFileU8(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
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
        GetFileAttributesExU8(path, GetFileExInfoStandard, &information) == FALSE) {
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
    HANDLE file = CreateFileU8(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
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
    std::string temporary = SystemFolder(GetTempPathW);
    if (!temporary.empty()) {
        add(temporary);
    }
    std::string windows = SystemFolder(
        [](DWORD size, wchar_t* buffer) { return GetWindowsDirectoryW(buffer, size); });
    if (!windows.empty()) {
        add(JoinPath(windows, "Temp"));
    }
    return candidates;
}

bool RemoveTreeNoFollow(const char* path) {
    DWORD attributes = AttributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetFileAttributesU8(path, attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    if (IsReparsePoint(attributes) || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        // A link (to a file or a directory) goes as a link; a file is deleted.
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryU8(path) != FALSE
                                                            : DeleteFileU8(path) != FALSE;
    }
    for (const std::string& name : ListDirectory(path)) {
        RemoveTreeNoFollow(JoinPath(path, name).c_str());
    }
    return RemoveDirectoryU8(path) != FALSE;
}

namespace {

BeneathResult MakeDirectoryHeld(const char* root, const std::string& relativePath) {
    HeldFolders held;
    std::string path;
    BeneathResult folders = HoldFoldersBeneath(root, relativePath, held, path);
    if (folders != BeneathResult::Done) {
        return folders;
    }
    if (CreateDirectoryU8(path.c_str(), nullptr) != FALSE) {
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
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || DeleteFileU8(path.c_str()) == FALSE) {
            return BeneathResult::Failed;
        }
    }
    HANDLE file = CreateFileU8(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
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
        DeleteFileU8(path.c_str());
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
    if (GetNamedSecurityInfoU8(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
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

long long ProcessStartTime(int pid) {
    if (pid <= 0) {
        return -1;
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return -1;
    }
    FILETIME created;
    FILETIME exited;
    FILETIME kernel;
    FILETIME user;
    DWORD exitCode = 0;
    // A process that has ended may still be opened while a handle to it lives: it has no start
    // time then, as it is not running.
    bool ok = GetExitCodeProcess(process, &exitCode) != FALSE && exitCode == STILL_ACTIVE &&
              GetProcessTimes(process, &created, &exited, &kernel, &user) != FALSE;
    CloseHandle(process);
    if (!ok) {
        return -1;
    }
    // 100-nanosecond ticks since 1601; 11644473600 seconds lie between 1601 and 1970.
    uint64_t ticks = (uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
    return static_cast<long long>(ticks / 10000000ull) - 11644473600ll;
}

std::string ProgramDirectory() {
    std::wstring wide(MAX_PATH, L'\0');
    std::string path;
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
        if (length == 0) {
            return std::string();
        }
        if (length < wide.size()) {
            path = Utf8(wide.data(), length);
            break;
        }
        wide.resize(wide.size() * 2); // cut short: try a larger buffer
    }
    size_t separator = path.find_last_of("\\/");
    if (separator == std::string::npos) {
        return std::string();
    }
    // "C:\intro.exe" lies in "C:\", not in "C:".
    return path.substr(0, separator == 2 && path[1] == ':' ? 3 : separator);
}

bool NameIsReservedBySystem(const std::string& name) {
    return !ReservedNameReason(name).empty();
}

std::string ReservedNameReason(const std::string& name) {
    if (name.empty() || name == "." || name == "..") {
        return std::string();
    }
    if (name.back() == '.' || name.back() == ' ') {
        return "a name ending in a dot or a space, which Windows drops (another name is made)";
    }
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 32 || std::strchr("<>:\"|?*", c) != nullptr) {
            return "a name holding a character Windows refuses in file names "
                   "(a control character or one of < > : \" | ? *)";
        }
    }
    // The device names, alone or with an extension ("nul.txt" is the null device too).
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.pop_back();
    }
    std::string upper = stem;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    bool device = upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" ||
                  upper == "CONIN$" || upper == "CONOUT$";
    if (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) {
        // COM1 to COM9 and LPT1 to LPT9, and with the superscript digits 1, 2 and 3 (Windows
        // counts them as digits), spelled in the ANSI code page or in UTF-8.
        std::string number = upper.substr(3);
        device = device || (number.size() == 1 && number[0] >= '1' && number[0] <= '9');
        for (const char* superscript :
             {"\xB9", "\xB2", "\xB3", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"}) {
            device = device || number == superscript;
        }
    }
    return device ? "the name of a device on Windows (" + stem + ")" : std::string();
}

bool FileNamesIgnoreCase() {
    return true;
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
    HANDLE file = CreateFileU8(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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
