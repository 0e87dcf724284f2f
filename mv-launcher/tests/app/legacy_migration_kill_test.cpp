// The real program copying the former product's data folder at its start, killed inside a copy and started
// again: strace injects the kill into the program's own calls, with no hook in the program.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "mv/common/files.hpp"
#include "mv/fakes/other_users.hpp"
#include "mv/fakes/test_env.hpp"
#include "mv/home/config.hpp"
#include "support/bounded_run.hpp"

namespace {

namespace fs = std::filesystem;

struct OldFile {
    std::string path;  // below the old folder
    std::string bytes;
    mode_t mode;
};

// A launcher.json of about 700 KB: thousands of real profiles, as a long-used launcher may have.
std::vector<mv::home::Profile> many_profiles() {
    mv::home::Config config;
    while (mv::home::config_file_text(config).size() < 700'000) {
        for (int i = 0; i < 500; ++i) {
            const auto n = config.profiles.size() + 1;
            config.profiles.push_back({fmt::format("Profile {:05}", n), fmt::format("mc{}.example:25565", n),
                                       fmt::format("Player{}", n), false});
        }
    }
    return config.profiles;
}

// The old folder: the configuration that spans several of the copy's pieces, the server list, the skin library
// with many small files, and a script that must stay executable; each with a mode of its own.
std::vector<OldFile> old_files(const std::vector<mv::home::Profile>& profiles) {
    mv::home::Config config;
    config.profiles = profiles;
    std::vector<OldFile> files = {
        {"launcher.json", mv::home::config_file_text(config), 0664},
        {"servers.json", R"([{"name":"Home","address":"mc.example:25565"}])", 0600},
        {"skins/library.json", R"({"skins":[]})", 0644},
        {"tools/start.sh", "#!/bin/sh\nexit 0\n", 0755},
        // A name as long as the system allows: its temporary name must fit too.
        {"skins/" + std::string(251, 'n') + ".png", "long name", 0644},
    };
    for (int i = 0; i < 40; ++i)
        files.push_back({fmt::format("skins/{:02}.png", i),
                         std::string(1000 + 1500 * i, static_cast<char>('a' + i % 26)), i % 2 ? 0664u : 0644u});
    return files;
}

struct Ended {
    bool size_limit_hit = false;  // ended by SIGXFSZ
    bool killed = false;          // ended by SIGKILL
    int exit_code = -1;           // when it exited
};

constexpr const char* kStrace = "/usr/bin/strace";

// Runs `MarvoltLauncher list` with only the folders' variables set (APPDATA and USERPROFILE unset, so the
// old folder is <root>/share/mirevane and the new one <root>/share/.marvolt), under `mask`, and with a
// file-size limit of `limit` bytes unless it is 0 (the program gets the signal's default handling, so it is
// the program that must keep a write past the limit from ending it). Its output goes to <root>/out.txt.
// With `faults`, it runs under strace, which injects them ("-e inject=..." arguments) into the program's
// calls; with `only_on` as well, only into the calls that name that file (by its path or a descriptor).
Ended run_list(const fs::path& root, mode_t mask, rlim_t limit, const std::vector<std::string>& faults = {},
               const fs::path& only_on = {}) {
    std::vector<std::string> texts = {"XDG_DATA_HOME=" + (root / "share").string(), "HOME=" + (root / "user").string(),
                                      "XDG_CONFIG_HOME=" + (root / "user" / "config").string(),
                                      "XDG_RUNTIME_DIR=" + mv::fakes::own_runtime_dir()};
    std::vector<std::string> args;
    if (!faults.empty()) {
        // The sanitizer's leak check cannot run in a traced process (a build without it ignores this).
        texts.push_back("ASAN_OPTIONS=detect_leaks=0");
        args = {kStrace, "-f", "-qq", "-o", "/dev/null"};
        if (!only_on.empty()) args.insert(args.end(), {"-P", only_on.string()});
        for (const auto& fault : faults) args.insert(args.end(), {"-e", fault});
    }
    args.insert(args.end(), {MV_LAUNCHER_EXE, "list"});
    const bounded_run::Ended ended = bounded_run::run(std::move(args), std::move(texts), root / "out.txt", mask, limit);
    return {ended.signal == SIGXFSZ, ended.signal == SIGKILL, ended.exit_code.value_or(-1)};
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The launcher's temporary names ("<name>.<pid>.<n>.<random>.tmp") anywhere below `folder`.
std::vector<std::string> temporaries_below(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (mv::parse_temporary_name(it->path().filename().string())) found.push_back(it->path().string());
    return found;
}

void plant(const fs::path& old, const std::vector<OldFile>& files) {
    for (const auto& f : files) {
        fs::create_directories((old / f.path).parent_path());
        ASSERT_TRUE(mv::write_file(old / f.path, f.bytes));
        fs::permissions(old / f.path, static_cast<fs::perms>(f.mode));
    }
}

// A start that ran to its end: every old file whole in the new folder with its mode, the profiles listed,
// the marker written and no temporary file left.
void expect_migrated(const fs::path& root, const std::vector<mv::home::Profile>& profiles,
                     const std::vector<OldFile>& files) {
    const fs::path data = root / "share" / ".marvolt";
    const std::string out = mv::read_file(root / "out.txt").value_or("");
    EXPECT_EQ(out.find("No profiles"), std::string::npos) << out.substr(0, 500);
    for (const auto* p : {&profiles.front(), &profiles.back()})
        EXPECT_NE(out.find(fmt::format("{:<16} {}", p->name, p->server)), std::string::npos) << p->name;
    for (const auto& f : files) {
        EXPECT_TRUE(mv::read_file(data / f.path).value_or("?") == f.bytes) << f.path << " is not whole";
        EXPECT_EQ(mode_of(data / f.path), f.mode) << f.path;
    }
    EXPECT_TRUE(fs::exists(data / ".migrated"));
    EXPECT_EQ(temporaries_below(data), std::vector<std::string>{});
}

struct TempRoot {
    fs::path path = mv::fakes::make_temp_dir("mv-migration-kill");
    ~TempRoot() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

}  // namespace

// Killed inside a copy (inside the first or the second piece of the large configuration, or in the middle of
// the many small files) and started again, the program ends with every old file whole in the new folder, with
// its own mode whatever the mask, its profiles listed, the marker written and no temporary file left. Started
// once without a kill, the same under another mask.
TEST(LegacyMigration, AStartKilledInsideACopyLosesNothing) {
    if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << kStrace << " is not installed";
    const struct {
        const char* name;
        const char* killed_in;  // below the old folder; null: not killed
        mode_t mask;
    } cases[] = {
        {"killed inside the copy of launcher.json", "launcher.json", 077},
        {"killed inside the copy of launcher.json, another mask", "launcher.json", 027},
        {"killed among the small files", "skins/20.png", 077},
        {"not killed", nullptr, 027},
    };
    const auto profiles = many_profiles();
    const auto files = old_files(profiles);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        const fs::path old = root.path / "share" / "mirevane";
        const fs::path data = root.path / "share" / ".marvolt";
        plant(old, files);

        if (c.killed_in) {
            const Ended killed =
                run_list(root.path, c.mask, 0, {"inject=copy_file_range:signal=KILL:when=1"}, old / c.killed_in);
            ASSERT_TRUE(killed.killed) << "exit code " << killed.exit_code << ": "
                                       << mv::read_file(root.path / "out.txt").value_or("");
            EXPECT_FALSE(fs::exists(data / ".migrated"));
            EXPECT_FALSE(temporaries_below(data).empty()) << "the kill came outside a copy";
            // What stands at an old file's name in the new folder is that file whole.
            for (const auto& f : files) {
                if (fs::exists(data / f.path)) {
                    EXPECT_EQ(mv::read_file(data / f.path).value_or("?").size(), f.bytes.size()) << f.path;
                }
            }
        }

        const Ended ended = run_list(root.path, c.mask, 0);
        EXPECT_EQ(ended.exit_code, 0);
        expect_migrated(root.path, profiles, files);
    }
}

// The copies are written under their temporary names, the file system is synced once, the copies take
// their names, and it is synced again before the marker. Killed at each of those steps (strace injects the
// kill into the program's own calls) and started again, the program ends as one never killed. On a file
// system without RENAME_NOREPLACE (NFS, bindfs answer EINVAL) a copy takes its name as a second name and
// loses the temporary one, and one killed between the two is mended by the next start; with no hard links
// either (exFAT through FUSE answers EPERM) the copies land all the same.
TEST(LegacyMigration, AStartKilledAroundTheLandingLosesNothing) {
    if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << kStrace << " is not installed";
    enum class After { AllLanded, NoneLanded, SomeLanded, SecondName };
    const struct {
        const char* name;
        std::vector<std::string> faults;
        std::optional<After> killed;  // none: not killed
    } cases[] = {
        {"no RENAME_NOREPLACE", {"inject=renameat2:error=EINVAL"}, std::nullopt},
        {"no hard links and no RENAME_NOREPLACE",
         {"inject=link,linkat:error=EPERM", "inject=renameat2:error=EINVAL"},
         std::nullopt},
        {"killed at the sync before the renames", {"inject=syncfs:signal=KILL:when=1"}, After::NoneLanded},
        {"killed among the renames", {"inject=renameat2:signal=KILL:when=20"}, After::SomeLanded},
        {"killed between a link and its unlink, without RENAME_NOREPLACE",
         {"inject=renameat2:error=EINVAL", "inject=unlinkat:signal=KILL:when=20"},
         After::SecondName},
        {"killed at the sync after the renames", {"inject=syncfs:signal=KILL:when=2"}, After::AllLanded},
    };
    const auto profiles = many_profiles();
    const auto files = old_files(profiles);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        const fs::path old = root.path / "share" / "mirevane";
        const fs::path data = root.path / "share" / ".marvolt";
        plant(old, files);

        const Ended first = run_list(root.path, 077, 0, c.faults);
        if (c.killed) {
            ASSERT_TRUE(first.killed) << "exit code " << first.exit_code << ": "
                                      << mv::read_file(root.path / "out.txt").value_or("");
            EXPECT_FALSE(fs::exists(data / ".migrated"));
            std::size_t landed = 0;
            for (const auto& f : files) {
                if (!fs::exists(data / f.path)) continue;
                ++landed;
                EXPECT_TRUE(mv::read_file(data / f.path).value_or("?") == f.bytes) << f.path << " is not whole";
            }
            std::size_t second_names = 0;
            for (const auto& t : temporaries_below(data)) second_names += fs::hard_link_count(t) > 1 ? 1 : 0;
            switch (*c.killed) {
                case After::AllLanded: EXPECT_EQ(landed, files.size()); break;
                case After::NoneLanded: EXPECT_EQ(landed, 0u); break;
                case After::SomeLanded:
                    EXPECT_GT(landed, 0u);
                    EXPECT_LT(landed, files.size());
                    break;
                case After::SecondName: EXPECT_EQ(second_names, 1u); break;
            }
            if (*c.killed != After::AllLanded) EXPECT_FALSE(temporaries_below(data).empty());
            ASSERT_EQ(run_list(root.path, 077, 0).exit_code, 0);
        } else {
            ASSERT_EQ(first.exit_code, 0) << mv::read_file(root.path / "out.txt").value_or("");
        }
        expect_migrated(root.path, profiles, files);
    }
}

// Only the player's own regular files that others could not write are carried over, and none keeps a
// set-uid, set-gid or sticky bit: in the player's private old folder, another user's launcher.json, their
// set-uid program and their folder (with a file of the player's put inside) stay behind; the player's set-uid
// file arrives without the bit; the player's file with a second name arrives as a file of one name; the
// player's launcher.json that others could write stays behind; a 255-byte name arrives. The log names each
// file left behind with its reason, and counts.
TEST(LegacyMigration, OnlyThePlayersOwnFilesAreCarriedOver) {
    mv::fakes::RowsNeedingRoot rows;
    TempRoot root;
    const fs::path old = root.path / "share" / "mirevane";
    const fs::path data = root.path / "share" / ".marvolt";
    const std::string long_name = std::string(250, 'l') + ".json";
    plant(old, {{"servers.json", "[]", 0600},
                {"tools/mine.sh", "#!/bin/sh\n", 04755},
                {"tools/sticky.sh", "#!/bin/sh\n", 03755},
                {"linked.json", "second name", 0644},
                {"launcher.json", R"({"game_path":"/tmp/theirs"})", 0666},
                {long_name, "long", 0644}});
    fs::create_hard_link(old / "linked.json", root.path / "elsewhere.json");
    ASSERT_EQ(::chmod(old.c_str(), 0700), 0);
    struct Theirs {
        const char* path;
        mode_t mode;
        uid_t owner;
    };
    std::vector<Theirs> theirs;
    if (!rows.pass_over("another user's files", true)) {
        theirs = {{"profiles.json", 0644, mv::fakes::kOtherUser},
                  {"tools/run", 04755, mv::fakes::kOtherUser},
                  {"their-folder/planted.json", 0644, ::geteuid()}};
        for (const auto& t : theirs) {
            fs::create_directories((old / t.path).parent_path());
            ASSERT_TRUE(mv::write_file(old / t.path, "theirs"));
            ASSERT_EQ(::chmod((old / t.path).c_str(), t.mode), 0);
            ASSERT_EQ(::chown((old / t.path).c_str(), t.owner, t.owner), 0);
        }
        ASSERT_EQ(::chown((old / "their-folder").c_str(), mv::fakes::kOtherUser, mv::fakes::kOtherUser), 0);
    }

    ASSERT_EQ(run_list(root.path, 022, 0).exit_code, 0) << mv::read_file(root.path / "out.txt").value_or("");
    const struct {
        std::string path;
        mode_t mode;  // 0: not copied
    } expected[] = {{"servers.json", 0600}, {"tools/mine.sh", 0755}, {"tools/sticky.sh", 0755},
                    {"linked.json", 0644},  {"launcher.json", 0},    {long_name, 0644}};
    for (const auto& e : expected) {
        if (e.mode == 0) EXPECT_FALSE(fs::exists(fs::symlink_status(data / e.path))) << e.path;
        else EXPECT_EQ(mode_of(data / e.path), e.mode) << e.path;
    }
    EXPECT_EQ(fs::hard_link_count(data / "linked.json"), 1u);
    for (const auto& t : theirs) EXPECT_FALSE(fs::exists(fs::symlink_status(data / t.path))) << t.path;
    if (!theirs.empty()) EXPECT_FALSE(fs::exists(data / "their-folder" / "planted.json"));

    const std::string log = mv::read_file(data / "logs" / "launcher.log").value_or("");
    std::vector<std::string> lines = {
        (old / "launcher.json").string() +
            " is not copied from the old data folder: others could write it, so its content may not be yours",
        fmt::format("copied 5 of {} files from the old data folder", theirs.empty() ? 6 : 8)};
    if (!theirs.empty()) {
        lines.push_back((old / "profiles.json").string() +
                        " is not copied from the old data folder: it is another user's file");
        lines.push_back((old / "their-folder").string() +
                        " is not copied from the old data folder: it is another user's folder, so nothing in it "
                        "is copied");
    }
    for (const auto& line : lines) EXPECT_NE(log.find(line + "\n"), std::string::npos) << line << "\n" << log;
    EXPECT_TRUE(fs::exists(data / ".migrated"));
    EXPECT_EQ(temporaries_below(data), std::vector<std::string>{});
    if (rows.any_passed_over()) GTEST_SKIP() << rows.reason();
}

// A copy the machine lets down leaves no marker: the log names the file and the reason, and the next start
// copies what is missing, keeps what landed, and only then writes the marker. The large old launcher.json
// that does not fit (a file-size limit: the program lives on and logs EFBIG) while the rest lands; no room
// at all (ENOSPC injected into every copy's write), where the log names twenty files and counts the rest;
// and a folder of the old one that cannot be listed.
TEST(LegacyMigration, ACopyThatDoesNotFitIsMadeAgainAtTheNextStart) {
    const struct {
        const char* name;
        rlim_t limit;  // 0: none
        std::vector<std::string> faults;
        const char* reason;
        std::size_t landed;  // of the files, by the first start
    } cases[] = {
        {"launcher.json past a file-size limit", 200'000, {}, "File too large (os error 27)", 44},
        {"no room for any copy",
         0,
         {"inject=copy_file_range:error=ENOSPC"},
         "No space left on device (os error 28)",
         0},
    };
    const auto profiles = many_profiles();
    const auto files = old_files(profiles);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.faults.empty() && ::access(kStrace, X_OK) != 0) {
            ADD_FAILURE() << kStrace << " is not installed";
            continue;
        }
        TempRoot root;
        const fs::path old = root.path / "share" / "mirevane";
        const fs::path data = root.path / "share" / ".marvolt";
        const fs::path log_file = data / "logs" / "launcher.log";
        plant(old, files);

        const Ended first = run_list(root.path, 077, c.limit, c.faults);
        EXPECT_FALSE(first.size_limit_hit) << "a write past the file-size limit ended the program";
        ASSERT_EQ(first.exit_code, 0) << mv::read_file(root.path / "out.txt").value_or("");
        EXPECT_FALSE(fs::exists(data / ".migrated"));
        EXPECT_EQ(temporaries_below(data), std::vector<std::string>{});
        std::size_t landed = 0;
        for (const auto& f : files) {
            if (!fs::exists(data / f.path)) continue;
            ++landed;
            EXPECT_TRUE(mv::read_file(data / f.path).value_or("?") == f.bytes) << f.path << " is not whole";
        }
        EXPECT_EQ(landed, c.landed);
        const std::string log = mv::read_file(log_file).value_or("");
        EXPECT_NE(log.find(fmt::format("copied {} of {} files from the old data folder\n", c.landed, files.size())),
                  std::string::npos)
            << log;
        const std::string failed = " could not be copied from the old data folder: " + std::string(c.reason) +
                                   "; the next start tries again\n";
        if (c.landed != 0) {
            EXPECT_NE(log.find((old / "launcher.json").string() + failed), std::string::npos) << log;
        } else {
            std::size_t named = 0;
            for (std::size_t at = log.find(failed); at != std::string::npos; at = log.find(failed, at + 1)) ++named;
            EXPECT_EQ(named, 20u) << log;
            EXPECT_NE(
                log.find(fmt::format("... and {} more files could not be copied: {}; the next start tries again\n",
                                     files.size() - 20, c.reason)),
                std::string::npos)
                << log;
        }

        ASSERT_EQ(run_list(root.path, 077, 0).exit_code, 0) << mv::read_file(root.path / "out.txt").value_or("");
        expect_migrated(root.path, profiles, files);
        const std::string again = mv::read_file(log_file).value_or("").substr(log.size());
        EXPECT_NE(
            again.find(fmt::format("copied {0} of {0} files from the old data folder\n", files.size() - c.landed)),
            std::string::npos)
            << again;
        EXPECT_EQ(again.find("could not be copied"), std::string::npos) << again;
    }
}

// A folder of the old one whose listing fails, at its first read or part-way (strace makes the system's
// listing call fail there), is a logged failure: no marker, and the next start copies the folder whole.
TEST(LegacyMigration, AFolderThatCannotBeListedLeavesNoMarker) {
    if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << kStrace << " is not installed";
    const auto profiles = many_profiles();
    const auto files = old_files(profiles);
    for (const char* when : {"1", "2"}) {
        SCOPED_TRACE(std::string("the listing fails at its read ") + when);
        TempRoot root;
        const fs::path old = root.path / "share" / "mirevane";
        const fs::path data = root.path / "share" / ".marvolt";
        plant(old, files);

        const Ended first =
            run_list(root.path, 077, 0, {std::string("inject=getdents64:error=EIO:when=") + when}, old / "skins");
        ASSERT_EQ(first.exit_code, 0) << mv::read_file(root.path / "out.txt").value_or("");
        EXPECT_FALSE(fs::exists(data / ".migrated"));
        const std::string log = mv::read_file(data / "logs" / "launcher.log").value_or("");
        EXPECT_NE(log.find((old / "skins").string() +
                           " could not be copied from the old data folder: the folder cannot be listed ("),
                  std::string::npos)
            << log;

        ASSERT_EQ(run_list(root.path, 077, 0).exit_code, 0) << mv::read_file(root.path / "out.txt").value_or("");
        expect_migrated(root.path, profiles, files);
    }
}
