/*
 * Tests the window layer of the launcher on a fake app that records operations, with tray_fails
 * making tray creation fail. It covers the parsing of the relaunch flag, the splash and main
 * window specs, and close handling for the main window. Close handling depends on
 * keep_in_background, on whether a tray icon exists at close time, and on the quitting flag. It
 * also covers quit_app, the window show and hide helpers, tray labels, tray creation and events,
 * and setup_windows, which makes both windows and the tray before it calls the start callback.
 */
#include <gtest/gtest.h>

#include <future>

#include "app/fake_app.hpp"
#include "mv/launcher/app/entry_args.hpp"
#include "mv/launcher/app/windows.hpp"

namespace mv::launcher::testing {
namespace {

using webview::WindowEvent;
using webview::WindowEventKind;

// The messages live in a shared vector, so the test keeps a handle to them after the sender itself
// is moved into the presence slot.
struct RecordingSender : state::PresenceSender {
    std::shared_ptr<std::vector<state::PresenceMessage>> sent = std::make_shared<std::vector<state::PresenceMessage>>();
    bool send(state::PresenceMessage m) override {
        sent->push_back(std::move(m));
        return true;
    }
};

home::Config with_keep(bool keep, std::string language = "en") {
    home::Config c;
    c.settings.keep_in_background = keep;
    c.settings.language = std::move(language);
    return c;
}

// --relaunched counts only as the exact first argument and is removed only once, so a second copy
// stays among the args. A relaunch allows 50 single-instance attempts instead of 1. Console mode
// holds whenever any argument remains.
TEST(EntryArgs, RelaunchFlagIsOnlyTheFirstArgument) {
    struct Case {
        std::vector<std::string> in;
        bool relaunched;
        std::vector<std::string> args;
        int attempts;
    };
    const Case cases[] = {
        {{}, false, {}, 1},
        {{"--relaunched"}, true, {}, 50},
        {{"--relaunched", "list"}, true, {"list"}, 50},
        {{"list", "--relaunched"}, false, {"list", "--relaunched"}, 1},
        {{"--Relaunched"}, false, {"--Relaunched"}, 1},
        {{"--relaunched", "--relaunched"}, true, {"--relaunched"}, 50},
    };
    for (const auto& c : cases) {
        EntryArgs e = parse_entry_args(c.in);
        EXPECT_EQ(e.relaunched, c.relaunched);
        EXPECT_EQ(e.args, c.args);
        EXPECT_EQ(e.console_mode(), !c.args.empty());
        EXPECT_EQ(single_instance_attempts(e.relaunched), c.attempts);
    }
}

// The splash is a small transparent window that stays on top, is not in the taskbar, cannot be
// resized and takes no focus. The main window starts hidden and undecorated, has a minimum size
// and stores its data in the given directory.
TEST(WindowSpecs, SplashAndMainAsTheLauncherShowsThem) {
    auto splash = splash_window_spec("/p");
    EXPECT_EQ(splash.url, "mv://app/splash.html");
    EXPECT_EQ(splash.title, "Marvolt Splash");
    EXPECT_EQ(splash.inner_size, (webview::Size{320, 340}));
    EXPECT_TRUE(splash.visible && splash.transparent && splash.always_on_top && splash.skip_taskbar);
    EXPECT_FALSE(splash.decorations || splash.resizable || splash.focus);
    auto main = main_window_spec("/p");
    EXPECT_EQ(main.url, "mv://app/index.html");
    EXPECT_EQ(main.title, "Marvolt");
    EXPECT_EQ(main.inner_size, (webview::Size{1180, 720}));
    EXPECT_EQ(main.min_inner_size, (webview::Size{1000, 620}));
    EXPECT_FALSE(main.visible || main.decorations);
    EXPECT_EQ(main.background, (webview::Rgba{255, 253, 245, 255}));
    EXPECT_EQ(main.data_dir, "/p");
}

// With keep_in_background on and a tray, closing main is prevented and main is hidden. A close of
// the splash and a Destroyed event are never prevented. Once quitting is set, a close of main
// passes through and records no new op, so the op count stays at 1.
TEST(WindowEvents, ClosingMainHidesItWhileKeptInBackground) {
    Shell shell(with_keep(true));
    auto main = shell.app->add_window("main");
    auto splash = shell.app->add_window("splash");
    create_tray(*shell.app, true);
    // The ops are cleared after the tray is made, so only ops caused by the events are counted.
    shell.app->log->ops.clear();

    WindowEvent close{WindowEventKind::CloseRequested};
    handle_window_event(*shell.app, *main, close);
    EXPECT_TRUE(close.prevent_close);
    EXPECT_EQ(shell.ops(), std::vector<std::string>{"main.hide"});

    WindowEvent splash_close{WindowEventKind::CloseRequested};
    handle_window_event(*shell.app, *splash, splash_close);
    EXPECT_FALSE(splash_close.prevent_close) << "the splash is never held open";

    WindowEvent destroyed{WindowEventKind::Destroyed};
    handle_window_event(*shell.app, *main, destroyed);
    EXPECT_FALSE(destroyed.prevent_close);

    shell.state().quitting = true;
    WindowEvent late{WindowEventKind::CloseRequested};
    handle_window_event(*shell.app, *main, late);
    EXPECT_FALSE(late.prevent_close) << "a close after quit_app started is let through";
    EXPECT_EQ(shell.ops().size(), 1u);
}

// With the tray failing, setup_windows still makes the windows and runs the start callback. The
// promise lets the test wait up to 120 seconds for that callback.
TEST(WindowEvents, ClosingMainMinimizesItWhereNoTrayIconCouldBeMade) {
    // No session bus, no tray host: a hidden window could come back only through a second start.
    Shell shell(with_keep(true));
    shell.app->tray_fails = true;
    std::promise<void> started;
    auto done = started.get_future();
    ASSERT_TRUE(setup_windows(shell.app, [&](std::shared_ptr<webview::AppHandle>) { started.set_value(); }));
    ASSERT_EQ(done.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    auto main = shell.app->window("main");
    ASSERT_TRUE(main);
    shell.app->log->ops.clear();

    WindowEvent close{WindowEventKind::CloseRequested};
    handle_window_event(*shell.app, *main, close);
    EXPECT_TRUE(close.prevent_close) << "keep in background still keeps the launcher running";
    EXPECT_EQ(shell.ops(), std::vector<std::string>{"main.minimize"});

    // Once the icon can be made (keep in background turned on again later), close hides again.
    shell.app->tray_fails = false;
    create_tray(*shell.app, true);
    shell.app->log->ops.clear();
    WindowEvent again{WindowEventKind::CloseRequested};
    handle_window_event(*shell.app, *main, again);
    EXPECT_EQ(shell.ops(), std::vector<std::string>{"main.hide"});
}

// Without keep_in_background, the close is not prevented, quitting is set and the app exits with
// 0, as in the window_close command.
TEST(WindowEvents, ClosingMainEndsTheLauncherWithoutBackground) {
    Shell shell(with_keep(false));
    auto main = shell.app->add_window("main");
    WindowEvent close{WindowEventKind::CloseRequested};
    handle_window_event(*shell.app, *main, close);
    EXPECT_FALSE(close.prevent_close);
    EXPECT_TRUE(shell.state().quitting.load()) << "the launcher quits as through its own close button";
    EXPECT_EQ(shell.ops(), std::vector<std::string>{"exit 0"});
}

// quit_app sets quitting, sends exactly one message to the presence sender, a PresenceClear, and
// exits with code 0.
TEST(WindowOps, QuitMarksQuittingClearsPresenceAndExitsWithZero) {
    Shell shell;
    RecordingSender sender;
    auto sent = sender.sent;
    *state::lock_member(shell.state().presence, "presence") = std::make_unique<RecordingSender>(std::move(sender));
    commands::quit_app(*shell.app);
    EXPECT_TRUE(shell.state().quitting.load());
    ASSERT_EQ(sent->size(), 1u);
    EXPECT_TRUE(std::holds_alternative<state::PresenceClear>(sent->front()));
    EXPECT_EQ(shell.ops(), std::vector<std::string>{"exit 0"});
}

// show_ready_window shows and focuses the splash until ui_ready is set, and after that shows,
// unminimizes and focuses main. hide_or_minimize_main_window hides when its flag is true and
// minimizes when it is false. With no windows present, both helpers record nothing.
TEST(WindowOps, ShowReadyWindowPicksSplashUntilTheFrontEndIsReady) {
    Shell shell;
    shell.app->add_window("main");
    shell.app->add_window("splash");
    commands::show_ready_window(*shell.app);
    EXPECT_EQ(shell.ops(), (std::vector<std::string>{"splash.show", "splash.focus"}));

    shell.state().ui_ready = true;
    shell.app->log->ops.clear();
    commands::show_ready_window(*shell.app);
    EXPECT_EQ(shell.ops(), (std::vector<std::string>{"main.show", "main.unminimize", "main.focus"}))
        << "the splash is left open";

    shell.app->log->ops.clear();
    commands::hide_or_minimize_main_window(*shell.app, true);
    commands::hide_or_minimize_main_window(*shell.app, false);
    EXPECT_EQ(shell.ops(), (std::vector<std::string>{"main.hide", "main.minimize"}));

    // Absent windows: nothing happens and nothing fails.
    Shell empty;
    commands::show_ready_window(*empty.app);
    commands::hide_or_minimize_main_window(*empty.app, true);
    EXPECT_TRUE(empty.ops().empty());
}

// Only the exact string "pl" selects the Polish labels. Other case, a region suffix, an empty
// string or leading space all give the English labels.
TEST(Tray, LabelsArePolishOnlyForExactlyPl) {
    EXPECT_EQ(tray_labels("pl"), (TrayLabels{"Otwórz Marvolt", "Zakończ"}));
    for (const char* other : {"en", "PL", "pl-PL", "", " pl"})
        EXPECT_EQ(tray_labels(other), (TrayLabels{"Open Marvolt", "Quit"})) << other;
}

// A second create_tray with true records no second set_tray, so the tray is made once. The icon
// data is checked for the letters of the PNG signature at offsets 1 to 3. Turning the tray off
// removes it by its id.
TEST(Tray, CreatedOnceRemovedWhenTurnedOff) {
    Shell shell(with_keep(true, "pl"));
    create_tray(*shell.app, true);
    create_tray(*shell.app, true);
    EXPECT_EQ(shell.ops(), std::vector<std::string>{"set_tray main Otwórz Marvolt Zakończ"});
    ASSERT_TRUE(shell.app->tray);
    EXPECT_EQ(shell.app->tray->tooltip, "Marvolt");
    EXPECT_EQ(shell.app->tray->click_item, "open") << "a click the tray hands over opens the window";
    EXPECT_EQ(shell.app->tray->png.substr(1, 3), "PNG");
    create_tray(*shell.app, false);
    EXPECT_EQ(shell.ops().back(), "remove_tray main");
}

// A failure to make the tray is logged with the host's error text and does not stop the call.
TEST(Tray, FailureIsLoggedAndTheLauncherGoesOn) {
    Shell shell;
    shell.app->tray_fails = true;
    create_tray(*shell.app, true);
    EXPECT_NE(shell.log_text().find("could not create the tray icon: no tray host"), std::string::npos)
        << shell.log_text();
}

// Only a left-button release with kind Click reaches show_ready_window. Presses, other buttons,
// double clicks and hover events are ignored. Since ui_ready is unset and only a splash exists,
// showing picks the splash. In the menu, unknown ids are ignored, "open" shows the ready window
// and "quit" exits with 0.
TEST(Tray, MenuAndClicksShowOrQuit) {
    Shell shell(with_keep(true));
    shell.app->add_window("splash");
    create_tray(*shell.app, true);
    ASSERT_TRUE(shell.app->tray);
    shell.app->log->ops.clear();

    using webview::TrayIconEvent;
    using K = TrayIconEvent::Kind;
    using B = webview::MouseButton;
    using S = webview::MouseButtonState;
    for (auto ignored : {TrayIconEvent{K::Click, B::Left, S::Down}, TrayIconEvent{K::Click, B::Right, S::Up},
                         TrayIconEvent{K::Click, B::Middle, S::Up}, TrayIconEvent{K::DoubleClick, B::Left, S::Up},
                         TrayIconEvent{K::Enter}, TrayIconEvent{K::Move}, TrayIconEvent{K::Leave}})
        shell.app->tray->on_icon(ignored);
    EXPECT_TRUE(shell.ops().empty());
    shell.app->tray->on_icon(TrayIconEvent{K::Click, B::Left, S::Up});
    EXPECT_EQ(shell.ops(), (std::vector<std::string>{"splash.show", "splash.focus"}));

    shell.app->log->ops.clear();
    shell.app->tray->on_menu("elsewhere");
    shell.app->tray->on_menu("open");
    shell.app->tray->on_menu("quit");
    EXPECT_EQ(shell.ops(), (std::vector<std::string>{"splash.show", "splash.focus", "exit 0"}));
}

// setup_windows creates the splash, then main, then the tray, in that order and with nothing else
// recorded. It also creates the webview cache folder under the data directory.
TEST(Setup, MakesBothWindowsTheTrayAndStartsTheSequence) {
    Shell shell(with_keep(true));
    std::promise<void> started;
    auto done = started.get_future();
    ASSERT_TRUE(setup_windows(shell.app, [&](std::shared_ptr<webview::AppHandle>) { started.set_value(); }));
    ASSERT_EQ(done.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    auto ops = shell.ops();
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0], "create splash mv://app/splash.html");
    EXPECT_EQ(ops[1], "create main mv://app/index.html");
    EXPECT_TRUE(ops[2].starts_with("set_tray main"));
    EXPECT_TRUE(fs::is_directory(shell.launcher.data() / "cache" / "webview"));
}

}  // namespace
}  // namespace mv::launcher::testing
