/*
 * GtkWindowImpl builds one GTK toplevel holding a WebKit view and does all its work on the event
 * loop's thread. Operations called from any thread post closures through post(). Each closure
 * holds a shared_ptr to the window and runs only while widget_ is set; on_destroy clears widget_
 * and view_, so tasks queued after that do nothing. Signal handlers get `this` as user data and
 * handle navigation policy, TLS errors checked against an extra CA, close requests and
 * destruction, and the two bridge channels. Commands go through dispatch_command to
 * deliver_command, and a Responder sends each answer back on the main thread. eval_json, capture
 * and is_maximized block on a promise that a main-thread callback fills. The first two refuse to
 * run on the main thread, and is_maximized answers there directly.
 */
#include <fmt/format.h>

#include <cairo.h>

#include <chrono>
#include <future>

#include "gtk_internal.hpp"
#include "mv/webview/asset_scheme.hpp"
#include "mv/webview/channel.hpp"
#include "mv/webview/window_script.hpp"

namespace mv::webview::gtk {

namespace {

// This handler is registered without a reply, and its string messages go through on_window_message
// to window_message.
constexpr std::string_view kWindowHandlerName = "mvWindow";
// Only a hung web process should reach this: on a machine loaded by parallel builds WebKit's software
// rendering has taken well over 10 s for one snapshot.
constexpr auto kCaptureLimit = std::chrono::seconds(90);

// Each 0–255 channel maps to 0.0–1.0; 128 becomes about 0.502.
GdkRGBA to_gdk(Rgba c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

// If the conversion yields no text, the result is the empty string, and parse_channel_message is
// then left to reject it.
std::string js_value_json(JSCValue* value) {
    char* text = jsc_value_to_json(value, 0);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Command handlers get this in place of the window itself. It carries only the label, so it holds
// no reference to the GtkWindowImpl.
class GtkCallingWindow final : public CallingWindow {
public:
    explicit GtkCallingWindow(std::string label) : label_(std::move(label)) {}
    std::string_view label() const override { return label_; }

private:
    std::string label_;
};

// Answers a page's call on the event loop's thread, whichever thread produced the answer.
void send_reply(WebKitScriptMessageReply* reply, JSCContext* context, const InvokeAnswer& answer) {
    // The answer is converted before the thread hop, so the closure carries only an ok flag and
    // text.
    ChannelReply r = channel_reply(answer);
    run_on_main([reply, context, r = std::move(r)] {
        if (r.ok) {
            JSCValue* value = jsc_value_new_string(context, r.text.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
        } else {
            webkit_script_message_reply_return_error_message(reply, r.text.c_str());
        }
        // These drop the references dispatch_command took on the reply and the context.
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    });
}

// Whether the certificate is valid for `host` and issued by the authority in `ca_file`.
bool signed_by(const std::filesystem::path& ca_file, GTlsCertificate* certificate, const std::string& host) {
    GError* error = nullptr;
    // The CA file is read again on every check. A file that cannot be loaded means the certificate
    // is refused.
    GTlsDatabase* authority = g_tls_file_database_new(ca_file.c_str(), &error);
    if (!authority) {
        g_clear_error(&error);
        return false;
    }
    // The port only completes the identity; the chain is matched against the host name.
    GSocketConnectable* identity = g_network_address_new(host.c_str(), 443);
    const GTlsCertificateFlags problems =
        g_tls_database_verify_chain(authority, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity,
                                    nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
    g_clear_error(&error);
    g_object_unref(identity);
    g_object_unref(authority);
    // Any flag at all, such as an unknown authority, expiry or a host mismatch, refuses the
    // certificate.
    return problems == G_TLS_CERTIFICATE_NO_FLAGS;
}

}  // namespace

// app_ is a reference, so the window relies on the app staying alive as long as it does.
GtkWindowImpl::GtkWindowImpl(GtkApp::Impl& app, WindowSpec spec) : app_(app), spec_(std::move(spec)) {}

GtkWindowImpl::~GtkWindowImpl() = default;

// The steps run in this order: the toplevel's properties, the content manager (which the view
// takes at construction), the view and its settings, the signals, realize, then the load. Every
// path returns success.
Status GtkWindowImpl::build(WebKitWebContext* context) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(window);
    gtk_window_set_title(w, spec_.title.c_str());
    gtk_window_set_default_size(w, spec_.inner_size.width, spec_.inner_size.height);
    if (spec_.min_inner_size) {
        GdkGeometry hints{};
        hints.min_width = spec_.min_inner_size->width;
        hints.min_height = spec_.min_inner_size->height;
        // The minimum size is hinted only when the spec has one; otherwise GTK's own minimum
        // stands.
        gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(w, spec_.decorations);
    gtk_window_set_resizable(w, spec_.resizable);
    gtk_window_set_keep_above(w, spec_.always_on_top);
    gtk_window_set_skip_taskbar_hint(w, spec_.skip_taskbar);
    // The one skip_taskbar flag drives both the taskbar hint and the pager hint.
    gtk_window_set_skip_pager_hint(w, spec_.skip_taskbar);
    gtk_window_set_accept_focus(w, spec_.focus);
    // spec_.focus governs both whether the window takes focus at all and whether it takes focus
    // when first mapped.
    gtk_window_set_focus_on_map(w, spec_.focus);
    if (spec_.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    if (spec_.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window);
        // An RGBA visual is used only if the screen offers one, but the window is made
        // app-paintable either way.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, TRUE);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The bridge goes on the content manager before the view exists, so its handlers and script
    // are in place for the first load.
    if (spec_.app_bridge) connect_app_bridge(content);

    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    // The view keeps its own reference to the content manager.
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // This flag is application-wide, so it applies to every window the app builds.
    if (app_.without_compositing)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Transparency wins over a background colour when both are set.
    if (spec_.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    } else if (spec_.background) {
        GdkRGBA colour = to_gdk(*spec_.background);
        webkit_web_view_set_background_color(view, &colour);
    }

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    // These are set before any signal can fire or any load starts, because post() and the handlers
    // test them.
    widget_ = window;
    view_ = view;
    // Without a policy WebKit decides on its own; navigation_allowed is reached only through these
    // handlers, so the policy it calls is always set.
    if (spec_.navigation_policy) {
        g_signal_connect(view, "decide-policy", callback(on_decide_policy), this);
        g_signal_connect(view, "create", callback(on_create), this);
    }
    if (!spec_.extra_ca_file.empty())
        g_signal_connect(view, "load-failed-with-tls-errors", callback(on_tls_errors), this);
    g_signal_connect(window, "delete-event", callback(on_delete), this);
    g_signal_connect(window, "destroy", callback(on_destroy), this);
    // Realizing creates the GdkWindow even for a window that stays hidden, and center() looks that
    // GdkWindow up.
    gtk_widget_realize(window);
    webkit_web_view_load_uri(view, spec_.url.c_str());
    if (spec_.visible) gtk_widget_show(window);
    return {};
}

void GtkWindowImpl::connect_app_bridge(WebKitUserContentManager* content) {
    const std::string channel(kChannelHandlerName);
    const std::string window_channel(kWindowHandlerName);
    // The command channel expects a reply the page can await, while the window channel is
    // fire-and-forget.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, channel.c_str(), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, window_channel.c_str());
    // The detailed signal names make each callback receive only the messages of its own handler
    // name.
    g_signal_connect(content, ("script-message-with-reply-received::" + channel).c_str(), callback(on_command), this);
    g_signal_connect(content, ("script-message-received::" + window_channel).c_str(), callback(on_window_message),
                     this);
    // The script goes into the top frame only, at document start, so it runs before the page's own
    // scripts.
    WebKitUserScript* script =
        webkit_user_script_new(std::string(window_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// A missing request or URI is refused, and the policy sees only the URI string.
bool GtkWindowImpl::navigation_allowed(WebKitURIRequest* request) const {
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri && spec_.navigation_policy(uri);
}

// The URI is copied now, and shared_from_this keeps the window alive until the task runs. The
// view_ test covers a window destroyed meanwhile.
void GtkWindowImpl::load_later(WebKitURIRequest* request) {
    // Not from inside the web view's own signal: the load starts once the signal has returned.
    post_to_main([self = shared_from_this(), uri = std::string(webkit_uri_request_get_uri(request))] {
        if (self->view_) webkit_web_view_load_uri(self->view_, uri.c_str());
    });
}

// Other decision types, such as responses, return FALSE and WebKit handles them itself. A link
// with target _blank to an allowed URL is refused as a new window and then loaded in this view.
gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const bool allowed = self->navigation_allowed(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // Such a window never gets a second window: an allowed page opens in this one instead.
        webkit_policy_decision_ignore(decision);
        if (allowed) self->load_later(request);
        return TRUE;
    }
    if (allowed) webkit_policy_decision_use(decision);
    else webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The certificate is accepted only when it chains to the extra CA for the failing host. The
// allowance is then made on the view's web context, and the page is loaded again from a posted
// task. Returning FALSE leaves WebKit to report the failure.
gboolean GtkWindowImpl::on_tls_errors(WebKitWebView* view, gchar* failing_uri, GTlsCertificate* certificate,
                                      GTlsCertificateFlags, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    GUri* uri = g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr);
    // A URI that does not parse, or has no host, leaves host empty, and the check is refused.
    const std::string host = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    if (uri) g_uri_unref(uri);
    if (host.empty() || !signed_by(self->spec_.extra_ca_file, certificate, host)) return FALSE;
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), certificate, host.c_str());
    post_to_main([self = self->shared_from_this(), again = std::string(failing_uri)] {
        if (self->view_) webkit_web_view_load_uri(self->view_, again.c_str());
    });
    return TRUE;
}

// Returning nullptr means WebKit makes no new view, and an allowed target is loaded in this window
// instead.
GtkWidget* GtkWindowImpl::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (self->navigation_allowed(request)) self->load_later(request);
    return nullptr;
}

// With no handler, FALSE lets GTK go on to destroy the window. keep holds this window alive in
// case the handler drops the last other reference to it.
gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (!self->app_.config.on_window_event) return FALSE;
    auto keep = self->shared_from_this();
    WindowEvent event{WindowEventKind::CloseRequested};
    self->app_.config.on_window_event(*self->app_.owner, *self, event);
    // TRUE stops the close, so the window stays open when the handler set prevent_close.
    return event.prevent_close ? TRUE : FALSE;
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    // window_destroyed may drop the app's reference to this window, and keep holds it alive until
    // the handler returns. Clearing the pointers first turns any tasks still queued into no-ops.
    auto keep = self->shared_from_this();
    self->widget_ = nullptr;
    self->view_ = nullptr;
    self->app_.window_destroyed(self->spec_.label);
}

gboolean GtkWindowImpl::on_command(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer data) {
    static_cast<GtkWindowImpl*>(data)->dispatch_command(value, reply);
    // Returning TRUE tells WebKit the reply will be answered, possibly later, through send_reply.
    return TRUE;
}

// The page counts as the app's own only while the view's current URI maps to an asset path; an
// external URI or a missing view does not.
bool GtkWindowImpl::showing_app_page() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri && asset_path_of_uri(uri).has_value();
}

void GtkWindowImpl::dispatch_command(JSCValue* value, WebKitScriptMessageReply* reply) {
    // References are taken first because every path below ends in send_reply, which releases them.
    webkit_script_message_reply_ref(reply);
    JSCContext* context = jsc_value_get_context(value);
    g_object_ref(context);

    // The channel belongs to the launcher's own pages; a web page shown in one of its windows (a
    // sign-in page, or wherever a link led) gets no command at all.
    if (!showing_app_page()) {
        send_reply(reply, context, InvokeAnswer::err("commands are only available to the launcher's own pages"));
        return;
    }
    auto call = parse_channel_message(js_value_json(value));
    if (!call) {
        send_reply(reply, context, InvokeAnswer::err(call.error().display()));
        return;
    }
    CommandRequest request;
    request.name = std::move(call->cmd);
    request.payload = std::move(call->args);
    // The Responder captures the raw pointers, and their references are released when an answer is
    // sent.
    request.responder =
        std::make_shared<Responder>([reply, context](InvokeAnswer answer) { send_reply(reply, context, answer); });
    // The request holds the app, so the app stays alive while the command runs.
    request.app = app_.owner->shared_from_this();
    request.window = std::make_shared<GtkCallingWindow>(spec_.label);
    deliver_command(app_.config.commands, std::move(request));
}

void GtkWindowImpl::on_window_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Messages that are not strings are ignored.
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    static_cast<GtkWindowImpl*>(data)->window_message(message);
}

// The pointer's current position and button 1 start the drag that the window manager then carries
// out.
void GtkWindowImpl::window_message(std::string_view message) {
    if (!widget_) return;
    auto gesture = parse_window_gesture(message);
    if (!gesture) return;
    GdkDisplay* display = gtk_widget_get_display(widget_);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    const guint32 time = gtk_get_current_event_time();
    if (gesture->kind == WindowGesture::Kind::Move) {
        gtk_window_begin_move_drag(GTK_WINDOW(widget_), 1, x, y, time);
        return;
    }
    // Only a frameless window that may change its size gets borders of its own.
    if (spec_.decorations || !spec_.resizable || gtk_window_is_maximized(GTK_WINDOW(widget_))) return;
    // gesture->edge is used as an index, so its values 0 to 7 must follow this order, from
    // north-west to south-east.
    static constexpr GdkWindowEdge kEdges[] = {
        GDK_WINDOW_EDGE_NORTH_WEST, GDK_WINDOW_EDGE_NORTH,      GDK_WINDOW_EDGE_NORTH_EAST, GDK_WINDOW_EDGE_WEST,
        GDK_WINDOW_EDGE_EAST,       GDK_WINDOW_EDGE_SOUTH_WEST, GDK_WINDOW_EDGE_SOUTH,      GDK_WINDOW_EDGE_SOUTH_EAST};
    gtk_window_begin_resize_drag(GTK_WINDOW(widget_), kEdges[static_cast<int>(gesture->edge)], 1, x, y, time);
}

// The closure holds the window alive and runs op only while the toplevel exists.
void GtkWindowImpl::post(std::function<void(GtkWindowImpl&)> op) {
    run_on_main([self = shared_from_this(), op = std::move(op)] {
        if (self->widget_) op(*self);
    });
}

void GtkWindowImpl::show() {
    post([](GtkWindowImpl& w) { gtk_widget_show(w.widget_); });
}
void GtkWindowImpl::hide() {
    post([](GtkWindowImpl& w) { gtk_widget_hide(w.widget_); });
}
void GtkWindowImpl::focus() {
    // Presenting raises the window, and keyboard focus then goes to the web view inside it.
    post([](GtkWindowImpl& w) {
        gtk_window_present(GTK_WINDOW(w.widget_));
        gtk_widget_grab_focus(GTK_WIDGET(w.view_));
    });
}
void GtkWindowImpl::minimize() {
    post([](GtkWindowImpl& w) { gtk_window_iconify(GTK_WINDOW(w.widget_)); });
}
void GtkWindowImpl::unminimize() {
    post([](GtkWindowImpl& w) { gtk_window_deiconify(GTK_WINDOW(w.widget_)); });
}
void GtkWindowImpl::maximize() {
    post([](GtkWindowImpl& w) { gtk_window_maximize(GTK_WINDOW(w.widget_)); });
}
void GtkWindowImpl::unmaximize() {
    post([](GtkWindowImpl& w) { gtk_window_unmaximize(GTK_WINDOW(w.widget_)); });
}

// On the main thread it answers at once. From any other thread it waits up to 5 s and answers
// false if the loop has not replied; the shared promise still gives a late task somewhere to
// write.
bool GtkWindowImpl::is_maximized() {
    if (on_main_thread()) return widget_ && gtk_window_is_maximized(GTK_WINDOW(widget_));
    auto answer = std::make_shared<std::promise<bool>>();
    auto future = answer->get_future();
    run_on_main([self = shared_from_this(), answer] {
        answer->set_value(self->widget_ && gtk_window_is_maximized(GTK_WINDOW(self->widget_)));
    });
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return false;
    return future.get();
}

void GtkWindowImpl::set_inner_size(Size size) {
    post([size](GtkWindowImpl& w) { gtk_window_resize(GTK_WINDOW(w.widget_), size.width, size.height); });
}

// The window is centred in the work area of the monitor it is on, falling back to the primary
// monitor and then to monitor 0. With an area of x=0 and width 1920, an 800-wide window is moved
// to x=560.
void GtkWindowImpl::center() {
    post([](GtkWindowImpl& w) {
        GtkWindow* window = GTK_WINDOW(w.widget_);
        GdkDisplay* display = gtk_widget_get_display(w.widget_);
        GdkWindow* gdk_window = gtk_widget_get_window(w.widget_);
        GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                         : gdk_display_get_primary_monitor(display);
        if (!monitor) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return;
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        gint width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        gtk_window_move(window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    });
}

void GtkWindowImpl::close() {
    // Destroying the widget fires on_destroy, which clears widget_ and view_.
    post([](GtkWindowImpl& w) { gtk_widget_destroy(w.widget_); });
}

// Two checks are made: the spec when the call is made, and the page when the task runs, because
// the view may have navigated in between.
void GtkWindowImpl::eval_in_app_page(std::string script) {
    // Events carry the launcher's state: never to a page from the web, nor to a window made for one.
    if (!spec_.app_bridge) return;
    post([script = std::move(script)](GtkWindowImpl& w) {
        if (!w.showing_app_page()) return;
        webkit_web_view_evaluate_javascript(w.view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });
}

// Unlike eval_in_app_page, this runs in whatever page the view is showing.
void GtkWindowImpl::eval(std::string script) {
    post([script = std::move(script)](GtkWindowImpl& w) {
        webkit_web_view_evaluate_javascript(w.view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });
}

namespace {

struct CaptureJob {
    std::promise<Result<Image>> done;
};

// The output is packed RGBA with no row padding, while the source rows are stride bytes apart.
// Colour is un-premultiplied: with a=128 and r=64, r becomes 64*255/128 = 127. Alpha 0 and alpha
// 255 keep their values, and min() caps any result above 255.
Image image_of_surface(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    Image image;
    image.width = cairo_image_surface_get_width(surface);
    image.height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    for (int y = 0; y < image.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < image.width; ++x) {
            // Cairo's ARGB32 is a native-endian word with premultiplied colour.
            const std::uint32_t p = row[x];
            const unsigned a = p >> 24;
            unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
            if (a != 0 && a != 255) {
                r = std::min(255u, r * 255 / a);
                g = std::min(255u, g * 255 / a);
                b = std::min(255u, b * 255 / a);
            }
            std::uint8_t* out = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
            out[0] = static_cast<std::uint8_t>(r);
            out[1] = static_cast<std::uint8_t>(g);
            out[2] = static_cast<std::uint8_t>(b);
            out[3] = static_cast<std::uint8_t>(a);
        }
    }
    return image;
}

// The job is deleted once its promise is set; the caller's future keeps the shared state alive.
void snapshot_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* job = static_cast<CaptureJob*>(data);
    GError* error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!surface) {
        job->done.set_value(fail("snapshot failed: {}", error ? error->message : "unknown error"));
        if (error) g_error_free(error);
    } else if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
               cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
        job->done.set_value(fail("snapshot failed: unexpected surface format"));
        cairo_surface_destroy(surface);
    } else {
        job->done.set_value(image_of_surface(surface));
        cairo_surface_destroy(surface);
    }
    delete job;
}

// WebKit's snapshot paints the page as it stands, without the rendering update that comes before every
// frame the window shows: content that decides by its place on screen whether it is drawn at all
// (content-visibility: auto, as the servers page's cards) is left out until such an update has run.
// The picture waits for two animation frames, so that one whole update lies between the page's last
// change and the snapshot; a page that draws no frames (a hidden window) is taken after a second.
constexpr std::string_view kFrameScript =
    "return new Promise((done) => {"
    " const late = setTimeout(done, 1000);"
    " requestAnimationFrame(() => requestAnimationFrame(() => { clearTimeout(late); done(); }));"
    " });";

// The page has had its frame (or its second): the snapshot follows. Whatever the script answered, the
// picture is taken.
void frame_done(GObject* source, GAsyncResult* result, gpointer data) {
    // Any result or error from the frame script is discarded.
    GError* error = nullptr;
    if (JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error))
        g_object_unref(value);
    if (error) g_error_free(error);
    webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(source), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 nullptr, snapshot_done, data);
}

struct EvalJob {
    std::promise<Result<std::string>> done;
};

// An undefined result gives the literal text "undefined", since it has no JSON form; any other
// value gives its JSON text.
void eval_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* job = static_cast<EvalJob*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        job->done.set_value(fail("script failed: {}", error ? error->message : "unknown error"));
        if (error) g_error_free(error);
    } else {
        char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        job->done.set_value(std::string(json ? json : "undefined"));
        g_free(json);
        g_object_unref(value);
    }
    delete job;
}

}  // namespace

// The job is owned by the callback chain and is deleted only by eval_done or the closed-window
// path. After a timeout it stays with that chain.
Result<std::string> GtkWindowImpl::eval_json(std::string script) {
    if (on_main_thread()) return fail("eval_json() would block the event loop that runs the script");
    auto* job = new EvalJob;
    auto future = job->done.get_future();
    run_on_main([self = shared_from_this(), job, script = std::move(script)] {
        if (!self->view_) {
            job->done.set_value(fail("the window is closed"));
            delete job;
            return;
        }
        webkit_web_view_evaluate_javascript(self->view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, eval_done, job);
    });
    // A page that never answers (its web process gone) leaves the job to the event loop; the caller goes on.
    if (future.wait_for(kCaptureLimit) != std::future_status::ready) return fail("script timed out");
    return future.get();
}

// The path runs from run_on_main through the frame script and frame_done, then the snapshot and
// snapshot_done, which fills the promise this call waits on.
Result<Image> GtkWindowImpl::capture() {
    if (on_main_thread()) return fail("capture() would block the event loop that draws the window");
    auto* job = new CaptureJob;
    auto future = job->done.get_future();
    run_on_main([self = shared_from_this(), job] {
        if (!self->view_) {
            job->done.set_value(fail("the window is closed"));
            delete job;
            return;
        }
        webkit_web_view_call_async_javascript_function(self->view_, kFrameScript.data(),
                                                       static_cast<gssize>(kFrameScript.size()), nullptr, nullptr,
                                                       nullptr, nullptr, frame_done, job);
    });
    if (future.wait_for(kCaptureLimit) != std::future_status::ready) return fail("snapshot timed out");
    return future.get();
}

}  // namespace mv::webview::gtk
