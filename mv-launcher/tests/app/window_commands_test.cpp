/*
 * Tests the window, link and folder commands through launcher.call, whose answers are JSON text
 * such as "null" or "true", or "ERR " followed by a message. The Commands fixture puts a
 * RecordingOpener into the app state in place of the desktop opener. This lets tests see exactly
 * which URLs and folders would be opened without opening anything. AppEventSink is checked for
 * reaching the app only while the app is alive.
 */
#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "mv/launcher/app/app_events.hpp"
#include "mv/commands/window/links.hpp"

namespace mv::launcher::testing {
namespace {

// Every target is recorded before the failure flag is checked, so a failed open still shows in
// opened.
struct RecordingOpener : platform::DesktopOpener {
    std::vector<std::string> opened;
    bool fails = false;
    Status open(std::string_view target) override {
        opened.emplace_back(target);
        // This text comes back to the caller with an "ERR " prefix, as ArgumentsAndOpenerFailures
        // expects.
        if (fails) return fail("could not open {} (code 3)", target);
        return {};
    }
};

struct Commands : Shell {
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    explicit Commands(home::Config config = {}) : Shell(std::move(config)) {
        // Commands that look up the DesktopOpener in the app state now find this instance. The
        // fixture keeps its own pointer so it can read opened and set fails.
        app->state().replace(std::shared_ptr<platform::DesktopOpener>(opener));
    }
};

home::Config keep(bool on) {
    home::Config c;
    c.settings.keep_in_background = on;
    return c;
}

// Three setups. With keep_in_background on and a tray icon, close hides main. With
// keep_in_background on and no tray icon, close only minimizes and does not quit. With
// keep_in_background off, close exits with code 0 and sets quitting.
TEST(WindowCommands, CloseHidesOrQuitsByTheSetting) {
    Commands kept(keep(true));
    kept.app->add_window("main");
    ASSERT_TRUE(kept.app->set_tray(webview::TraySpec{.id = "main", .items = {{"open", "Open"}, {"quit", "Quit"}}}));
    // The ops are cleared after the tray is made, so only the close operation is compared.
    kept.app->log->ops.clear();
    EXPECT_EQ(kept.launcher.call("window_close"), "null");
    EXPECT_EQ(kept.ops(), std::vector<std::string>{"main.hide"});

    // Without a tray icon nothing would bring a hidden window back.
    Commands no_tray(keep(true));
    no_tray.app->add_window("main");
    EXPECT_EQ(no_tray.launcher.call("window_close"), "null");
    EXPECT_EQ(no_tray.ops(), std::vector<std::string>{"main.minimize"});
    EXPECT_FALSE(no_tray.state().quitting.load());

    Commands ended(keep(false));
    ended.app->add_window("main");
    EXPECT_EQ(ended.launcher.call("window_close"), "null");
    EXPECT_EQ(ended.ops(), std::vector<std::string>{"exit 0"});
    EXPECT_TRUE(ended.state().quitting.load());
}

// Without a main window, minimize answers null, both maximize queries answer false, and no op is
// recorded. With a main window, toggle answers the new state, and each toggle records exactly one
// maximize or unmaximize.
TEST(WindowCommands, MinimizeAndMaximize) {
    Commands c;
    // Without a main window every command still answers.
    EXPECT_EQ(c.launcher.call("window_minimize"), "null");
    EXPECT_EQ(c.launcher.call("window_is_maximized"), "false");
    EXPECT_EQ(c.launcher.call("window_toggle_maximize"), "false");
    EXPECT_TRUE(c.ops().empty());

    c.app->add_window("main");
    EXPECT_EQ(c.launcher.call("window_minimize"), "null");
    EXPECT_EQ(c.launcher.call("window_toggle_maximize"), "true");
    EXPECT_EQ(c.launcher.call("window_is_maximized"), "true");
    EXPECT_EQ(c.launcher.call("window_toggle_maximize"), "false");
    EXPECT_EQ(c.launcher.call("window_is_maximized"), "false");
    EXPECT_EQ(c.ops(), (std::vector<std::string>{"main.minimize", "main.maximize", "main.unmaximize"}));
}

TEST(LinkCommands, OnlyPlainHttpsLinksAreOpened) {
    struct Case {
        std::string link;
        bool admitted;
    };
    const Case cases[] = {
        {"https://a", true},
        {"https://marvolt.net/news?id=1&x=%20", true},
        {"https://", false},
        {"https:/", false},
        {"http://marvolt.net", false},
        {"HTTPS://marvolt.net", false},
        {"https://a b", false},
        {"https://a\u00a0b", false},
        {"https://a\u2028b", false},
        {"https://a\tb", false},
        {"https://a\x7f", false},
        {"https://a\u0085", false},
        {"https://a\"b", false},
        {"https://a<b", false},
        {"https://a>b", false},
        {"file:///etc/passwd", false},
        {"https://" + std::string(2040, 'a'), true},
        {"https://" + std::string(2041, 'a'), false},
        {"https://a\xff", false},
    };
    for (const auto& c : cases) {
        // A new fixture per case, so opened holds only this case's target.
        Commands cmd;
        const std::string answer = cmd.launcher.call("open_url", webview::InvokePayload(Json{{"url", c.link}}));
        if (c.admitted) {
            EXPECT_EQ(answer, "null") << c.link;
            EXPECT_EQ(cmd.opener->opened, std::vector<std::string>{c.link});
        } else {
            EXPECT_EQ(answer, "ERR only https links can be opened") << c.link;
            EXPECT_TRUE(cmd.opener->opened.empty()) << c.link;
        }
    }
}

TEST(LinkCommands, ArgumentsAndOpenerFailures) {
    Commands c;
    // A missing url, or a kind that is a number rather than a string, is refused at argument
    // parsing with the argument named. open_sponsor opens a fixed https address. Once the opener
    // fails, its error becomes the answer.
    EXPECT_TRUE(c.launcher.call("open_url").starts_with("ERR invalid args `url` for command `open_url`"));
    EXPECT_TRUE(
        c.launcher.call("open_dir", R"({"kind":5})").starts_with("ERR invalid args `kind` for command `open_dir`"));
    EXPECT_EQ(c.launcher.call("open_sponsor"), "null");
    EXPECT_EQ(c.opener->opened, std::vector<std::string>{"https://marvolt.net"});
    c.opener->fails = true;
    EXPECT_EQ(c.launcher.call("open_url", R"({"url":"https://x.y"})"), "ERR could not open https://x.y (code 3)");
}

// Each known kind maps to a folder under the root's home or data directory. The folder exists
// after the call, so it is created before it is opened. Kinds are matched exactly, so a different
// case, an empty kind or a path like "../home" is refused and nothing is opened.
TEST(FolderCommands, KnownKindsOpenTheirFoldersMadeFirst) {
    Commands c;
    const fs::path root = c.launcher.root;
    struct Case {
        const char* kind;
        fs::path folder;
    };
    const Case cases[] = {
        {"home", root / "home"},
        {"logs", root / "data" / "logs"},
        {"game", root / "home" / "game"},
        {"screenshots", root / "data" / "screenshots"},
        {"resourcepacks", root / "data" / "resourcepacks"},
    };
    for (const auto& k : cases) {
        c.opener->opened.clear();
        EXPECT_EQ(c.launcher.call("open_dir", webview::InvokePayload(Json{{"kind", k.kind}})), "null") << k.kind;
        EXPECT_EQ(c.opener->opened, std::vector<std::string>{k.folder.string()});
        EXPECT_TRUE(fs::is_directory(k.folder)) << k.kind;
    }
    c.opener->opened.clear();
    for (const char* other : {"Home", "cache", "", "../home"})
        EXPECT_EQ(c.launcher.call("open_dir", webview::InvokePayload(Json{{"kind", other}})), "ERR unknown folder");
    EXPECT_TRUE(c.opener->opened.empty());
}

// Once the test drops its only other owner of the app, emit returns false, so the sink does not
// keep the app alive.
TEST(AppEvents, SinkReachesTheAppWhileItLives) {
    auto app = std::make_shared<FakeApp>();
    AppEventSink sink(app);
    ASSERT_TRUE(sink.emit("game://state", R"({"running":true})"));
    EXPECT_EQ(app->log->all(), std::vector<std::string>{R"(emit game://state {"running":true})"});
    app.reset();
    EXPECT_FALSE(sink.emit("game://state", "null"));
}

}  // namespace
}  // namespace mv::launcher::testing
