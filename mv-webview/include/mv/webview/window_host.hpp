#pragma once
// Windows that show a page from the web rather than the launcher's own pages, as the launcher's parts
// need them, free of any toolkit: open one by label, show and focus it, keep it on the addresses its
// owner allows, and read the cookies its web view would send. The toolkit's application implements it
// and registers it as managed state under this type; tests hand in a fake.
//
// Every member may be called from any thread except `window_cookies`, which waits for the event loop
// and so must never be called on it.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mv/common/error.hpp"
#include "mv/webview/window.hpp"

namespace mv::webview {

struct Cookie {
    std::string name;
    std::string value;
    bool operator==(const Cookie&) const = default;
};

struct ExternalWindowSpec {
    std::string label;  // the window's identity: found again by it
    std::string url;    // loaded as an outside page
    std::string title;
    int width = 800;  // inner size in logical pixels
    int height = 600;
    int min_width = 0;  // smallest inner size the user can make it
    int min_height = 0;
    bool visible = true;
    // The web view's profile: cookies, storage and caches. Windows with equal folders share one profile,
    // so what a page stored is there again for the next window and the next run.
    std::filesystem::path data_dir;
    NavigationPolicy navigation_policy;   // empty: every navigation is allowed
    std::filesystem::path extra_ca_file;  // tests only: a fake's own certificate authority
};

enum class CookieFailure {
    Failed,    // the window is gone, or the web view reported an error
    NoAnswer,  // the event loop dropped the request without answering it
};

struct CookieError {
    CookieFailure kind = CookieFailure::Failed;
    std::string detail;
};

class WindowHost {
public:
    virtual ~WindowHost() = default;

    // Whether a window with this label exists now (a closed window no longer does).
    virtual bool has_window(std::string_view label) = 0;
    // Makes the window; an error when the toolkit cannot (or the label is taken).
    virtual Status create_window(const ExternalWindowSpec& spec) = 0;
    // Requests to the event loop, carried out at once on its thread and posted to it from any other; an
    // error when the window does not exist.
    virtual Status show_window(std::string_view label) = 0;
    virtual Status focus_window(std::string_view label) = 0;
    // The cookies, name and value in the web view's order, that the window's web view would send with a
    // request to `url`, including those hidden from page scripts (HttpOnly). Waits for the event loop
    // without a time limit.
    virtual std::expected<std::vector<Cookie>, CookieError> window_cookies(std::string_view label,
                                                                           std::string_view url) = 0;
};

}  // namespace mv::webview
