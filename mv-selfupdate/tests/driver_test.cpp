/*
 * Tests check_launcher_update, the driver that links a self-update check to the launcher through
 * the callbacks in UpdateDriverContext. DriverRun builds that context from a fixed environment
 * pointing the home and data folders at a temporary installation and the update base at a fake
 * server. It records every published LauncherUpdateState, splash value, presence clear and exit
 * code. Relaunch goes through relaunch_and_exit with a RecordingStarter, so no process is spawned
 * and the test process never exits. The last two tests drive UpdatePhaseReporter alone, checking
 * which progress reports become published states and splash values.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "recording_starter.hpp"
#include "release_fixture.hpp"
#include "mv/home/log.hpp"
#include "mv/selfupdate/driver.hpp"
#include "mv/selfupdate/relaunch.hpp"

namespace mv::selfupdate {
namespace {

namespace fs = std::filesystem;
using fakes::FakeServer;
using fakes::Reply;
using release::testing::read_all;
using testing::Installation;
using testing::make_release;
using testing::serve_release;
using testing::TestSigner;

using mv::selfupdate::testing::RecordingStarter;

// The launcher around the driver: its environment, configuration, state slot, splash and presence.
struct DriverRun {
    TestSigner signer;
    FakeServer server;
    Installation inst;
    // Read afresh by layout() and by every fixed_env built in run(), so tests change entries
    // before calling run.
    std::map<std::string, std::string, std::less<>> env;
    UpdateSettings settings;
    std::vector<LauncherUpdateState> states;
    std::vector<std::pair<float, std::string>> splash;
    // Counts clear_presence calls. A completed install is expected to clear presence exactly once.
    int presence_cleared = 0;
    RecordingStarter starter;
    // Exit codes handed to the exit callback in place of ending the process.
    std::vector<int> exits;

    // log_text expects the launcher log under the data folder set here.
    DriverRun() {
        env = {{"MARVOLT_HOME", inst.home().string()},
               {"MARVOLT_DATA_DIR", (inst.dir / "data").string()},
               {"MARVOLT_UPDATE_BASE", server.base()}};
    }

    // The launcher's folders, as its layout finds them from this environment.
    home::Layout layout() const { return home::Layout(platform::fixed_env(env)); }

    // install_always true installs even with auto_updates off. With false and auto_updates off,
    // the run stops at "available".
    void run(bool install_always) {
        // The log's clock is fixed at the Unix epoch, so tests match on the text after the closing
        // bracket of each entry.
        UpdateDriverContext ctx{
            .log = [log = home::Log(layout(), [] { return platform::kUnixEpochFileTime; })](
                       std::string_view line) { log.append(line); },
            .env = platform::fixed_env(env),
            .folders = {layout().home_dir(), layout().downloads_dir()},
            .bases = ServiceBases::from_lookup(platform::fixed_env(env)),
            .exe_path = inst.exe,
            .settings = [this] { return settings; },
            .publish = [this](const LauncherUpdateState& s) { states.push_back(s); },
            .splash_progress = [this](float p, std::string_view text) { splash.emplace_back(p, text); },
            .clear_presence = [this] { ++presence_cleared; },
            .relaunch =
                [this](const fs::path& exe, std::vector<std::string> args) {
                    // The real relaunch logic with a recording starter and a recording exit, so
                    // the spawn spec and exit code can be inspected afterwards.
                    return relaunch_and_exit(exe, std::move(args), starter,
                                             [this](int code) { exits.push_back(code); });
                },
            .tune_config =
                [this](UpdaterConfig& c) {
                    c.public_key = signer.public_key;
                    // A no-op sleep keeps the retries from waiting.
                    c.sleep = [](std::chrono::milliseconds) {};
                },
        };
        check_launcher_update(ctx, install_always);
    }

    // Only the state names, for tests that do not compare versions, fractions or messages.
    std::vector<std::string> state_names() const {
        std::vector<std::string> out;
        for (const auto& s : states) out.push_back(s.state);
        return out;
    }
    std::string log_text() const { return read_all(inst.dir / "data/logs/launcher.log"); }
};

using Names = std::vector<std::string>;

// Each way of disabling yields one "disabled" state and no request. An empty MARVOLT_NO_UPDATE
// still disables. A non-empty value gets its own message, and the other cases share the generic
// one.
TEST(CheckLauncherUpdate, DisabledInstallations) {
    struct Case {
        const char* name;
        std::map<std::string, std::string, std::less<>> env;
        bool game_path;
        std::string message;
    } cases[] = {
        {"empty MARVOLT_NO_UPDATE", {{"MARVOLT_NO_UPDATE", ""}}, false, "Updates are disabled for this installation."},
        {"MARVOLT_NO_UPDATE with a value", {{"MARVOLT_NO_UPDATE", "1"}}, false, "ustawiono MARVOLT_NO_UPDATE"},
        {"custom game path", {}, true, "Updates are disabled for this installation."},
        {"MARVOLT_GAME_EXE",
         {{"MARVOLT_GAME_EXE", "/games/Marvolt"}},
         false,
         "Updates are disabled for this installation."},
    };
    for (const auto& c : cases) {
        DriverRun t;
        // insert keeps existing keys. No case key overlaps the three set in the constructor.
        t.env.insert(c.env.begin(), c.env.end());
        t.settings.game_path_set = c.game_path;
        t.run(true);
        EXPECT_EQ(t.states, (std::vector<LauncherUpdateState>{{"disabled", std::nullopt, std::nullopt, c.message}}))
            << c.name;
        EXPECT_TRUE(t.server.requests().empty()) << c.name;
    }
}

TEST(CheckLauncherUpdate, NothingNewIsCurrent) {
    DriverRun t;
    t.env["MARVOLT_GAME_EXE"] = "";  // empty: no custom game
    t.run(false);
    EXPECT_EQ(t.state_names(), (Names{"checking", "current"}));
    EXPECT_NE(t.log_text().find("] [self-update] no launcher release on the CDN yet\n"), std::string::npos);
}

// An automatic check with auto updates off publishes "available" with the version and stops there.
// The executable keeps its old bytes and no exit is recorded.
TEST(CheckLauncherUpdate, AutomaticCheckStopsAtAvailableWhenAutoUpdatesAreOff) {
    DriverRun t;
    serve_release(t.server, make_release(t.signer, "0.7.0", 70));
    t.settings.auto_updates = false;
    t.run(false);
    EXPECT_EQ(t.states, (std::vector<LauncherUpdateState>{{"checking", std::nullopt, std::nullopt, std::nullopt},
                                                          {"available", "0.7.0", std::nullopt, std::nullopt}}));
    EXPECT_EQ(read_all(t.inst.exe), t.inst.old_exe);
    EXPECT_TRUE(t.exits.empty());
}

TEST(CheckLauncherUpdate, InstallsRelaunchesAndTheNextStartCleansUp) {
    DriverRun t;
    const auto release = make_release(t.signer, "0.7.0", 70);
    serve_release(t.server, release);
    t.settings.auto_updates = false;
    t.run(true);  // asked for by the user: installs whatever the setting says

    // Download progress is published once, at fraction 1.0. After it come three "installing"
    // states: verifying, then the start and end of the copy.
    EXPECT_EQ(t.states, (std::vector<LauncherUpdateState>{
                            {"checking", std::nullopt, std::nullopt, std::nullopt},
                            {"available", "0.7.0", std::nullopt, std::nullopt},
                            {"downloading", "0.7.0", 1.0f, "Updating the launcher to 0.7.0…"},
                            {"installing", "0.7.0", 1.0f, "Verifying the launcher update…"},
                            {"installing", "0.7.0", 0.0f, "Installing the launcher update…"},
                            {"installing", "0.7.0", 1.0f, "Installing the launcher update…"},
                        }));
    // Only the reporter's four phase states reach the splash; "checking" and "available" do not.
    // Per PublishesSteps, downloading maps to 0.14 + 0.1 × fraction, so 1.0 gives 0.24. The copy's
    // start shows 0.14.
    ASSERT_EQ(t.splash.size(), 4u);
    EXPECT_FLOAT_EQ(t.splash[0].first, 0.24f);
    EXPECT_FLOAT_EQ(t.splash[2].first, 0.14f);
    EXPECT_EQ(t.splash[2].second, "Installing the launcher update…");

    EXPECT_EQ(read_all(t.inst.exe), release.exe);
    EXPECT_EQ(t.presence_cleared, 1);
    // Exit code 0 after a successful relaunch. The spec restarts the same path with --relaunched
    // and MARVOLT_RELAUNCHED_FROM set to this process id.
    EXPECT_EQ(t.exits, std::vector<int>{0});
    ASSERT_EQ(t.starter.specs.size(), 1u);
    EXPECT_EQ(t.starter.specs[0].program, t.inst.exe);
    EXPECT_EQ(t.starter.specs[0].args, Names{"--relaunched"});
    EXPECT_EQ(
        t.starter.specs[0].env,
        (std::vector<std::pair<std::string, std::string>>{{"MARVOLT_RELAUNCHED_FROM", std::to_string(::getpid())}}));

    const std::string log = t.log_text();
    for (const char* line :
         {"] updating the launcher to 0.7.0 (build 70)\n", "] [self-update] installed launcher 0.7.0 (build 70)\n",
          "] launcher updated to 0.7.0, restarting\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

    // The previous executable waits as MarvoltLauncher.old-1 until remove_launcher_leftovers
    // removes it.
    const fs::path old = t.inst.exe.parent_path() / "MarvoltLauncher.old-1";
    ASSERT_TRUE(fs::exists(old));
    remove_launcher_leftovers(t.inst.exe);  // what the relaunched process does once it holds its lock
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(t.inst.exe));

    // The next check finds the installed release and stays quiet.
    t.states.clear();
    // The same installation now matches the recorded release, so the run is current and the exit
    // count stays at one.
    t.run(true);
    EXPECT_EQ(t.state_names(), (Names{"checking", "current"}));
    EXPECT_EQ(t.exits.size(), 1u);
}

// A check failure publishes "error" without a version. Its message carries the check prefix and
// the fake server's URL, and is logged with it.
TEST(CheckLauncherUpdate, FailedCheckIsAnErrorWithoutVersion) {
    DriverRun t;
    t.server.on("GET", "/marvolt_launcher_latest.json", Reply::text("down", 503));
    t.run(true);
    ASSERT_EQ(t.state_names(), (Names{"checking", "error"}));
    EXPECT_EQ(t.states[1].version, std::nullopt);
    const std::string message = t.states[1].message.value_or("");
    EXPECT_TRUE(message.starts_with("sprawdzanie aktualizacji launchera: http://127.0.0.1:")) << message;
    EXPECT_NE(t.log_text().find("] launcher update check failed: " + message + "\n"), std::string::npos);
}

// With default settings, run(false) goes on to install. The archive's 404 gives an error that
// keeps version 0.7.0, with no exit and the old executable untouched.
TEST(CheckLauncherUpdate, FailedInstallationIsAnErrorWithVersion) {
    DriverRun t;
    const auto release = make_release(t.signer, "0.7.0", 70);
    serve_release(t.server, release);
    t.server.on("GET", testing::archive_path(release), Reply::empty(404));
    t.run(false);
    ASSERT_EQ(t.state_names(), (Names{"checking", "available", "error"}));
    EXPECT_EQ(t.states[2], (LauncherUpdateState{"error", "0.7.0", std::nullopt,
                                                "the server returned 404 for the launcher archive"}));
    EXPECT_NE(t.log_text().find("] launcher update failed: the server returned 404 for the launcher archive\n"),
              std::string::npos);
    EXPECT_TRUE(t.exits.empty());
    EXPECT_EQ(read_all(t.inst.exe), t.inst.old_exe);
}

TEST(CheckLauncherUpdate, NewLauncherThatCannotStartIsReportedNotLeftSilently) {
    DriverRun t;
    serve_release(t.server, make_release(t.signer, "0.7.0", 70));
    // The starter refuses to spawn. No exit may follow, and the starter's reason must end up in
    // the last published state and in the log.
    t.starter.refuse = "Permission denied";
    t.run(true);
    EXPECT_TRUE(t.exits.empty());
    ASSERT_FALSE(t.states.empty());
    EXPECT_EQ(t.states.back(), (LauncherUpdateState{"error", "0.7.0", std::nullopt,
                                                    "could not start the updated launcher: Permission denied"}));
    EXPECT_NE(t.log_text().find("] launcher update failed: could not start the updated launcher: Permission denied\n"),
              std::string::npos)
        << t.log_text();
}

TEST(UpdatePhaseReporter, PublishesSteps) {
    std::vector<LauncherUpdateState> published;
    std::vector<float> splash;
    UpdatePhaseReporter reporter(
        "0.7.0", [&](const LauncherUpdateState& s) { published.push_back(s); },
        [&](float p, std::string_view) { splash.push_back(p); });
    using P = UpdatePhase;
    // Of the downloading reports, fractions 0, 0.01 and 0.03 are not published, while 0.02, 0.045
    // and 1.0 are. Verifying at 1000/1000 publishes installing 1.0. 0/0 publishes 0.0, and 9/5 is
    // held at 1.0.
    const UpdateProgress reports[] = {
        {0, 1000, P::Downloading},  {10, 1000, P::Downloading}, {20, 1000, P::Downloading},
        {30, 1000, P::Downloading}, {45, 1000, P::Downloading}, {1000, 1000, P::Downloading},
        {1000, 1000, P::Verifying}, {0, 0, P::Installing},      {5, 5, P::Installing},
        {9, 5, P::Installing},
    };
    for (const auto& r : reports) reporter(r);
    std::vector<std::pair<std::string, float>> got;
    for (const auto& s : published) got.emplace_back(s.state, s.fraction.value_or(-1));
    EXPECT_EQ(got, (std::vector<std::pair<std::string, float>>{{"downloading", 0.02f},
                                                               {"downloading", 0.045f},
                                                               {"downloading", 1.0f},
                                                               {"installing", 1.0f},
                                                               {"installing", 0.0f},
                                                               {"installing", 1.0f},
                                                               {"installing", 1.0f}}));
    ASSERT_EQ(splash.size(), published.size());
    // The first splash value follows the 0.14 + 0.1 × fraction mapping at the first published
    // fraction, 0.02.
    EXPECT_FLOAT_EQ(splash[0], 0.14f + 0.1f * 0.02f);
}

TEST(UpdatePhaseReporter, SmallArchivePublishesAtOnce) {
    std::vector<LauncherUpdateState> published;
    UpdatePhaseReporter reporter("0.7.0", [&](const LauncherUpdateState& s) { published.push_back(s); }, {});
    // A first report at 0.3 is published at once with the downloading text. An empty splash
    // callback is accepted.
    reporter({300, 1000, UpdatePhase::Downloading});
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0], (LauncherUpdateState{"downloading", "0.7.0", 0.3f, "Updating the launcher to 0.7.0…"}));
}

}  // namespace
}  // namespace mv::selfupdate
