/*
 * Tests the launcher's state commands through the test Launcher fixture. They cover bootstrap's
 * complete answer for a fixed state, and how its game member follows environment variables. They
 * also cover find_game_exe's search order, path text for bytes that are not UTF-8, logs_tail, and
 * launcher_update_state. State is placed before each call by writing through the fixture's locked
 * state members, files in its data folder, or its env map. Each call reads these afresh, since the
 * answers change between calls within one test.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "mv/auth/account_file.hpp"
#include "mv/common/files.hpp"
#include "mv/game/game_exe.hpp"
#include "mv/commands/state/boot_info.hpp"

using namespace mv::launcher;
using mv::Json;
using mv::launcher::testing::Launcher;
namespace fs = std::filesystem;

namespace {

// Differs from the defaults in language, width and profiles, so the golden record shows these
// values alongside the defaults it keeps (height 720, theme "dark"). The second profile's name
// holds quotes to show their escaping in the answer.
mv::home::Config fixed_config() {
    mv::home::Config c;
    c.settings.language = "pl";
    c.settings.width = 1600;
    c.client_id = "00000000-0000-0000-0000-000000000001";
    c.profiles = {{"Main", "", "Steve", false}, {"Hub \"quoted\"", "mc.example:25570", "Alex_1", true}};
    c.last = "Main";
    return c;
}

// Accepts every presence message. Once one is installed, the golden record expects "discord":true.
struct NullSender : mv::state::PresenceSender {
    bool send(mv::state::PresenceMessage) override { return true; }
};

}  // namespace

TEST(Bootstrap, GoldenRecordForAFixedState) {
    Launcher l(fixed_config(), true);
    ASSERT_TRUE(mv::write_file(l.data() / "servers.json", R"({"entries":[{"name":"Hub","address":"mc.example"}]})"));
    ASSERT_TRUE(
        mv::auth::save_auth_file(l.data() / "auth.json", {"client", "secret", "Steve", "0123abcd"}, *l.protector));
    **l.state->login.lock() = mv::state::LoginWaiting{"ABCD-1234", "https://example.test/link"};
    **l.state->presence.lock() = std::make_unique<NullSender>();
    (*l.state->install.lock())->message = "Marvolt 1.2.0 is up to date.";
    (*l.state->launcher_update.lock())->state = "downloading";
    (*l.state->launcher_update.lock())->fraction = 0.5f;
    // Only this variable is set, and to the empty string, yet the record ends with
    // "test_mode":true. The next test shows false without it, so the variable's presence is what
    // counts.
    l.env["MARVOLT_UI_SCREENSHOT"] = "";
    // The temporary root differs per run, so the paths are spliced into the expected text rather
    // than written into it.
    std::string home = (l.root / "home").string();
    std::string data = (l.root / "data").string();

    // The whole answer is compared as text: member order, null members and the float 0.5 are all
    // fixed, and any added or reordered member fails this test.
    EXPECT_EQ(l.call("bootstrap"),
              R"({"version":"0.6.1","first_run":true,)"
              R"("settings":{"language":"pl","theme":"dark","appearance":"system","minimize_on_launch":true,)"
              R"("keep_in_background":true,"start_with_system":false,"game_dir":"","fullscreen":false,)"
              R"("width":1600,"height":720,"auto_updates":true,"update_channel":"stable"},)"
              R"("client_id":"00000000-0000-0000-0000-000000000001",)"
              R"("profiles":[{"name":"Main","server":"","username":"Steve","online":false},)"
              R"({"name":"Hub \"quoted\"","server":"mc.example:25570","username":"Alex_1","online":true}],)"
              R"("last":"Main","account":{"name":"Steve","uuid":"0123abcd"},)"
              R"("game":{"present":false,"repair":false,"exe":")" +
                  home +
                  R"(/game/Marvolt.exe","manages":true,"minecraft":"26.3"},)"
                  R"("install":{"running":false,"mode":null,"progress":null,"message":"Marvolt 1.2.0 is up to date.",)"
                  R"("error":null,"offline":false,"update_available":null,"update_build":null,"installed":null},)"
                  R"("login":{"state":"waiting","code":"ABCD-1234","uri":"https://example.test/link"},)"
                  R"("game_running":false,)"
                  R"("paths":{"home":")" +
                  home + R"(","logs":")" + data + R"(/logs","game":")" + home +
                  R"(/game"},)"
                  R"("servers":[{"name":"Hub","address":"mc.example"}],"discord":true,)"
                  R"("launcher_update":{"state":"downloading","version":null,"fraction":0.5,"message":null},)"
                  R"("test_mode":true})");
}

TEST(Bootstrap, GameMemberFollowsTheEnvironment) {
    Launcher l;
    auto game = [&] { return Json::parse(l.call("bootstrap"))["game"]; };
    EXPECT_FALSE(Json::parse(l.call("bootstrap"))["test_mode"].get<bool>());
    EXPECT_TRUE(game()["manages"].get<bool>());
    l.env["MARVOLT_GAME_EXE"] = "";  // empty counts as unset
    EXPECT_TRUE(game()["manages"].get<bool>());
    l.env["MARVOLT_NO_UPDATE"] = "";  // any value, the empty one too
    EXPECT_FALSE(game()["manages"].get<bool>());
    l.env.erase("MARVOLT_NO_UPDATE");

    // With a game path from the environment, the launcher no longer manages the game and answers
    // that path. The path is "present" only once a regular file stands there.
    fs::path exe = l.root / "client" / "Marvolt.exe";
    l.env["MARVOLT_GAME_EXE"] = exe.string();
    EXPECT_FALSE(game()["manages"].get<bool>());
    EXPECT_EQ(game()["exe"], exe.string());
    EXPECT_FALSE(game()["present"].get<bool>());
    fs::create_directories(exe);  // a folder is not the game
    EXPECT_FALSE(game()["present"].get<bool>());
    fs::remove(exe);
    ASSERT_TRUE(mv::write_file(exe, "MZ"));
    EXPECT_TRUE(game()["present"].get<bool>());
}

// Without a configured path, the default home/game/Marvolt.exe is answered even when nothing
// exists. A lowercase marvolt.exe beside the launcher overrides it, and one in the game folder
// overrides both. A configured game_path is answered even when missing, but a Marvolt.exe in its
// folder is preferred over the named file.
TEST(Bootstrap, FindGameExeOrder) {
    Launcher l;
    mv::home::Config config;
    fs::path game = l.root / "home" / "game";
    fs::path launcher_dir = l.root / "bin";
    fs::create_directories(launcher_dir);
    auto find = [&] { return mv::game::find_game_exe(config, l.log->layout(), launcher_dir / "MarvoltLauncher"); };

    EXPECT_EQ(find(), game / "Marvolt.exe");
    ASSERT_TRUE(mv::write_file(launcher_dir / "marvolt.exe", ""));
    EXPECT_EQ(find(), launcher_dir / "marvolt.exe");
    // An empty launcher path skips the candidate beside the launcher, so the default comes back
    // despite the file just written there.
    EXPECT_EQ(mv::game::find_game_exe(config, l.log->layout(), {}), game / "Marvolt.exe");
    ASSERT_TRUE(mv::write_file(game / "marvolt.exe", ""));
    EXPECT_EQ(find(), game / "marvolt.exe");

    config.game_path = (l.root / "old" / "MIREVANE.exe").string();
    EXPECT_EQ(find(), l.root / "old" / "MIREVANE.exe");
    fs::create_directories(l.root / "old");
    ASSERT_TRUE(mv::write_file(l.root / "old" / "Marvolt.exe", ""));
    EXPECT_EQ(find(), l.root / "old" / "Marvolt.exe");
}

// The byte 0xFF is not valid UTF-8, and the path's text carries U+FFFD in its place instead of
// failing.
TEST(Bootstrap, PathsWithBytesThatAreNotUtf8) {
    EXPECT_EQ(mv::game::path_text(fs::path("/tmp/a\xFF"
                                           "b")),
              "/tmp/a\uFFFDb");
}

// In this table, a final newline ends the last line rather than adding an empty one, and 0 lines
// still yields the last line. CRLF becomes LF while a lone CR is kept. A missing or empty log
// answers "". For "x\n\n" the last line is the empty one between the two newlines. The invalid
// UTF-8 case answers "" as well.
TEST(LogsTail, Table) {
    struct Case {
        const char* log;  // nullptr: no log file
        std::uint64_t lines;
        const char* answer;
    };
    const Case cases[] = {
        {"one\ntwo\nthree\n", 2, R"("two\nthree")"},
        {"one\ntwo\nthree", 2, R"("two\nthree")"},
        {"one\ntwo\nthree\n", 0, R"("three")"},
        {"one\ntwo\nthree\n", 10, R"("one\ntwo\nthree")"},
        {"one\r\ntwo\r\nthree\r\n", 2, R"("two\nthree")"},
        {"a\rb\n", 1, R"("a\rb")"},
        {"x\n\n", 1, R"("")"},
        {"x\n\ny\n", 2, R"("\ny")"},
        {"", 5, R"("")"},
        {"\n", 5, R"("")"},
        {nullptr, 5, R"("")"},
        {"ok\n\xC3\x28\n", 1, R"("")"},
        {"[2026-12-12 10:00:00] zażółć\n", 1, R"("[2026-12-12 10:00:00] zażółć")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log ? c.log : "(missing)");
        Launcher l;
        if (c.log) {
            ASSERT_TRUE(mv::write_file(l.data() / "logs" / "launcher.log", c.log));
        }
        EXPECT_EQ(l.call("logs_tail", mv::webview::InvokePayload(Json{{"lines", c.lines}})), c.answer);
    }
}

TEST(LogsTail, AtMostAThousandLines) {
    Launcher l;
    std::string log;
    for (int i = 1; i <= 1500; ++i) log += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(mv::write_file(l.data() / "logs" / "launcher.log", log));
    std::string text = Json::parse(l.call("logs_tail", R"({"lines":5000})")).get<std::string>();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 999);
    EXPECT_TRUE(text.starts_with("line 501\n"));
    EXPECT_TRUE(text.ends_with("\nline 1500"));
}

// Before anything is stored the state is "idle" with null members. Afterwards the answer mirrors
// the stored value, printing fraction 1.0 with its decimal.
TEST(Bootstrap, LauncherUpdateStateAnswersTheCopy) {
    Launcher l;
    EXPECT_EQ(l.call("launcher_update_state"), R"({"state":"idle","version":null,"fraction":null,"message":null})");
    **l.state->launcher_update.lock() = {"ready", "0.7.0", 1.0f, "Restart to update."};
    EXPECT_EQ(l.call("launcher_update_state"),
              R"({"state":"ready","version":"0.7.0","fraction":1.0,"message":"Restart to update."})");
}
