/*
 * Converts between UTF-8 and the UTF-16 that the Windows API takes, gives long paths the prefix
 * the system needs to accept them, and turns Win32 error codes into readable messages, Error
 * values and errno numbers. api_path feeds the wide-character file calls, and errno_from_win32
 * lets Windows failures read like POSIX ones to code that checks errno.
 */
#include "mv/common/win_path.hpp"

#include <windows.h>

#include <cerrno>

#include <fmt/format.h>

namespace mv::win {

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    // A first call with no buffer asks for the length in UTF-16 units, and the second fills a
    // string of exactly that size; a first call that fails gives 0 and so an empty result.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    // The same two-call sizing as widen, counted in UTF-8 bytes.
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring api_path(const std::filesystem::path& path) {
    const std::wstring& native = path.native();
    // Room for the 8.3 name the system may append when it creates a file.
    constexpr std::size_t kClassicLimit = MAX_PATH - 12;
    if (native.size() < kClassicLimit || native.starts_with(LR"(\\?\)")) return native;
    const bool drive = native.size() >= 3 && native[1] == L':' && (native[2] == L'\\' || native[2] == L'/');
    const bool unc = native.size() >= 2 && (native[0] == L'\\' || native[0] == L'/') &&
                     (native[1] == L'\\' || native[1] == L'/') && !native.starts_with(LR"(\\.\)");
    if (!drive && !unc) return native;
    // The prefixed form skips the system's own handling of . and .. and of forward slashes, so the
    // path is normalised and given backslashes first.
    if (drive) return LR"(\\?\)" + path.lexically_normal().make_preferred().native();
    // "\\server\share\...": the part after the two leading separators, normalised on its own.
    const std::filesystem::path rest(native.substr(2));
    // For example \\server\share\a becomes \\?\UNC\server\share\a.
    return LR"(\\?\UNC\)" + rest.lexically_normal().make_preferred().native();
}

std::string win32_message(unsigned long error) {
    wchar_t* text = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // n counts the characters written, so text is taken only when something was formatted; the
    // buffer the system allocated is freed either way.
    std::wstring message = n ? std::wstring(text, n) : std::wstring();
    if (text) LocalFree(text);
    // The system's text ends in a line break and spaces, trimmed so the message sits right before
    // the os error suffix.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    if (message.empty()) return fmt::format("Windows error (os error {})", error);
    return fmt::format("{} (os error {})", narrow(message), error);
}

// The numeric code travels as the error's detail beside the message.
Error win32_error(unsigned long error) { return Error(win32_message(error)).with_detail(static_cast<int>(error)); }

Error last_error() { return win32_error(GetLastError()); }

// Codes not listed fall back to EIO, so every failure maps to some errno.
int errno_from_win32(unsigned long error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
        case ERROR_CURRENT_DIRECTORY: return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_PARAMETER: return EINVAL;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA: return EPIPE;
        default: return EIO;
    }
}

}  // namespace mv::win
