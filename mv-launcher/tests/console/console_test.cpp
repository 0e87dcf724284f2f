/*
 * Runs each console command end to end through ConsoleWorld and checks what the player sees on
 * standard output and standard error, the exit code, and the exact launcher.json text afterwards.
 * One table test covers add, remove, client-id, game, help and unknown commands on either a fresh
 * data folder or one holding profile Alpha. The other tests cover the exact JSON that add writes,
 * a save that fails, offline user-name twins, the list layout, logout run twice, and which client
 * IDs are accepted. Expected configurations are built with ConfigOf and compared as
 * config_file_text output, so every check is on the serialized text.
 */
#include <gtest/gtest.h>

#include "support/config_of.hpp"

#include <fmt/format.h>

#include "console_fixture.hpp"
#include "mv/auth/account_file.hpp"
#include "mv/commands/settings/client_id.hpp"

using namespace mv::launcher;
using namespace mv::console;
using mv::launcher::testing::ConsoleWorld;
namespace home = mv::home;
using mv::launcher::testing::ConfigOf;

namespace {

// The help test pins this text line by line, and the table reuses it as the expected standard
// output of help and of unknown commands.
const std::string kHelp(console_help_text());
const std::string kGuid = "c36a9fb6-4f2a-41ff-90bd-ae7cc92031eb";

// The last field is the online flag: offline builds with false and online with true.
home::Profile offline(std::string name, std::string server, std::string user) {
    return {std::move(name), std::move(server), std::move(user), false};
}
home::Profile online(std::string name, std::string server, std::string user) {
    return {std::move(name), std::move(server), std::move(user), true};
}

}  // namespace

TEST(ConsoleHelp, EveryLineAsThePlayerSeesIt) {
    EXPECT_EQ(kHelp,
              "MarvoltLauncher \u2014 profiles and launching for Marvolt\n\ncommands:\n"
              "  list                          profiles and account\n"
              "  add <name> --server h:p --user Name [--online]\n"
              "  remove <name>\n"
              "  play [name]                  launches the game (no name: last profile)\n"
              "  install                       downloads and installs the game from the CDN, plus Mojang assets "
              "if needed\n"
              "  update-check                  checks for a newer game release (installs nothing)\n"
              "  repair                        verifies every game file and repairs damaged ones\n"
              "  login                         Microsoft sign-in (official Minecraft launcher ID by default)\n"
              "  logout                        forgets the stored account\n"
              "  client-id <ID>                stores an optional Azure application Client ID\n"
              "  game <path>                   path to the game executable\n"
              "  (no command)                  interactive menu\n");
}

// One command on a fresh data folder, or on one that holds a single profile "Alpha" (last).
TEST(ConsoleCommands, OutputExitCodeAndStoredConfiguration) {
    // When stored is empty, the test checks that launcher.json reads exactly as it did before the
    // run. That covers both "no file was written" and "the file was left alone".
    struct Case {
        std::vector<std::string> args;
        bool with_alpha;
        std::string out;
        std::string err;
        int code;
        // The configuration afterwards; none: launcher.json is unchanged.
        std::optional<home::Config> stored;
    };
    const home::Profile alpha = offline("Alpha", "a.example:25565", "Alex");
    const home::Config with_alpha = ConfigOf().profiles({alpha}).last("Alpha");
    // Applies one edit to a copy of with_alpha, so every expected configuration keeps Alpha in
    // first place and last set to "Alpha" unless the edit changes them.
    auto changed = [&](auto change) {
        home::Config c = with_alpha;
        change(c);
        return c;
    };
    // Printed to standard error with exit code 2 when add gets no profile name, including when the
    // only argument is an option.
    const std::string kAddUsage = "add <name> --server host:port --user Name [--online]\n";
    const std::vector<Case> cases = {
        {{"help"}, false, kHelp, "", 0, {}},
        {{"-h"}, false, kHelp, "", 0, {}},
        {{"--help", "extra"}, false, kHelp, "", 0, {}},
        {{"Help"}, false, kHelp, "unknown command Help\n", 2, {}},
        {{"frobnicate", "x"}, true, kHelp, "unknown command frobnicate\n", 2, {}},
        {{"add", "Beta", "--server", "b.example:1", "--user", "Bob", "--online"},
         true,
         "Saved profile Beta\n",
         "",
         0,
         changed([](home::Config& c) { c.profiles.push_back(online("Beta", "b.example:1", "Bob")); })},
        {{"add", "Beta"},
         false,
         "Saved profile Beta\n",
         "",
         0,
         home::Config(ConfigOf().profiles({offline("Beta", "127.0.0.1:25565", "Steve")}))},
        {{"add", ""},
         false,
         "Saved profile \n",
         "",
         0,
         home::Config(ConfigOf().profiles({offline("", "127.0.0.1:25565", "Steve")}))},
        {{"add", "-"},
         false,
         "Saved profile -\n",
         "",
         0,
         home::Config(ConfigOf().profiles({offline("-", "127.0.0.1:25565", "Steve")}))},
        // Replacing keeps the place and `last`.
        {{"add", "Alpha", "--user", "Zed"}, true, "Saved profile Alpha\n", "", 0, changed([](home::Config& c) {
             c.profiles[0] = offline("Alpha", "127.0.0.1:25565", "Zed");
         })},
        {{"add", "B", "--server", "one:1", "--server", "two:2"},
         true,
         "Saved profile B\n",
         "",
         0,
         changed([](home::Config& c) { c.profiles.push_back(offline("B", "two:2", "Steve")); })},
        {{"add", "B", "--user", "--online"}, true, "Saved profile B\n", "", 0, changed([](home::Config& c) {
             // --user takes the next argument as its value even when it looks like an option, so
             // "--online" becomes the user name and the profile stays offline.
             c.profiles.push_back(offline("B", "127.0.0.1:25565", "--online"));
         })},
        {{"add"}, true, "", kAddUsage, 2, {}},
        {{"add", "--online"}, true, "", kAddUsage, 2, {}},
        {{"add", "B", "--user"}, true, "", "--user Nick\n", 2, {}},
        {{"add", "B", "--server"}, true, "", "--server host:port\n", 2, {}},
        {{"add", "B", "--Online"}, true, "", "nieznana opcja --Online\n", 2, {}},
        {{"remove", "Alpha"}, true, "", "", 0, home::Config{}},
        {{"remove", "alpha"}, true, "", "no such profile: alpha\n", 2, {}},
        {{"remove"}, true, "", "remove <name>\n", 2, {}},
        {{"client-id", "  " + kGuid + "\t"}, true, "Saved the Client ID.\n", "", 0, changed([&](home::Config& c) {
             // The spaces and tab around the ID are trimmed before it is validated and stored.
             c.client_id = kGuid;
         })},
        {{"client-id", "0123456789ABCDEF"},
         false,
         "Saved the Client ID.\n",
         "",
         0,
         home::Config(ConfigOf().client_id("0123456789ABCDEF"))},
        {{"client-id", "0123456789abcdef0123456789abcdef"},
         true,
         "",
         "this does not look like an Azure application Client ID (a GUID such as "
         "00000000-0000-0000-0000-000000000000)\n",
         2,
         {}},
        {{"client-id"}, true, "", "client-id <ID>\n", 2, {}},
        {{"game", " /opt/game/Marvolt.exe"}, true, "", "", 0, changed([](home::Config& c) {
             // Unlike the client ID, the game path is stored untrimmed, and the command prints
             // nothing.
             c.game_path = " /opt/game/Marvolt.exe";
         })},
        {{"game"}, true, "", "game <path>\n", 2, {}},
    };
    // Each case gets a fresh ConsoleWorld. The label joins the arguments so a failing expectation
    // names its case.
    for (const auto& c : cases) {
        const std::string label = fmt::format("{}", fmt::join(c.args, " "));
        ConsoleWorld w;
        if (c.with_alpha) w.write_config(with_alpha);
        // Captured after any write_config, so an unchanged case compares against the Alpha file or
        // the fresh state.
        const std::string before = w.config_text();
        auto r = w.run(c.args);
        EXPECT_EQ(r.out, c.out) << label;
        EXPECT_EQ(r.err, c.err) << label;
        EXPECT_EQ(r.code, c.code) << label;
        if (c.stored) EXPECT_EQ(w.config_text(), home::config_file_text(*c.stored)) << label;
        else EXPECT_EQ(w.config_text(), before) << label;
    }
}

// With nothing else set, every settings field holds its default, client_id is the empty string,
// and game_path and last are null rather than absent.
TEST(ConsoleCommands, AddWritesLauncherJsonExactly) {
    ConsoleWorld w;
    auto r = w.run({"add", "Alpha", "--server", "mc.example:25565", "--user", "Alex"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(w.config_text(), R"({
  "settings": {
    "language": "en",
    "theme": "dark",
    "appearance": "system",
    "minimize_on_launch": true,
    "keep_in_background": true,
    "start_with_system": false,
    "game_dir": "",
    "fullscreen": false,
    "width": 1280,
    "height": 720,
    "auto_updates": true,
    "update_channel": "stable"
  },
  "client_id": "",
  "game_path": null,
  "profiles": [
    {
      "name": "Alpha",
      "server": "mc.example:25565",
      "username": "Alex",
      "online": false
    }
  ],
  "last": null
})");
}

TEST(ConsoleCommands, AddPrintsItsLineEvenWhenTheSaveFails) {
    ConsoleWorld w;
    // A plain file where the data folder should be: neither the folders nor launcher.json can be made.
    std::filesystem::create_directories(w.root);
    ASSERT_TRUE(mv::write_file(w.root / "blocker", "x").has_value());
    // The data folder is placed beneath a plain file, so creating any folder or launcher.json
    // there fails.
    w.env["MARVOLT_DATA_DIR"] = (w.root / "blocker" / "data").string();
    auto r = w.run({"add", "Alpha"});
    EXPECT_EQ(r.code, 2);
    // The folders that cannot be made do not stop the tool: the command runs and its save fails.
    EXPECT_EQ(r.out, "Saved profile Alpha\n");
    EXPECT_FALSE(r.err.empty());
    // The error is exactly one line: its only newline is the final character.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;

    // A command that needs no folder works as ever.
    auto list = w.run({"list"});
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_TRUE(list.out.starts_with("No profiles.")) << list.out;
}

// A profile is an offline twin when it reuses the user name of an earlier offline profile,
// compared without letter case. The load keeps only the first of these, so add refuses such a
// profile and leaves the file as it was.
TEST(ConsoleCommands, AddRefusesAnOfflineTwinThatTheNextLoadWouldDrop) {
    ConsoleWorld w;
    ASSERT_EQ(w.run({"add", "First"}).code, 0);  // offline, user name Steve
    const std::string before = w.config_text();
    // Without --user the second profile is "Steve" too; the load would keep only the first.
    auto r = w.run({"add", "Second"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "profile Second uses the offline user name Steve of profile First; give it another --user\n");
    EXPECT_EQ(w.config_text(), before);

    // Letter case does not tell user names apart either; an online profile is no twin; a new name is fine.
    EXPECT_EQ(w.run({"add", "Third", "--user", "STEVE"}).code, 2);
    EXPECT_EQ(w.run({"add", "Online", "--user", "Steve", "--online"}).code, 0);
    EXPECT_EQ(w.run({"add", "Fourth", "--user", "Alex"}).code, 0);
    // Replacing a profile with itself is no twin of anything.
    EXPECT_EQ(w.run({"add", "First", "--server", "mc.example:25565"}).code, 0);
    // A change that would make a later profile the dropped one names that profile.
    auto later = w.run({"add", "First", "--user", "Alex"});
    EXPECT_EQ(later.err, "profile Fourth uses the offline user name Alex of profile First; give it another --user\n");
    std::vector<std::string> names;
    for (const auto& p : w.config().profiles) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"First", "Online", "Fourth"}));
}

// Each line is the marker ("*" for last), the position, the name padded to 16 and the server
// padded to 28, each followed by one space, then the mode. Alpha takes 5 columns, so 11 pad spaces
// plus the separator give sp(12). The 23-character name overflows with just one space. Padding
// counts characters, not UTF-8 bytes: the four-character Polish name gets 12 pad spaces, 1
// separator and an empty server padded to 28 plus 1, which is 42 spaces.
TEST(ConsoleList, ColumnsMarkerAndAccountLine) {
    ConsoleWorld w;
    w.write_config(home::Config(
        ConfigOf()
            .profiles({offline("Alpha", "mc.example.org:25565", "Alex"),
                       online("VeryLongProfileNameHere", "s", "Steve"), offline("\u017b\u00f3\u0142w", "", "Turtle")})
            .last("Alpha")));
    auto r = w.run({"list"});
    EXPECT_EQ(r.code, 0);
    auto sp = [](int n) { return std::string(n, ' '); };
    EXPECT_EQ(r.out, "* 1. Alpha" + sp(12) + "mc.example.org:25565" + sp(9) + "offline, name Alex\n" +
                         "  2. VeryLongProfileNameHere s" + sp(28) + "Microsoft\n" + "  3. \u017b\u00f3\u0142w" +
                         sp(12 + 1 + 28 + 1) + "offline, name Turtle\n" + "Microsoft account: not signed in\n");

    ASSERT_TRUE(mv::auth::save_auth_file(w.data() / "auth.json", {"16851121210d3779", "refresh-1", "Steve", "uuid-1"},
                                         *w.protector)
                    .has_value());
    // last names a profile that does not exist, so no line gets the marker. The account line shows
    // the name stored in auth.json.
    w.write_config(home::Config(ConfigOf().profiles({offline("Alpha", "x", "Alex")}).last("Gone")));
    r = w.run({"list"});
    EXPECT_EQ(r.out, "  1. Alpha" + sp(12) + "x" + sp(28) + "offline, name Alex\n" + "Microsoft account: Steve\n");
}

TEST(ConsoleList, ALongListComesOutWholeAndInOrder) {
    // Thousands of lines go out in blocks: none is lost, cut or repeated at a block's edge.
    ConsoleWorld w;
    std::vector<home::Profile> profiles;
    std::string expected;
    // Every seventh profile is online and p2999 is marked. The expected lines use the same widths
    // as the list layout, built here with fmt's left alignment.
    for (int i = 1; i <= 3000; ++i) {
        const std::string name = fmt::format("p{}", i), server = fmt::format("mc{}.example.net:25565", i);
        const bool on = i % 7 == 0;
        profiles.push_back(on ? online(name, server, "Steve") : offline(name, server, fmt::format("U{}", i)));
        expected += fmt::format("{} {}. {:<16} {:<28} {}\n", i == 2999 ? '*' : ' ', i, name, server,
                                on ? std::string("Microsoft") : fmt::format("offline, name U{}", i));
    }
    w.write_config(home::Config(ConfigOf().profiles(profiles).last("p2999")));
    auto r = w.run({"list"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, expected + "Microsoft account: not signed in\n");
}

TEST(ConsoleList, ShowsTheProfilesTheLoadKeeps) {
    // Offline repeats of a user name (letter case aside) are dropped by the load, online profiles are
    // not, and the marker of a dropped profile moves to its twin; the file itself stays as it is.
    ConsoleWorld w;
    // D repeats A's Steve and E repeats C's alex, so the load drops both. B is online and stays.
    // The marker that was on E moves to its twin C, shown as 3, and F moves up to 4.
    w.write_config(
        home::Config(ConfigOf()
                         .profiles({offline("A", "s", "Steve"), online("B", "s", "steve"), offline("C", "s", "Alex"),
                                    offline("D", "s", "STEVE"), offline("E", "s", "alex"), offline("F", "s", "Sam")})
                         .last("E")));
    const std::string before = w.config_text();
    auto r = w.run({"list"});
    EXPECT_EQ(r.code, 0);
    std::vector<std::string> starts;  // marker, position and name of each line
    // Takes the first six characters of each line: the marker, the position and the one-letter
    // name. The account line contributes "Micros".
    for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        starts.push_back(r.out.substr(at, 6));
    EXPECT_EQ(starts, (std::vector<std::string>{"  1. A", "  2. B", "* 3. C", "  4. F", "Micros"})) << r.out;
    EXPECT_EQ(w.config_text(), before);
}

TEST(ConsoleList, NoProfilesShowsTheHintAndStillTheAccount) {
    ConsoleWorld w;
    std::filesystem::create_directories(w.data());
    // An auth.json that is not valid JSON still lets list print the hint and report that no one is
    // signed in.
    ASSERT_TRUE(mv::write_file(w.data() / "auth.json", "{not json").has_value());
    auto r = w.run({"list"});
    EXPECT_EQ(r.out,
              "No profiles. Add one: MarvoltLauncher add <name> --server host:port --user Name [--online]\n"
              "Microsoft account: not signed in\n");
}

TEST(ConsoleLogout, RemovesTheAccountAndMayRunTwice) {
    ConsoleWorld w;
    ASSERT_TRUE(
        mv::auth::save_auth_file(w.data() / "auth.json", {"id", "refresh", "Steve", "uuid"}, *w.protector).has_value());
    w.write_config(home::Config(ConfigOf().profiles({online("P", "s", "Steve")}).client_id(kGuid).last("P")));
    const std::string before = w.config_text();
    // The second run finds no auth.json and still prints "Signed out." with code 0. The client ID
    // and profiles in launcher.json are never touched.
    for (int i = 0; i < 2; ++i) {
        auto r = w.run({"logout"});
        EXPECT_EQ(r.out, "Signed out.\n");
        EXPECT_EQ(r.code, 0);
    }
    EXPECT_FALSE(std::filesystem::exists(w.data() / "auth.json"));
    EXPECT_EQ(w.config_text(), before);
}

TEST(ClientId, AcceptedForms) {
    struct Case {
        const char* id;
        bool valid;
    };
    // The accepted forms are a dashed GUID in either letter case, also when surrounded by Unicode
    // spaces such as no-break or ideographic space, and 16 hex digits in either case. A misplaced
    // dash, a non-hex letter, 32 digits without dashes, 10 digits, braces and the empty string are
    // all rejected.
    const Case cases[] = {
        {"c36a9fb6-4f2a-41ff-90bd-ae7cc92031eb", true},
        {"C36A9FB6-4F2A-41FF-90BD-AE7CC92031EB", true},
        {" \u00a0c36a9fb6-4f2a-41ff-90bd-ae7cc92031eb\u3000", true},
        {"16851121210d3779", true},
        {"16851121210D3779", true},
        {"c36a9fb64-f2a-41ff-90bd-ae7cc92031eb", false},  // a dash out of place
        {"c36a9fb6-4f2a-41ff-90bd-ae7cc92031eg", false},
        {"c36a9fb64f2a41ff90bdae7cc92031eb", false},  // 32 digits without dashes
        {"0123456789", false},
        {"16851121210d377g", false},
        {"", false},
        {"{c36a9fb6-4f2a-41ff-90bd-ae7cc92031eb}", false},
    };
    for (const auto& c : cases) EXPECT_EQ(mv::commands::is_valid_client_id(c.id), c.valid) << c.id;
}
