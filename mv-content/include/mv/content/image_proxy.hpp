#pragma once
// The play page's pictures reach it only through the launcher: an address is checked against the
// content server, the picture is fetched once, recognised by its first bytes, kept on disk and answered
// as a data address the page shows directly.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"
#include "mv/content/refresh.hpp"

namespace mv::content {

inline constexpr std::string_view kImageCacheFolder = "launcher-images";
inline constexpr std::size_t kImageBodyLimit = 6 * 1024 * 1024;

// "image/png", "image/jpeg", "image/webp" or "image/gif" by the leading signature; none for anything else.
std::optional<std::string_view> image_mime_type(std::string_view bytes);

// The cache file of an address: 64 lower-case hex digits of the SHA-256 of its bytes, no extension.
std::filesystem::path image_cache_path(const ContentPlace& place, std::string_view url);

// The picture at `url` as "data:{type};base64,{text}". Errors: "This image address is not allowed.",
// "Could not download the image: {}", "The file is not a supported image (PNG, JPEG, WebP or GIF).".
Result<std::string> content_image_blocking(const ContentPlace& place, std::string_view url);

}  // namespace mv::content
