#pragma once
// The front end's files served to the web views under the app's own address scheme
// ("mv://app/index.html"), straight from the table carried in the executable.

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

struct ServedAsset {
    std::string path;
    MediaType media_type;
    std::string body;  // the file's original bytes
};

// The file behind an address: found in the table and decompressed; "not found: {}" for an address
// that names no file.
Result<ServedAsset> serve_app_asset(std::string_view uri);

}  // namespace mv::webview
