/*
 * Tests the hosting window: the navigation guard that limits which addresses the embedded web view
 * may load, and open_hosting_window, run against FakeWindowHost, which records its create, show
 * and focus calls and can be made to fail on demand. They also test the hosting_open command
 * through HostingLauncher. The tests show that a window is created once and then reused, and that
 * a hidden window is shown only when the caller asks for it. Every failure maps to HOSTING_WINDOW,
 * except an unparseable base, which fails before any window exists.
 */
#include <gtest/gtest.h>

#include "hosting_fixture.hpp"
#include "mv/common/services.hpp"
#include "mv/commands/hosting/hosting_window.hpp"

using namespace mv::launcher;
using namespace mv::hosting;
using mv::launcher::testing::FakeWindowHost;
using mv::launcher::testing::HostingLauncher;

TEST(HostingWindow, NavigationStaysOnTheWebHost) {
    // The production base comes from the service table, so the cases built by appending to it keep
    // passing if that base changes.
    const std::string production(mv::service_info(mv::Service::Hosting).base);
    const struct {
        std::string base;
        std::string url;
        bool allowed;
    } cases[] = {
        {production, production + "/dashboard", true},
        {production, production + "/dashboard/servers?x=1#top", true},
        {production, production + "/", true},
        {production, production + ":8443/login", true},
        {production, production, true},
        {production, "http://hosting.marvolt.net/dashboard", false},
        {production, "HTTPS://hosting.marvolt.net/dashboard", false},
        {production, "https://www.hosting.marvolt.net/", false},
        {production, "https://hosting.marvolt.net.evil.example/", false},
        {production, "https://evil.example/?https://hosting.marvolt.net", false},
        {production, "https://hosting.marvolt.net@evil.example/", false},
        {production, "https://evil.example\\@hosting.marvolt.net/", false},
        {production, "https://accounts.example/sign-in", false},
        {production, "about:blank", false},
        {production, "https:///dashboard", false},
        {production, "javascript:alert(1)", false},
        // A loopback fake passes the same rule on its own scheme and host.
        {"http://127.0.0.1:4100", "http://127.0.0.1:4100/dashboard", true},
        {"http://127.0.0.1:4100", "http://127.0.0.1:9/other", true},
        {"http://127.0.0.1:4100", "https://127.0.0.1:4100/dashboard", false},
        {"http://127.0.0.1:4100", "http://localhost:4100/dashboard", false},
    };
    // The base and the URL are streamed so that a failure names the exact case that broke.
    for (const auto& c : cases)
        EXPECT_EQ(mv::commands::hosting_nav_guard(c.base, c.url), c.allowed) << c.base << " -> " << c.url;
}

// One call with show=false creates the window with every attribute checked here. Later calls only
// touch the existing window, until the player closes it.
TEST(HostingWindow, MadeOnceWithItsAttributesThenShownAndFocused) {
    FakeWindowHost host;
    HostingApi api{"https://hosting.marvolt.net", {}};
    // Passing false asks for the window to exist without being shown, so it is created hidden.
    ASSERT_TRUE(mv::commands::open_hosting_window(host, api, "/data", false));
    ASSERT_EQ(host.windows.size(), 1u);
    const auto& w = host.windows[0];
    EXPECT_EQ(w.label, "hosting");
    EXPECT_EQ(w.url, "https://hosting.marvolt.net/dashboard");
    EXPECT_EQ(w.title, "Orbenna \u2014 My servers");
    EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1100, 760));
    EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(800, 600));
    EXPECT_FALSE(w.visible);
    // The web view data directory is the data root joined with cache/webview, which gives
    // "/data/cache/webview" here.
    EXPECT_EQ(w.data_dir, std::filesystem::path("/data/cache/webview"));
    // The policy is the navigation guard bound to the api base. A path on the same host passes,
    // while a subdomain does not.
    ASSERT_TRUE(w.navigation_policy);
    EXPECT_TRUE(w.navigation_policy("https://hosting.marvolt.net/dashboard/login"));
    EXPECT_FALSE(w.navigation_policy("https://sub.hosting.marvolt.net/"));

    // A hidden window stays hidden for the next connect, and is brought up by the sign-in button.
    ASSERT_TRUE(mv::commands::open_hosting_window(host, api, "/data", false));
    // The hidden reopen just above records nothing. With true, the existing window is shown and
    // focused instead of a second one being created.
    ASSERT_TRUE(mv::commands::open_hosting_window(host, api, "/data", true));
    // The log holds exactly three entries, so the second show=false call neither recreated nor
    // showed the window.
    EXPECT_EQ(host.recorded(), (std::vector<std::string>{"create hosting hidden", "show hosting", "focus hosting"}));

    // Closed by the player: the next open makes it again, visible this time.
    host.close("hosting");
    // After the close, the host has no window, so this call creates one. Because show is true, it
    // is created visible and the count returns to 1.
    ASSERT_TRUE(mv::commands::open_hosting_window(host, api, "/data", true));
    EXPECT_EQ(host.recorded().back(), "create hosting visible");
    EXPECT_EQ(host.windows.size(), 1u);
}

// A create or a show that fails yields the HOSTING_WINDOW error, and a base that cannot be parsed
// yields "Invalid hosting URL".
TEST(HostingWindow, FailuresAreHostingWindowOrInvalidUrl) {
    FakeWindowHost host;
    host.fail_create = true;
    HostingApi api{"https://hosting.marvolt.net", {}};
    EXPECT_EQ(mv::commands::open_hosting_window(host, api, "/d", true).error().display(), "HOSTING_WINDOW");
    host.fail_create = false;
    ASSERT_TRUE(mv::commands::open_hosting_window(host, api, "/d", false));
    host.fail_show = true;
    // The window already exists, so only the show can fail here.
    EXPECT_EQ(mv::commands::open_hosting_window(host, api, "/d", true).error().display(), "HOSTING_WINDOW");
    // With show=false and the window present, no show is attempted, so fail_show has no effect.
    EXPECT_TRUE(mv::commands::open_hosting_window(host, api, "/d", false));  // nothing to show: nothing fails

    FakeWindowHost fresh;
    // The base is checked before any create call, so the fresh host is left with no windows.
    EXPECT_EQ(mv::commands::open_hosting_window(fresh, HostingApi{"no address", {}}, "/d", true).error().display(),
              "Invalid hosting URL");
    EXPECT_TRUE(fresh.windows.empty());
}

TEST(HostingWindow, AWindowMadeMeanwhileByAnotherCallIsTheOneUsed) {
    // A connect on the pool and the sign-in button on the event loop may both find no window and both
    // make one: the second is refused by the toolkit, and then shows the first.
    FakeWindowHost host;
    // made_meanwhile makes the create be refused as though another call had just made the window.
    // The call then shows and focuses that window and still succeeds.
    host.made_meanwhile = true;
    HostingApi api{"https://hosting.marvolt.net", {}};
    ASSERT_TRUE(mv::commands::open_hosting_window(host, api, "/d", true));
    EXPECT_EQ(host.recorded(), (std::vector<std::string>{"create hosting visible", "show hosting", "focus hosting"}));
}

// The command answers the JSON "null" on success, opens the window visible and reuses it on the
// second call.
TEST(HostingWindow, OpenCommandAnswersNullOrTheError) {
    HostingLauncher l;
    EXPECT_EQ(l.call("hosting_open"), "null");
    EXPECT_EQ(l.call("hosting_open"), "null");
    EXPECT_EQ(l.windows->windows.size(), 1u);
    EXPECT_TRUE(l.windows->windows[0].visible);
    // The data directory follows the launcher's own data root rather than a fixed path.
    EXPECT_EQ(l.windows->windows[0].data_dir, l.data() / "cache" / "webview");
    l.windows->fail_show = true;
    EXPECT_EQ(l.call("hosting_open"), "ERR HOSTING_WINDOW");

    // A run without windows cannot make one.
    mv::launcher::testing::Launcher headless;
    // A plain Launcher has no window host, so the command can only answer the window error.
    EXPECT_EQ(headless.call("hosting_open"), "ERR HOSTING_WINDOW");
}
