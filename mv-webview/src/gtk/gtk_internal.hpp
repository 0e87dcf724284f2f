#pragma once
// What the GTK files of the web-view layer share. Only src/gtk/ includes this.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mv/common/private_folder.hpp"
#include "mv/webview/gtk_app.hpp"
#include "mv/webview/tray.hpp"

namespace mv::webview::gtk {

// G_CALLBACK as a C++ cast: going through the generic function type keeps -Wcast-function-type quiet.
template <typename F>
GCallback callback(F* f) {
    return reinterpret_cast<GCallback>(reinterpret_cast<void (*)()>(f));
}

class GtkWindowImpl;

// Runs `fn` on the event loop's thread from a later turn of the loop, also when called there.
void post_to_main(std::function<void()> fn);

// A tray icon; the toolkit side lives in tray.cpp.
struct TrayIcon;
void destroy_tray(TrayIcon* tray);
Result<TrayIcon*> make_tray(const TraySpec& spec, const std::filesystem::path& icon_dir);
// Whether a tray host on the session bus shows status icons now. Blocks for a short while at most.
bool tray_host_present();

}  // namespace mv::webview::gtk

namespace mv::webview {

struct GtkApp::Impl {
    AppConfig config;
    GtkApp* owner = nullptr;
    GMainLoop* loop = nullptr;
    std::atomic<int> exit_code{0};
    std::atomic<bool> exiting{false};
    std::optional<std::string> setup_error;
    bool without_compositing = false;  // decided once, before the first window

    std::mutex windows_mutex;
    std::map<std::string, std::shared_ptr<gtk::GtkWindowImpl>, std::less<>> windows;

    // Event-loop thread only.
    std::map<std::string, WebKitWebContext*> contexts;  // one per web-view data folder
    std::map<std::string, gtk::TrayIcon*, std::less<>> trays;
    std::mutex trays_mutex;  // guards the key set for has_tray from other threads

    WebKitWebContext* context_for(const std::filesystem::path& data_dir);
    void tell_profile_look(const std::filesystem::path& data_dir, const Result<PrivateFolderLook>& look);
    void window_destroyed(const std::string& label);
};

namespace gtk {

class GtkWindowImpl final : public Window, public std::enable_shared_from_this<GtkWindowImpl> {
public:
    GtkWindowImpl(GtkApp::Impl& app, WindowSpec spec);
    ~GtkWindowImpl() override;

    // Builds the widgets; event-loop thread only.
    Status build(WebKitWebContext* context);

    const std::string& label() const override { return spec_.label; }
    void show() override;
    void hide() override;
    void focus() override;
    void minimize() override;
    void unminimize() override;
    void maximize() override;
    void unmaximize() override;
    bool is_maximized() override;
    void set_inner_size(Size size) override;
    void center() override;
    void close() override;
    void eval(std::string script) override;
    Result<std::string> eval_json(std::string script) override;
    Result<Image> capture() override;

    // Runs the script only while the window shows one of the launcher's own pages.
    void eval_in_app_page(std::string script);
    const WindowSpec& spec() const { return spec_; }
    GtkWidget* widget() const { return widget_; }
    WebKitWebView* view() const { return view_; }

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_command(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    static void on_window_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static gboolean on_tls_errors(WebKitWebView*, gchar* failing_uri, GTlsCertificate* certificate,
                                  GTlsCertificateFlags errors, gpointer self);
    void connect_app_bridge(WebKitUserContentManager* content);
    bool navigation_allowed(WebKitURIRequest* request) const;
    void load_later(WebKitURIRequest* request);
    void post(std::function<void(GtkWindowImpl&)> op);
    bool showing_app_page() const;
    void dispatch_command(JSCValue* value, WebKitScriptMessageReply* reply);
    void window_message(std::string_view message);

    GtkApp::Impl& app_;
    WindowSpec spec_;
    GtkWidget* widget_ = nullptr;  // event-loop thread only; null once destroyed
    WebKitWebView* view_ = nullptr;
};

}  // namespace gtk
}  // namespace mv::webview
