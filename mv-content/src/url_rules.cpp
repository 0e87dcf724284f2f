#include <cstddef>
#include <string_view>

#include "mv/common/utf8.hpp"
#include "mv/content/feed.hpp"

namespace mv::content {

namespace {

constexpr std::string_view kDataImagePrefix = "data:image/";
constexpr std::size_t kMinImageUrlBytes = 11;
constexpr std::size_t kMaxDataUrlBytes = 8 * 1024 * 1024;
constexpr std::size_t kMaxUrlBytes = 399;
constexpr std::size_t kMinLinkBytes = 8;

// Text that is not valid UTF-8 counts as holding white space: nothing downstream could tell what it says.
bool has_white_space(std::string_view text) {
    auto cps = utf8::decode(text);
    if (!cps) return true;
    for (char32_t cp : *cps)
        if (utf8::is_white_space(cp)) return true;
    return false;
}

}  // namespace

bool is_allowed_image_url(std::string_view url, std::string_view image_base) {
    if (url.size() < kMinImageUrlBytes) return false;
    if (url.starts_with(kDataImagePrefix))
        return url.size() <= kMaxDataUrlBytes &&
               url.substr(kDataImagePrefix.size()).find(";base64,") != std::string_view::npos;
    // The base and the "/" right after it pin the scheme, host and port: "host:443/", "host@other/" and
    // "host.other/" all fail the prefix.
    if (image_base.empty() || url.size() <= image_base.size() || !url.starts_with(image_base) ||
        url[image_base.size()] != '/')
        return false;
    return url.size() <= kMaxUrlBytes && !has_white_space(url);
}

bool is_allowed_link_url(std::string_view url) {
    return url.size() >= kMinLinkBytes && url.size() <= kMaxUrlBytes && url.starts_with("https://") &&
           !has_white_space(url);
}

}  // namespace mv::content
