/*
 * Tests the launcher's start sequence against a fake app that records each window and event
 * operation as a string. decide_game_job is checked for how the config, the environment and
 * whether the executable exists choose between installing and probing assets. splash_progress_json
 * is checked for how it limits progress values. startup_thread runs with hooks that only record
 * their calls, which shows the order of splash texts, splash fade, main window and job start. A
 * last test uses the composed startup hooks against a fake release server and polls the shared
 * install state until a real install finishes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "game_release_fixture.hpp"
#include "app/fake_app.hpp"
#include "mv/launcher/app/composition.hpp"
#include "mv/launcher/app/startup.hpp"

namespace mv::launcher::testing {
namespace {

// Each row traces one input through decide_game_job. With auto_updates on and nothing overriding
// it, the rule is Install even when the executable exists. With auto_updates off, a present
// executable gives AssetProbe and a missing one gives Install. A configured game_path or a
// non-empty MARVOLT_GAME_EXE gives AssetProbe even with auto updates on and no executable. An
// empty MARVOLT_GAME_EXE counts as unset, but a MARVOLT_NO_UPDATE that is present, even empty,
// still gives AssetProbe.
TEST(Startup, GameJobRules) {
    struct Case {
        std::optional<std::string> game_path;
        std::map<std::string, std::string, std::less<>> env;
        bool auto_updates;
        bool exe_present;
        GameJobRule rule;
    };
    using R = GameJobRule;
    const Case cases[] = {
        {std::nullopt, {}, true, true, R::Install},  // auto updates install even when installed
        {std::nullopt, {}, false, true, R::AssetProbe},
        {std::nullopt, {}, false, false, R::Install},
        {"/games/m.exe", {}, true, false, R::AssetProbe},
        {std::nullopt, {{"MARVOLT_GAME_EXE", "/x"}}, true, false, R::AssetProbe},
        {std::nullopt, {{"MARVOLT_GAME_EXE", ""}}, true, true, R::Install},  // empty counts as unset
        {std::nullopt, {{"MARVOLT_NO_UPDATE", ""}}, true, false, R::AssetProbe},
    };
    for (const auto& c : cases) {
        // A fresh Config for each row, so no setting carries over from the previous case.
        home::Config config;
        config.game_path = c.game_path;
        config.settings.auto_updates = c.auto_updates;
        // On failure the message shows the game path (or "-"), then the auto_updates and
        // exe_present flags as digits.
        EXPECT_EQ(decide_game_job(config, platform::fixed_env(c.env), c.exe_present), c.rule)
            << c.game_path.value_or("-") << " " << c.auto_updates << c.exe_present;
    }
}

// Progress is clamped to 0..1: 1.7 and infinity become 1.0, -0.2 becomes 0.0, and 0.25 passes
// unchanged. NaN is written as JSON null rather than as a number.
TEST(Startup, SplashProgressIsLimitedAndNullWhenNotANumber) {
    EXPECT_EQ(to_compact_json(commands::splash_progress_json(1.7f, "a")), R"({"p":1.0,"text":"a"})");
    EXPECT_EQ(to_compact_json(commands::splash_progress_json(-0.2f, "b")), R"({"p":0.0,"text":"b"})");
    EXPECT_EQ(to_compact_json(commands::splash_progress_json(0.25f, "c")), R"({"p":0.25,"text":"c"})");
    EXPECT_EQ(to_compact_json(commands::splash_progress_json(std::nanf(""), "d")), R"({"p":null,"text":"d"})");
    EXPECT_EQ(to_compact_json(commands::splash_progress_json(std::numeric_limits<float>::infinity(), "e")),
              R"({"p":1.0,"text":"e"})");
}

TEST(Startup, NormalSequenceFadesTheSplashShowsMainThenStartsTheJob) {
    home::Config config;
    config.settings.auto_updates = true;
    Shell shell(config);
    shell.app->add_window("splash");
    shell.app->add_window("main");
    // Because ui_ready is already set, the sequence fades and closes the splash and shows main at
    // once, without waiting for the front end.
    shell.state().ui_ready = true;  // the front end was quicker than the sequence

    std::vector<std::string> calls;
    StartupHooks hooks;
    hooks.check_launcher_update = [&](const std::shared_ptr<AppHandle>&) { calls.push_back("update check"); };
    hooks.start_game_check = [&](const std::shared_ptr<AppHandle>&, std::string_view mode) {
        calls.push_back(std::string("job ") + std::string(mode));
    };
    // This hook returns true but never appears in the expected calls, because with auto_updates on
    // the job is an install and no asset probe runs.
    hooks.assets_complete = [&](std::string_view, bool) {
        calls.push_back("assets probe");
        return true;
    };
    startup_thread(shell.app, hooks);

    // The launcher update check is recorded before the job, which starts in "install" mode. The
    // ops show three splash texts, then a fade sent only to the splash window, its close, and then
    // show, unminimize and focus of main.
    EXPECT_EQ(calls, (std::vector<std::string>{"update check", "job install"}));
    EXPECT_EQ(shell.ops(), (std::vector<std::string>{
                               R"(emit splash://loading {"text":"Starting…"})",
                               R"(emit splash://loading {"text":"Checking for launcher updates…"})",
                               R"(emit splash://loading {"text":"Preparing launcher tabs…"})",
                               "emit_to splash splash://fade null",
                               "splash.close",
                               "main.show",
                               "main.unminimize",
                               "main.focus",
                           }));
}

// Without automatic updates the start probes the assets of a game that `play` would start, checks one it would
// refuse (so that the Play page offers the repair), and installs one without its verified record.
TEST(Startup, TheStartsJobFollowsWhatPlayWouldFind) {
    // Each row gives a change made to an installed game and the hook calls expected as a result. A
    // probe is recorded as version and full flag, and a started job is recorded as its mode.
    const struct {
        const char* name;
        std::function<void(const fs::path& game)> change;
        std::vector<std::string> calls;
    } rows[] = {
        {"the program as its record gives it, the assets incomplete",
         [](const fs::path&) {},
         {"probe 26.3 true", "assets"}},
        {"one byte of the program changed",
         [](const fs::path& game) { write_file(game / "Marvolt.exe", "exf").value(); },
         {"check"}},
        {"the record gone", [](const fs::path& game) { fs::remove(game / "installed.json"); }, {"install"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        home::Config config;
        config.settings.auto_updates = false;
        Shell shell(config);
        const fs::path game = shell.launcher.root / "home" / "game";
        fs::create_directories(game);
        // The executable is written with mode 0755 before the install is recorded, so the signed
        // record matches these bytes. Writing "exf" afterwards changes one byte from the recorded
        // "exe".
        write_file(game / "Marvolt.exe", "exe", 0755).value();
        const game::testing::TestSigner signer;
        release::testing::record_installed(game, signer);
        // The release key must be the signer's public key, or the record would not verify in any
        // row.
        shell.app->state().try_get<game::GameServices>()->release_key = signer.public_key;
        // The change is applied after recording, so the record and the files on disk disagree in
        // the way each row names.
        row.change(game);
        shell.state().ui_ready = true;
        std::vector<std::string> calls;
        StartupHooks hooks;
        hooks.start_game_check = [&](const std::shared_ptr<AppHandle>&, std::string_view mode) {
            calls.push_back(std::string(mode));
        };
        // Returning false reports the assets as incomplete. In the first row that gives a probe of
        // version 26.3 with full set, followed by an "assets" job.
        hooks.assets_complete = [&](std::string_view version, bool full) {
            calls.push_back(fmt::format("probe {} {}", version, full));
            return false;
        };
        startup_thread(shell.app, hooks);
        EXPECT_EQ(calls, row.calls);
    }
}

TEST(Startup, TheComposedHooksInstallAFreshGameAfterTheMainWindowShows) {
    game::testing::TestSigner signer;
    fakes::FakeServer releases;
    game::testing::serve_release(releases, game::testing::make_release(signer, game::testing::sample_files()));
    home::Config config;
    config.settings.auto_updates = true;
    Shell shell(config);
    // The fake server's base URL becomes the update source. MARVOLT_SKIP_ASSETS is set too, and
    // apply_env makes these values take effect before the world is used.
    shell.launcher.env["MARVOLT_UPDATE_BASE"] = releases.base();
    shell.launcher.env["MARVOLT_SKIP_ASSETS"] = "1";
    shell.launcher.apply_env();
    shell.app->state().try_get<game::GameServices>()->release_key = signer.public_key;
    shell.app->add_window("splash");
    shell.app->add_window("main");
    shell.state().ui_ready = true;

    // startup_hooks builds the real hooks from the launcher's world, so the install runs for real
    // rather than being recorded.
    startup_thread(shell.app, startup_hooks(shell.launcher.world));

    // The install runs in the background. The loop copies the install state under its lock every 5
    // ms until it has stopped running and holds an installed record, or until 120 seconds pass.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    state::InstallState install = *state::lock_member(shell.state().install, "install");
    while (std::chrono::steady_clock::now() < deadline && (install.running || !install.installed)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        install = *state::lock_member(shell.state().install, "install");
    }
    EXPECT_EQ(install.mode, "install");
    EXPECT_EQ(install.message, "Marvolt 1.4.0 installed.");
    EXPECT_EQ(install.installed, (state::InstalledInfo{"1.4.0", 140}));
    // The launcher's own update check ran first and found no launcher release.
    EXPECT_EQ(state::lock_member(shell.state().launcher_update, "launcher_update")->state, "current");
}

}  // namespace
}  // namespace mv::launcher::testing
