#pragma once
// The launcher's own hosting session from the window's side: the dashboard's session cookie is read from
// the hosting window (the player signed in to the dashboard there), then exchanged for a session token
// that only the native side ever holds.

#include <filesystem>

#include "mv/hosting/hosting_session.hpp"
#include "mv/platform/data_protection.hpp"
#include "mv/webview/window_host.hpp"

namespace mv::commands {

struct HostingConnect {
    webview::WindowHost& windows;
    const hosting::HostingContext& context;
    std::filesystem::path data_path;  // holds auth.json and the web-view profile's cache
    platform::DataProtector& protector;
    hosting::HostingSession& session;
};

// The whole exchange, in order: the window (made hidden when missing), the dashboard cookie, then
// `hosting_exchange_blocking`. A cookie request that the event loop drops answers "HOSTING_TASK_FAILED".
// No lock is held across the window, file or network steps.
hosting::HostingResult hosting_connect_blocking(const HostingConnect& connect);

}  // namespace mv::commands
