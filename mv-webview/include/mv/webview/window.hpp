#pragma once
// Windows as the launcher sees them, free of any toolkit: how one is made, what can be asked of it,
// and the events it reports. Every operation may be called from any thread: the toolkit side carries it
// out at once on the event loop's thread and posts it there from any other.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mv/common/error.hpp"

namespace mv::webview {

class AppHandle;

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

// Asked before the window's page leaves for another address (a top-level or frame navigation, a
// redirect, a form post, or a page that asks for a new window) with the whole address as the web view
// has it; false cancels the navigation silently and the page stays where it was.
using NavigationPolicy = std::function<bool(std::string_view url)>;

struct WindowSpec {
    std::string label;
    std::string url;  // an address of the app's own scheme, or an https address
    std::string title;
    Size inner_size{800, 600};
    std::optional<Size> min_inner_size;
    bool center = true;
    bool decorations = true;
    bool shadow = true;  // of an undecorated window, where the window system draws one
    bool visible = true;
    bool resizable = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool focus = true;  // takes the focus when shown
    std::optional<Rgba> background;
    std::filesystem::path data_dir;      // the web view's cookies, storage and caches; shared by equal paths
    NavigationPolicy navigation_policy;  // empty: every navigation is allowed
    // An authority whose server certificates the web view trusts beside the system's. Only tests set it,
    // for a fake with a certificate of its own, as they do for the HTTP client.
    std::filesystem::path extra_ca_file;
    // The command channel and the window script for the launcher's own pages. A window made for a page
    // from the web gets neither, so nothing in it can reach the native side.
    bool app_bridge = true;
};

// A picture of a window's content: width × height pixels of 8-bit RGBA, row after row.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;

    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void focus() = 0;
    virtual void minimize() = 0;
    virtual void unminimize() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    // Waits for the event loop when asked from another thread; false once the window is gone.
    virtual bool is_maximized() = 0;
    virtual void set_inner_size(Size size) = 0;
    virtual void center() = 0;
    // Closes without a close request: nothing can stop it.
    virtual void close() = 0;
    // Runs a script in the window's page; its result and failures are dropped.
    virtual void eval(std::string script) = 0;
    // Runs a script in the window's page and answers its value as JSON text ("undefined" when it has no
    // JSON form), or the script's error. Must not be called on the event loop's thread, which runs it.
    virtual Result<std::string> eval_json(std::string script) {
        (void)script;
        return std::unexpected(Error("this window cannot answer scripts"));
    }
    // The page as shown now. Must not be called on the event loop's thread, which has to draw it.
    virtual Result<Image> capture() = 0;
};

enum class WindowEventKind { CloseRequested, Destroyed };

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::CloseRequested;
    // Set by the handler of a close request to keep the window open.
    bool prevent_close = false;
};

// Called on the event loop's thread for every event of every window.
using WindowEventHandler = std::function<void(AppHandle& app, Window& window, WindowEvent& event)>;

}  // namespace mv::webview
