#pragma once
// The front end's files as carried inside the launcher: one row per file, its path from the root
// ("/index.html"), its media type and its Brotli-compressed bytes.

#include <span>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"
#include "mv/webview/asset_scheme.hpp"

namespace mv::web_assets {

struct Asset {
    std::string_view path;
    std::string_view mime;
    std::span<const unsigned char> brotli;
};

// Every carried file, ordered by path.
std::span<const Asset> assets();

// The row of a path from the root ("/main.js"); null for any other path, "/" included.
const Asset* find_asset(std::string_view path);

// The file's original bytes.
Result<std::string> decompress(const Asset& asset);

// The table as the web view's scheme serves it.
webview::AssetTable asset_table();

namespace detail {
std::span<const Asset> asset_rows();
}

}  // namespace mv::web_assets
