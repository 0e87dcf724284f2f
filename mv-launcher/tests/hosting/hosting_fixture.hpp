/*
 * FakeWindowHost stands in for the web view host. Every call it gets is appended to calls under
 * one mutex, created windows are kept in windows, and public flags decide which calls fail.
 * HostingLauncher takes the HostingSession and HostingContext that the launcher's state already
 * holds, points the context's web_base at the fake server, and replaces renewal with a lambda that
 * records each account. It also registers the fake window host in the state, so commands find it
 * there. Tests read and set the token straight through the session and wait for answers with
 * call_async.
 */
#pragma once
// The hosting part's test stand: a window host that records what was asked of it and answers cookies
// from a script, and a launcher whose hosting API points at a fake server.

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../commands/fixture.hpp"
#include "mv/auth/account_file.hpp"
#include "mv/fakes/server.hpp"
#include "mv/commands/hosting/hosting_connect.hpp"
#include "mv/friends/session_holder.hpp"
#include "mv/hosting/session_holder.hpp"
#include "mv/webview/window_host.hpp"

namespace mv::launcher::testing {

class FakeWindowHost final : public webview::WindowHost {
public:
    // All members are read and written under mutex_, so the test thread can call recorded() while
    // a command uses the host.
    bool has_window(std::string_view label) override {
        std::lock_guard lock(mutex_);
        for (const auto& w : windows)
            if (w.label == label) return true;
        return false;
    }
    Status create_window(const webview::ExternalWindowSpec& spec) override {
        std::lock_guard lock(mutex_);
        calls.push_back("create " + spec.label + (spec.visible ? " visible" : " hidden"));
        // The attempt is recorded before fail_create is checked, so tests see it even when it
        // fails; a failed create adds no window.
        if (fail_create) return fail("no display");
        windows.push_back(spec);
        // With made_meanwhile, the window is kept yet the call fails with the "already exists"
        // message, so the window exists although creation reported failure.
        if (made_meanwhile) return fail("a window with the label `{}` already exists", spec.label);
        return {};
    }
    // show fails when the window is missing or fail_show is set; focus fails only when the window
    // is missing.
    Status show_window(std::string_view label) override { return request("show", label, fail_show); }
    Status focus_window(std::string_view label) override { return request("focus", label, false); }
    std::expected<std::vector<webview::Cookie>, webview::CookieError> window_cookies(std::string_view label,
                                                                                     std::string_view url) override {
        std::lock_guard lock(mutex_);
        calls.push_back("cookies " + std::string(label) + " " + std::string(url));
        // When cookie_failure is set, that failure kind is returned with a fixed message and the
        // cookie list is ignored; the call is still recorded.
        if (cookie_failure) return std::unexpected(webview::CookieError{*cookie_failure, "web view error"});
        return cookies;
    }

    // The user closed the window.
    void close(std::string_view label) {
        std::lock_guard lock(mutex_);
        std::erase_if(windows, [&](const auto& w) { return w.label == label; });
    }
    std::vector<std::string> recorded() {
        std::lock_guard lock(mutex_);
        return calls;
    }

    std::vector<webview::ExternalWindowSpec> windows;
    std::vector<std::string> calls;
    std::vector<webview::Cookie> cookies;
    std::optional<webview::CookieFailure> cookie_failure;
    bool fail_create = false;
    bool made_meanwhile = false;  // another caller made the window just before this one could
    bool fail_show = false;

private:
    // has_window takes mutex_ itself, so it runs before the lock_guard here; std::mutex is not
    // recursive, and locking it twice would deadlock.
    Status request(const char* what, std::string_view label, bool refuse) {
        bool exists = has_window(label);
        std::lock_guard lock(mutex_);
        calls.push_back(std::string(what) + " " + std::string(label));
        if (!exists || refuse) return fail("window request failed");
        return {};
    }
    std::mutex mutex_;
};

inline constexpr std::string_view kApi = "/dashboard/api/launcher/v1";

// A launcher with the hosting state registered as start-up does, the API on `server`, and a sign-in
// renewal that answers from `renewal` without the network.
struct HostingLauncher : Launcher {
    fakes::FakeServer server;
    std::shared_ptr<FakeWindowHost> windows = std::make_shared<FakeWindowHost>();
    // These are fetched in the member initializers, before the constructor body runs. They are the
    // same objects the commands use, so set_token and token() act on the commands' real session.
    std::shared_ptr<hosting::HostingSession> session = app->state().try_get<hosting::HostingSession>();
    std::shared_ptr<hosting::HostingContext> context = app->state().try_get<hosting::HostingContext>();
    // renewed collects every account passed to renew, under renew_mutex. renew_fails makes every
    // later renewal return a network error.
    std::shared_ptr<std::mutex> renew_mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<auth::StoredAccount>> renewed = std::make_shared<std::vector<auth::StoredAccount>>();
    bool renew_fails = false;

    HostingLauncher() {
        context->api.web_base = server.base();
        // The lambda captures this, so it must not run after this HostingLauncher is gone. On
        // success it returns access token "mc-access" and the account with its refresh token
        // changed to "refresh-2", which the connect tests expect to find saved.
        context->renew = [this](const auth::StoredAccount& account) -> auth::AuthResult<auth::MinecraftSession> {
            std::lock_guard lock(*renew_mutex);
            renewed->push_back(account);
            if (renew_fails) return auth::auth_fail(auth::AuthError::network("refused"));
            auth::MinecraftSession s{
                .access_token = "mc-access", .uuid = "u-1", .name = "Steve", .expires_at = 0, .account = account};
            s.account.refresh_token = "refresh-2";
            return s;
        };
        // Registered under the base WindowHost type, so a lookup of WindowHost in the state finds
        // this fake.
        app->state().manage(std::static_pointer_cast<webview::WindowHost>(windows));
    }

    std::string api(std::string_view path) const { return std::string(kApi) + "/" + std::string(path); }
    void sign_in_dashboard(std::string value = "dash-cookie") {
        // A second, unrelated cookie comes first, so the command has to pick the session cookie by
        // its name.
        windows->cookies = {{"other", "x"}, {"orbenna_session", std::move(value)}};
    }
    void store_account() {
        // ASSERT_TRUE inside a void helper only returns from the helper, so the calling test keeps
        // running after a failed save.
        ASSERT_TRUE(auth::save_auth_file(auth::auth_file_path(data()),
                                         auth::StoredAccount{"client", "refresh-1", "Steve", "u-1"}, *protector));
    }
    // lock() yields a guard over the optional token, and the double dereference reaches the
    // optional itself.
    std::optional<std::string> token() { return **session->lock(); }
    void set_token(std::optional<std::string> t) { **session->lock() = std::move(t); }

    // Calls an asynchronous command and waits for its one answer.
    std::string call_async(std::string name, const char* args = "{}") {
        commands::testing::Recorder rec;
        webview::deliver_command(commands::dispatch_command, request(std::move(name), parse_json(args).value(), rec));
        // Polls every 2 ms for up to 30 seconds. The extra 2 ms after the first answer gives a
        // second answer time to arrive, so a command that answers twice shows as "<2 answers>" and
        // a timeout as "<0 answers>".
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (rec.all().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        auto answers = rec.all();
        return answers.size() == 1 ? commands::testing::seen(answers[0])
                                   : "<" + std::to_string(answers.size()) + " answers>";
    }
};

}  // namespace mv::launcher::testing
