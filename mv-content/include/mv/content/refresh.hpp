#pragma once
// Where the play page's feed comes from: the content server, the cache file of its last good copy, or
// a local file named by MARVOLT_CONTENT_FILE that stands in for both.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "mv/common/error.hpp"
#include "mv/common/services.hpp"
#include "mv/home/layout.hpp"
#include "mv/content/feed.hpp"

namespace mv::content {

inline constexpr std::string_view kContentFileEnv = "MARVOLT_CONTENT_FILE";
inline constexpr std::string_view kContentCacheFileName = "launcher-content.json";
inline constexpr std::string_view kContentFeedPath = "/launcher/content.json";
// Whole-body text limit of a feed answer, and of a feed file read from disk.
inline constexpr std::size_t kContentTextLimit = 10 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kContentCallLimit{30'000};

// Everything the feed and image code reads from the environment, gathered once per call.
struct ContentPlace {
    std::filesystem::path cache_dir;                    // the data folder's "cache"
    std::optional<std::filesystem::path> content_file;  // MARVOLT_CONTENT_FILE, when set (empty included)
    std::string base;                                   // the content server's effective base, no final "/"
    std::chrono::milliseconds call_limit = kContentCallLimit;

    std::filesystem::path cache_file() const { return cache_dir / kContentCacheFileName; }
};

// The launcher's place, fixed at start: its cache folder, MARVOLT_CONTENT_FILE of its environment and
// the content server's effective base.
ContentPlace content_place(const home::Layout& layout, const platform::EnvReader& env, const ServiceBases& bases);

// "{base}/launcher/content.json?t={seconds}".
std::string content_feed_url(std::string_view base, std::int64_t unix_seconds);

// The feed of the content file or the cache file; every problem with the file gives the empty feed.
Content load_cached_content(const ContentPlace& place);

// Fetches the feed and keeps it in the cache file (a 404 removes that file). Errors:
// "Could not reach the content server: {}", "The content server answered {}." and the reader's two.
Result<Content> content_refresh_blocking(const ContentPlace& place, std::int64_t unix_seconds);

// Seconds since 1970 by the system clock, 0 before it.
std::int64_t unix_seconds_now();

}  // namespace mv::content
