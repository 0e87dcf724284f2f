#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "mv/common/files.hpp"
#include "mv/home/migration.hpp"
#include "test_support.hpp"

using namespace mv::home;
using namespace mv::home::testing;

namespace {

std::string get(const fs::path& p) { return mv::read_file(p).value_or("<missing>"); }

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST(Migration, CopiesTheOldFolderOnceWithItsFilters) {
    TempDir t;
    const fs::path roaming = t.path / "roaming";
    const fs::path old = roaming / "mirevane";
    const fs::path data = roaming / ".marvolt";
    put(old / "launcher.json", "old config");
    put(old / "auth.json", "old account");        // exists in the data folder already: kept
    put(old / "client-1.2.jar", "jar");           // filtered at the top
    put(old / "CLIENT-X.JAR", "jar");             // the file filter ignores case
    put(old / "update.PART", "partial");          // likewise
    put(old / "logs" / "launcher.log", "log");    // filtered folder
#ifndef _WIN32                                    // Windows names ignore case: there "Logs" is the filtered "logs"
    put(old / "Logs" / "a.txt", "capital Logs");  // the folder filter is exact
#endif
    put(old / "cache" / "x", "cache");
    put(old / "skins" / "logs" / "client-9.jar", "nested names are not filtered");
    put(old / "skins" / "library.json", "skins");
    put(old / "skins" / "kept.png", "old png");
    put(data / "auth.json", "new account");
    put(data / "skins" / "kept.png", "new png");
#ifndef _WIN32  // symbolic links need a privilege on Windows that a user rarely has
    fs::create_symlink(old / "launcher.json", old / "link.json");
#endif

    Layout l(env_of({{"APPDATA", roaming.string()}}));
    auto copied = migrate_legacy_home(l);

    std::vector<std::string> expected{(data / "launcher.json").string(),
                                      (data / "skins" / "logs" / "client-9.jar").string(),
                                      (data / "skins" / "library.json").string()};
#ifndef _WIN32
    expected.push_back((data / "Logs" / "a.txt").string());
#endif
    EXPECT_EQ(sorted(copied), sorted(expected));
    EXPECT_EQ(get(data / "launcher.json"), "old config");
    EXPECT_EQ(get(data / "auth.json"), "new account");
    EXPECT_EQ(get(data / "skins" / "kept.png"), "new png");
    EXPECT_EQ(get(data / "skins" / "logs" / "client-9.jar"), "nested names are not filtered");
    for (auto name : {"client-1.2.jar", "CLIENT-X.JAR", "update.PART", "logs", "cache", "link.json"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(data / name))) << name;
    EXPECT_EQ(get(data / ".migrated"), "migrated from " + old.string() + "\n");
    EXPECT_EQ(get(old / "launcher.json"), "old config") << "the old folder is left untouched";

    put(old / "later.txt", "after the first run");
    EXPECT_TRUE(migrate_legacy_home(l).empty()) << "the marker stops a second run";
    EXPECT_FALSE(fs::exists(data / "later.txt"));
}

TEST(Migration, RunsOnlyForTheDefaultLayout) {
    TempDir t;
    const fs::path roaming = t.path / "roaming";
    put(roaming / "mirevane" / "a.txt", "a");
    for (auto var : {"MARVOLT_HOME", "MARVOLT_DATA_DIR"}) {
        Layout l(env_of({{"APPDATA", roaming.string()}, {var, (t.path / "moved").string()}}));
        EXPECT_TRUE(migrate_legacy_home(l).empty()) << var;
        EXPECT_FALSE(fs::exists(t.path / "moved")) << var;
    }
}

TEST(Migration, NoLegacyFolderLeavesNoMarker) {
    TempDir t;
    Layout l(env_of({{"APPDATA", t.path.string()}}));
    EXPECT_TRUE(migrate_legacy_home(l).empty());
    EXPECT_FALSE(fs::exists(t.path / ".marvolt" / ".migrated")) << "a later start tries again";
}

TEST(Migration, EmptyLegacyFolderStillWritesTheMarker) {
    TempDir t;
    fs::create_directories(t.path / "mirevane" / "logs");
    Layout l(env_of({{"APPDATA", t.path.string()}}));
    EXPECT_TRUE(migrate_legacy_home(l).empty());
    EXPECT_TRUE(fs::exists(t.path / ".marvolt" / ".migrated"));
}

#ifndef _WIN32
// A start killed inside a copy left that copy's temporary file beside its target and no marker. The next
// start removes the temporaries of ended processes for the files it copies, and nothing else, and copies
// those files whole.
TEST(Migration, TheTemporaryFilesOfAKilledCopyGoAndTheCopyIsMadeAgain) {
    TempDir t;
    const fs::path old = t.path / "mirevane";
    const fs::path data = t.path / ".marvolt";
    put(old / "launcher.json", "old config");
    put(old / "skins" / "library.json", "old library");
    const auto temporary = [](const fs::path& target, int pid) {
        return fs::path(fmt::format("{}.{}.0.a3f09c.tmp", target.string(), pid));
    };
    const int ended = mv::fakes::ended_process_id();
    const std::vector<fs::path> gone = {temporary(data / "launcher.json", ended),
                                        temporary(data / "skins" / "library.json", ended)};
    const std::vector<fs::path> kept = {
        temporary(data / "skins" / "library.json", ::getppid()),  // a copy that may still be running
        temporary(data / "notes.txt", ended),                     // not a file this walk copies
        data / "launcher.json.tmp",
    };
    for (const auto& p : gone) put(p, "half");
    for (const auto& p : kept) put(p, "other");

    Layout l(env_of({{"APPDATA", t.path.string()}}));
    EXPECT_EQ(migrate_legacy_home(l).size(), 2u);

    EXPECT_EQ(get(data / "launcher.json"), "old config");
    EXPECT_EQ(get(data / "skins" / "library.json"), "old library");
    for (const auto& p : gone) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : kept) EXPECT_EQ(get(p), "other") << p;
    EXPECT_TRUE(fs::exists(data / ".migrated"));
}
#endif
