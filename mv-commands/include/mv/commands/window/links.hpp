#pragma once
// Opening things outside the launcher: only plain https links, and the launcher's own folders.

#include <string_view>

#include "mv/common/error.hpp"
#include "mv/platform/desktop_open.hpp"

namespace mv::commands {

inline constexpr std::string_view kOnlyHttpsLinks = "only https links can be opened";
inline constexpr std::string_view kSponsorPage = "https://marvolt.net";

// 9 to 2048 bytes, "https://" and more, and no control, white-space, '"', '<' or '>' character.
bool is_openable_https_link(std::string_view link);

// Hands an admitted link to the desktop; "only https links can be opened" for any other.
Status open_https_link(platform::DesktopOpener& opener, std::string_view link);

}  // namespace mv::commands
