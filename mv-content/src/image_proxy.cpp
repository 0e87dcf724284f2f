#include "mv/content/image_proxy.hpp"

#include <fmt/format.h>

#include "mv/http/get.hpp"
#include "mv/common/crypto.hpp"
#include "mv/common/files.hpp"
#include "mv/http/client.hpp"

namespace mv::content {

namespace fs = std::filesystem;

namespace {

std::string data_address(std::string_view type, std::string_view bytes) {
    return fmt::format("data:{};base64,{}", type, base64_encode(bytes));
}

}  // namespace

std::optional<std::string_view> image_mime_type(std::string_view b) {
    if (b.size() >= 4 && b.starts_with("\x89PNG")) return "image/png";
    if (b.size() >= 3 && b.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    if (b.size() >= 13 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
    if (b.size() >= 4 && b.starts_with("GIF8")) return "image/gif";
    return std::nullopt;
}

fs::path image_cache_path(const ContentPlace& place, std::string_view url) {
    return place.cache_dir / kImageCacheFolder / hex_encode(sha256(url));
}

Result<std::string> content_image_blocking(const ContentPlace& place, std::string_view url) {
    if (!is_allowed_image_url(url, place.base)) return fail("This image address is not allowed.");
    if (url.starts_with("data:")) return std::string(url);

    const fs::path cached = image_cache_path(place, url);
    // No download is larger than the limit, so a bigger file here is not ours: it counts as a miss.
    if (auto bytes = read_file(cached, kImageBodyLimit)) {
        if (auto type = image_mime_type(*bytes)) return data_address(*type, *bytes);
    }

    // No redirects: the address was checked against the content server, and a redirect would fetch from
    // wherever the answer points. A 3xx therefore fails like any other status outside 2xx.
    http::AgentOptions options;
    options.settings.total_timeout = place.call_limit;
    options.settings.max_redirects = 0;
    const http::Agent agent(options);
    auto bytes = http::get_bytes(agent, url, kImageBodyLimit);
    if (!bytes) return fail("Could not download the image: Network error: {}", bytes.error().display());

    auto type = image_mime_type(*bytes);
    if (!type) return fail("The file is not a supported image (PNG, JPEG, WebP or GIF).");
    (void)create_dirs(cached.parent_path());
    (void)write_file(cached, *bytes);
    return data_address(*type, *bytes);
}

}  // namespace mv::content
