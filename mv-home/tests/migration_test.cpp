#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "mv/common/files.hpp"
#include "mv/fakes/other_users.hpp"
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
    const Migration migrated = migrate_legacy_home(l);
    const auto& copied = migrated.copied;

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
    // The name filters and the files already there say nothing; the link is one of the files found.
    std::vector<std::string> lines;
#ifndef _WIN32
    lines.push_back((old / "link.json").string() + " is not copied from the old data folder: it is a symbolic link");
#endif
    lines.push_back(fmt::format("copied {} of {} files from the old data folder", expected.size(),
                                expected.size() + (lines.empty() ? 0 : 1)));
    EXPECT_EQ(migrated.log_lines, lines);
    const Migration again = migrate_legacy_home(l);
    EXPECT_TRUE(again.copied.empty() && again.log_lines.empty()) << "the marker stops a second run";
    EXPECT_FALSE(fs::exists(data / "later.txt"));
}

TEST(Migration, RunsOnlyForTheDefaultLayout) {
    TempDir t;
    const fs::path roaming = t.path / "roaming";
    put(roaming / "mirevane" / "a.txt", "a");
    for (auto var : {"MARVOLT_HOME", "MARVOLT_DATA_DIR"}) {
        Layout l(env_of({{"APPDATA", roaming.string()}, {var, (t.path / "moved").string()}}));
        EXPECT_TRUE(migrate_legacy_home(l).log_lines.empty()) << var;
        EXPECT_FALSE(fs::exists(t.path / "moved")) << var;
    }
}

TEST(Migration, NoLegacyFolderLeavesNoMarker) {
    TempDir t;
    Layout l(env_of({{"APPDATA", t.path.string()}}));
    EXPECT_TRUE(migrate_legacy_home(l).log_lines.empty());
    EXPECT_FALSE(fs::exists(t.path / ".marvolt" / ".migrated")) << "a later start tries again";
}

TEST(Migration, EmptyLegacyFolderStillWritesTheMarker) {
    TempDir t;
    fs::create_directories(t.path / "mirevane" / "logs");
    Layout l(env_of({{"APPDATA", t.path.string()}}));
    EXPECT_TRUE(migrate_legacy_home(l).log_lines.empty());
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
    EXPECT_EQ(migrate_legacy_home(l).copied.size(), 2u);

    EXPECT_EQ(get(data / "launcher.json"), "old config");
    EXPECT_EQ(get(data / "skins" / "library.json"), "old library");
    for (const auto& p : gone) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : kept) EXPECT_EQ(get(p), "other") << p;
    EXPECT_TRUE(fs::exists(data / ".migrated"));
}

// What the walk found to copy and did not copy is named with its reason, and counted in "copied N of M";
// the player's own file with a second name is copied to a file of one name. Nothing failed for a reason of
// the machine, so the marker is written.
TEST(Migration, EachFileLeftOutIsNamedWithItsReason) {
    TempDir t;
    mv::fakes::RowsNeedingRoot rows;
    const fs::path old = t.path / "mirevane";
    const fs::path data = t.path / ".marvolt";
    const auto file = [&](const fs::path& p, mode_t mode) {
        put(p, p.filename().string());
        ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    };
    enum class Made { File, Link, Pipe, Theirs, TheirFolder };
    const struct {
        const char* path;  // below the old folder
        Made made;
        mode_t mode;
        const char* reason;  // none: copied
    } rows_[] = {
        {"servers.json", Made::File, 0600, nullptr},
        {"skins/library.json", Made::File, 0644, nullptr},
        {"linked.json", Made::File, 0644, nullptr},  // with a second name outside the old folder
        {"open.json", Made::File, 0666, "others could write it, so its content may not be yours"},
        {"skins/open.png", Made::File, 0602, "others could write it, so its content may not be yours"},
        {"link.json", Made::Link, 0, "it is a symbolic link"},
        {"skins/pipe", Made::Pipe, 0600, "it is not a regular file"},
        {"theirs.json", Made::Theirs, 0644, "it is another user's file"},
        {"their-folder", Made::TheirFolder, 0755, "it is another user's folder, so nothing in it is copied"},
    };
    const bool as_root = !rows.pass_over("another user's file and folder", true);
    std::size_t files = 0, copied = 0;
    for (const auto& r : rows_) {
        const fs::path p = old / r.path;
        fs::create_directories(p.parent_path());
        switch (r.made) {
            case Made::File: file(p, r.mode); break;
            case Made::Link: fs::create_symlink(old / "servers.json", p); break;
            case Made::Pipe: ASSERT_EQ(::mkfifo(p.c_str(), r.mode), 0); break;
            case Made::Theirs:
                if (!as_root) continue;
                file(p, r.mode);
                ASSERT_EQ(::chown(p.c_str(), mv::fakes::kOtherUser, mv::fakes::kOtherUser), 0);
                break;
            case Made::TheirFolder:
                if (!as_root) continue;
                file(p / "planted.json", 0644);
                ASSERT_EQ(::chown(p.c_str(), mv::fakes::kOtherUser, mv::fakes::kOtherUser), 0);
                --files;  // a folder: not one of the files
                break;
        }
        ++files;
        copied += r.reason ? 0 : 1;
    }
    fs::create_hard_link(old / "linked.json", t.path / "second-name.json");
    file(old / "client-2.jar", 0666);  // left behind by the old layout's names: not among the files found
    file(old / "cache" / "open", 0666);
    file(old / "kept.json", 0666);  // the data folder has its own
    file(data / "kept.json", 0600);

    Layout l(env_of({{"APPDATA", t.path.string()}}));
    const Migration migrated = migrate_legacy_home(l);

    for (const auto& r : rows_) {
        if (!as_root && (r.made == Made::Theirs || r.made == Made::TheirFolder)) continue;
        const std::string line = fmt::format("{} is not copied from the old data folder: {}", (old / r.path).string(),
                                             r.reason ? r.reason : "");
        const bool logged =
            std::find(migrated.log_lines.begin(), migrated.log_lines.end(), line) != migrated.log_lines.end();
        EXPECT_EQ(logged, r.reason != nullptr) << r.path;
        if (r.reason) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(data / r.path))) << r.path;
        } else {
            EXPECT_EQ(get(data / r.path), fs::path(r.path).filename().string()) << r.path;
            EXPECT_EQ(fs::hard_link_count(data / r.path), 1u) << r.path;
        }
    }
    EXPECT_FALSE(fs::exists(data / "their-folder" / "planted.json"));
    EXPECT_EQ(migrated.log_lines.size(), files - copied + (as_root ? 1 : 0) + 1) << "a line each, then the count";
    EXPECT_EQ(migrated.log_lines.back(), fmt::format("copied {} of {} files from the old data folder", copied, files));
    EXPECT_EQ(get(data / "kept.json"), "kept.json");
    EXPECT_FALSE(migrated.again);
    EXPECT_TRUE(fs::exists(data / ".migrated"));
    if (rows.any_passed_over()) GTEST_SKIP() << rows.reason();
}

// Beyond twenty lines of files left out, one count per reason: every file is still accounted for.
TEST(Migration, ManyFilesLeftOutAreCountedPerReason) {
    TempDir t;
    const fs::path old = t.path / "mirevane";
    put(old / "mine.json", "mine");
    for (int i = 0; i < 25; ++i) fs::create_symlink(old / "mine.json", old / fmt::format("link-{}", i));
    for (int i = 0; i < 6; ++i) {
        put(old / fmt::format("open-{}", i), "open");
        ASSERT_EQ(::chmod((old / fmt::format("open-{}", i)).c_str(), 0666), 0);
    }

    Layout l(env_of({{"APPDATA", t.path.string()}}));
    const Migration migrated = migrate_legacy_home(l);

    ASSERT_GE(migrated.log_lines.size(), 22u);
    EXPECT_EQ(migrated.log_lines.back(), "copied 1 of 32 files from the old data folder");
    std::size_t named = 0, counted = 0;
    std::set<std::string> reasons;
    for (std::size_t i = 0; i + 1 < migrated.log_lines.size(); ++i) {
        const std::string& line = migrated.log_lines[i];
        std::size_t n = 0;
        char reason[200] = {};
        if (std::sscanf(line.c_str(), "... and %zu more files left out: %199[^\n]", &n, reason) == 2) {
            EXPECT_GE(i, 20u) << line;
            EXPECT_TRUE(reasons.insert(reason).second) << "one count per reason: " << line;
            counted += n;
        } else {
            EXPECT_LT(i, 20u) << line;
            EXPECT_NE(line.find(" is not copied from the old data folder: "), std::string::npos) << line;
            ++named;
        }
    }
    EXPECT_EQ(named, 20u);
    EXPECT_EQ(named + counted, 31u);
    EXPECT_TRUE(fs::exists(t.path / ".marvolt" / ".migrated"));
}
#endif
