/*
 * Tests the settings_save and client_id_save commands and the path checks behind game_dir, each on
 * a fresh test Launcher. FakeStartup stands in for the platform start-up entry. Desktop puts it
 * into the launcher state's SettingsHooks, together with a fixed executable path and a tray
 * recorder. Each case calls a command with JSON arguments and then compares the in-memory config
 * snapshot and launcher.json on disk with the expected record. Refusals and failures must leave
 * both untouched and create no tray.
 */
#include <gtest/gtest.h>

#include "../support/config_of.hpp"

#include <fmt/format.h>

#include "../commands/fixture.hpp"
#include "mv/common/files.hpp"
#include "mv/commands/settings/settings.hpp"

using namespace mv::launcher;
using mv::Json;
using mv::launcher::testing::Launcher;
namespace home = mv::home;
namespace fs = std::filesystem;
using mv::launcher::testing::ConfigOf;

namespace {

// A start-up entry that records what it was asked and fails when told to.
struct FakeStartup final : mv::platform::StartupEntry {
    // Each call is recorded in order as "enable <path>", "disable" or "query", and
    // StartupEntryFollowsStartWithSystem compares the whole sequence.
    std::vector<std::string> calls;
    bool enabled = false;
    // When set, enable and disable record their call and then fail with this text, leaving enabled
    // unchanged; is_enabled never fails.
    std::optional<std::string> fail_with;
    mv::Status enable(const fs::path& exe) override {
        calls.push_back("enable " + exe.string());
        if (fail_with) return mv::fail(*fail_with);
        enabled = true;
        return {};
    }
    mv::Status disable() override {
        calls.push_back("disable");
        if (fail_with) return mv::fail(*fail_with);
        enabled = false;
        return {};
    }
    // Reports the fake's flag, which tests set directly to stand for an entry that was added or
    // removed outside the launcher.
    mv::Result<bool> is_enabled() override {
        calls.push_back("query");
        return enabled;
    }
};

// The fakes for one Launcher; hooks stays reachable so a test can swap current_executable
// afterwards, as AFailedStartupChangeSavesNothing does.
struct Desktop {
    std::shared_ptr<FakeStartup> startup = std::make_shared<FakeStartup>();
    std::vector<bool> trays;
    std::shared_ptr<mv::commands::SettingsHooks> hooks = std::make_shared<mv::commands::SettingsHooks>();

    explicit Desktop(Launcher& l) {
        hooks->startup = startup;
        hooks->current_executable = []() -> mv::Result<fs::path> { return fs::path("/opt/marvolt/MarvoltLauncher"); };
        // Each tray creation appends its keep flag, so trays shows both how often a tray was made
        // and with which keep_in_background value.
        hooks->create_tray = [this](bool keep) { trays.push_back(keep); };
        l.app->state().replace(hooks);
    }
};

// Wraps settings text as the command's arguments, e.g. {"language":"pl"} becomes
// {"settings":{"language":"pl"}}; the doubled braces are fmt escapes.
std::string settings_args(const std::string& settings) { return fmt::format(R"({{"settings":{}}})", settings); }

}  // namespace

TEST(SettingsSave, NormalisesAndStoresTheWholeRecord) {
    struct Case {
        const char* settings;
        home::LauncherSettings expected;
    };
    auto with = [](auto change) {
        home::LauncherSettings s;
        change(s);
        return s;
    };
    // Each expected record is the defaults plus the listed change: "PL", "Dark" and an empty
    // language keep the defaults, width 0 rises to 640, height 100000 drops to 4320, width 99999
    // to 7680, height 1 rises to 360, game_dir is trimmed or ignored when blank, unknown keys are
    // ignored, and an array is read by position.
    const Case cases[] = {
        {R"({"language":"pl"})", with([](auto& s) { s.language = "pl"; })},
        {R"({"language":"PL","theme":"light","appearance":"Dark"})", with([](auto&) {})},
        {R"({"language":"","appearance":"light"})", with([](auto& s) { s.appearance = "light"; })},
        {R"({"width":0,"height":100000})", with([](auto& s) { s.width = 640, s.height = 4320; })},
        {R"({"width":99999,"height":1})", with([](auto& s) { s.width = 7680, s.height = 360; })},
        {R"({"game_dir":"  /srv/games/marvolt \t"})", with([](auto& s) { s.game_dir = "/srv/games/marvolt"; })},
        {R"({"game_dir":"   "})", with([](auto&) {})},
        {R"({"fullscreen":true,"auto_updates":false,"update_channel":"beta","unknown":1})",
         with([](auto& s) { s.fullscreen = true, s.auto_updates = false, s.update_channel = "beta"; })},
        {R"(["pl","light","dark",false])",
         with([](auto& s) { s.language = "pl", s.appearance = "dark", s.minimize_on_launch = false; })},
    };
    for (const auto& c : cases) {
        Launcher l(home::Config(ConfigOf().profiles({{"A", "a:1", "x", false}}).last("A")));
        Desktop d(l);
        // "null" is the success answer; the file text must equal config_file_text of the expected
        // record, not just parse to it.
        EXPECT_EQ(l.call("settings_save", settings_args(c.settings).c_str()), "null") << c.settings;
        home::Config expected = ConfigOf().settings(c.expected).profiles({{"A", "a:1", "x", false}}).last("A");
        EXPECT_EQ(mv::state::snapshot_config(*l.state), expected) << c.settings;
        EXPECT_EQ(mv::read_file(l.data() / "launcher.json").value_or(""), home::config_file_text(expected))
            << c.settings;
        // start_with_system is never turned on in these cases, so no start-up call is made, and
        // exactly one tray is created with the saved keep flag.
        EXPECT_EQ(d.startup->calls, std::vector<std::string>{}) << c.settings;
        EXPECT_EQ(d.trays, std::vector<bool>{c.expected.keep_in_background}) << c.settings;
    }
}

TEST(SettingsSave, RefusalsChangeNothing) {
    struct Case {
        const char* args;
        std::string answer;
    };
    // The first three are relative, drive-relative and root-relative paths; the others fail
    // argument reading (wrong type, a 13-item array, no settings key) with the dispatcher's
    // sentence.
    const std::string kNotAbsolute = "ERR " + std::string(mv::commands::kGameDirNotAbsolute);
    const Case cases[] = {
        {R"({"settings":{"game_dir":"games/marvolt"}})", kNotAbsolute},
        {R"({"settings":{"game_dir":" D:Games "}})", kNotAbsolute},
        {R"({"settings":{"game_dir":"\\Games"}})", kNotAbsolute},
        {R"({"settings":{"width":"wide"}})", ""},
        {R"({"settings":[1,2,3,4,5,6,7,8,9,10,11,12,13]})", ""},
        {R"({})", ""},
    };
    for (const auto& c : cases) {
        Launcher l;
        Desktop d(l);
        const std::string answer = l.call("settings_save", c.args);
        if (c.answer.empty())
            EXPECT_TRUE(answer.starts_with("ERR invalid args `settings` for command `settings_save`: ")) << answer;
        else EXPECT_EQ(answer, c.answer) << c.args;
        // Nothing is stored: the config stays default, launcher.json is never written and no tray
        // is made.
        EXPECT_EQ(mv::state::snapshot_config(*l.state), home::Config{}) << c.args;
        EXPECT_FALSE(fs::exists(l.data() / "launcher.json")) << c.args;
        EXPECT_TRUE(d.trays.empty()) << c.args;
    }
}

TEST(SettingsSave, StartupEntryFollowsStartWithSystem) {
    struct Case {
        const char* what;
        bool stored_on;
        bool entry_present;
        bool request_on;
        std::vector<std::string> calls;
    };
    // Turning on enables without a query; turning off queries and disables only an existing entry;
    // an unchanged on setting makes no call, even with the entry gone.
    const Case cases[] = {
        {"on", false, false, true, {"enable /opt/marvolt/MarvoltLauncher"}},
        {"off, entry present", true, true, false, {"query", "disable"}},
        {"off, entry already gone", true, false, false, {"query"}},
        {"unchanged on, entry gone meanwhile", true, false, true, {}},
    };
    for (const auto& c : cases) {
        home::Config config;
        config.settings.start_with_system = c.stored_on;
        Launcher l(config);
        Desktop d(l);
        d.startup->enabled = c.entry_present;
        const std::string args = fmt::format(R"({{"start_with_system":{}}})", c.request_on);
        EXPECT_EQ(l.call("settings_save", settings_args(args).c_str()), "null") << c.what;
        EXPECT_EQ(d.startup->calls, c.calls) << c.what;
        EXPECT_EQ(mv::state::snapshot_config(*l.state).settings.start_with_system, c.request_on) << c.what;
    }
}

// The start-up change comes before the save, so its failure drops the whole record, width 1920
// included; a failing executable lookup is answered with its own text unprefixed.
TEST(SettingsSave, AFailedStartupChangeSavesNothing) {
    Launcher l;
    Desktop d(l);
    d.startup->fail_with = "permission denied";
    EXPECT_EQ(l.call("settings_save", R"({"settings":{"start_with_system":true,"width":1920}})"),
              "ERR Could not update startup settings: permission denied");
    EXPECT_EQ(mv::state::snapshot_config(*l.state), home::Config{});
    EXPECT_FALSE(fs::exists(l.data() / "launcher.json"));
    EXPECT_TRUE(d.trays.empty());

    d.startup->fail_with.reset();
    d.hooks->current_executable = []() -> mv::Result<fs::path> { return mv::fail("no /proc"); };
    EXPECT_EQ(l.call("settings_save", R"({"settings":{"start_with_system":true}})"), "ERR no /proc");
    EXPECT_FALSE(fs::exists(l.data() / "launcher.json"));
}

TEST(SettingsSave, AFailedSaveKeepsTheEntryButNotTheSettings) {
    Launcher l;
    Desktop d(l);
    // The file write then fails after the start-up entry was already enabled.
    fs::create_directories(l.data() / "launcher.json");  // a folder where the file should go
    const std::string answer = l.call("settings_save", R"({"settings":{"start_with_system":true}})");
    EXPECT_TRUE(answer.starts_with("ERR saving launcher settings: ")) << answer;
    // The entry is not undone, but neither the config nor a tray reflects the refused save.
    EXPECT_TRUE(d.startup->enabled);
    EXPECT_EQ(mv::state::snapshot_config(*l.state), home::Config{});
    EXPECT_TRUE(d.trays.empty());
}

// Without hooks the real entry is a marvolt.desktop file under $XDG_CONFIG_HOME/autostart, created
// on and removed off.
TEST(SettingsSave, WithoutHooksTheUsersAutostartFileIsWritten) {
    Launcher l;
    l.env["XDG_CONFIG_HOME"] = (l.root / "config").string();
    EXPECT_EQ(l.call("settings_save", R"({"settings":{"start_with_system":true}})"), "null");
    const fs::path entry = l.root / "config" / "autostart" / "marvolt.desktop";
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_EQ(l.call("settings_save", R"({"settings":{"start_with_system":false}})"), "null");
    EXPECT_FALSE(fs::exists(entry));
}

TEST(AbsolutePaths, WindowsForms) {
    struct Case {
        const char* path;
        bool absolute;
    };
    const Case cases[] = {
        {"D:\\Games", true},      {"d:/games", true},     {"\\\\server\\share", true},
        {"\\\\.\\pipe\\x", true}, {"\\\\?\\C:\\x", true}, {"D:Games", false},
        {"\\Games", false},       {"Games", false},       {"", false},
        {"\\\\server", false},    {"1:\\x", false},       {"/srv/games", false},
    };
    for (const auto& c : cases) EXPECT_EQ(mv::commands::windows_path_is_absolute(c.path), c.absolute) << c.path;
    EXPECT_TRUE(mv::commands::path_is_absolute("/srv/games"));
    EXPECT_FALSE(mv::commands::path_is_absolute("srv/games"));
}

// Surrounding spaces are trimmed and a blank id clears the stored one; the GUID and 16 hex digits
// in either case are kept, a 10-character id is refused and "old" stays.
TEST(ClientIdSave, StoresTrimmedClearsOrRefuses) {
    const std::string kGuid = "c36a9fb6-4f2a-41ff-90bd-ae7cc92031eb";
    const std::string kRefused = "ERR " + std::string(mv::commands::kClientIdInvalid);
    struct Case {
        std::string id;
        std::string answer;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {"  " + kGuid + " ", "null", kGuid},
        {"", "null", ""},
        {"   ", "null", ""},
        {"0123456789ABCDEF", "null", "0123456789ABCDEF"},
        {"0123456789abcdef", "null", "0123456789abcdef"},
        {"0123456789", kRefused, "old"},
    };
    for (const auto& c : cases) {
        Launcher l(home::Config(ConfigOf().client_id("old")));
        EXPECT_EQ(l.call("client_id_save", Json{{"id", c.id}}), c.answer) << c.id;
        EXPECT_EQ(mv::state::snapshot_config(*l.state).client_id, c.stored) << c.id;
    }
    Launcher l;
    EXPECT_TRUE(
        l.call("client_id_save", R"({"id":5})").starts_with("ERR invalid args `id` for command `client_id_save`"));
}
