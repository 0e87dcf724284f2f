#include <gtest/gtest.h>

#include "../support/config_of.hpp"

#include <fmt/format.h>

#include <sstream>

#include "console_fixture.hpp"
#include "mv/auth/account_file.hpp"

using namespace mv::launcher;
using mv::launcher::testing::ConsoleWorld;
namespace home = mv::home;
namespace release = mv::release;
namespace fs = std::filesystem;
using mv::launcher::testing::ConfigOf;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(ProgressPrinter, NewLabelsAtOnceRepeatsAboutOnceASecond) {
    std::ostringstream out;
    Clock::time_point now{};
    ProgressPrinter printer(out, [&] { return now; });
    auto report = [&](std::string text, std::uint64_t done, std::uint64_t total) {
        printer.print(release::ProgressReport{.text = std::move(text), .done = done, .total = total});
    };
    report("", 0, 0);  // the empty label equals the starting one and comes at once: nothing
    report("Downloading", 1, 3);
    now += 500ms;
    report("Downloading", 2, 3);  // too soon
    now += 500ms;
    report("Downloading", 2, 3);  // a whole second
    now -= 2s;
    report("Downloading", 3, 3);  // the clock went back: too soon
    report("Installing", 0, 0);   // a new label, whatever the clock says
    report("Big", 150, 100);
    report("Tiny", 1, 3000);
    EXPECT_EQ(out.str(),
              " 33%  Downloading\n"
              " 67%  Downloading\n"
              "      Installing\n"
              "100%  Big\n"
              "  0%  Tiny\n");
}

TEST(ProgressPrinter, TenRepeatsASecondShowAboutOneLineASecond) {
    std::ostringstream out;
    Clock::time_point now{};
    ProgressPrinter printer(out, [&] { return now; });
    for (int i = 0; i < 30; ++i) {
        printer.print({.text = "Downloading", .done = static_cast<std::uint64_t>(i), .total = 30});
        now += 100ms;
    }
    const std::string text = out.str();
    const auto lines = std::count(text.begin(), text.end(), '\n');
    EXPECT_GE(lines, 3);
    EXPECT_LE(lines, 4);
}

TEST(ConsoleGameJob, PrintsProgressOutcomeAndCode) {
    struct Case {
        std::string command;
        release::GameJobMode mode;
        GameJobOutcome outcome;
        std::string text;
    };
    const Case cases[] = {
        {"install", release::GameJobMode::Install, {GameJobOutcome::Kind::Installed, "1.4.0"},
         "Marvolt 1.4.0 installed.\nINSTALLED\n"},
        {"update-check", release::GameJobMode::Check, {GameJobOutcome::Kind::UpdateAvailable, "1.5.0"},
         "Marvolt 1.5.0 is available.\nUPDATE_AVAILABLE\n"},
        {"update-check", release::GameJobMode::Check, {GameJobOutcome::Kind::Current, "1.4.0"},
         "Marvolt 1.4.0 is up to date.\nCURRENT\n"},
        {"repair", release::GameJobMode::Repair, {GameJobOutcome::Kind::Repaired, "1.4.0"},
         "Marvolt 1.4.0 repaired.\nREPAIRED\n"},
        {"install", release::GameJobMode::Install, {GameJobOutcome::Kind::Offline, "1.3.9"},
         "Offline: using the installed Marvolt 1.3.9.\nOFFLINE\n"},
    };
    for (const auto& c : cases) {
        ConsoleWorld w;
        w.write_config(home::Config(ConfigOf().game_path("/opt/marvolt/Marvolt.exe")));
        auto services = w.services();
        std::optional<release::GameJobMode> seen_mode;
        std::optional<std::string> seen_game_path;
        services.run_game_job = [&](const home::Config& config, release::GameJobMode mode,
                                    const release::ProgressSink& progress) -> mv::Result<GameJobOutcome> {
            seen_mode = mode;
            seen_game_path = config.game_path;
            progress({.text = "Checking for updates\u2026", .done = 0, .total = 0});
            return c.outcome;
        };
        auto r = w.run({c.command}, std::move(services));
        EXPECT_EQ(r.code, 0) << c.command;
        EXPECT_EQ(r.out, "      Checking for updates\u2026\n" + c.text) << c.command;
        EXPECT_EQ(seen_mode, c.mode);
        EXPECT_EQ(seen_game_path, "/opt/marvolt/Marvolt.exe");
    }
}

TEST(ConsoleGameJob, AFailedJobEndsWithItsError) {
    ConsoleWorld w;
    auto services = w.services();
    services.run_game_job = [](const home::Config&, release::GameJobMode, const release::ProgressSink&)
        -> mv::Result<GameJobOutcome> { return mv::fail("release server: HTTP 503"); };
    auto r = w.run({"repair"}, std::move(services));
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "release server: HTTP 503\n");
}

// The fake game is a shell script: these cases run on Linux, where the Windows build's process start is
// covered by the platform tests.
#ifndef _WIN32
namespace {

// A game that writes its arguments and two variables of its environment to a file and exits with 7.
void install_fake_game(const fs::path& exe) {
    fs::create_directories(exe.parent_path());
    ASSERT_TRUE(mv::write_file(exe,
                               "#!/bin/sh\n"
                               "{ for a in \"$@\"; do echo \"arg $a\"; done; echo \"id $MIREVANE_MS_CLIENT_ID\";"
                               " echo \"width $MARVOLT_WIDTH\"; } > \"$GAME_REPORT\"\n"
                               "exit 7\n",
                               0755)
                    .has_value());
}

ConsoleServices playable(ConsoleWorld& w) {
    auto services = w.services();
    services.current_executable = [&w]() -> mv::Result<fs::path> { return w.root / "bin" / "MarvoltLauncher"; };
    services.configure_game_env = [&w](mv::platform::ProcessSpec& game, const home::Config&) -> mv::Status {
        game.env.emplace_back("MARVOLT_WIDTH", "1280");
        game.env.emplace_back("GAME_REPORT", (w.root / "report.txt").string());
        return {};
    };
    return services;
}

}  // namespace

TEST(ConsolePlay, StartsTheGameWithTheProfileAndReturnsItsExitCode) {
    ConsoleWorld w;
    install_fake_game(w.game_dir() / "Marvolt.exe");
    w.env["MIREVANE_MS_CLIENT_ID"] = "0123456789abcdef";
    w.write_config(ConfigOf().profiles({{"Only", "mc.example:25565", "Alex", false}}));
    auto r = w.run({"play"}, playable(w));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 7);
    EXPECT_EQ(r.out, "Launching Only (mc.example:25565)\u2026\n");
    EXPECT_EQ(mv::read_file(w.root / "report.txt").value_or(""),
              "arg --connect\narg mc.example:25565\narg --name\narg Alex\nid 0123456789abcdef\nwidth 1280\n");
    EXPECT_EQ(w.config().last, "Only");
}

TEST(ConsolePlay, OnlineProfileWithAnAccountPassesOnline) {
    ConsoleWorld w;
    install_fake_game(w.game_dir() / "Marvolt.exe");
    ASSERT_TRUE(mv::auth::save_auth_file(w.data() / "auth.json", {"id", "refresh", "Steve", "uuid"}, *w.protector)
                    .has_value());
    w.write_config(ConfigOf().profiles({{"A", "a:1", "x", false}, {"P", "p:2", "Steve", true}}).last("A"));
    auto r = w.run({"play", "P"}, playable(w));
    EXPECT_EQ(r.code, 7) << r.err;
    EXPECT_EQ(mv::read_file(w.root / "report.txt").value_or(""),
              "arg --connect\narg p:2\narg --online\nid 16851121210d3779\nwidth 1280\n");
    EXPECT_EQ(w.config().last, "P");
}

TEST(ConsolePlay, RefusalsBeforeTheGameStarts) {
    const std::string kNoProfile = "no profile selected (MarvoltLauncher list / add)\n";
    struct Case {
        const char* what;
        home::Config config;
        std::vector<std::string> args;
        bool game_present;
        std::string err;
    };
    const home::Profile a{"A", "a:1", "x", false}, b{"B", "b:1", "y", false};
    const std::vector<Case> cases = {
        {"no profiles", {}, {"play"}, true, kNoProfile},
        {"two profiles, no last", ConfigOf().profiles({a, b}), {"play"}, true, kNoProfile},
        {"last names none of two", ConfigOf().profiles({a, b}).last("Gone"), {"play"}, true, kNoProfile},
        {"a name that matches nothing", ConfigOf().profiles({a}), {"play", "a"}, true, kNoProfile},
        {"online without account",
         ConfigOf().profiles({{"Pro", "p:1", "Steve", true}}),
         {"play"},
         true,
         "profile \u201cPro\u201d uses a Microsoft account and you are not signed in (MarvoltLauncher login)\n"},
    };
    for (const auto& c : cases) {
        ConsoleWorld w;
        if (c.game_present) install_fake_game(w.game_dir() / "Marvolt.exe");
        w.write_config(c.config);
        const std::string before = w.config_text();
        auto r = w.run(c.args, playable(w));
        EXPECT_EQ(r.code, 2) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(w.config_text(), before) << c.what;
        EXPECT_FALSE(fs::exists(w.root / "report.txt")) << c.what;
    }
}

TEST(ConsolePlay, MissingGameNamesThePath) {
    ConsoleWorld w;
    w.write_config(ConfigOf().profiles({{"A", "a:1", "x", false}}));
    auto r = w.run({"play"}, playable(w));
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, fmt::format("game not found: {} (install it with MarvoltLauncher install, or give its path with "
                                 "MarvoltLauncher game <path>)\n",
                                 (w.game_dir() / "Marvolt.exe").string()));
}

TEST(ConsolePlay, LauncherPathFailureHasItsContext) {
    ConsoleWorld w;
    w.write_config(ConfigOf().profiles({{"A", "a:1", "x", false}}));
    auto services = playable(w);
    services.current_executable = []() -> mv::Result<fs::path> { return mv::fail("no such process"); };
    auto r = w.run({"play"}, std::move(services));
    EXPECT_EQ(r.err, "launcher path: no such process\n");
}

TEST(ConsolePlay, LastIsStoredEvenWhenTheEnvironmentFails) {
    ConsoleWorld w;
    install_fake_game(w.game_dir() / "Marvolt.exe");
    w.write_config(ConfigOf().profiles({{"A", "a:1", "x", false}, {"B", "b:1", "y", false}}).last("A"));
    auto r = w.run({"play", "B"});  // the game environment slot is not connected in this run
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, std::string(kGameEnvUnavailable) + "\n");
    EXPECT_EQ(w.config().last, "B");
}

TEST(ConsolePlay, AStartFailureNamesTheExecutable) {
    ConsoleWorld w;
    const fs::path exe = w.game_dir() / "Marvolt.exe";
    fs::create_directories(exe.parent_path());
    ASSERT_TRUE(mv::write_file(exe, "not a program", 0644).has_value());
    w.write_config(ConfigOf().profiles({{"A", "a:1", "x", false}}));
    auto r = w.run({"play"}, playable(w));
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.starts_with(fmt::format("launching {}: ", exe.string()))) << r.err;
}
#endif
