#pragma once
// The launcher's windows on a real display (these tests run under Xvfb): a GTK application whose event
// loop turns on the test's own thread while the test's steps run on a thread of their own, composed by
// the launcher's composition root with the toolkit's window host, and the fake hosting service behind it.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "mv/auth/account_file.hpp"
#include "mv/fakes/hosting_service.hpp"
#include "mv/home/layout.hpp"
#include "mv/home/log.hpp"
#include "mv/launcher/app/composition.hpp"
#include "mv/launcher/app/windows.hpp"
#include "mv/state/app_state.hpp"
#include "mv/commands/dispatch.hpp"
#include "mv/hosting/hosting_session.hpp"
#include "mv/friends/session_holder.hpp"
#include "mv/hosting/session_holder.hpp"
#include "mv/platform/data_protection.hpp"
#include "mv/web_assets/assets.hpp"
#include "mv/webview/gtk_app.hpp"

namespace mv::launcher::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Asks `ok` every 20 ms until it holds or `limit` has passed. The limit only ends a wait for something that
// never comes: a page's first load under the sanitizers on two busy cores has taken more than 20 s.
template <typename F>
bool eventually(F&& ok, std::chrono::milliseconds limit = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ok()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class WindowStand {
public:
    fakes::FakeHostingService hosting;
    fs::path root;
    std::map<std::string, std::string> env;
    std::shared_ptr<webview::GtkApp> app;
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<hosting::HostingSession> session;
    std::shared_ptr<hosting::HostingContext> context = std::make_shared<hosting::HostingContext>();
    std::shared_ptr<platform::DataProtector> protector;
    std::shared_ptr<webview::WindowHost> windows;
    std::atomic<int> commands_seen{0};  // every call that reached the launcher's command handler
    std::string web_base;               // the hosting base the launcher uses

    // The launcher's hosting base is the fake's address, with `web_host` in place of 127.0.0.1.
    explicit WindowStand(fakes::Scheme scheme = fakes::Scheme::Http, std::string_view web_host = "127.0.0.1")
        : hosting(scheme) {
        char tmpl[] = "/tmp/mv-window-XXXXXX";
        root = ::mkdtemp(tmpl);
        env["MARVOLT_HOME"] = (root / "home").string();
        env["MARVOLT_DATA_DIR"] = (root / "data").string();
        fs::create_directories(root / "data" / "logs");
        const platform::EnvReader reader = [this](std::string_view name) -> std::optional<std::string> {
            auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        protector = std::make_shared<platform::UserKeyProtector>(root / "key" / "protect.key");
        web_base = hosting.base();
        web_base.replace(web_base.find("127.0.0.1"), 9, web_host);
        context->api.web_base = web_base;
        if (scheme == fakes::Scheme::Https) context->api.ca_file = fakes::FakeServer::ca_file();
        context->renew = [](const auth::StoredAccount& account) -> auth::AuthResult<auth::MinecraftSession> {
            auth::MinecraftSession s{
                .access_token = "mc-access", .uuid = "u-1", .name = "Steve", .expires_at = 0, .account = account};
            s.account.refresh_token = "refresh-2";
            return s;
        };

        webview::AppConfig config;
        config.application_id = "net.marvolt.WindowTests";
        config.commands = [this](webview::CommandRequest& request) {
            ++commands_seen;
            return commands::dispatch_command(request);
        };
        config.on_window_event = handle_window_event;
        config.assets = web_assets::asset_table();
        app = std::make_shared<webview::GtkApp>(std::move(config));

        // The launcher's own composition, with the hosting API on the fake (https as well, which the
        // environment's loopback override does not offer) and a sign-in renewal without the network: a
        // type registered first stays, so the root's own hosting context stays out.
        app->state().manage(context);
        CompositionOverrides overrides;
        overrides.protector = protector;
        const commands::Composition world = compose_launcher(reader, overrides);
        state = manage_launcher(app, world,
                                state::AppStateInit{.data_path = world.launcher->layout.data_dir(),
                                                    .config = {},
                                                    .installed = std::nullopt,
                                                    .first_run = false,
                                                    .presence = nullptr},
                                WindowedPieces{.events = nullptr,
                                               .main_window = nullptr,
                                               .create_tray = {},
                                               .window_host = webview::make_window_host(app)});
        session = app->state().try_get<hosting::HostingSession>();
        windows = app->state().try_get<webview::WindowHost>();
    }

    ~WindowStand() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    fs::path data() const { return root / "data"; }
    fs::path profile() const { return data() / "cache" / "webview"; }

    void store_account() {
        ASSERT_TRUE(auth::save_auth_file(auth::auth_file_path(data()),
                                         auth::StoredAccount{"client", "refresh-1", "Steve", "u-1"}, *protector));
    }

    // Runs the event loop on this thread and `steps` on a thread of their own. A hidden window of the
    // launcher's own kind stands in for the main window, which keeps the loop alive as it does in the
    // launcher; when the steps return every window is closed and the loop ends.
    void run(std::function<void()> steps) {
        ASSERT_TRUE(app->build()) << "no display: these tests run under xvfb-run";
        std::thread worker;
        auto started = std::make_shared<std::promise<void>>();
        run_on_loop_start([this, started] {
            webview::WindowSpec main;
            main.label = "main";
            main.title = std::string(kMainWindowTitle);
            main.url = "about:blank";
            main.visible = false;
            main.data_dir = profile();
            EXPECT_TRUE(app->create_window(main));
            started->set_value();
        });
        worker = std::thread([this, started, steps = std::move(steps)] {
            started->get_future().wait();
            steps();
            close_all();
        });
        auto code = app->run();
        worker.join();
        EXPECT_TRUE(code) << (code ? "" : code.error().display());
    }

    // A command as a page would send it: handed to the launcher on the event loop's thread; waits for
    // its one answer. What the page sees: the JSON text, or "ERR " and the error text.
    std::string command(std::string name, std::string args = "{}") {
        auto answer = std::make_shared<std::promise<std::string>>();
        auto future = answer->get_future();
        webview::run_on_main([this, name = std::move(name), args = std::move(args), answer] {
            webview::CommandRequest request;
            request.name = name;
            request.payload = parse_json(args).value();
            request.responder = std::make_shared<webview::Responder>([answer](webview::InvokeAnswer a) {
                answer->set_value(a.kind == webview::InvokeAnswer::Kind::Ok ? a.body : "ERR " + a.body);
            });
            request.app = app;
            webview::deliver_command(commands::dispatch_command, std::move(request));
        });
        if (future.wait_for(120s) != std::future_status::ready) return "<no answer>";
        return future.get();
    }

    void eval(std::string_view label, std::string script) {
        if (auto window = app->window(label)) window->eval(std::move(script));
    }

    // Asks the page in the window for the value of a script expression, as text; "" when it does not
    // answer (no page, or one that cannot reach the fake). The answer travels through the fake's probe,
    // under the launcher's name for the fake.
    std::string ask(std::string_view label, std::string_view expression) {
        const std::string tag = "ask" + std::to_string(++probe_counter_) + ":";
        const std::string script = "fetch(" + to_compact_json(Json(web_base + "/dashboard/probe?r=")) +
                                   " + encodeURIComponent(" + to_compact_json(Json(tag)) + " + String(" +
                                   std::string(expression) + ")), {mode: 'no-cors'});";
        std::optional<std::string> found;
        auto answered = [&] {
            for (const auto& p : hosting.probes())
                if (p.starts_with(tag)) found = p.substr(tag.size());
            return found.has_value();
        };
        // A page that is still being replaced drops the script; asking again reaches the new one. An answer
        // to an earlier ask carries the same tag, so a slow page's answer counts whenever it comes.
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!found && std::chrono::steady_clock::now() < deadline) {
            eval(label, script);
            eventually(answered, 2s);
        }
        return found.value_or("");
    }
    std::string location(std::string_view label) { return ask(label, "location.href"); }

    // Makes a window on the event loop's thread, as the launcher's setup does.
    Status make_window(webview::WindowSpec spec) {
        auto done = std::make_shared<std::promise<Status>>();
        auto future = done->get_future();
        webview::run_on_main([this, spec = std::move(spec), done] {
            auto made = app->create_window(spec);
            done->set_value(made ? Status{} : Status(std::unexpected(made.error())));
        });
        return future.get();
    }

    // Waits for a GET of `path` that the fake has not been asked before the call.
    bool wait_for_get(std::string_view path, std::size_t already) {
        return eventually([&] { return hosting.server().requests("GET", path).size() > already; });
    }

    // Signs in through the dashboard's own form in the hosting window, as the player would.
    void sign_in_in_window() {
        ASSERT_TRUE(eventually([&] { return location("hosting").ends_with("/dashboard/login"); }))
            << "the sign-in form never showed";
        eval("hosting",
             "var f = document.getElementById('login'); f.user.value = 'player';"
             " f.password.value = 'secret'; f.submit();");
        ASSERT_TRUE(eventually([&] { return !hosting.issued_cookies().empty(); })) << "the form was not sent";
    }

private:
    void run_on_loop_start(std::function<void()> fn) {
        // The loop runs the first idle task once it turns.
        webview::run_on_main(std::move(fn));
    }

    void close_all() {
        for (const char* label : {"hosting", "probe", "main"})
            if (auto window = app->window(label)) window->close();
    }

    int probe_counter_ = 0;
};

}  // namespace mv::launcher::testing
