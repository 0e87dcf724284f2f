// The start's look at the launcher's folders from the window: the real program, run by a player who is not
// the test's user, on this test's virtual display.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/player_process.hpp"
#include "x_windows.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using player_process::kOther;
using player_process::kPlayer;

using player_process::make_folder;

// True when x_windows::titled gives a nonzero result for `title`; the refusal test polls it from
// its stop check while the launcher is still running.
bool window_titled(const std::string& title) { return x_windows::titled(title) != 0; }

// Builds the same player machine as player_process::PlayerMachine, plus a cache folder in the
// player's home and what the window needs to reach the test's display; the whole base folder is
// removed with it.
struct WindowMachine {
    fs::path base;
    fs::path home;
    std::map<std::string, std::string> env;

    WindowMachine() {
        char name[] = "/tmp/mv-trust-window-XXXXXX";
        base = ::mkdtemp(name);
        make_folder(base, kPlayer, 0755);
        make_folder(base / "user", kPlayer, 0700);
        home = base / "home";
        env = {
            {"PATH", "/usr/bin:/bin"},
            {"HOME", (base / "user").string()},
            {"XDG_CONFIG_HOME", (base / "user" / "config").string()},
            {"XDG_CACHE_HOME", (base / "user" / "cache").string()},
            {"MARVOLT_HOME", home.string()},
            {"MARVOLT_NO_UPDATE", "1"},
            {"MARVOLT_DISCORD_CLIENT_ID", ""},
            {"LANG", "C.UTF-8"},
        };
        // DISPLAY is passed on so the launcher's window opens on the display the test runs under.
        for (const char* name : {"DISPLAY", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* value = std::getenv(name)) env[name] = value;
        // The display's cookie, readable by the player: xvfb-run keeps its own in a folder of the test's user.
        if (const char* auth = std::getenv("XAUTHORITY")) {
            const fs::path copy = base / "user" / "Xauthority";
            fs::copy_file(auth, copy);
            player_process::chown_to(copy, kPlayer);
            env["XAUTHORITY"] = copy.string();
        }
    }
    ~WindowMachine() {
        std::error_code ec;
        fs::remove_all(base, ec);
    }

    // Runs the player's copy of the launcher with no arguments, which opens the window;
    // `stop_when` is checked on the output about every 50 ms, and a stopped run gives code -1.
    player_process::Outcome start(const player_process::StopWhen& stop_when, std::chrono::seconds limit) {
        return player_process::run_as(kPlayer, player_process::player_copy_of(MV_LAUNCHER_EXE), {}, env, base / "out",
                                      limit, stop_when);
    }
};

TEST(FolderTrustWindow, ARefusedStartShowsWhyInTheErrorDialogAndTouchesNothing) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    WindowMachine m;
    // The home folder belongs to another user and is open to all, so the start must refuse it
    // rather than take it over.
    make_folder(m.home, kOther, 0777);
    bool dialog = false;
    const auto run = m.start(
        [&](const std::string& output) {
            // Looks for the dialog only once the refusal's message names the home folder; `dialog`
            // stays true once seen, and returning true kills the launcher, so the dialog never has
            // to be closed.
            if (output.find(m.home.string()) == std::string::npos) return false;
            dialog = dialog || window_titled("Marvolt");
            return dialog;
        },
        120s);
    EXPECT_TRUE(dialog) << "the error dialog titled Marvolt stayed up until it was closed\n" << run.output;
    EXPECT_NE(run.output.find("belongs to the user with uid " + std::to_string(kOther)), std::string::npos)
        << run.output;
    EXPECT_TRUE(fs::is_empty(m.home)) << "nothing is made in another user's folder";
}

TEST(FolderTrustWindow, AFolderOthersCouldWriteIsNarrowedAndTheWindowStarts) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    WindowMachine m;
    // The player owns the folder but anyone may write it, so the start is expected to narrow it
    // rather than refuse.
    make_folder(m.home, kPlayer, 0777);
    const fs::path pictures = m.base / "pictures";
    make_folder(pictures, kPlayer, 0700);
    m.env["MARVOLT_UI_SCREENSHOT"] = pictures.string();
    // The script opens the main screen, saves it as main.png and exits, so main.png exists only if
    // the window really opened.
    m.env["MARVOLT_UI_SCRIPT"] = "main,shot:main,exit";
    const auto run = m.start({}, 240s);
    EXPECT_EQ(run.code, 0) << run.output;
    struct stat st {};
    ASSERT_EQ(::stat(m.home.c_str(), &st), 0);
    // Masking with 07777 keeps the permission bits and the setuid, setgid and sticky bits, so a
    // folder mode of 040700 compares as 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "closed, and gone through before the window opened";
    EXPECT_TRUE(fs::exists(pictures / "main.png")) << run.output;
    const std::string log = player_process::read_all(m.home / "logs" / "launcher.log");
    EXPECT_NE(log.find("made " + m.home.string() + " private"), std::string::npos) << log;
    ASSERT_EQ(::stat((m.home / "cache" / "webview").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "the web view's profile is the player's alone";
}

}  // namespace
