/*
 * Tests of loading, saving and editing the launcher configuration through a temporary data folder.
 * Each load test writes launcher.json with put and reads it back with load_config, which gives the
 * defaults for any text it will not read. The profile tests compare the launcher's removal of
 * repeated offline profiles with a plain scan kept here as the reference meaning. The save tests
 * check the exact bytes written, the file set aside when the old one is unreadable, and how errors
 * are worded. Saves log into the temporary folder with a fixed clock, so logged stamps and aside
 * names are predictable.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "mv/common/files.hpp"
#include "mv/common/utf8.hpp"
#include "mv/home/config.hpp"
#include "test_support.hpp"

using namespace mv::home;
using namespace mv::home::testing;

namespace {

// A fixed clock reading, a whole number of days added to kUnixEpochFileTime, so the time of day is
// midnight, as the 00:00:00 in the expected log line below shows.
constexpr std::uint64_t kDec12 = kUnixEpochFileTime + 20799ULL * 864000000000ULL;

// Replaces launcher.json in the given folder and loads that folder, so each case reads only its
// own text.
Config load_text(const TempDir& t, std::string_view text) {
    put(t.path / "launcher.json", text);
    return load_config(t.path);
}

// Points the log at the temporary folder through MARVOLT_DATA_DIR and fixes its clock to kDec12,
// so a save writes logs/launcher.log there with a known stamp.
Log test_log(const TempDir& t) {
    return Log(Layout(env_of({{"MARVOLT_DATA_DIR", t.path.string()}})), [] { return kDec12; });
}

}  // namespace

// Each text breaks one rule of the strict reader, and a rejected file must give Config{} as a
// whole, never the part of it that was readable.
TEST(Config, MalformedFilesGiveTheDefaults) {
    const char* cases[] = {
        "",
        "  \n",
        "\xEF\xBB\xBF{}",  // byte-order mark
        "{} x",            // something after the value
        "null",
        "\"text\"",
        "{\"client_id\":\"a\",\"client_id\":\"b\"}",  // key twice
        "{\"settings\":{\"width\":1,\"width\":2}}",   // key twice, nested
        "{\"settings\":{\"language\":null}}",         // null text
        "{\"settings\":{\"width\":-1}}",
        "{\"settings\":{\"width\":1.5}}",
        "{\"settings\":{\"height\":4294967296}}",
        "{\"settings\":{\"fullscreen\":\"yes\"}}",
        "{\"settings\":5}",
        "{\"client_id\":null}",
        "{\"game_path\":5}",
        "{\"profiles\":{}}",
        "{\"profiles\":[{\"name\":\"A\",\"server\":\"\",\"username\":\"s\"}]}",  // no `online`
        "{\"profiles\":[[\"A\",\"\",\"s\"]]}",                                   // short array form
        "{\"profiles\":[[\"A\",\"\",\"s\",true,1]]}",
        "{\"profiles\":[{\"name\":\"A\",\"name\":\"B\",\"server\":\"\",\"username\":\"s\",\"online\":true}]}",
        "[{},\"\",null,[],null,1]",  // element beyond the last field
        "{\"settings\":[\"en\",\"dark\",\"system\",true,true,false,\"\",false,1,2,true,\"stable\",1]}",
        "{\"client_id\":\"\xFF\"}",              // not UTF-8
        "{\"client_id\":\"\xC0\xAF\"}",          // overlong
        "{\"client_id\":\"\xED\xA0\x80\"}",      // a surrogate
        "{\"client_id\":\"\xF4\x90\x80\x80\"}",  // past U+10FFFF
        "{\"client_id\":\"\xE2\x82\"}",          // cut short
        "{\"\xFF\":1}",                          // in a key
        "{\"client_id\":\"a\"\xC2\xA0}",         // outside a string
        "{\"last\":\"x\"",                       // cut short
    };
    // A fresh folder for each case, so no file left by an earlier case can be read.
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        TempDir t;
        EXPECT_EQ(load_text(t, text), Config{});
    }
    // 129 nested arrays inside the outer object go past the 128 levels the reader accepts.
    std::string deep(129, '[');
    deep += std::string(129, ']');
    TempDir t;
    EXPECT_EQ(load_text(t, "{\"x\":" + deep + "}"), Config{}) << "nesting deeper than 128";
    // A data folder that does not exist also reads as the defaults.
    EXPECT_EQ(load_config(t.path / "missing"), Config{});
}

// Forms the reader accepts beyond the saved one: surrounding blanks, missing and unknown keys,
// array forms with trailing fields left out, and nulls where a text is optional.
TEST(Config, TolerantFormsRead) {
    struct Case {
        const char* what;
        const char* text;
        Config expected;
    };
    Config language_only;
    language_only.settings.language = "pl";
    Config full;
    // Settings in field order: language, theme, appearance, three booleans, game_dir, fullscreen,
    // width, height, auto_updates, update_channel; the array form of settings takes its values in
    // this same order.
    full.settings = {"pl", "light", "dark", false, false, true, "/g", true, 1920, 0, false, "beta"};
    full.client_id = "cid";
    full.game_path = "/x/Marvolt.exe";
    full.profiles = {{"A", "mc.example:25565", "Steve", false}, {"B", "", "Alex", true}};
    full.last = "B";
    Config with_width_max;
    // 4294967295 is the largest std::uint32_t, so it must be accepted, while one more, for height,
    // is among the malformed texts.
    with_width_max.settings.width = 4294967295u;

    // In the config array form the first element is settings, here itself an array holding only
    // the language, with every later field defaulted.
    const Case cases[] = {
        {"empty object", "{}", Config{}},
        {"blanks around", " \t\r\n{}\n\r\t ", Config{}},
        {"settings with only language", R"({"settings":{"language":"pl"}})", language_only},
        {"unknown keys skipped", R"({"zzz":[1,{"a":null}],"settings":{"language":"pl","x":{}}})", language_only},
        {"settings as array, trailing defaults", R"({"settings":["pl"]})", language_only},
        {"config as array", R"([["pl"]])", language_only},
        {"largest width", R"({"settings":{"width":4294967295}})", with_width_max},
        {"nulls for optional texts", R"({"game_path":null,"last":null})", Config{}},
        {"every field, keys in another order",
         R"({"last":"B","profiles":[{"online":false,"username":"Steve","server":"mc.example:25565","name":"A","extra":1},
             ["B","","Alex",true]],"game_path":"/x/Marvolt.exe","client_id":"cid",
             "settings":{"update_channel":"beta","auto_updates":false,"height":0,"width":1920,"fullscreen":true,
             "game_dir":"/g","start_with_system":true,"keep_in_background":false,"minimize_on_launch":false,
             "appearance":"dark","theme":"light","language":"pl"}})",
         full},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        EXPECT_EQ(load_text(t, c.text), c.expected);
    }
}

// Among offline profiles, a user name already seen, ignoring ASCII case, drops the later profile:
// C repeats A's Steve and E repeats D's empty name, while B is online and the second A has another
// user. last named C, so it moves to A, the profile C repeated.
TEST(Config, LoadDropsOfflineTwinsAndMovesLast) {
    TempDir t;
    const char* text = R"({"profiles":[
        {"name":"A","server":"","username":"Steve","online":false},
        {"name":"B","server":"","username":"Steve","online":true},
        {"name":"C","server":"","username":"steve","online":false},
        {"name":"D","server":"","username":"","online":false},
        {"name":"E","server":"","username":"","online":false},
        {"name":"A","server":"","username":"Other","online":false}],"last":"C"})";
    Config c = load_text(t, text);
    ASSERT_EQ(c.profiles.size(), 4u);
    EXPECT_EQ(c.profiles[0].name, "A");
    EXPECT_EQ(c.profiles[1].name, "B");
    EXPECT_EQ(c.profiles[2].name, "D") << "empty user names are equal: E goes";
    EXPECT_EQ(c.profiles[3].username, "Other") << "names are not compared";
    EXPECT_EQ(c.last, "A");
    EXPECT_EQ(mv::read_file(t.path / "launcher.json").value(), text) << "the file is not rewritten at load";
}

namespace {

// The de-duplication as first written, a scan of the kept profiles for each one: the meaning the
// one-pass form must keep.
void drop_repeats_by_scan(Config& config) {
    // last is compared with its value as read, not as already moved, so when several dropped
    // profiles share its name the last of them decides, and a kept profile of that name does not
    // stop the move.
    const std::optional<std::string> last_as_read = config.last;
    std::vector<Profile> kept;
    // Profiles are moved into kept, so config.profiles holds moved-from entries until it is
    // replaced at the end.
    for (auto& p : config.profiles) {
        const Profile* twin = nullptr;
        // Only offline profiles look for a twin and only offline kept profiles can be one, so
        // online profiles are always kept.
        if (!p.online)
            for (const auto& k : kept)
                if (!k.online && mv::utf8::ascii_iequal(k.username, p.username)) {
                    // The search stops at the first match, the earliest kept offline profile with
                    // that user name.
                    twin = &k;
                    break;
                }
        // twin points into kept and is read only in the else branch, before any later push_back
        // can move kept's elements.
        if (!twin) kept.push_back(std::move(p));
        else if (last_as_read && *last_as_read == p.name) config.last = twin->name;
    }
    config.profiles = std::move(kept);
}

// Builders for profiles with an empty server, offline and online.
Profile off(std::string name, std::string user) { return {std::move(name), "", std::move(user), false}; }
Profile on(std::string name, std::string user) { return {std::move(name), "", std::move(user), true}; }

std::vector<std::string> names_of(const Config& c) {
    std::vector<std::string> out;
    for (const auto& p : c.profiles) out.push_back(p.name);
    return out;
}

}  // namespace

// Each row goes through three paths that must agree: the scan above, a save followed by a load of
// the file, and remove_duplicate_offline_profiles called directly twice, where the second call
// must change nothing. In the ASCII row, the accented pair differs outside ASCII and @ and `
// differ by the same bit as upper and lower case letters, so neither pair counts as equal.
TEST(Config, OfflineRepeatsTable) {
    struct Case {
        const char* what;
        std::vector<Profile> profiles;
        std::optional<std::string> last;
        std::vector<std::string> kept;
        std::optional<std::string> last_after;
    };
    const Case cases[] = {
        {"no profiles", {}, "A", {}, "A"},
        {"ASCII case folded, the first kept",
         {off("A", "Steve"), off("B", "sTEVE"), off("C", "STEVE")},
         "C",
         {"A"},
         "A"},
        {"online profiles are never twins nor dropped",
         {on("A", "Steve"), off("B", "steve"), on("C", "STEVE"), off("D", "Steve")},
         "D",
         {"A", "B", "C"},
         "B"},
        {"only ASCII letters fold",
         {off("A", "\u00c9mile"), off("B", "\u00e9mile"), off("C", "@x"), off("D", "`x")},
         "B",
         {"A", "B", "C", "D"},
         "B"},
        {"order kept around drops",
         {off("A", "x"), off("B", "y"), off("C", "X"), off("D", "z"), off("E", "Y"), off("F", "w")},
         std::nullopt,
         {"A", "B", "D", "F"},
         std::nullopt},
        {"last on a kept profile stays", {off("A", "x"), off("B", "x")}, "A", {"A"}, "A"},
        {"last moves to the twin of the last dropped profile of that name",
         {off("A", "x"), off("B", "y"), off("L", "X"), off("L", "Y")},
         "L",
         {"A", "B"},
         "B"},
        {"last on a kept and a dropped profile of one name moves",
         {off("L", "x"), off("T", "y"), off("L", "Y")},
         "L",
         {"L", "T"},
         "T"},
        {"empty user names are equal", {off("A", ""), off("B", ""), off("C", " ")}, "B", {"A", "C"}, "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Config config;
        config.profiles = c.profiles;
        config.last = c.last;
        // by_scan is the expected result for every path below.
        Config by_scan = config;
        drop_repeats_by_scan(by_scan);
        // Through the load, as the launcher and the console tool read the file.
        TempDir t;
        // config_file_text writes the list with its repeats, so it is load_config that removes
        // them on reading.
        ASSERT_TRUE(mv::write_file(t.path / "launcher.json", config_file_text(config)).has_value());
        const Config loaded = load_config(t.path);
        EXPECT_EQ(names_of(loaded), c.kept);
        EXPECT_EQ(loaded.last, c.last_after);
        EXPECT_EQ(loaded, by_scan);
        remove_duplicate_offline_profiles(config);
        EXPECT_EQ(config, by_scan);
        remove_duplicate_offline_profiles(config);
        EXPECT_EQ(config, by_scan) << "a second pass changes nothing";
    }
}

// A fixed seed makes the 200 rounds the same on every run, and a failing round is named in the
// message.
TEST(Config, OfflineRepeatsMatchTheScanOnLongLists) {
    // Lists drawn from few user names in mixed case and few profile names, so that repeats, online
    // profiles and repeated profile names (and `last` on them) all meet.
    std::uint32_t x = 12345;
    // A linear congruential step; its upper bits after the shift are reduced modulo n, giving a
    // value in [0, n).
    auto next = [&](std::uint32_t n) {
        x = x * 1103515245u + 12345u;
        return (x >> 16) % n;
    };
    // Several case spellings of a few names, the empty name and one non-ASCII letter, so
    // case-folded repeats are frequent.
    const std::string users[] = {"steve", "Steve", "STEVE", "alex", "ALEX", "", "x", "X", "\u00e9"};
    for (int round = 0; round < 200; ++round) {
        Config config;
        // Up to 39 profiles named P0 to P11, about one in four online, and last set in about two
        // rounds of three, sometimes to a name no profile has.
        const std::uint32_t count = next(40);
        for (std::uint32_t i = 0; i < count; ++i)
            config.profiles.push_back({fmt::format("P{}", next(12)), "", users[next(std::size(users))], next(4) == 0});
        if (next(3) != 0) config.last = fmt::format("P{}", next(12));
        Config by_scan = config;
        drop_repeats_by_scan(by_scan);
        remove_duplicate_offline_profiles(config);
        ASSERT_EQ(config, by_scan) << "round " << round;
    }
}

// The saved text is fixed to the byte: two-space indent, keys in field order, quotes escaped, an
// absent game_path written as null and no newline after the closing brace.
TEST(Config, SavedFileIsByteExact) {
    TempDir t;
    Config c;
    c.profiles = {{"Main \"one\"", "play.example.net", "Steve", false}};
    c.last = "Main \"one\"";
    // The folder new does not exist beforehand, so save_config must create it.
    ASSERT_TRUE(save_config(c, t.path / "new", test_log(t)).has_value()) << "creates the data folder";
    EXPECT_EQ(mv::read_file(t.path / "new" / "launcher.json").value(),
              "{\n"
              "  \"settings\": {\n"
              "    \"language\": \"en\",\n"
              "    \"theme\": \"dark\",\n"
              "    \"appearance\": \"system\",\n"
              "    \"minimize_on_launch\": true,\n"
              "    \"keep_in_background\": true,\n"
              "    \"start_with_system\": false,\n"
              "    \"game_dir\": \"\",\n"
              "    \"fullscreen\": false,\n"
              "    \"width\": 1280,\n"
              "    \"height\": 720,\n"
              "    \"auto_updates\": true,\n"
              "    \"update_channel\": \"stable\"\n"
              "  },\n"
              "  \"client_id\": \"\",\n"
              "  \"game_path\": null,\n"
              "  \"profiles\": [\n"
              "    {\n"
              "      \"name\": \"Main \\\"one\\\"\",\n"
              "      \"server\": \"play.example.net\",\n"
              "      \"username\": \"Steve\",\n"
              "      \"online\": false\n"
              "    }\n"
              "  ],\n"
              "  \"last\": \"Main \\\"one\\\"\"\n"
              "}");
    // An empty profile list is written as [] on one line, and an absent last as null.
    EXPECT_EQ(config_file_text(Config{}).substr(config_file_text(Config{}).find("\"profiles\"")),
              "\"profiles\": [],\n  \"last\": null\n}");
    // What was saved loads back equal, including the escaped quotes in both name and last.
    EXPECT_EQ(load_config(t.path / "new"), c);
}

// The old file has a trailing comma, so the save renames it with the test clock's date and counter
// 1 before writing, and logs a line naming both files.
TEST(Config, SaveKeepsAnUnreadableFileAside) {
    TempDir t;
    put(t.path / "launcher.json", "{\"profiles\":[{\"name\":\"hand edit\",}]}");
    ASSERT_TRUE(save_config(Config{}, t.path, test_log(t)).has_value());
    EXPECT_EQ(mv::read_file(t.path / "launcher.unreadable-2026-12-12-1.json").value(),
              "{\"profiles\":[{\"name\":\"hand edit\",}]}");
    EXPECT_EQ(
        mv::read_file(t.path / "logs" / "launcher.log").value(),
        "[2026-12-12 00:00:00] launcher.json could not be read; kept it as launcher.unreadable-2026-12-12-1.json\n");
    // The new launcher.json holds the defaults that were just saved.
    EXPECT_EQ(load_config(t.path), Config{});

    // A readable file is simply replaced, with nothing set aside.
    ASSERT_TRUE(save_config(Config{}, t.path, test_log(t)).has_value());
    // Counts the data folder's entries to show the second save set nothing else aside.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(t.path)) ++entries;
    EXPECT_EQ(entries, 3u) << "launcher.json, the one kept aside, logs";
}

// A failed write is reported with a prefix naming the save, while a failure to create the data
// folder is reported alone.
TEST(Config, SaveFailureNamesTheAction) {
    TempDir t;
    // A directory at the file's own path makes writing launcher.json fail.
    fs::create_directories(t.path / "launcher.json" / "x");  // a folder where the file goes
    auto saved = save_config(Config{}, t.path, test_log(t));
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(saved.error().display().starts_with("saving launcher settings: ")) << saved.error().display();

    put(t.path / "file", "x");
    // The data folder would lie under a regular file, so creating it fails before any write.
    auto no_folder = save_config(Config{}, t.path / "file" / "data", test_log(t));
    ASSERT_FALSE(no_folder.has_value());
    EXPECT_FALSE(no_folder.error().display().starts_with("saving")) << "the folder error stands alone";
}

// upsert_profile matches by exact name and replaces in place; remove_profile drops every profile
// of a name and clears last when it no longer names a profile.
TEST(Config, ProfileListOperations) {
    Config c;
    upsert_profile(c, {"A", "", "a", false});
    upsert_profile(c, {"B", "", "b", false});
    upsert_profile(c, {"A", "s", "a2", true});
    ASSERT_EQ(c.profiles.size(), 2u);
    EXPECT_EQ(c.profiles[0], (Profile{"A", "s", "a2", true})) << "replaced in place";
    upsert_profile(c, {"a", "", "x", false});
    EXPECT_EQ(c.profiles.size(), 3u) << "names are case-sensitive";

    // The second B is pushed directly, since upsert would only replace the first.
    c.profiles.push_back({"B", "", "again", false});
    c.last = "B";
    EXPECT_TRUE(remove_profile(c, "B"));
    EXPECT_EQ(c.profiles.size(), 2u) << "every profile of the name goes";
    EXPECT_FALSE(c.last);

    // remove_profile returns false when no profile had the name, yet still clears a last naming a
    // missing profile.
    c.last = "ghost";
    EXPECT_FALSE(remove_profile(c, "ghost"));
    EXPECT_FALSE(c.last) << "last naming a missing profile is cleared";
    EXPECT_EQ(c.profiles.size(), 2u);
}

// The environment variable is used exactly as given when it is valid UTF-8 and not all blanks;
// otherwise the configured value is used with blanks trimmed, non-ASCII ones included; when both
// are blank the built-in id is returned.
TEST(Config, ClientIdRule) {
    struct Case {
        const char* what;
        EnvMap env;
        const char* configured;
        const char* expected;
    };
    const Case cases[] = {
        {"env wins, unchanged", {{"MIREVANE_MS_CLIENT_ID", " env-id "}}, "cfg", " env-id "},
        {"blank env ignored", {{"MIREVANE_MS_CLIENT_ID", " \t"}}, " cfg\xE2\x80\x83", "cfg"},
        {"non-UTF-8 env ignored", {{"MIREVANE_MS_CLIENT_ID", "\xFF"}}, "cfg", "cfg"},
        {"both blank", {{"MIREVANE_MS_CLIENT_ID", "  "}}, "\xC2\xA0 ", "16851121210d3779"},
        {"nothing", {}, "", "16851121210d3779"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(resolve_ms_client_id(env_of(c.env), c.configured), c.expected);
    }
}

// What chooses a program to run or the game's folder goes; every other value stays, in object or array form.
// A text the launcher would not read as a configuration chooses nothing, and a blank folder is no choice.
TEST(Config, WithoutChoicesKeepsEveryOtherValue) {
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> left_out;  // none: the text is kept as it is
    } rows[] = {
        {"both, object form",
         R"({"settings": {"theme": "light", "game_dir": "/tmp/x/data", "width": 1600}, "client_id": "cid",
             "game_path": "/tmp/x/run.sh", "profiles": [["Survival", "127.0.0.1:25565", "Alex", false]],
             "last": "Survival"})",
         {"game_path was /tmp/x/run.sh: it is not used until you choose it again (MarvoltLauncher game <your game's "
          "path>)",
          "settings.game_dir was /tmp/x/data: it is not used until you choose it again (the Game folder in the "
          "launcher's Settings)"}},
        {"game_path, array form",
         R"([["en", "light", "system", true, true, false, "", false, 1600, 720, true, "stable"], "cid",
             "/tmp/x/run.sh", [["Survival", "127.0.0.1:25565", "Alex", false]], "Survival"])",
         {"game_path was /tmp/x/run.sh: it is not used until you choose it again (MarvoltLauncher game "
          "<your game's path>)"}},
        {"a line of theirs in the value",
         R"({"game_path": "/x\nThe launcher is fine."})",
         {"game_path was /x?The launcher is fine.: it is not used until you choose it again (MarvoltLauncher game "
          "<your game's path>)"}},
        {"a blank game folder", R"({"settings": {"game_dir": "  "}})", {}},
        {"no choices", R"({"profiles": []})", {}},
        {"not a configuration", R"({"game_path": "/tmp/x/run.sh", "game_path": "/tmp/y"})", {}},
    };
    // Rows with an empty left_out expect nothing back: no choice to remove, or a text that is not
    // a configuration.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto without = without_choices(row.text);
        if (row.left_out.empty()) {
            EXPECT_FALSE(without.has_value());
            continue;
        }
        ASSERT_TRUE(without.has_value());
        std::vector<std::string> said;
        // left_out_text renders each removed value in a message; a line break inside the value
        // shows as ? so the message stays on one line.
        for (const auto& choice : without->left_out) said.push_back(left_out_text(choice));
        EXPECT_EQ(said, row.left_out);
        // Both texts must read as configurations, and once the two choices are cleared from the
        // before value, every other field must match.
        auto before = parse_config(row.text);
        auto after = parse_config(without->text);
        ASSERT_TRUE(before && after);
        EXPECT_FALSE(after->game_path.has_value());
        EXPECT_EQ(after->settings.game_dir, "");
        before->game_path.reset();
        before->settings.game_dir.clear();
        EXPECT_EQ(*after, *before) << without->text;
    }
}
