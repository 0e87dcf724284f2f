#pragma once
// Paths and texts as the Windows API takes them (the Windows build only).

#include <filesystem>
#include <string>
#include <string_view>

namespace mv::win {

// The UTF-16 form of a UTF-8 text (invalid bytes become U+FFFD).
std::wstring widen(std::string_view utf8);
// The UTF-8 form of a UTF-16 text (unpaired surrogates become U+FFFD).
std::string narrow(std::wstring_view utf16);

// The path as the file API takes it: an absolute drive or UNC path that is too long for the classic
// limit of 260 characters gets the verbatim prefix (\\?\ or \\?\UNC\) with its separators made
// backslashes and its "." and ".." steps resolved, since the system no longer does that after the
// prefix. Other paths are returned as they are.
std::wstring api_path(const std::filesystem::path& path);

// errno for a Windows error code, for the few calls whose failures are reported through errno.
int errno_from_win32(unsigned long error);

// The system's description of a Windows error code, with the code: "Access is denied. (os error 5)".
std::string win32_message(unsigned long error);

}  // namespace mv::win

#include "mv/common/error.hpp"

namespace mv::win {

// The error for a Windows error code: its description as text, the code as the error's code.
Error win32_error(unsigned long error);
// The same for GetLastError().
Error last_error();

}  // namespace mv::win
