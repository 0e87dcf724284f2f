/*
 * Signs in to the hosting service through the hosting window's own web session. It makes sure the
 * window exists, creating it hidden if needed, then reads the window's cookies for the dashboard
 * URL and exchanges the dashboard cookie for a hosting session. Every step blocks, which is why
 * hosting_connect runs it inside a CommandJob.
 */
#include "mv/commands/hosting/hosting_connect.hpp"

#include <optional>
#include <string>
#include <utility>

#include "mv/commands/hosting/hosting_window.hpp"

namespace mv::commands {

hosting::HostingResult hosting_connect_blocking(const HostingConnect& connect) {
    const hosting::HostingApi& api = connect.context.api;
    if (auto window = open_hosting_window(connect.windows, api, connect.data_path, false); !window)
        return std::unexpected(std::move(window).error());

    auto cookies = connect.windows.window_cookies(kHostingWindowLabel, api.dashboard_url());
    if (!cookies) {
        // No answer from the window maps to a task failure. Any other cookie failure maps to a
        // cookie-access failure.
        if (cookies.error().kind == webview::CookieFailure::NoAnswer) return fail_code(hosting::kHostingTaskFailed);
        return fail_code(hosting::kHostingCookieAccess);
    }
    std::optional<std::string> cookie;
    for (auto& c : *cookies) {
        if (c.name == hosting::kDashboardCookie) {
            cookie = std::move(c.value);
            break;
        }
    }
    // Without the dashboard cookie the user has not signed in inside the window. If there are
    // several, the first cookie with that name is used.
    if (!cookie) return fail_code(hosting::kHostingLoginRequired);
    return hosting::hosting_exchange_blocking(hosting::HostingExchange{.context = connect.context,
                                                                       .data_path = connect.data_path,
                                                                       .protector = connect.protector,
                                                                       .session = connect.session},
                                              std::move(*cookie));
}

}  // namespace mv::commands
