// The hosting window in a real GTK window with a real web view, against the fake dashboard.

#include <gtest/gtest.h>

#include "mv/common/json.hpp"
#include "window_stand.hpp"

using namespace mv::launcher;
using mv::launcher::testing::eventually;
using mv::launcher::testing::WindowStand;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kSessionPath = "/dashboard/api/launcher/v1/session";

std::string uri_component(std::string_view text) {
    std::string out;
    constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

TEST(HostingWindowGtk, OneWindowShownAndFocusedThenMadeAgainAfterCloseWithTheSignInKept) {
    WindowStand s;
    s.run([&] {
        EXPECT_EQ(s.command("hosting_open"), "null");
        ASSERT_TRUE(s.wait_for_get("/dashboard/login", 0));
        EXPECT_EQ(s.command("hosting_open"), "null");
        EXPECT_TRUE(eventually([&] { return s.ask("hosting", "document.visibilityState") == "visible"; }));
        EXPECT_TRUE(eventually([&] { return s.ask("hosting", "document.hasFocus()") == "true"; }));
        // The second open made no second window: the dashboard was loaded once.
        EXPECT_EQ(s.hosting.server().requests("GET", "/dashboard").size(), 1u);

        s.sign_in_in_window();
        ASSERT_TRUE(eventually([&] { return s.location("hosting") == s.web_base + "/dashboard"; }));

        s.app->window("hosting")->close();
        ASSERT_TRUE(eventually([&] { return !s.windows->has_window("hosting"); }));
        const auto loads = s.hosting.server().requests("GET", "/dashboard").size();
        EXPECT_EQ(s.command("hosting_open"), "null");
        ASSERT_TRUE(s.wait_for_get("/dashboard", loads));
        // The new window's web view still holds the earlier sign-in: straight to the dashboard.
        EXPECT_EQ(s.hosting.server().requests("GET", "/dashboard").back().header("Cookie"),
                  "orbenna_session=" + s.hosting.issued_cookies().at(0));
        EXPECT_TRUE(eventually([&] { return s.location("hosting") == s.web_base + "/dashboard"; }));
        EXPECT_EQ(s.hosting.issued_cookies().size(), 1u);
    });
    // The profile is the shared one under the cache folder, where the cookies are kept for the next run.
    EXPECT_TRUE(std::filesystem::exists(s.profile() / "data" / "cookies.sqlite"));
}

TEST(HostingWindowGtk, ConnectMakesTheWindowHiddenAndTheSignInButtonShowsIt) {
    WindowStand s;
    s.run([&] {
        EXPECT_EQ(s.command("hosting_connect"), "ERR HOSTING_LOGIN_REQUIRED");
        EXPECT_TRUE(s.windows->has_window("hosting"));
        ASSERT_TRUE(s.wait_for_get("/dashboard/login", 0));
        EXPECT_EQ(s.ask("hosting", "document.visibilityState"), "hidden");
        // A second connect leaves the hidden window as it is.
        EXPECT_EQ(s.command("hosting_connect"), "ERR HOSTING_LOGIN_REQUIRED");
        EXPECT_EQ(s.ask("hosting", "document.visibilityState"), "hidden");

        EXPECT_EQ(s.command("hosting_open"), "null");
        EXPECT_TRUE(eventually([&] { return s.ask("hosting", "document.visibilityState") == "visible"; }));
        EXPECT_TRUE(eventually([&] { return s.ask("hosting", "document.hasFocus()") == "true"; }));
        EXPECT_EQ(s.hosting.server().requests("GET", "/dashboard").size(), 1u);
        EXPECT_TRUE(s.hosting.server().requests("POST", kSessionPath).empty());
    });
}

TEST(HostingWindowGtk, SignInThroughTheFormThenConnectReadAndAct) {
    WindowStand s;
    s.store_account();
    s.run([&] {
        EXPECT_EQ(s.command("hosting_open"), "null");
        s.sign_in_in_window();
        const std::string cookie = s.hosting.issued_cookies().at(0);
        ASSERT_TRUE(eventually([&] { return s.location("hosting") == s.web_base + "/dashboard"; }));
        // HttpOnly: the page's own scripts never see the cookie that the launcher reads.
        EXPECT_EQ(s.ask("hosting", "'[' + document.cookie + ']'"), "[]");

        // The token is taken out the way the launcher always does: the last member moves into its place.
        EXPECT_EQ(s.command("hosting_connect"), R"({"account":"player","consentRequired":false})");
        const auto sessions = s.hosting.server().requests("POST", kSessionPath);
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_EQ(sessions[0].header("Cookie"), "orbenna_session=" + cookie);
        EXPECT_EQ(sessions[0].body, R"({"minecraftAccessToken":"mc-access"})");
        EXPECT_EQ(s.session->lock().value()->value_or(""), s.hosting.issued_tokens().at(0));

        const auto servers = mv::parse_json(s.command("hosting_read", R"({"resource":"servers","id":null})"));
        ASSERT_TRUE(servers);
        EXPECT_EQ(servers->at("servers").size(), 2u);
        EXPECT_EQ(s.command("hosting_action", R"({"action":"power","input":{"action":"stop"},"id":"srv-survival"})"),
                  R"({"ok":true,"status":"STOPPED"})");
        EXPECT_EQ(s.hosting.server_status("srv-survival"), "STOPPED");
        EXPECT_EQ(s.command("hosting_action", R"({"action":"power","input":{"action":"restart"},"id":"srv-creative"})"),
                  "ERR SERVER_NOT_RUNNING");
        EXPECT_EQ(s.command("hosting_action", R"({"action":"logout","input":{},"id":null})"), R"({"ok":true})");
        EXPECT_EQ(s.command("hosting_read", R"({"resource":"servers","id":null})"), "ERR HOSTING_LOGIN_REQUIRED");
    });
}

namespace {

// The guard's table, driven through the web view: each case is a page of the fake that tries to leave
// on its own. Over https as the dashboard is served, and over plain http as the loopback fake behind
// MARVOLT_HOSTING_BASE is.
void every_navigation_asks_the_guard(mv::fakes::Scheme server_scheme) {
    const bool https = server_scheme == mv::fakes::Scheme::Https;
    const std::string scheme = https ? "https" : "http";
    // The launcher's hosting base is the fake under the name "localhost", so that 127.0.0.1 is another
    // host that leads to the same fake: a navigation the guard wrongly let through shows up there.
    WindowStand s(server_scheme, "localhost");
    mv::fakes::FakeServer other_port(server_scheme);
    mv::fakes::Reply elsewhere = mv::fakes::Reply::text("<!doctype html><title>Elsewhere</title><p>Elsewhere</p>");
    elsewhere.content_type = "text/html";
    other_port.on("GET", "/dashboard/elsewhere", elsewhere);

    const std::string port = std::to_string(s.hosting.server().port());
    const std::string base = s.web_base;
    const std::string target = scheme + "://127.0.0.1:" + port + "/dashboard/elsewhere";
    const std::string on_other_port =
        scheme + "://localhost:" + std::to_string(other_port.port()) + "/dashboard/elsewhere";
    const struct {
        std::string name;
        std::string url;
        const char* how;      // how the page tries it: "link", "form" (a post) or "new" (a new window)
        std::string landing;  // where the window ends up; empty: refused, the page stays
    } cases[] = {
        {"the dashboard page", base + "/dashboard", "link", base + "/dashboard/login"},
        {"another path", base + "/dashboard/elsewhere", "link", base + "/dashboard/elsewhere"},
        {"an explicit port", on_other_port, "link", on_other_port},
        {"a form post on the host", base + "/dashboard/login", "form", base + "/dashboard/login"},
        {"a new window on the host", base + "/dashboard/elsewhere", "new", base + "/dashboard/elsewhere"},
        {https ? "plain http" : "the other scheme",
         (https ? "http" : "https") + ("://localhost:" + port) + "/dashboard/elsewhere", "link", ""},
        {"a sub-domain", scheme + "://orbenna.localhost:" + port + "/dashboard/elsewhere", "link", ""},
        {"another host", target, "link", ""},
        {"a user part", scheme + "://localhost:" + port + "@127.0.0.1:" + port + "/dashboard/elsewhere", "link", ""},
        {"a backslash", scheme + "://127.0.0.1:" + port + "\\@localhost:" + port + "/dashboard/elsewhere", "link", ""},
        {"a redirect to another host", base + "/dashboard/redirect?to=" + uri_component(target), "link", ""},
        {"a form post to another host", target, "form", ""},
        {"a new window for another host", target, "new", ""},
    };
    s.run([&] {
        ASSERT_EQ(s.command("hosting_open"), "null");
        ASSERT_TRUE(eventually([&] { return s.location("hosting") == base + "/dashboard/login"; }));
        for (const auto& c : cases) {
            const std::string away = base + "/dashboard/away?to=" + uri_component(c.url) + "&how=" + c.how;
            const auto before = s.hosting.server().requests("GET", "/dashboard/away").size();
            s.eval("hosting", "location.href = " + mv::to_compact_json(mv::Json(away)) + ";");
            ASSERT_TRUE(s.wait_for_get("/dashboard/away", before)) << c.name;
            if (std::string_view(c.how) == "new") {
                // The player's click: a script from outside the page counts as one.
                ASSERT_TRUE(eventually([&] { return s.location("hosting") == away; })) << c.name;
                s.eval("hosting", "document.getElementById('away').click(); window.awayTried = true;");
            }
            if (!c.landing.empty()) {
                EXPECT_TRUE(eventually([&] { return s.location("hosting") == c.landing; })) << c.name;
            } else {
                // However slow the machine: the page that tried to leave is shown and has tried, and is still
                // where it was.
                EXPECT_TRUE(eventually([&] { return s.ask("hosting", "window.awayTried === true") == "true"; }))
                    << c.name;
                EXPECT_EQ(s.location("hosting"), away) << c.name;
            }
        }
        // What was refused never reached the other host, though it leads to the same server.
        for (const auto& r : s.hosting.server().requests())
            EXPECT_EQ(r.header("Host").value_or(""), "localhost:" + port) << r.method << " " << r.target;
    });
}

}  // namespace

TEST(HostingWindowGuard, EveryNavigationAsksTheGuardOverHttps) {
    every_navigation_asks_the_guard(mv::fakes::Scheme::Https);
}

TEST(HostingWindowGuard, EveryNavigationAsksTheGuardOverHttp) {
    every_navigation_asks_the_guard(mv::fakes::Scheme::Http);
}

TEST(HostingWindowGtk, TheDashboardPageReachesNoCommandAndNoEvent) {
    WindowStand s;
    const std::string bridge = s.web_base + "/dashboard/bridge";
    auto probes_with = [&](std::string_view prefix) {
        std::vector<std::string> found;
        for (const auto& p : s.hosting.probes())
            if (p.starts_with(prefix)) found.push_back(p);
        return found;
    };
    s.run([&] {
        ASSERT_EQ(s.command("hosting_open"), "null");
        s.eval("hosting", "location.href = " + mv::to_compact_json(mv::Json(bridge)) + ";");
        ASSERT_TRUE(eventually([&] { return !probes_with("channel:").empty(); }));
        EXPECT_EQ(probes_with("channel:"), std::vector<std::string>{"channel:absent"});

        // A window of the launcher's own kind that was led to the same page: the channel is there, and
        // its check refuses every page outside the launcher's scheme before any handler sees the call.
        mv::webview::WindowSpec led_away;
        led_away.label = "probe";
        led_away.url = bridge;
        led_away.visible = false;
        led_away.data_dir = s.profile();
        ASSERT_TRUE(s.make_window(led_away));
        ASSERT_TRUE(eventually([&] { return probes_with("channel:").size() == 2; }));
        EXPECT_EQ(probes_with("channel:").back(),
                  "channel:refused commands are only available to the launcher's own pages");

        (void)s.app->emit("login://state", R"({"state":"idle"})");
        (void)s.app->emit_to("hosting", "account://changed", R"({"name":"Steve","uuid":"u-1"})");
        (void)s.app->emit_to("probe", "account://changed", R"({"name":"Steve","uuid":"u-1"})");
        // The pages still answer, so they would have had the time to report an event.
        EXPECT_EQ(s.ask("hosting", "'alive'"), "alive");
        EXPECT_EQ(s.ask("probe", "'alive'"), "alive");
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(probes_with("event:").empty());
        EXPECT_EQ(s.commands_seen.load(), 0);
    });
}
