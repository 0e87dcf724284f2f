#pragma once
// Cape previews for the capes page: a 128 x 128 PNG of the first frame, kept on disk under the image's
// hash and layout, or the proven GIF itself for an animated preview. Answers are data addresses.

#include <filesystem>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"
#include "mv/friends/capes.hpp"

namespace mv::friends {

inline constexpr std::string_view kCapeTask = "CAPE_TASK";
inline constexpr std::size_t kPreviewReadLimit = 100'001;

// "<cache>/cape-previews/<digits>-<layout>.png".
std::filesystem::path cape_preview_path(const std::filesystem::path& cache_dir, std::string_view digits,
                                        CapeLayout layout);

Result<std::string> render_cape_preview(const FriendsServices& services, const std::filesystem::path& cache_dir,
                                        std::string_view asset, CapeLayout layout, bool animated);

}  // namespace mv::friends
