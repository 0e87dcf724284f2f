/*
 * Opens and guards the hosting dashboard window. parse_scheme_host pulls the scheme and host out
 * of a URL, reading the authority the way browsers do. hosting_nav_guard uses it to let the window
 * go only to the web base's scheme and host. open_hosting_window creates the window from
 * hosting_window_spec, or shows and focuses an existing one when asked.
 */
#include "mv/commands/hosting/hosting_window.hpp"

namespace mv::commands {

namespace {

constexpr int kWidth = 1100;
constexpr int kHeight = 760;
constexpr int kMinWidth = 800;
constexpr int kMinHeight = 600;

}  // namespace

std::optional<UrlSchemeHost> parse_scheme_host(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view scheme = url.substr(0, colon);
    for (char c : scheme)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.'))
            return std::nullopt;
    std::string_view rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
    // A backslash ends the authority too: browsers read "https://a\@b" as host "a".
    std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
    // The user part before the last "@" is not the host ("https://host@elsewhere/" goes to elsewhere).
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host;
    // A bracketed IPv6 literal keeps its brackets and inner colons, and an unclosed bracket fails.
    // Otherwise everything from the first colon, the port, is dropped.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    return UrlSchemeHost{std::string(scheme), std::string(host)};
}

bool hosting_nav_guard(std::string_view web_base, std::string_view url) {
    const auto allowed = parse_scheme_host(web_base);
    const auto target = parse_scheme_host(url);
    if (!allowed || !target || target->host.empty()) return false;
    return target->scheme == allowed->scheme && target->host == allowed->host;
}

webview::ExternalWindowSpec hosting_window_spec(const hosting::HostingApi& api, const std::filesystem::path& data_path,
                                                bool show) {
    webview::ExternalWindowSpec spec;
    spec.label = std::string(kHostingWindowLabel);
    spec.url = api.dashboard_url();
    spec.title = std::string(kHostingWindowTitle);
    spec.width = kWidth;
    spec.height = kHeight;
    spec.min_width = kMinWidth;
    spec.min_height = kMinHeight;
    spec.visible = show;
    // The window's web data lives under data_path/cache/webview.
    spec.data_dir = data_path / "cache" / "webview";
    // The guard captures web_base by value rather than referring to api.
    spec.navigation_policy = [base = api.web_base](std::string_view url) { return hosting_nav_guard(base, url); };
    spec.extra_ca_file = api.ca_file;
    return spec;
}

Status open_hosting_window(webview::WindowHost& host, const hosting::HostingApi& api,
                           const std::filesystem::path& data_path, bool show) {
    // An existing window is left untouched when show is false. When show is true, it must both
    // show and take focus, or the call fails.
    if (host.has_window(kHostingWindowLabel)) {
        if (!show) return {};
        if (!host.show_window(kHostingWindowLabel) || !host.focus_window(kHostingWindowLabel))
            return fail_code(kHostingWindowError);
        return {};
    }
    // The URL is checked first, so a URL that cannot be parsed, or has no host, fails with the
    // invalid-URL text rather than a window error.
    const auto parsed = parse_scheme_host(api.dashboard_url());
    if (!parsed || parsed->host.empty()) return fail(std::string(kInvalidHostingUrl));
    // The toolkit's own error says nothing the page could use.
    if (!host.create_window(hosting_window_spec(api, data_path, show))) {
        // Another call (a connect on the pool, the sign-in button on the event loop) made it meanwhile.
        if (host.has_window(kHostingWindowLabel)) return open_hosting_window(host, api, data_path, show);
        return fail_code(kHostingWindowError);
    }
    return {};
}

}  // namespace mv::commands
