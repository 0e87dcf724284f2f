#pragma once
// Small helpers shared by the sources of this library only.

#include <filesystem>
#include <string_view>

namespace mv::home::detail {

// Anything at all under that name, a dangling link included, so that nothing is written through a link.
bool something_exists(const std::filesystem::path& p);

}  // namespace mv::home::detail
