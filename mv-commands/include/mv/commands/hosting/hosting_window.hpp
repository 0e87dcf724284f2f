#pragma once
// The "hosting" window: the dashboard's own page in a web view of its own, where the player signs in to
// the dashboard. The launcher never sees those credentials; it later reads the dashboard's session
// cookie from the window's web view.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mv/hosting/hosting_api.hpp"
#include "mv/webview/window_host.hpp"

namespace mv::commands {

inline constexpr std::string_view kHostingWindowLabel = "hosting";
inline constexpr std::string_view kHostingWindowTitle = "Orbenna \u2014 My servers";
inline constexpr std::string_view kHostingWindowError = "HOSTING_WINDOW";
inline constexpr std::string_view kInvalidHostingUrl = "Invalid hosting URL";

// The scheme and host of an address, as far as the navigation rule needs them.
struct UrlSchemeHost {
    std::string scheme;
    std::string host;  // empty when the address has none; brackets kept for IPv6
};

// Reads "scheme://[user@]host[:port][/?#...]"; none when there is no scheme or no "//" authority.
std::optional<UrlSchemeHost> parse_scheme_host(std::string_view url);

// True exactly for the web host's own scheme and host, character for character: no other scheme, no
// sub-domain, no other host. Port, path, query and fragment are not looked at. `web_base` is the
// effective base, so a loopback fake passes the same rule as the production host.
bool hosting_nav_guard(std::string_view web_base, std::string_view url);

// The window as it is made: `data_path` is the data folder, whose cache holds the web-view profile that
// the launcher's other windows use too, so the dashboard's sign-in survives between runs.
webview::ExternalWindowSpec hosting_window_spec(const hosting::HostingApi& api, const std::filesystem::path& data_path,
                                                bool show);

// Finds the window by its label or makes it. An existing window is shown and focused when `show` is set
// and otherwise left as it is (a hidden one stays hidden); a new one is made visible only when `show`.
// Errors: "Invalid hosting URL", "HOSTING_WINDOW".
Status open_hosting_window(webview::WindowHost& host, const hosting::HostingApi& api,
                           const std::filesystem::path& data_path, bool show);

}  // namespace mv::commands
