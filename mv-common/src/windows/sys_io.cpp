#include "mv/common/sys_io.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>
#include <vector>

#include "mv/common/win_path.hpp"

namespace mv::sys {

namespace {

void set_errno_from_last_error() { errno = win::errno_from_win32(GetLastError()); }

// The CRT takes at most INT_MAX bytes per call; a short transfer is what read(2) and write(2) allow.
unsigned int crt_size(std::size_t size) { return static_cast<unsigned int>(std::min<std::size_t>(size, 1u << 30)); }

// FILE_RENAME_INFO as Windows 10 lays it out, with the flags word that older headers lack.
struct RenameInfoEx {
    DWORD flags;
    HANDLE root;
    DWORD name_bytes;
    WCHAR name[1];
};
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// The rename that replaces a target which others hold open (with deletion shared): the old file lives on
// for them under no name. Windows 10 1607 and later; false with the error set where it is missing.
bool rename_posix(const std::wstring& source, const std::wstring& target) {
    HANDLE h = CreateFileW(source.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::vector<std::byte> buffer(sizeof(RenameInfoEx) + target.size() * sizeof(WCHAR));
    auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
    info->flags = kRenameReplaceIfExists | kRenamePosixSemantics;
    info->root = nullptr;
    info->name_bytes = static_cast<DWORD>(target.size() * sizeof(WCHAR));
    std::copy(target.begin(), target.end(), info->name);
    const BOOL ok = SetFileInformationByHandle(h, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size()));
    const DWORD error = GetLastError();
    CloseHandle(h);
    SetLastError(error);
    return ok != FALSE;
}

// Where the system has no POSIX-semantics rename (before Windows 10 1607, and wine), a target that a
// reader holds open cannot be replaced, but it can be renamed (readers share deletion): it moves aside,
// the new file takes its name, and the old one is deleted once its last reader closes it. For that
// moment the name is missing; readers of the launcher's files treat that like the file before it existed.
bool replace_by_moving_aside(const std::wstring& source, const std::wstring& target, int attempt) {
    // Only a file steps aside: a folder in the target's place stays an error, as a rename over it is.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    const std::wstring aside =
        target + L".old-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt);
    if (!MoveFileExW(target.c_str(), aside.c_str(), 0)) return false;
    if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        MoveFileExW(aside.c_str(), target.c_str(), 0);
        SetLastError(error);
        return false;
    }
    DeleteFileW(aside.c_str());
    return true;
}

}  // namespace

int open_file(const std::filesystem::path& path, unsigned flags, unsigned) {
    DWORD access = 0;
    if (flags & kRead) access |= GENERIC_READ;
    // Appending asks only for the right to add data: the system then puts every write at the end.
    if (flags & kAppend) access |= FILE_APPEND_DATA | SYNCHRONIZE;
    else if (flags & kWrite) access |= GENERIC_WRITE;
    if (access == 0) access = GENERIC_READ;

    // A link is known only once it is open, and a truncating open would already have cut it: without
    // following, the cut waits for the look at what was opened.
    const bool no_follow = (flags & kNoFollow) != 0;
    const bool cut_after_open = no_follow && (flags & kTruncate) && !(flags & kExclusive);
    const unsigned open_flags = cut_after_open ? flags & ~kTruncate : flags;
    DWORD disposition = OPEN_EXISTING;
    if ((open_flags & kCreate) && (open_flags & kExclusive)) disposition = CREATE_NEW;
    else if ((open_flags & kCreate) && (open_flags & kTruncate)) disposition = CREATE_ALWAYS;
    else if (open_flags & kCreate) disposition = OPEN_ALWAYS;
    else if (open_flags & kTruncate) disposition = TRUNCATE_EXISTING;

    SECURITY_ATTRIBUTES no_inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    const std::wstring name = win::api_path(path);
    HANDLE h =
        CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &no_inherit,
                    disposition, FILE_ATTRIBUTE_NORMAL | (no_follow ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        errno = win::errno_from_win32(error);
        // A folder is never opened as a file, and Windows says only "access denied": POSIX names the folder,
        // and, not following, a link to a folder is a link, refused as any other.
        if (error == ERROR_ACCESS_DENIED) {
            const DWORD attributes = GetFileAttributesW(name.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                errno = no_follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? ELOOP : EISDIR;
        }
        return -1;
    }
    if (no_follow && GetFileType(h) == FILE_TYPE_DISK) {
        // Opened on the name itself: a reparse point there (a symbolic link, a junction) is refused as
        // Linux refuses a link, with ELOOP. A device has no such point and nothing to cut.
        int err = 0;
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(h, &info)) err = win::errno_from_win32(GetLastError());
        else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) err = ELOOP;
        else if (cut_after_open && !SetEndOfFile(h)) err = win::errno_from_win32(GetLastError());
        if (err != 0) {
            CloseHandle(h);
            errno = err;
            return -1;
        }
    }
    int crt_flags = _O_BINARY | _O_NOINHERIT;
    if (!(flags & (kWrite | kAppend))) crt_flags |= _O_RDONLY;
    if (flags & kAppend) crt_flags |= _O_APPEND;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), crt_flags);
    if (fd < 0) {
        const int err = errno;
        CloseHandle(h);
        errno = err;
    }
    return fd;
}

int file_info(int fd, FileInfo& out) {
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    out = {};
    if (GetFileType(h) != FILE_TYPE_DISK) return 0;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
        set_errno_from_last_error();
        return -1;
    }
    out.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    out.regular = !out.directory;
    out.size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    out.links = info.nNumberOfLinks;
    return 0;
}

std::ptrdiff_t read(int fd, void* buffer, std::size_t size) { return _read(fd, buffer, crt_size(size)); }

std::ptrdiff_t write(int fd, const void* data, std::size_t size) { return _write(fd, data, crt_size(size)); }

int close(int fd) { return _close(fd); }

int sync(int fd) { return _commit(fd); }

int resize_and_seek_end(int fd, unsigned long long length) {
    if (_chsize_s(fd, static_cast<long long>(length)) != 0) return -1;
    return _lseeki64(fd, 0, SEEK_END) < 0 ? -1 : 0;
}

int set_mode(int, unsigned) { return 0; }

int lock_exclusive(int fd) {
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    OVERLAPPED whole{};
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) return 0;
    set_errno_from_last_error();
    return -1;
}

int rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    const std::wstring source = win::api_path(from);
    const std::wstring target = win::api_path(to);
    // A virus scanner or an indexer may hold the target for a moment without sharing it: a few short
    // retries ride that out. A reader of ours shares deletion, which is what a replacement needs.
    for (int attempt = 0;; ++attempt) {
        if (rename_posix(source, target)) return 0;
        if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED && replace_by_moving_aside(source, target, attempt)) return 0;
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == 20) {
            errno = win::errno_from_win32(error);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    const std::wstring source = win::api_path(from);
    const std::wstring target = win::api_path(to);
    // Without MOVEFILE_REPLACE_EXISTING anything at the target, a link or a folder too, fails the move. A
    // virus scanner or an indexer may hold the new file for a moment: a few short retries ride that out.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
        const DWORD error = GetLastError();
        // Some systems answer a folder in the way with "access denied": it is there all the same.
        if (error == ERROR_ACCESS_DENIED && GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
            errno = EEXIST;
            return -1;
        }
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == 20) {
            errno = win::errno_from_win32(error);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

int copy_contents(int from, int to, const FileInfo* /*looked: read to the end*/) {
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const int n = _read(from, buffer.data(), crt_size(buffer.size()));
        if (n < 0) return -1;
        if (n == 0) return 0;
        for (int done = 0; done < n;) {
            const int w = _write(to, buffer.data() + done, static_cast<unsigned>(n - done));
            if (w < 0) return -1;
            done += w;
        }
    }
}

int sync_file_system(const std::filesystem::path&) { return 0; }

int look_at_folder(const std::filesystem::path& path, FolderLook& out) {
    const DWORD attributes = GetFileAttributesW(win::api_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        set_errno_from_last_error();
        return -1;
    }
    out = {};
    // The access lists decide who may use a folder; a link or junction is looked through.
    std::error_code ec;
    out.folder = std::filesystem::is_directory(path, ec);
    out.usable = out.folder;
    return 0;
}

int make_folder(const std::filesystem::path& path) {
    if (CreateDirectoryW(win::api_path(path).c_str(), nullptr)) return 0;
    set_errno_from_last_error();
    return -1;
}

int remove_file(const std::filesystem::path& path) {
    const std::wstring name = win::api_path(path);
    if (DeleteFileW(name.c_str())) return 0;
    DWORD error = GetLastError();
    const DWORD attributes = error == ERROR_ACCESS_DENIED ? GetFileAttributesW(name.c_str()) : INVALID_FILE_ATTRIBUTES;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // As unlink(2): a link to a folder (symbolic or a junction) goes as a link, which leaves its target
        // alone; a folder itself stays.
        if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            errno = EISDIR;
            return -1;
        }
        if (RemoveDirectoryW(name.c_str())) return 0;
        error = GetLastError();
    } else if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        // POSIX removes a name whatever its file allows; Windows refuses a read-only file until the
        // attribute is gone.
        if (SetFileAttributesW(name.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
            if (DeleteFileW(name.c_str())) return 0;
            error = GetLastError();
            SetFileAttributesW(name.c_str(), attributes);
        }
    }
    errno = win::errno_from_win32(error);
    return -1;
}

int process_id() { return static_cast<int>(GetCurrentProcessId()); }

}  // namespace mv::sys
