// The content feed: a document from the content server (or the launcher's cache of one), read and
// sanitized. What comes out is cached as written here and read back at the next start.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mv/content/feed.hpp"

namespace {

constexpr std::string_view kImageBase = "https://content.example";

void check_sanitized(const mv::content::Content& c) {
    using namespace mv::content;
    if (c.panoramas.size() > kMaxPanoramas || c.news.size() > kMaxNews || c.partners.size() > kMaxPartners)
        std::abort();
    if (c.panorama && !is_allowed_image_url(c.panorama->url, kImageBase)) std::abort();
    for (const auto& url : c.panoramas)
        if (!is_allowed_image_url(url, kImageBase)) std::abort();
    for (const auto& n : c.news)
        if (!is_allowed_image_url(n.image, kImageBase) || (!n.link.empty() && !is_allowed_link_url(n.link)))
            std::abort();
    for (const auto& p : c.partners)
        if (!is_allowed_image_url(p.logo, kImageBase) || (!p.link.empty() && !is_allowed_link_url(p.link)))
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto content = mv::content::parse_content(text, kImageBase);
    if (!content) return 0;
    check_sanitized(*content);
    // The cached copy must read back, or the next start loses the feed.
    auto cached = mv::content::parse_content(mv::content::content_feed_to_json(*content), kImageBase);
    if (!cached) std::abort();
    check_sanitized(*cached);
    return 0;
}
