/*
 * Implements the application on GTK and WebKitGTK. build opens the display and creates the main
 * loop, and run starts the loop with the setup callback queued as its first task. Windows live in
 * a label-keyed map guarded by a mutex. Each window gets a WebKit context shared by every window
 * with the same data folder. Tray icons live in a second map that is changed only on the event
 * loop's thread. When the last window is destroyed, the application exits unless an exit is
 * already under way.
 */
#include <fmt/format.h>

#include <chrono>
#include <thread>
#include <vector>

#include "mv/common/files.hpp"
#include "mv/common/private_folder.hpp"
#include "gtk_internal.hpp"
#include "mv/webview/asset_scheme.hpp"
#include "mv/webview/channel.hpp"
#include "mv/webview/rendering.hpp"

namespace mv::webview {

// Handler of the app's scheme. It is registered below with the config's asset table as its user
// data.
void serve_scheme_request(WebKitURISchemeRequest* request, gpointer);

// A lost sign-in of the hosting dashboard is otherwise without a trace: the log says what happened to the
// profile that held it, and why.
void GtkApp::Impl::tell_profile_look(const std::filesystem::path& data_dir, const Result<PrivateFolderLook>& look) {
    if (!config.notice) return;
    const std::string folder = data_dir.string();
    // On failure context_for falls back to an ephemeral context, which is what this notice
    // announces.
    if (!look) {
        config.notice(
            fmt::format("the web view's profile {} could not be made private ({}); the window keeps "
                        "nothing on disk this run",
                        folder, look.error().display()));
        return;
    }
    if (look->remade_because)
        config.notice(
            fmt::format("the web view's profile {} {}; removed it and made it anew", folder, *look->remade_because));
    if (look->was_open_to_others)
        config.notice(
            fmt::format("the web view's profile {} was open to other users: {} of its folders and {} of "
                        "its files narrowed to this user alone",
                        folder, look->narrowed_folders, look->narrowed_files));
}

WebKitWebContext* GtkApp::Impl::context_for(const std::filesystem::path& data_dir) {
    const std::string key = data_dir.string();
    // The folder's path string is the key, so an empty data_dir also yields one ephemeral context
    // shared by every window that gives none.
    if (auto it = contexts.find(key); it != contexts.end()) return it->second;

    WebKitWebContext* context = nullptr;
    // WebKit opens the profile's files itself and follows whatever stands at their names: a profile that
    // someone else could have filled is made anew first, and one that cannot be keeps nothing on disk.
    bool on_disk = false;
    if (!data_dir.empty()) {
        const auto look = ensure_private_folder(data_dir);
        tell_profile_look(data_dir, look);
        on_disk = look.has_value();
    }
    if (!on_disk) {
        context = webkit_web_context_new_ephemeral();
    } else {
        const std::string data = (data_dir / "data").string();
        const std::string cache = (data_dir / "cache").string();
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        context = webkit_web_context_new_with_website_data_manager(manager);
        // WebKit keeps cookies in memory unless it is told where to store them; the profile's cookies
        // (a dashboard's sign-in among them) are meant to outlive the run.
        (void)create_dirs(data_dir / "data");
        const std::string cookies = (data_dir / "data" / "cookies.sqlite").string();
        webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                     cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        g_object_unref(manager);
    }
    // The handler receives a pointer into config. Both it and the contexts belong to Impl.
    webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), serve_scheme_request,
                                           &config.assets, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // A secure, CORS-enabled scheme gives the pages a real origin, so "'self'" in their policy admits
    // their own scripts, styles and fonts.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
    contexts.emplace(key, context);
    return context;
}

// The window is taken out of the map under the lock, but the Destroyed event fires after the lock
// is released. That lets the handler call window or create_window without deadlocking on the
// mutex, and `gone` keeps the window alive while the handler runs.
void GtkApp::Impl::window_destroyed(const std::string& label) {
    std::shared_ptr<gtk::GtkWindowImpl> gone;
    bool last = false;
    {
        std::lock_guard lock(windows_mutex);
        auto it = windows.find(label);
        if (it == windows.end()) return;
        gone = std::move(it->second);
        windows.erase(it);
        last = windows.empty();
    }
    if (config.on_window_event) {
        WindowEvent event{WindowEventKind::Destroyed};
        config.on_window_event(*owner, *gone, event);
    }
    // Nothing else keeps the application alive once its last window has closed.
    if (last && !exiting.load()) owner->exit(0);
}

GtkApp::GtkApp(AppConfig config) : impl_(std::make_unique<Impl>()) {
    impl_->config = std::move(config);
    // window_destroyed passes owner to the event handler as the AppHandle.
    impl_->owner = this;
}

GtkApp::~GtkApp() = default;

Status GtkApp::build() {
    const char* display = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    // A display that is named may refuse a moment and then take us: a launcher relaunched after its update
    // once found its display refused while the one before it was ending on a busy machine. A later call
    // opens the display afresh.
    constexpr int kAttempts = 10;
    constexpr auto kPause = std::chrono::milliseconds(300);
    bool opened = gtk_init_check(nullptr, nullptr);
    // The retries happen only when DISPLAY or WAYLAND_DISPLAY is set. Ten attempts in all means at
    // most nine pauses of 300 ms, about 2.7 s, before giving up.
    for (int attempt = 1; !opened && (display || wayland) && attempt < kAttempts; ++attempt) {
        std::this_thread::sleep_for(kPause);
        opened = gtk_init_check(nullptr, nullptr);
    }
    // The error names DISPLAY if set, else WAYLAND_DISPLAY, else "(none set)".
    if (!opened) return fail("cannot open the display {}", display ? display : (wayland ? wayland : "(none set)"));
    impl_->without_compositing = paint_without_compositing();
    if (!impl_->config.application_id.empty()) g_set_prgname(impl_->config.application_id.c_str());
    impl_->loop = g_main_loop_new(nullptr, FALSE);
    return {};
}

Result<int> GtkApp::run() {
    if (!impl_->loop) return fail("the application was not built");
    // Setup runs from an idle callback on the loop's first turn, so it already runs on the event
    // loop's thread, where create_window and set_tray work directly. shared_from_this requires the
    // GtkApp to be held by a shared_ptr.
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* self = static_cast<GtkApp*>(data);
            if (self->impl_->config.setup) {
                if (auto status = self->impl_->config.setup(self->shared_from_this()); !status) {
                    self->impl_->setup_error = status.error().display();
                    self->exit(1);
                }
            }
            return G_SOURCE_REMOVE;
        },
        this);
    g_main_loop_run(impl_->loop);
    // A failed setup makes run return the setup error rather than the exit code 1 it set.
    if (impl_->setup_error) return fail("Failed to setup app: {}", *impl_->setup_error);
    return impl_->exit_code.load();
}

void GtkApp::exit(int code) {
    // Only the first exit counts: its code is kept and later codes are ignored.
    if (impl_->exiting.exchange(true)) return;
    impl_->exit_code = code;
    if (impl_->loop) g_main_loop_quit(impl_->loop);  // safe from any thread
}

std::shared_ptr<Window> GtkApp::window(std::string_view label) {
    std::lock_guard lock(impl_->windows_mutex);
    auto it = impl_->windows.find(label);
    if (it == impl_->windows.end()) return nullptr;
    // The caller's shared_ptr keeps the window alive after window_destroyed removes it from the
    // map.
    return it->second;
}

Result<std::shared_ptr<Window>> GtkApp::create_window(const WindowSpec& spec) {
    {
        std::lock_guard lock(impl_->windows_mutex);
        if (impl_->windows.contains(spec.label)) return fail("a window with the label `{}` already exists", spec.label);
    }
    // Only the loop's thread gets past this point, so no other creator can take the label between
    // the check above and the insert below.
    if (!on_main_thread()) return fail("windows are created on the event loop's thread");
    auto window = std::make_shared<gtk::GtkWindowImpl>(*impl_, spec);
    {
        std::lock_guard lock(impl_->windows_mutex);
        // The window is in the map before it is built, and it is taken out again if building
        // fails.
        impl_->windows.emplace(spec.label, window);
    }
    if (auto built = window->build(impl_->context_for(spec.data_dir)); !built) {
        std::lock_guard lock(impl_->windows_mutex);
        impl_->windows.erase(spec.label);
        return std::unexpected(built.error());
    }
    return std::shared_ptr<Window>(window);
}

Status GtkApp::emit(std::string_view event, std::string_view compact_json_payload) {
    std::vector<std::shared_ptr<gtk::GtkWindowImpl>> targets;
    {
        std::lock_guard lock(impl_->windows_mutex);
        // The windows are copied under the lock and the scripts run outside it. Windows not
        // showing an app page skip the script in eval_in_app_page, and the emit succeeds even when
        // there are no windows at all.
        for (auto& [label, window] : impl_->windows) targets.push_back(window);
    }
    const std::string script = emit_script(event, compact_json_payload);
    for (auto& window : targets) window->eval_in_app_page(script);
    return {};
}

Status GtkApp::emit_to(std::string_view label, std::string_view event, std::string_view compact_json_payload) {
    std::shared_ptr<gtk::GtkWindowImpl> target;
    {
        std::lock_guard lock(impl_->windows_mutex);
        if (auto it = impl_->windows.find(label); it != impl_->windows.end()) target = it->second;
    }
    if (!target) return fail("cannot emit {}: no window `{}`", event, label);
    target->eval_in_app_page(emit_script(event, compact_json_payload));
    return {};
}

Status GtkApp::set_tray(TraySpec spec) {
    if (!on_main_thread()) {
        // From another thread the call is posted and reports success at once. A failure of the
        // posted call is dropped.
        run_on_main(
            [self = shared_from_this(), spec = std::move(spec)]() mutable { (void)self->set_tray(std::move(spec)); });
        return {};
    }
    std::filesystem::path icon_dir = std::filesystem::path(g_get_user_runtime_dir()) / "marvolt";
    // The new icon is made before an old one with the same id is destroyed, so a failure leaves
    // the old icon in place.
    auto tray = TRY(gtk::make_tray(spec, icon_dir));
    std::lock_guard lock(impl_->trays_mutex);
    if (auto it = impl_->trays.find(spec.id); it != impl_->trays.end()) {
        gtk::destroy_tray(it->second);
        impl_->trays.erase(it);
    }
    impl_->trays.emplace(spec.id, tray);
    return {};
}

void GtkApp::remove_tray(std::string_view id) {
    // The cast gives the task access to impl_. The task runs at once on the loop's thread, or
    // posted from another thread.
    run_on_main([self = std::static_pointer_cast<GtkApp>(shared_from_this()), id = std::string(id)] {
        std::lock_guard lock(self->impl_->trays_mutex);
        auto it = self->impl_->trays.find(id);
        if (it == self->impl_->trays.end()) return;
        gtk::destroy_tray(it->second);
        self->impl_->trays.erase(it);
    });
}

bool GtkApp::has_tray(std::string_view id) {
    std::lock_guard lock(impl_->trays_mutex);
    return impl_->trays.contains(id);
}

// Besides the local map, this asks the session bus for a tray host, which may block briefly.
bool GtkApp::tray_shown(std::string_view id) { return has_tray(id) && gtk::tray_host_present(); }

}  // namespace mv::webview
