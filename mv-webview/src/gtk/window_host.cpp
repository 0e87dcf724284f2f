/*
 * GtkWindowHost lets code on other threads open, show and focus web windows by label and read
 * their cookies. It holds the app weakly, so once the app has ended its calls fail instead of
 * keeping the app alive. Work that touches GTK or WebKit hops to the event loop with run_on_main,
 * and the caller waits on a promise for the result. Windows made here come from web_window_spec,
 * with the app bridge turned off.
 */
#include <atomic>
#include <chrono>
#include <future>

#include "gtk_internal.hpp"

namespace mv::webview {

namespace {

// Making a window is quick; a loop that takes longer than this has stopped turning.
constexpr auto kCreateLimit = std::chrono::seconds(30);

using CookieAnswer = std::expected<std::vector<Cookie>, CookieError>;

// One cookie question on its way through the event loop and WebKit. Whoever drops the last reference
// without an answer (the loop discarding the task, WebKit never calling back) answers NoAnswer, so the
// waiting thread always learns the outcome.
class CookieRequest {
public:
    CookieRequest() = default;
    CookieRequest(const CookieRequest&) = delete;
    CookieRequest& operator=(const CookieRequest&) = delete;
    // The destructor answers NoAnswer, which takes effect only if no answer came earlier.
    ~CookieRequest() { answer(std::unexpected(CookieError{CookieFailure::NoAnswer, "the request was dropped"})); }

    std::future<CookieAnswer> future() { return done_.get_future(); }
    void answer(CookieAnswer value) {
        // The atomic exchange lets only the first answer set the promise; any later one is
        // dropped, so set_value is never called twice.
        if (!answered_.exchange(true)) done_.set_value(std::move(value));
    }

private:
    std::promise<CookieAnswer> done_;
    std::atomic<bool> answered_{false};
};

std::unexpected<CookieError> cookie_failure(std::string detail) {
    return std::unexpected(CookieError{CookieFailure::Failed, std::move(detail)});
}

void cookies_received(GObject* source, GAsyncResult* result, gpointer data) {
    // The unique_ptr takes over the heap shared_ptr made in window_cookies, so it is freed on
    // every return.
    std::unique_ptr<std::shared_ptr<CookieRequest>> request(static_cast<std::shared_ptr<CookieRequest>*>(data));
    GError* error = nullptr;
    GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
    if (error) {
        (*request)->answer(cookie_failure(error->message));
        g_error_free(error);
        return;
    }
    std::vector<Cookie> cookies;
    for (GList* item = list; item; item = item->next) {
        auto* cookie = static_cast<SoupCookie*>(item->data);
        cookies.push_back(Cookie{soup_cookie_get_name(cookie), soup_cookie_get_value(cookie)});
    }
    // Each SoupCookie is freed along with the list once its name and value have been copied.
    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    (*request)->answer(std::move(cookies));
}

WindowSpec web_window_spec(const ExternalWindowSpec& external) {
    WindowSpec spec;
    spec.label = external.label;
    spec.url = external.url;
    spec.title = external.title;
    spec.inner_size = Size{external.width, external.height};
    // The minimum size is set when either side is positive: 0 by 300 gives a minimum of 0 by 300.
    if (external.min_width > 0 || external.min_height > 0)
        spec.min_inner_size = Size{external.min_width, external.min_height};
    spec.visible = external.visible;
    spec.data_dir = external.data_dir;
    spec.navigation_policy = external.navigation_policy;
    spec.extra_ca_file = external.extra_ca_file;
    // With no bridge, these windows get no command channel and no events from eval_in_app_page.
    spec.app_bridge = false;
    return spec;
}

class GtkWindowHost final : public WindowHost {
public:
    explicit GtkWindowHost(std::weak_ptr<GtkApp> app) : app_(std::move(app)) {}

    bool has_window(std::string_view label) override {
        auto app = app_.lock();
        return app && app->window(label);
    }

    Status create_window(const ExternalWindowSpec& external) override {
        auto app = app_.lock();
        if (!app) return fail("the application has ended");
        WindowSpec spec = web_window_spec(external);
        // On the loop's thread the window is made directly; waiting there would block the loop
        // that must make it.
        if (on_main_thread()) {
            TRY(app->create_window(spec));
            return {};
        }
        auto done = std::make_shared<std::promise<Status>>();
        auto future = done->get_future();
        run_on_main([app, spec = std::move(spec), done] {
            auto made = app->create_window(spec);
            // The window made is dropped here and only success or the error is passed back.
            done->set_value(made ? Status{} : Status(std::unexpected(made.error())));
        });
        if (future.wait_for(kCreateLimit) != std::future_status::ready)
            return fail("the event loop did not make the window `{}`", external.label);
        return future.get();
    }

    Status show_window(std::string_view label) override {
        auto window = TRY(find(label));
        window->show();
        return {};
    }

    Status focus_window(std::string_view label) override {
        auto window = TRY(find(label));
        window->focus();
        return {};
    }

    CookieAnswer window_cookies(std::string_view label, std::string_view url) override {
        // future.get() below would block the very loop that must answer, so the call is refused on
        // that thread.
        if (on_main_thread()) return cookie_failure("cookies were asked for on the event loop's thread");
        auto app = app_.lock();
        if (!app) return cookie_failure("the application has ended");
        auto request = std::make_shared<CookieRequest>();
        auto future = request->future();
        run_on_main([app, request = std::move(request), label = std::string(label), url = std::string(url)]() mutable {
            auto window = std::dynamic_pointer_cast<gtk::GtkWindowImpl>(app->window(label));
            WebKitWebView* view = window ? window->view() : nullptr;
            if (!view) return request->answer(cookie_failure("the window `" + label + "` is gone"));
            WebKitWebsiteDataManager* data =
                webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view));
            // HttpOnly cookies are in the answer too: the question goes to the network side, not a page.
            webkit_cookie_manager_get_cookies(webkit_website_data_manager_get_cookie_manager(data), url.c_str(),
                                              nullptr, cookies_received,
                                              new std::shared_ptr<CookieRequest>(std::move(request)));
        });
        // There is no time limit here; if the task or WebKit's callback is dropped, the
        // CookieRequest destructor still answers NoAnswer.
        return future.get();
    }

private:
    // A missing app and an unknown label give the same "no window" failure.
    Result<std::shared_ptr<Window>> find(std::string_view label) {
        auto app = app_.lock();
        auto window = app ? app->window(label) : nullptr;
        if (!window) return fail("no window `{}`", label);
        return window;
    }

    std::weak_ptr<GtkApp> app_;
};

}  // namespace

std::shared_ptr<WindowHost> make_window_host(const std::shared_ptr<GtkApp>& app) {
    return std::make_shared<GtkWindowHost>(app);
}

}  // namespace mv::webview
