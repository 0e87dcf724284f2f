/*
 * Tests launch_game through the fake run and job hosts, checking the exact order of host calls:
 * saving the last profile, running with pid 4242, the window call, stopped, and show. It also
 * checks the process spec given to HeldStarter. LaunchedGame puts an executable script in the game
 * folder and records it as installed so that launches pass the install checks. The game keeps
 * running until the test calls end_game; a watcher then notes stopped and show, so tests wait for
 * those lines before comparing.
 */
#include "mv/game/launch.hpp"

#include <gtest/gtest.h>

#include "hosts_fixture.hpp"

namespace mv::game {
namespace {

using namespace testing;

// There are two profiles, of which only the second has the online flag. The tests show
// keep_in_background true leads to "hide" and false to "minimize".
home::Config solo(bool keep_in_background = true) {
    home::Config c;
    c.profiles = {{"Solo", "", "Steve", false}, {"Premium", "", "Alex", true}};
    c.last = "Solo";
    c.settings.keep_in_background = keep_in_background;
    return c;
}

struct LaunchedGame : HostedGame {
    // Mode 0755 keeps the launch from being refused as writable by others; record_installed must
    // come after the file is written.
    explicit LaunchedGame(home::Config config = solo()) : HostedGame(std::move(config)) {
        write_all(game_dir() / "Marvolt.exe", "#!/bin/sh\nexit 0\n");
        std::filesystem::permissions(game_dir() / "Marvolt.exe", std::filesystem::perms(0755));
        release::testing::record_installed(game_dir(), signer);
    }
};

// With no profile given, the configuration's last profile is used, which is why launches save
// last=Solo.
LaunchReq menu(std::optional<std::string> profile = std::nullopt) {
    return {"menu", std::move(profile), std::nullopt, std::nullopt};
}

TEST(GameLaunchHost, TheRunHostSeesTheStartAndTheEndInOrder) {
    LaunchedGame g(solo(false));
    ASSERT_TRUE(launch_game(g.context, menu()));
    EXPECT_EQ(g.calls->seen(), (std::vector<std::string>{"save last=Solo", "running 4242", "minimize"}));
    EXPECT_EQ(g.run->config_snapshot().last, "Solo");

    // end_game fulfils the promise, so HeldChild::wait returns 1 and the watcher notes "stopped 1"
    // and then "show".
    g.starter->end_game(1);
    EXPECT_EQ(g.calls->wait_for("show"),
              (std::vector<std::string>{"save last=Solo", "running 4242", "minimize", "stopped 1", "show"}));
    EXPECT_FALSE(g.run->is_running());
}

TEST(GameLaunchHost, AWindowLeftAloneStaysAloneAndAFailedWatchStopsTheRun) {
    home::Config stays = solo();
    // With minimize_on_launch off, no window call is made at all, neither hide nor minimize.
    stays.settings.minimize_on_launch = false;
    LaunchedGame g(stays);
    ASSERT_TRUE(launch_game(g.context, menu()));
    g.starter->end_game(0);
    g.calls->wait_for("stopped 0");
    EXPECT_EQ(g.calls->seen(), (std::vector<std::string>{"save last=Solo", "running 4242", "stopped 0"}));

    LaunchedGame unwatched;
    // The watcher fails to start after the game is already marked running. The launch therefore
    // undoes its state: stopped with no code, then show, and an error prefixed with "could not
    // watch the game".
    unwatched.context.services->start_watcher = [](ThreadOptions, std::function<void()>) -> Result<Thread> {
        return fail("Resource temporarily unavailable");
    };
    auto launched = launch_game(unwatched.context, menu());
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().display(), "could not watch the game: Resource temporarily unavailable");
    EXPECT_EQ(unwatched.calls->seen(),
              (std::vector<std::string>{"save last=Solo", "running 4242", "hide", "stopped", "show"}));
    EXPECT_FALSE(unwatched.run->is_running());
}

TEST(GameLaunchHost, RefusalsAskTheHostsAndChangeNothing) {
    struct Case {
        const char* name;
        bool game_running, job_running, account;
        std::optional<std::string> profile;
        std::string answer;
    };
    // Each case is refused before any host call or process start, so the noted lines and the
    // starter's specs stay empty.
    const Case cases[] = {
        {"a game runs", true, false, false, std::nullopt, "The game is already running."},
        {"a job runs", false, true, false, std::nullopt, "The game is still being installed or updated."},
        {"online without account", false, false, false, "Premium",
         "This profile needs a Microsoft account. Sign in first."},
    };
    for (const auto& c : cases) {
        LaunchedGame g;
        g.run->running = c.game_running;
        g.job->busy = c.job_running;
        g.run->account = c.account;
        auto launched = launch_game(g.context, menu(c.profile));
        ASSERT_FALSE(launched) << c.name;
        EXPECT_EQ(launched.error().display(), c.answer) << c.name;
        EXPECT_TRUE(g.calls->seen().empty()) << c.name;
        EXPECT_TRUE(g.starter->specs.empty()) << c.name;
    }
    // What others could have written is not started: it may not be the game the player installed.
    LaunchedGame open;
    const fs::path exe = open.game_dir() / "Marvolt.exe";
    // Mode 0777 makes the executable writable by other users, which alone is enough to refuse the
    // launch.
    fs::permissions(exe, fs::perms(0777));
    auto refused = launch_game(open.context, menu());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              exe.string() +
                  " was not started: other users could write it, so it may not be the game you chose; repair the "
                  "game to have its files anew (MarvoltLauncher repair, or Repair on the launcher's Play page)");
    EXPECT_TRUE(open.calls->seen().empty());
    EXPECT_TRUE(open.starter->specs.empty());

    LaunchedGame signed_in;
    signed_in.run->account = true;
    // An online profile with an account adds --online and that profile's name to the game's
    // arguments.
    ASSERT_TRUE(launch_game(signed_in.context, menu("Premium")));
    EXPECT_EQ(signed_in.starter->specs.at(0).args, (std::vector<std::string>{"--online", "--name", "Alex"}));
    // The game here is a script: started by its name, which it sees as its $0, in its own folder.
    const auto& spec = signed_in.starter->specs.at(0);
    EXPECT_EQ(spec.program, signed_in.game_dir() / "Marvolt.exe");
    EXPECT_EQ(spec.working_dir, signed_in.game_dir());
    // A program_file of -1 means the script is started by its path rather than through an open
    // descriptor.
    EXPECT_EQ(spec.program_file, -1);
    // Ending the game lets the watcher finish its notes before the fixture is destroyed.
    signed_in.starter->end_game(0);
    signed_in.calls->wait_for("show");
}

// A program the kernel loads itself reads nothing by its name after the exec: it is started through the
// descriptor that was looked at, so a name swapped in between starts nothing else.
TEST(GameLaunchHost, AProgramTheKernelLoadsIsStartedThroughTheDescriptorThatWasLookedAt) {
    LaunchedGame g;
    const fs::path exe = g.game_dir() / "Marvolt.exe";
    // /bin/true replaces the script with a binary, and record_installed runs again because the
    // installed file changed.
    fs::copy_file("/bin/true", exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms(0755));
    release::testing::record_installed(g.game_dir(), g.signer);
    ASSERT_TRUE(launch_game(g.context, menu()));
    const auto& spec = g.starter->specs.at(0);
    EXPECT_EQ(spec.program, exe);
    EXPECT_EQ(spec.working_dir, g.game_dir());
    // A descriptor of 0 or more shows the binary is started through the file that was checked.
    EXPECT_GE(spec.program_file, 0);
    g.starter->end_game(0);
    g.calls->wait_for("show");
}

}  // namespace
}  // namespace mv::game
