// The window's single-instance lock in a runtime folder whose path is longer than a socket address holds: the
// real program, run by a player who is not the test's user, on this test's virtual display.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "support/player_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using player_process::kPlayer;
using player_process::make_folder;

// The first window holds the lock there and listens beside it; a second one started meanwhile hands over to it
// and ends with 0, saying nothing.
TEST(InstanceLockWindow, ASecondWindowHandsOverInARuntimeFolderOfAnyLength) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    char name[] = "/tmp/mv-instance-window-XXXXXX";
    const fs::path base = ::mkdtemp(name);
    make_folder(base, kPlayer, 0755);
    make_folder(base / "user", kPlayer, 0700);
    fs::path runtime = base / "run";
    while (runtime.native().size() < 200) runtime /= std::string(30, 'r');
    make_folder(runtime, kPlayer, 0700);
    auto env = player_process::player_env(base, base / "home", {"DISPLAY"});
    env["XDG_RUNTIME_DIR"] = runtime.string();
    env["XDG_CACHE_HOME"] = (base / "user" / "cache").string();
    // The display's cookie, readable by the player: xvfb-run keeps its own in a folder of the test's user.
    if (const char* auth = std::getenv("XAUTHORITY")) {
        fs::copy_file(auth, base / "user" / "Xauthority");
        player_process::chown_to(base / "user" / "Xauthority", kPlayer);
        env["XAUTHORITY"] = (base / "user" / "Xauthority").string();
    }
    const fs::path exe = player_process::player_copy_of(MV_LAUNCHER_EXE);

    std::atomic<bool> done{false};
    std::atomic<bool> ended{false};
    player_process::Outcome first;
    std::thread holder([&] {
        first = player_process::run_as(kPlayer, exe, {}, env, base / "first-out", 600s,
                                       [&](const std::string&) { return done.load(); });
        ended = true;
    });
    const fs::path socket = runtime / "Local-MarvoltLauncherSingleInstanceMutex.socket";
    const auto limit = std::chrono::steady_clock::now() + 300s;
    while (!fs::exists(fs::symlink_status(socket)) && std::chrono::steady_clock::now() < limit && !ended)
        std::this_thread::sleep_for(50ms);
    const bool listening = fs::exists(fs::symlink_status(socket));
    const auto second = listening ? player_process::run_as(kPlayer, exe, {}, env, base / "second-out", 120s)
                                  : player_process::Outcome{};
    done = true;
    holder.join();
    ASSERT_TRUE(listening) << "the first window listens beside its lock\n"
                           << player_process::read_all(base / "first-out");
    EXPECT_EQ(second.code, 0) << second.output;
    EXPECT_EQ(second.output.find("single-instance lock"), std::string::npos) << second.output;
    EXPECT_EQ(first.code, -1) << "the first window ran until the test ended it\n" << first.output;
    std::error_code ec;
    fs::remove_all(base, ec);
}

}  // namespace
