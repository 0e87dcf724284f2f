/*
 * Tests of Layout, which derives the home and data folders and every subfolder from environment
 * variables read through a lookup function, and of ensure_data_dirs and absolute_folder_vars,
 * which build on it. Cases use env_of maps and temporary folders, so no real environment or user
 * folder is touched.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "mv/home/layout.hpp"
#include "test_support.hpp"

using namespace mv::home;
using namespace mv::home::testing;

// Home comes from MARVOLT_HOME, else APPDATA/.marvolt, else USERPROFILE/AppData/Roaming/.marvolt,
// then on non-Windows builds an absolute XDG_DATA_HOME or HOME/.local/share, else ./.marvolt; an
// empty value counts as unset but a blank one is used. Data is MARVOLT_DATA_DIR when set, else
// home.
TEST(Layout, AccessorsFollowTheEnvironment) {
    struct Case {
        const char* what;
        EnvMap env;
        const char* home;
        const char* data;
    };
    const Case cases[] = {
        {"APPDATA wins",
         {{"APPDATA", "/r/app"}, {"USERPROFILE", "/u"}, {"HOME", "/h"}},
         "/r/app/.marvolt",
         "/r/app/.marvolt"},
        {"empty APPDATA falls to USERPROFILE",
         {{"APPDATA", ""}, {"USERPROFILE", "/u"}},
         "/u/AppData/Roaming/.marvolt",
         "/u/AppData/Roaming/.marvolt"},
        {"blank APPDATA is kept", {{"APPDATA", " "}}, " /.marvolt", " /.marvolt"},
#ifndef _WIN32  // the Linux build's own fallbacks after APPDATA and USERPROFILE
        {"XDG_DATA_HOME stands in", {{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/x/.marvolt", "/x/.marvolt"},
        {"relative XDG_DATA_HOME is ignored",
         {{"XDG_DATA_HOME", "rel"}, {"HOME", "/h"}},
         "/h/.local/share/.marvolt",
         "/h/.local/share/.marvolt"},
        {"HOME stands in", {{"HOME", "/h"}}, "/h/.local/share/.marvolt", "/h/.local/share/.marvolt"},
#endif
        {"nothing set", {{"APPDATA", ""}, {"USERPROFILE", ""}}, "./.marvolt", "./.marvolt"},
        {"MARVOLT_HOME moves both", {{"APPDATA", "/r"}, {"MARVOLT_HOME", "/m"}}, "/m", "/m"},
        {"blank MARVOLT_HOME is a relative path", {{"APPDATA", "/r"}, {"MARVOLT_HOME", " "}}, " ", " "},
        {"MARVOLT_DATA_DIR moves only data", {{"APPDATA", "/r"}, {"MARVOLT_DATA_DIR", "/d"}}, "/r/.marvolt", "/d"},
        {"both moved", {{"MARVOLT_HOME", "/m"}, {"MARVOLT_DATA_DIR", "d"}}, "/m", "d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Layout l(env_of(c.env));
        const fs::path home = c.home, data = c.data;
        EXPECT_EQ(l.home_dir(), home);
        EXPECT_EQ(l.data_dir(), data);
        // Game, versions, assets and downloads hang off home, while logs, cache, resourcepacks and
        // screenshots hang off data, so moving only data leaves the game files in place.
        EXPECT_EQ(l.game_dir(), home / "game");
        EXPECT_EQ(l.versions_dir(), home / "versions");
        EXPECT_EQ(l.assets_dir(), home / "assets");
        EXPECT_EQ(l.downloads_dir(), home / "downloads");
        EXPECT_EQ(l.logs_dir(), data / "logs");
        EXPECT_EQ(l.cache_dir(), data / "cache");
        EXPECT_EQ(l.resourcepacks_dir(), data / "resourcepacks");
        EXPECT_EQ(l.screenshots_dir(), data / "screenshots");
    }
}

// The lookup captures env by reference, so a change made after construction must show at the next
// accessor call without building a new Layout.
TEST(Layout, ReadsTheEnvironmentAtEveryCall) {
    EnvMap env{{"APPDATA", "/one"}};
    Layout l([&env](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(name);
        return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
    EXPECT_EQ(l.home_dir(), fs::path("/one/.marvolt"));
    env["MARVOLT_HOME"] = "/two";
    EXPECT_EQ(l.home_dir(), fs::path("/two"));
    EXPECT_EQ(l.logs_dir(), fs::path("/two/logs"));
}

// Called twice to show an existing layout is no error; shaderpacks is created as well, though no
// accessor for it is checked here.
TEST(Layout, EnsureDataDirsCreatesTheWholeLayout) {
    TempDir t;
    Layout l(env_of({{"MARVOLT_HOME", (t.path / "h").string()}, {"MARVOLT_DATA_DIR", (t.path / "d").string()}}));
    ASSERT_TRUE(ensure_data_dirs(l).has_value());
    ASSERT_TRUE(ensure_data_dirs(l).has_value()) << "existing folders count as success";
    for (auto sub : {"game", "versions", "assets", "downloads"}) EXPECT_TRUE(fs::is_directory(t.path / "h" / sub));
    for (auto sub : {"logs", "cache", "resourcepacks", "shaderpacks", "screenshots"})
        EXPECT_TRUE(fs::is_directory(t.path / "d" / sub)) << sub;
}

// Home folders are created before data folders: the home lies under a regular file, so its
// creation fails and the data folder is never made.
TEST(Layout, EnsureDataDirsStopsAtTheFirstFailure) {
    TempDir t;
    // A plain file where the home folder should be: unreachable, whoever runs the test.
    std::ofstream(t.path / "blocked") << "x";
    Layout l(
        env_of({{"MARVOLT_HOME", (t.path / "blocked" / "h").string()}, {"MARVOLT_DATA_DIR", (t.path / "d").string()}}));
    EXPECT_FALSE(ensure_data_dirs(l).has_value());
    EXPECT_FALSE(fs::exists(t.path / "d")) << "nothing after the failing folder is attempted";
}

// absolute_folder_vars returns only MARVOLT_HOME and MARVOLT_DATA_DIR values that are set,
// non-empty and relative, each joined to the working folder; absolute values are left out of the
// result rather than copied into it.
TEST(Layout, AbsoluteFolderVarsAnchorOnlyRelativeValuesToTheWorkingFolder) {
    using Vars = std::vector<std::pair<std::string, fs::path>>;
    const fs::path cwd = fs::current_path();
    const std::string absolute = (cwd / "a" / ".." / "b").string();
    struct Case {
        const char* what;
        EnvMap env;
        Vars expected;
    };
    const Case cases[] = {
        {"unset", {}, {}},
        {"empty counts as unset", {{"MARVOLT_HOME", ""}, {"MARVOLT_DATA_DIR", ""}}, {}},
        {"relative home", {{"MARVOLT_HOME", "games/mv"}}, {{"MARVOLT_HOME", cwd / "games/mv"}}},
        {"both relative, blanks kept",
         {{"MARVOLT_HOME", "../h"}, {"MARVOLT_DATA_DIR", " "}},
         {{"MARVOLT_HOME", cwd / "../h"}, {"MARVOLT_DATA_DIR", cwd / " "}}},
        {"an absolute value is left as given",
         {{"MARVOLT_HOME", absolute}, {"MARVOLT_DATA_DIR", "data"}},
         {{"MARVOLT_DATA_DIR", cwd / "data"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Vars got;
        // Each value becomes a path through std::u8string, its bytes read as UTF-8 text.
        for (auto& [name, value] : absolute_folder_vars(env_of(c.env)))
            got.emplace_back(name, fs::path(std::u8string(value.begin(), value.end())));
        EXPECT_EQ(got, c.expected);
    }
}
