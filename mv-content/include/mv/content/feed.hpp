#pragma once
// The content feed of the play page: news tiles, partner servers and background panoramas, as the
// content server publishes them and as the launcher caches them. Reading sanitizes: whatever the front
// end receives has passed every rule here, so the page shows each entry without checks of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mv/common/json.hpp"

namespace mv::content {

struct Panorama {
    std::string url;
    bool operator==(const Panorama&) const = default;
};

struct NewsItem {
    std::string id;
    std::string title;
    std::string description;
    std::string image;
    std::string link;
    bool operator==(const NewsItem&) const = default;
};

struct Partner {
    std::string id;
    std::string name;
    std::string logo;
    std::string ip;
    std::string link;
    bool operator==(const Partner&) const = default;
};

// Default-constructed, it is the empty feed.
struct Content {
    std::uint32_t version = 0;
    std::string updated;
    std::optional<Panorama> panorama;
    std::vector<std::string> panoramas;
    std::vector<NewsItem> news;
    std::vector<Partner> partners;
    bool operator==(const Content&) const = default;
};

inline constexpr std::uint32_t kNewestContentVersion = 1;
inline constexpr std::size_t kMaxPanoramas = 12;
inline constexpr std::size_t kMaxNews = 3;
inline constexpr std::size_t kMaxPartners = 12;

// Reads and sanitizes a feed document. `image_base` is the content server's effective base
// ("https://host", no final "/"), the one place pictures may come from.
// Errors: "content.json is not valid: {}" and "content.json version {} is newer than this launcher
// understands".
Result<Content> parse_content(std::string_view text, std::string_view image_base);

// Compact JSON of the feed, keys in record order, every field written.
std::string content_feed_to_json(const Content& content);
Json content_to_json_value(const Content& content);

// A picture address the launcher will fetch or pass on: a "data:image/" address of at most 8 MiB that
// says ";base64,", or an address under `image_base` + "/" of at most 399 bytes without white space.
bool is_allowed_image_url(std::string_view url, std::string_view image_base);
// A link a tile may open: "https://" on any host, 8 to 399 bytes, without white space.
bool is_allowed_link_url(std::string_view url);

// The string elements of an array, in order; any other value gives an empty list.
std::vector<std::string> deserialize_string_list_lenient(const Json& value);

}  // namespace mv::content
