/*
 * Test doubles for the webview layer: FakeApp shares one OpLog with every FakeWindow it creates,
 * so calls to the app and to any window land in one sequence that tests can compare. Windows live
 * in the app's map from add_window until close, when the on_close callback set there erases them.
 * Shell builds a real Launcher on top of a FakeApp and exposes its state, the op list and the
 * launcher's log file.
 */
#pragma once
// An application without a toolkit for the shell's tests: windows that record what is asked of them,
// events and tray calls recorded in one list in the order they happened.

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../commands/fixture.hpp"
#include "mv/common/files.hpp"
#include "mv/webview/command.hpp"

namespace mv::launcher::testing {

struct OpLog {
    std::mutex mutex;
    std::vector<std::string> ops;
    void add(std::string op) {
        std::lock_guard lock(mutex);
        ops.push_back(std::move(op));
    }
    // Returns a copy taken under the lock, so callers can scan it while other threads keep adding
    // entries.
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return ops;
    }
    bool has(const std::string& op) {
        // Matches whole entries only, such as "main.show", not prefixes.
        auto v = all();
        return std::find(v.begin(), v.end(), op) != v.end();
    }
};

class FakeWindow final : public webview::Window {
public:
    FakeWindow(std::string label, std::shared_ptr<OpLog> log) : label_(std::move(label)), log_(std::move(log)) {}
    const std::string& label() const override { return label_; }
    void show() override { op("show"); }
    void hide() override { op("hide"); }
    void focus() override { op("focus"); }
    void minimize() override { op("minimize"); }
    void unminimize() override { op("unminimize"); }
    void maximize() override {
        op("maximize");
        maximized = true;
    }
    void unmaximize() override {
        op("unmaximize");
        maximized = false;
    }
    bool is_maximized() override { return maximized; }
    void set_inner_size(webview::Size size) override { op(fmt::format("size {}x{}", size.width, size.height)); }
    void center() override { op("center"); }
    void close() override;
    void eval(std::string script) override { op("eval " + script); }
    Result<std::string> eval_json(std::string script) override {
        op("ask " + script);
        // The "ask" entry is logged even when no answer function is set and the call fails.
        if (!answer) return fail("no answer");
        return answer(script);
    }
    Result<webview::Image> capture() override {
        op("capture");
        if (!picture) return fail("no picture");
        return *picture;
    }

    bool maximized = false;
    // A default image lets capture succeed; a test sets picture to nullopt to make it fail.
    std::optional<webview::Image> picture = webview::Image{2, 1, {1, 2, 3, 0, 4, 5, 6, 9}};
    std::function<void(const std::string&)> on_close;
    std::function<Result<std::string>(const std::string&)> answer;  // eval_json's answers

private:
    // Entries carry the window label, so hide on window "main" logs "main.hide".
    void op(const std::string& what) { log_->add(label_ + "." + what); }
    std::string label_;
    std::shared_ptr<OpLog> log_;
};

class FakeApp final : public webview::AppHandle {
public:
    std::shared_ptr<OpLog> log = std::make_shared<OpLog>();
    // The transparent comparator lets window() look up a string_view without building a
    // std::string.
    std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows;
    std::mutex windows_mutex;
    std::optional<webview::TraySpec> tray;
    bool tray_fails = false;

    std::shared_ptr<FakeWindow> add_window(const std::string& label) {
        auto w = std::make_shared<FakeWindow>(label, log);
        // The callback captures this, so the FakeApp must outlive any window that may still be
        // closed.
        w->on_close = [this](const std::string& l) {
            std::lock_guard lock(windows_mutex);
            windows.erase(l);
        };
        std::lock_guard lock(windows_mutex);
        // Adding a label that already exists replaces the earlier window in the map.
        windows[label] = w;
        return w;
    }

    std::shared_ptr<webview::Window> window(std::string_view label) override {
        std::lock_guard lock(windows_mutex);
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second;
    }
    Result<std::shared_ptr<webview::Window>> create_window(const webview::WindowSpec& spec) override {
        log->add("create " + spec.label + " " + spec.url);
        // Logs "create <label> <url>" before the window exists, so that entry precedes any op of
        // the new window; creation never fails.
        return std::shared_ptr<webview::Window>(add_window(spec.label));
    }
    Status emit(std::string_view event, std::string_view payload) override {
        log->add(fmt::format("emit {} {}", event, payload));
        return {};
    }
    Status emit_to(std::string_view label, std::string_view event, std::string_view payload) override {
        log->add(fmt::format("emit_to {} {} {}", label, event, payload));
        return {};
    }
    Status set_tray(webview::TraySpec spec) override {
        if (tray_fails) return fail("no tray host");
        // Needs at least two tray items, since at() throws otherwise, and logs only the first two
        // labels; with tray_fails set nothing is logged and the stored tray stays as it was.
        log->add(fmt::format("set_tray {} {} {}", spec.id, spec.items.at(0).label, spec.items.at(1).label));
        tray = std::move(spec);
        return {};
    }
    void remove_tray(std::string_view id) override {
        log->add(fmt::format("remove_tray {}", id));
        tray.reset();
    }
    // The id is ignored; any stored tray counts.
    bool has_tray(std::string_view) override { return tray.has_value(); }
    // Only records the code; the test process keeps running.
    void exit(int code) override { log->add(fmt::format("exit {}", code)); }
};

inline void FakeWindow::close() {
    op("close");
    // After this runs, window(label) returns null for this label.
    if (on_close) on_close(label_);
}

// The command fixture's launcher, its state registered on a FakeApp instead.
struct Shell {
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    Launcher launcher;

    explicit Shell(home::Config config = {}) : launcher(std::move(config), false, app) {}
    state::AppState& state() { return *launcher.state; }
    std::vector<std::string> ops() { return app->log->all(); }
    std::string log_text() {
        auto text = read_file(launcher.data() / "logs" / "launcher.log");
        // A missing or unreadable log file gives an empty string rather than an error.
        return text ? *text : std::string();
    }
};

}  // namespace mv::launcher::testing
