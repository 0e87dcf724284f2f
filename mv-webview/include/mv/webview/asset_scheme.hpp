#pragma once
// The front end's files served to the web views under the app's own address scheme
// ("mv://app/index.html"), from the table the application hands over.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"

namespace mv::webview {

inline constexpr std::string_view kAppScheme = "mv";
inline constexpr std::string_view kAppHost = "app";

// Sent with every page, on top of the policy each page declares itself. The command channel is a script
// message handler, not a connection, so pages need no connect-src beyond their own origin.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self'; "
    "script-src 'self'; connect-src 'self'";

// "mv://app/" followed by the page's path ("index.html").
std::string app_url(std::string_view page);

// The table path ("/index.html") of an address of the app's scheme and host, with query and fragment
// dropped and percent escapes decoded; none for any other address, a broken escape or an escaped NUL.
std::optional<std::string> asset_path_of_uri(std::string_view uri);

struct MediaType {
    std::string type;     // "text/html"
    std::string charset;  // "utf-8", or empty
    bool operator==(const MediaType&) const = default;
};

// "text/html; charset=utf-8" → {"text/html", "utf-8"}.
MediaType split_media_type(std::string_view media_type);

// One file of the application's table: its media type ("text/html; charset=utf-8") and a way to its
// original bytes.
struct AssetEntry {
    std::string_view media_type;
    std::function<Result<std::string>()> read;
};
// Finds the file at a table path ("/index.html"); none for a path the table does not hold.
using AssetTable = std::function<std::optional<AssetEntry>(std::string_view path)>;

struct ServedAsset {
    std::string path;
    MediaType media_type;
    std::string body;  // the file's original bytes
};

// The file behind an address: found in the table and read; "not found: {}" for an address that names
// no file (and for every address when there is no table).
Result<ServedAsset> serve_app_asset(const AssetTable& table, std::string_view uri);

}  // namespace mv::webview
