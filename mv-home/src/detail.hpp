#pragma once
// Small helpers shared by the sources of this library only.

#include <filesystem>
#include <string_view>

namespace mv::home::detail {

// Anything at all under that name, a dangling link included, so that nothing is written through a link.
bool something_exists(const std::filesystem::path& p);

bool valid_utf8(std::string_view s);

// Text without Unicode White_Space at both ends.
std::string_view trim_white_space(std::string_view s);

}  // namespace mv::home::detail
