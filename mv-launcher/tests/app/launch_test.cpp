#include "mv/game/launch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "builders.hpp"
#include "game_services_fixture.hpp"
#include "mv/auth/account_file.hpp"
#include "mv/platform/game_lock.hpp"
#include "mv/release/installed.hpp"

namespace mv::launcher::testing {
namespace {

using release::testing::read_all;
using release::testing::write_all;

// Solo has the online flag off and Premium has it on, which adds `--online`. `last` picks Solo
// when a request names no profile.
home::Config two_profiles() {
    home::Config c;
    c.profiles = {{"Solo", "", "Steve", false}, {"Premium", "", "Alex", true}};
    c.last = "Solo";
    return c;
}

struct LaunchFixture : GameLauncher {
    release::testing::TestSigner signer;
    // Installs in the constructor, so each test starts with a game that passes the
    // installed-record check.
    explicit LaunchFixture(home::Config config = two_profiles()) : GameLauncher(std::move(config)) {
        services->release_key = signer.public_key;
        // The default program exits 0 at once.
        install("#!/bin/sh\nexit 0\n");
    }
    // The release's program with these bytes, and its signed record, as an installation leaves them.
    void install(const std::string& program) {
        // The file is written and made executable before the record is made, so the record names
        // these bytes and this mode.
        write_all(game_dir() / "Marvolt.exe", program);
        std::filesystem::permissions(game_dir() / "Marvolt.exe", std::filesystem::perms(0755));
        release::testing::record_installed(game_dir(), signer);
    }
    void sign_in() {
        // An auth file is needed before an online profile may launch.
        ASSERT_TRUE(auth::save_auth_file(data() / "auth.json", {"cid", "refresh", "Alex", "uuid-1"}, *protector));
    }
    // Wraps the request under the `req` key that the command requires.
    std::string launch(const std::string& req) { return call_async("launch", ("{\"req\":" + req + "}").c_str()); }
    // Returns the last value set for `name`, or nullopt when the spec does not set it.
    std::optional<std::string> env_of(const platform::ProcessSpec& spec, std::string_view name) {
        std::optional<std::string> found;
        for (const auto& [k, v] : spec.env)
            if (k == name) found = v;
        return found;
    }
};

TEST(GameLaunch, ArgumentsFollowTheModeAndTheProfile) {
    struct Case {
        const char* req;
        std::vector<std::string> args;
        std::optional<std::string> server_name;
    };
    // Menu mode ignores an address, and server mode trims blanks around it. `MARVOLT_SERVER_NAME`
    // is the trimmed given name or the address's host, and is absent for an IP address. The array
    // form is positional: mode, profile, address, name.
    const Case cases[] = {
        {R"({"mode":"menu","address":"ignored.example"})", {"--name", "Steve"}, std::nullopt},
        {R"({"mode":"menu","profile":"Premium"})", {"--online", "--name", "Alex"}, std::nullopt},
        {R"({"mode":"server","address":"  play.example.net:25570 "})",
         {"--connect", "play.example.net:25570", "--name", "Steve"},
         "play.example.net"},
        {R"({"mode":"server","profile":"Premium","address":"10.0.0.7:25565","server_name":"   "})",
         {"--connect", "10.0.0.7:25565", "--online", "--name", "Alex"},
         std::nullopt},
        {R"(["server","Solo","mc.example.org"," My Server "])",
         {"--connect", "mc.example.org", "--name", "Steve"},
         "My Server"},
    };
    for (const auto& c : cases) {
        LaunchFixture l;
        // Signing in lets the Premium cases launch.
        l.sign_in();
        ASSERT_EQ(l.launch(c.req), "null") << c.req;
        ASSERT_EQ(l.starter->specs.size(), 1u);
        const auto& spec = l.starter->specs[0];
        EXPECT_EQ(spec.program, l.game_dir() / "Marvolt.exe");
        EXPECT_EQ(spec.args, c.args) << c.req;
        EXPECT_EQ(spec.working_dir, l.game_dir());
        EXPECT_EQ(l.env_of(spec, "MARVOLT_SERVER_NAME"), c.server_name) << c.req;
        // Ends the fake game and waits for its end state, so each case is done before its fixture
        // is destroyed.
        l.starter->end_game(0);
        l.events->wait_for("game://state", 2);
    }
}

TEST(GameLaunch, TheGameGetsItsEnvironment) {
    home::Config config = two_profiles();
    // Out-of-range size: a width of 100 is raised to 640 and a height of 100000 is lowered to
    // 4320, as expected below.
    config.settings.width = 100;
    config.settings.height = 100000;
    config.settings.fullscreen = true;
    LaunchFixture l(config);
    ASSERT_EQ(l.launch(R"({"mode":"menu"})"), "null");
    const auto& spec = l.starter->specs.at(0);
    // The exact environment, in this order, with nothing else.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"MIREVANE_MS_CLIENT_ID", std::string(home::kBuiltInMsClientId)},
        {"MARVOLT_AUTH_DIR", l.data().string()},
        {"MARVOLT_HOME", l.home_dir().string()},
        {"MARVOLT_DATA_DIR", l.data().string()},
        {"MARVOLT_WIDTH", "640"},
        {"MARVOLT_HEIGHT", "4320"},
        {"MARVOLT_FULLSCREEN", "true"},
    };
    EXPECT_EQ(spec.env, expected);
    l.starter->end_game(0);
    l.events->wait_for("game://state", 2);

    // A custom game folder becomes the data folder and is created when missing.
    home::Config own_dir = two_profiles();
    own_dir.settings.game_dir = (l.root / "custom dir").string();
    LaunchFixture custom(own_dir);
    ASSERT_EQ(custom.launch(R"({"mode":"menu"})"), "null");
    EXPECT_EQ(custom.env_of(custom.starter->specs.at(0), "MARVOLT_DATA_DIR"), (l.root / "custom dir").string());
    EXPECT_TRUE(std::filesystem::is_directory(l.root / "custom dir"));
    custom.starter->end_game(0);
    custom.events->wait_for("game://state", 2);
}

TEST(GameLaunch, RefusalsChangeNothing) {
    struct Case {
        const char* name;
        home::Config config;
        const char* req;
        std::string answer;
        // False removes the program before launching.
        bool installed = true;
    };
    home::Config stale_last = two_profiles();
    // `last` names a profile that does not exist, and no profile is given.
    stale_last.last = "Deleted";
    home::Config one_profile;
    one_profile.profiles = {{"Premium", "", "Alex", true}};
    home::Config relative_dir = two_profiles();
    relative_dir.settings.game_dir = "games/marvolt";
    home::Config blank_prefixed = two_profiles();
    // The leading blank is not trimmed, so the path is not absolute.
    blank_prefixed.settings.game_dir = " /tmp/x";
    // Profile names are case-sensitive: "solo" does not match Solo.
    const Case cases[] = {
        {"missing req", two_profiles(), nullptr,
         "invalid args `req` for command `launch`: command launch missing required key req"},
        {"two profiles, stale last", stale_last, R"({"mode":"menu"})", "Create a profile first."},
        {"unknown profile name", two_profiles(), R"({"mode":"menu","profile":"solo"})", "Create a profile first."},
        {"online without account", one_profile, R"({"mode":"menu"})",
         "This profile needs a Microsoft account. Sign in first."},
        {"not installed", two_profiles(), R"({"mode":"menu"})",
         "The game is not installed yet. Use Install on the Play page.", false},
        {"empty address", two_profiles(), R"({"mode":"server","address":""})", "Enter a valid server address first."},
        {"missing address", two_profiles(), R"({"mode":"server"})", "Enter a valid server address first."},
        {"mode with a capital", two_profiles(), R"({"mode":"Menu"})", "unknown launch mode Menu"},
        {"relative game dir", relative_dir, R"({"mode":"menu"})", "The game directory must be an absolute path"},
        {"game dir with a leading blank", blank_prefixed, R"({"mode":"menu"})",
         "The game directory must be an absolute path"},
    };
    for (const auto& c : cases) {
        LaunchFixture l(c.config);
        if (!c.installed) std::filesystem::remove(l.game_dir() / "Marvolt.exe");
        // A missing `req` uses the raw call, since `launch()` always wraps one.
        const std::string answer = c.req ? l.launch(c.req) : l.call_async("launch", "{}");
        EXPECT_EQ(answer, "ERR " + c.answer) << c.name;
        // Every refusal starts nothing and leaves the running flag, the configuration and the
        // state events as they were.
        EXPECT_TRUE(l.starter->specs.empty()) << c.name;
        EXPECT_FALSE(state::is_game_running(*l.state)) << c.name;
        EXPECT_EQ(state::snapshot_config(*l.state), c.config) << c.name;
        EXPECT_TRUE(l.events->payloads("game://state").empty()) << c.name;
    }
}

// A start of the launcher going through the game's files holds the running-game lock alone: the launch waits for
// it off the thread that delivers commands, and says so; meanwhile neither a game job nor a second launch
// begins, and once the start lets go the game starts.
TEST(GameLaunch, ALaunchWaitingForAStartSaysSoAndKeepsJobsAndLaunchesOut) {
    LaunchFixture l;
    // not a file: the data folder, which holds the lock a start takes
    const int data = ::open(l.world.launcher->layout.data_dir().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(data, 0);
    // The outer check is for the call succeeding, the inner one for the lock actually being taken.
    auto start = platform::lock_out_games(data);
    ASSERT_TRUE(start && *start) << "the test holds the lock as a start does";

    commands::testing::Recorder first;
    // Delivered as the shell would deliver it, so the launch waits off the delivering thread and
    // its answer reaches the recorder later.
    webview::deliver_command(commands::dispatch_command,
                             l.request("launch", parse_json(R"({"req":{"mode":"menu"}})").value(), first));
    // Two launch events: starting, then waiting for the start.
    const auto waiting = l.events->wait_for("game://launch", 2, std::chrono::seconds(120));
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_EQ(waiting[0], R"({"starting":true,"waiting_for":null})");
    EXPECT_EQ(waiting[1], R"({"starting":true,"waiting_for":"start"})");
    // Still no answer while the lock is held.
    EXPECT_TRUE(first.all().empty()) << "the launch waits";
    // A job cannot start while a launch is pending.
    EXPECT_EQ(l.call("install_start", R"({"mode":"repair"})"),
              "ERR The game is being started. Try again once it has started.");
    EXPECT_EQ(l.call_async("launch", R"({"req":{"mode":"menu"}})"), "ERR The game is already being started.");
    // The refused job start left no job running.
    EXPECT_FALSE(parse_json(l.call("install_state")).value()["running"].get<bool>());
    EXPECT_NE(l.log_text().find("the game's start waits while a start of the launcher goes through the game's files"),
              std::string::npos);

    (void)start->close();
    ::close(data);
    // After the lock is released, a third event reports the start as finished.
    const auto ended = l.events->wait_for("game://launch", 3, std::chrono::seconds(120));
    ASSERT_EQ(ended.size(), 3u);
    EXPECT_EQ(ended[2], R"({"starting":false,"waiting_for":null})");
    // Polls up to 120 seconds for the delayed answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (first.all().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(first.all().size(), 1u);
    EXPECT_EQ(commands::testing::seen(first.all()[0]), "null");
    EXPECT_EQ(l.starter->specs.size(), 1u);
    // A single state event: the game is running.
    EXPECT_EQ(l.events->payloads("game://state").size(), 1u) << "the game runs";
    l.starter->end_game(0);
    l.events->wait_for("game://state", 2);
}

TEST(GameLaunch, AFailedStartIsLoggedAndAnswered) {
    LaunchFixture l;
    // The fake starter refuses with this text.
    l.starter->refuse = "Permission denied (os error 13)";
    const std::string exe = (l.game_dir() / "Marvolt.exe").string();
    // The answer puts the program's path before the system's words.
    EXPECT_EQ(l.launch(R"({"mode":"menu"})"), "ERR " + exe + ": Permission denied (os error 13)");
    // The log holds a line before the attempt and one after its failure.
    EXPECT_NE(l.log_text().find("launching " + exe + " (menu, profile Solo)"), std::string::npos);
    EXPECT_NE(l.log_text().find("could not launch " + exe + ": Permission denied (os error 13)"), std::string::npos);
    EXPECT_FALSE(state::is_game_running(*l.state));
}

// A program some process holds open for writing (which the system would answer "Text file busy") is refused
// with what gives it a new file, and stays refused once they let go; a start the system answers so all the same
// is a refusal too, never the system's words alone.
TEST(GameLaunch, AProgramHeldOpenForWritingIsRefusedUntilItIsANewFile) {
    LaunchFixture l;
    // A program outside the release, chosen through `MARVOLT_GAME_EXE`.
    const std::filesystem::path game = l.root / "mine" / "run.sh";
    std::filesystem::create_directories(game.parent_path());
    write_all(game, "#!/bin/sh\nexit 0\n");
    ::chmod(game.c_str(), 0755);
    l.set_env("MARVOLT_GAME_EXE", game.string());
    const std::string g = game.string();
    // Every refusal here starts with this text.
    const std::string refusal = "ERR " + g + " was not started: ";

    // The starter fails as the system would with `ETXTBSY`; the answer must still explain, not
    // repeat the system's words.
    l.starter->refuse = "Text file busy";
    l.starter->refuse_errno = ETXTBSY;
    const std::string busy = l.launch(R"({"mode":"menu"})");
    // A find result of 0 means the answer starts with that text.
    EXPECT_EQ(busy.find(refusal + "a program on its way is open for writing in another process"), 0u) << busy;
    // Clears the refusal so the next launches reach the launcher's own checks.
    l.starter->refuse.reset();

    // A writer held open while the launch is asked.
    const int writer = ::open(game.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string held = l.launch(R"({"mode":"menu"})");
    ::close(writer);
    EXPECT_EQ(held.find(refusal + g + " is open for writing in another process"), 0u) << held;
    // The advice copies the file to `.new`, removes group and other write, and moves the copy
    // back, which makes it a new file.
    EXPECT_NE(held.find("cp " + g + " " + g + ".new && chmod go-w " + g + ".new && mv " + g + ".new " + g),
              std::string::npos)
        << held;
    // The log gives the same reason.
    EXPECT_NE(l.log_text().find(g + " is open for writing in another process"), std::string::npos);
    // Let go, it is the same file: still refused.
    const std::string again = l.launch(R"({"mode":"menu"})");
    // Once the writer lets go, the same file stays refused.
    EXPECT_NE(again.find("it is the file the launcher refused before because another process held it open for "
                         "writing,"),
              std::string::npos)
        << again;
    // Only the `ETXTBSY` attempt reached the starter; the launcher's own checks refused the two
    // later launches before it.
    EXPECT_EQ(l.starter->specs.size(), 1u) << "started only when the system was asked";
    EXPECT_FALSE(state::is_game_running(*l.state));
}

TEST(GameLaunch, TheExitWatcherPutsTheLauncherBackWhenTheGameEnds) {
    home::Config config = two_profiles();
    // No last profile and only Solo left, so Solo is the profile chosen.
    config.last = std::nullopt;
    config.profiles.pop_back();
    // With this setting off the window is minimized; the default configuration in the watcher test
    // hides it.
    config.settings.keep_in_background = false;
    LaunchFixture l(config);

    ASSERT_EQ(l.launch(R"({"mode":"menu"})"), "null");
    // 4242 is the pid the fake starter reports.
    EXPECT_EQ(l.events->payloads("game://state"),
              std::vector<std::string>{R"({"running":true,"pid":4242,"exit_code":null})"});
    EXPECT_TRUE(state::is_game_running(*l.state));
    // The launched profile becomes `last` and is written to `launcher.json`.
    EXPECT_EQ(state::snapshot_config(*l.state).last, "Solo");
    EXPECT_NE(read_all(l.data() / "launcher.json").find(R"("last": "Solo")"), std::string::npos);
    EXPECT_EQ(l.window->seen(), std::vector<std::string>{"minimize"});
    // A second launch is refused while the game runs.
    EXPECT_EQ(l.launch(R"({"mode":"menu"})"), "ERR The game is already running.");

    // Ends the fake game with code 1.
    l.starter->end_game(1);
    auto states = l.events->wait_for("game://state", 2);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[1], R"({"running":false,"pid":null,"exit_code":1})");
    EXPECT_FALSE(state::is_game_running(*l.state));
    // The log line's wording for an exit code.
    EXPECT_NE(l.log_text().find("game exited (code Some(1))"), std::string::npos);
    // Polls up to 1 second (200 × 5 ms) for the window to be shown again.
    for (int i = 0; i < 200 && l.window->seen().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(l.window->seen(), (std::vector<std::string>{"minimize", "show"}));
}

TEST(GameLaunch, AWatcherThatCannotStartLeavesNoGameRunningBehind) {
    LaunchFixture l;
    // The watcher thread never starts.
    l.services->start_watcher = [](ThreadOptions, std::function<void()>) -> Result<Thread> {
        return fail("Resource temporarily unavailable");
    };
    // The answer prefixes the thread error with what failed.
    EXPECT_EQ(l.launch(R"({"mode":"menu"})"), "ERR could not watch the game: Resource temporarily unavailable");
    // Nobody would ever clear the flag: every later launch would be refused until a restart.
    EXPECT_FALSE(state::is_game_running(*l.state));
    // A running state is published and then undone, with no exit code.
    EXPECT_EQ(l.events->payloads("game://state"),
              (std::vector<std::string>{R"({"running":true,"pid":4242,"exit_code":null})",
                                        R"({"running":false,"pid":null,"exit_code":null})"}));
    // The window is hidden and then shown back.
    EXPECT_EQ(l.window->seen(), (std::vector<std::string>{"hide", "show"}));
    EXPECT_NE(l.log_text().find("could not watch the game: Resource temporarily unavailable"), std::string::npos);
}

TEST(GameLaunch, ARealChildGetsItsArgumentsEnvironmentAndFolder) {
    LaunchFixture l;
    // The real process starter, so the script runs.
    l.services->processes = std::make_shared<platform::SystemProcessStarter>();
    const auto out = l.root / "seen.txt";
    // The script writes its working folder, its arguments and two environment values to a file,
    // then exits 3.
    l.install("#!/bin/sh\n{ pwd; echo \"$@\"; echo \"$MARVOLT_WIDTH $MARVOLT_FULLSCREEN\"; } > '" + out.string() +
              "'\nexit 3\n");
    ::chmod((l.game_dir() / "Marvolt.exe").c_str(), 0755);

    ASSERT_EQ(l.launch(R"({"mode":"server","address":"mc.example.org"})"), "null");
    auto states = l.events->wait_for("game://state", 2);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[1], R"({"running":false,"pid":null,"exit_code":3})");
    // The default settings give a width of 1280 and fullscreen off.
    EXPECT_EQ(read_all(out), l.game_dir().string() + "\n--connect mc.example.org --name Steve\n1280 false\n");
}

// The window starts the game as the console does: in the player's own folder behind their link, and the
// installed release's program only with the bytes its signed record gives.
TEST(GameLaunch, TheReleasesProgramStartsBehindThePlayersLinkAndOnlyAsItsRecordGivesIt) {
    namespace fs = std::filesystem;
    LaunchFixture l;
    // Moves the game folder elsewhere and leaves a directory link at the old path.
    const fs::path drive = l.root / "drive" / "game";
    fs::create_directories(drive.parent_path());
    fs::rename(l.game_dir(), drive);
    fs::create_directory_symlink(drive, l.game_dir());
    // A new signer replaces the fixture's key, so the fixture's record no longer verifies and is
    // rewritten below.
    const release::testing::TestSigner signer;
    l.services->release_key = signer.public_key;
    const std::string record = release::testing::manifest_text(
        release::testing::manifest_for({{"Marvolt.exe", read_all(drive / "Marvolt.exe")}}));
    // The record is written through the link's target.
    ASSERT_TRUE(release::write_installed_manifest(drive, record, signer.sign(record)));

    ASSERT_EQ(l.launch(R"({"mode":"menu"})"), "null");
    // The program is named by the path through the link, not the resolved one.
    EXPECT_EQ(l.starter->specs.at(0).program, l.game_dir() / "Marvolt.exe");
    l.starter->end_game(0);
    l.events->wait_for("game://state", 2);

    // New bytes in place make the record no longer match.
    write_all(drive / "Marvolt.exe", "#!/bin/sh\nexit 1\n");
    EXPECT_EQ(l.launch(R"({"mode":"menu"})"),
              "ERR " + (l.game_dir() / "Marvolt.exe").string() +
                  " was not started: its content is not the release's that the installed record names, so it may "
                  "not be the game you chose; repair the game to have its files anew (MarvoltLauncher repair, or "
                  "Repair on the launcher's Play page)");
    // The refused launch never reached the starter.
    EXPECT_EQ(l.starter->specs.size(), 1u);
}

// The window tells what `play` would find before the player presses Launch: the release's program without its
// verified record is not installed (the Play page offers Install, Launch says so in the page's words), and one whose
// bytes changed in place, its size kept, needs the repair (the Play page offers Repair). The state the page
// reads is taken again after the change, as after a refused launch.
TEST(GameLaunch, TheWindowSaysInstallOrRepairWherePlayWouldRefuse) {
    namespace fs = std::filesystem;
    // Each row changes the installed game, then checks what `bootstrap` reports and what Launch
    // answers.
    const struct {
        const char* name;
        std::function<void(LaunchFixture&)> change;
        bool present, repair;
        std::string refusal;  // the page's text; empty: Launch starts the game
    } rows[] = {
        {"the program as installed", [](LaunchFixture&) {}, true, false, ""},
        {"the record gone",
         [](LaunchFixture& l) { fs::remove(l.game_dir() / std::string(release::kInstalledManifestName)); }, false,
         false, "The game is not installed yet. Use Install on the Play page."},
        {"one byte changed, its size and record as they were",
         [](LaunchFixture& l) { write_all(l.game_dir() / "Marvolt.exe", "#!/bin/sh\nexit 1\n"); }, true, true,
         "{exe} was not started: its content is not the release's that the installed record names, so it may not be "
         "the game you chose; repair the game to have its files anew (MarvoltLauncher repair, or Repair on the "
         "launcher's Play page)"},
        {"its execute bit taken away",
         [](LaunchFixture& l) { fs::permissions(l.game_dir() / "Marvolt.exe", fs::perms(0644)); }, true, true,
         "{exe} was not started: it has lost the permission to be run that the release gives it (mode 0644); "
         "repair the game to have its files anew (MarvoltLauncher repair, or Repair on the launcher's Play page)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LaunchFixture l;
        // Reads `bootstrap` afresh on each call.
        auto game = [&] { return Json::parse(l.call("bootstrap"))["game"]; };
        // Found whole once, and noted so: what changes it afterwards is seen all the same.
        EXPECT_TRUE(game()["present"].get<bool>());
        EXPECT_FALSE(game()["repair"].get<bool>());
        row.change(l);
        EXPECT_EQ(game()["present"].get<bool>(), row.present);
        EXPECT_EQ(game()["repair"].get<bool>(), row.repair);
        const std::string exe = (l.game_dir() / "Marvolt.exe").string();
        std::string refusal = row.refusal;
        // Replaces the five-character `{exe}` placeholder with the program's path.
        if (refusal.starts_with("{exe}")) refusal.replace(0, 5, exe);
        EXPECT_EQ(l.launch(R"({"mode":"menu"})"), refusal.empty() ? "null" : "ERR " + refusal);
        // Only a launch that is not refused reaches the starter.
        EXPECT_EQ(l.starter->specs.size(), refusal.empty() ? 1u : 0u);
        // The console's whole text stays in the log.
        if (!row.present)
            EXPECT_NE(l.log_text().find(exe +
                                        " was not started: the game is not installed: no verified record of "
                                        "the installed release (installed.json in " +
                                        l.game_dir().string() + ") names it"),
                      std::string::npos)
                << l.log_text();
        // Only a started game needs ending before the next row.
        if (refusal.empty()) {
            l.starter->end_game(0);
            l.events->wait_for("game://state", 2);
        }
    }
}

TEST(GameLaunch, ServerLabelComesFromTheNameOrAHostName) {
    struct Case {
        game::LaunchReq req;
        std::optional<std::string> label;
    };
    // A name is trimmed; a blank name falls back to the host without its port; IPv4 and bracketed
    // IPv6 literals and a missing address give no label.
    const Case cases[] = {
        {{"server", {}, "play.example.net:25570", " Lobby "}, "Lobby"},
        {{"server", {}, "play.example.net:25570", "  "}, "play.example.net"},
        {{"server", {}, "127.0.0.1:25565", std::nullopt}, std::nullopt},
        {{"server", {}, "[::1]:25565", std::nullopt}, std::nullopt},
        {{"server", {}, std::nullopt, std::nullopt}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(game::launch_server_label(c.req), c.label) << c.req.address.value_or("<none>");
}

}  // namespace
}  // namespace mv::launcher::testing
