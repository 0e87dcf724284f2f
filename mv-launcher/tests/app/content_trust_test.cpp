// Where what a file holds decides what runs (launcher.json, the game's executable), through the real program
// run by a player who is not the test's user, with the file put there after the start's look could see it:
// in folders that are already the player's alone, so no once-over goes through them, given to another user
// or opened to others as each row says.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/player_process.hpp"

namespace mv::launcher::testing::content_trust {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using player_process::HeldWriter;
using player_process::kOther;
using player_process::kPlayer;

constexpr uid_t kRoot = 0;

void own(const fs::path& path, uid_t owner, gid_t group, unsigned mode) {
    (void)::lchown(path.c_str(), owner, group);
    ::chmod(path.c_str(), mode);
}

using player_process::make_folder;

void make_file(const fs::path& path, uid_t owner, gid_t group, unsigned mode, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    own(path, owner, group, mode);
}

bool present(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A player's machine in a fresh folder, whose launcher folders a first start has made: theirs alone, 0700.
struct Machine {
    fs::path base;
    fs::path home;
    std::map<std::string, std::string> env;

    Machine() {
        char name[] = "/tmp/mv-content-XXXXXX";
        base = ::mkdtemp(name);
        make_folder(base, kPlayer, 0755);
        make_folder(base / "user", kPlayer, 0700);
        make_folder(base / "marks", kPlayer, 0700);
        home = base / "home";
        env = player_process::player_env(base, home);
        const auto first = launcher({"list"});
        EXPECT_EQ(first.code, 0) << first.output;
    }
    ~Machine() {
        std::error_code ec;
        fs::remove_all(base, ec);
    }

    player_process::Outcome launcher(const std::vector<std::string>& args) {
        return player_process::run_as(kPlayer, player_process::player_copy_of(MV_LAUNCHER_EXE), args, env, base / "out",
                                      120s);
    }
    std::string log() const { return player_process::read_all(home / "logs" / "launcher.log"); }

    // launcher.json with one offline profile, "Planted" or "Mine", and `game_path`.
    void config(const std::string& profile, const fs::path& game, uid_t owner, gid_t group, unsigned mode) {
        make_file(home / "launcher.json", owner, group, mode,
                  R"({"game_path": ")" + game.string() + R"(", "profiles": [[")" + profile +
                      R"(", "127.0.0.1:25565", "Steve", false]]})");
    }
    // A game that leaves a mark of its run and ends with 7.
    fs::path game(const fs::path& path, uid_t owner, gid_t group, unsigned mode) const {
        make_file(path, owner, group, mode, "#!/bin/sh\necho \"$@\" > '" + mark().string() + "'\nexit 7\n");
        return path;
    }
    fs::path mark() const { return base / "marks" / "ran"; }
};

// launcher.json is read only as the player's own file that nobody else could write: else it counts as
// unreadable (the defaults, a log line saying why), and the next save keeps it aside.
TEST(ContentTrust, ALauncherJsonAnotherUserCouldHaveWrittenCountsAsUnreadable) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    const struct {
        const char* name;
        uid_t owner;
        gid_t group;
        unsigned mode;
        const char* why;  // in the log line; empty: the file is read
    } rows[] = {
        {"the player's own", kPlayer, kPlayer, 0644, ""},
        {"root's", kRoot, kRoot, 0644, ""},
        {"another user's, given to them in the player's folder", kOther, kOther, 0644, "belongs to the user"},
        // The player's own that others could write: the start gives it a new file and refuses once, naming
        // it; then it is the player's alone, and read.
        {"the player's, others may write", kPlayer, kPlayer, 0646, nullptr},
        {"the player's, a group of others may write", kPlayer, kOther, 0664, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Machine m;
        // Its game_path the other user's program: nothing of theirs may run as the player.
        m.config("Planted", m.game(m.base / "theirs", kOther, kOther, 0755), row.owner, row.group, row.mode);
        if (!row.why) {
            const auto refused = m.launcher({"list"});
            ASSERT_EQ(refused.code, 2) << refused.output;
            EXPECT_NE(refused.output.find("\n  " + (m.home / "launcher.json").string() + "\nEach is now a new file"),
                      std::string::npos)
                << refused.output;
            EXPECT_EQ(refused.output.find("Planted"), std::string::npos) << "nothing read before the refusal";
            struct stat config {};
            ASSERT_EQ(::lstat((m.home / "launcher.json").c_str(), &config), 0);
            EXPECT_EQ(config.st_mode & 07777, 0600u);
            EXPECT_EQ(config.st_gid, kPlayer);
            const auto listed = m.launcher({"list"});
            ASSERT_EQ(listed.code, 0) << listed.output;
            EXPECT_NE(listed.output.find("Planted"), std::string::npos) << "the player's alone now, and read";
            continue;
        }
        const auto listed = m.launcher({"list"});
        ASSERT_EQ(listed.code, 0) << listed.output;
        const std::string log = m.log();
        if (std::string(row.why).empty()) {
            EXPECT_NE(listed.output.find("Planted"), std::string::npos) << listed.output;
            EXPECT_EQ(log.find("launcher.json not used"), std::string::npos) << log;
            continue;
        }
        EXPECT_EQ(listed.output.find("Planted"), std::string::npos) << listed.output;
        EXPECT_NE(log.find("launcher.json not used: "), std::string::npos) << log;
        EXPECT_NE(log.find(row.why), std::string::npos) << log;
        const auto played = m.launcher({"play"});
        EXPECT_EQ(played.code, 2) << played.output;
        EXPECT_FALSE(present(m.mark()));

        // The save writes the player's own file and keeps the other one aside, whole.
        const auto added = m.launcher({"add", "Mine", "--user", "Me"});
        ASSERT_EQ(added.code, 0) << added.output;
        const std::string text = player_process::read_all(m.home / "launcher.json");
        EXPECT_NE(text.find("Mine"), std::string::npos);
        EXPECT_EQ(text.find("Planted"), std::string::npos);
        int kept = 0;
        for (const auto& entry : fs::directory_iterator(m.home))
            if (entry.path().filename().string().starts_with("launcher.unreadable-")) {
                ++kept;
                EXPECT_NE(player_process::read_all(entry.path()).find("Planted"), std::string::npos);
            }
        EXPECT_EQ(kept, 1);
        EXPECT_NE(m.log().find("launcher.json was not used ("), std::string::npos) << m.log();
    }
}

// `play` starts only a program that nobody but its owner could write, and in the launcher's folders only one
// of the player's or root's; a refusal names the file and runs nothing.
TEST(ContentTrust, PlayStartsOnlyAProgramNobodyElseCouldHaveWritten) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    enum class Place { Chosen, LauncherFolders };
    const struct {
        const char* name;
        Place place;
        uid_t owner;
        gid_t group;
        unsigned mode;
        const char* refusal;  // empty: it runs
    } rows[] = {
        {"the player's own, in a folder of theirs", Place::Chosen, kPlayer, kPlayer, 0755, ""},
        {"another user's that nobody else could write, where the player chose it", Place::Chosen, kOther, kOther, 0755,
         ""},
        {"root's, in the launcher's folders", Place::LauncherFolders, kRoot, kRoot, 0755, ""},
        {"the player's, others may write", Place::Chosen, kPlayer, kPlayer, 0777, "other users could write it"},
        {"the player's, a group of others may write", Place::Chosen, kPlayer, kOther, 0775, "could write it"},
        {"another user's that others may write", Place::Chosen, kOther, kOther, 0757, "other users could write it"},
        {"another user's, in the launcher's folders", Place::LauncherFolders, kOther, kOther, 0755,
         "belongs to the user"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Machine m;
        fs::path program;
        if (row.place == Place::Chosen) {
            make_folder(m.base / "bin", row.owner, 0755);
            program = m.game(m.base / "bin" / "game", row.owner, row.group, row.mode);
        } else {
            program = m.game(m.home / "game" / "Marvolt.exe", row.owner, row.group, row.mode);
        }
        m.config("Mine", program, kPlayer, kPlayer, 0600);
        const auto played = m.launcher({"play"});
        if (std::string(row.refusal).empty()) {
            EXPECT_EQ(played.code, 7) << played.output;
            EXPECT_EQ(player_process::read_all(m.mark()), "--connect 127.0.0.1:25565 --name Steve\n");
            continue;
        }
        EXPECT_EQ(played.code, 2) << played.output;
        EXPECT_NE(played.output.find(program.string() + " was not started: "), std::string::npos) << played.output;
        EXPECT_NE(played.output.find(row.refusal), std::string::npos) << played.output;
        EXPECT_FALSE(present(m.mark())) << "nothing ran";
        EXPECT_NE(m.log().find(program.string() + " was not started"), std::string::npos) << m.log();
    }
}

// Whoever may change a folder on the way to the program may put their own at its name: `play` starts a
// program the player chose only when every folder from / to it, and to a script's interpreter, is changeable
// by nobody but root, its owner or the player (a sticky folder aside), and the refusal names the folder and
// the command that closes it. A name in the launcher's folders that leads out of them is nobody's choice.
TEST(ContentTrust, PlayLooksAtEveryFolderOnTheWayToTheProgram) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    const struct {
        const char* name;
        std::function<fs::path(Machine&)> place;
        std::vector<std::string> refusal;  // each in the output, "{}" for the machine's folder; empty: it runs
    } rows[] = {
        {"in a folder of the player's that others may write, as /tmp/x",
         [](Machine& m) {
             make_folder(m.base / "x", kPlayer, 0777);
             return m.game(m.base / "x" / "game", kPlayer, kPlayer, 0755);
         },
         {"the folder {}/x on its way can be written by other users (mode 0777, no sticky bit)", "(chmod go-w {}/x)"}},
        {"in a shared games folder of root's that others may write",
         [](Machine& m) {
             make_folder(m.base / "games", kRoot, 0777);
             return m.game(m.base / "games" / "game", kRoot, kRoot, 0755);
         },
         {"the folder {}/games on its way can be written by other users",
          "chmod go-w {}/games, or set the sticky "
          "bit (chmod +t {}/games)"}},
        {"in a sticky shared folder",
         [](Machine& m) {
             make_folder(m.base / "sticky", kRoot, 01777);
             return m.game(m.base / "sticky" / "game", kPlayer, kPlayer, 0755);
         },
         {}},
        {"the launcher's game/Marvolt.exe, a link of the player's to another user's program",
         [](Machine& m) {
             make_folder(m.base / "theirs", kOther, 0755);
             m.game(m.base / "theirs" / "game", kOther, kOther, 0755);
             make_folder(m.home / "game", kPlayer, 0700);
             fs::create_symlink(m.base / "theirs" / "game", m.home / "game" / "Marvolt.exe");
             (void)::lchown((m.home / "game" / "Marvolt.exe").c_str(), kPlayer, kPlayer);
             return m.home / "game" / "Marvolt.exe";
         },
         {"its name lies in the launcher's folders but leads out of them, to {}/theirs/game"}},
        {"a script whose interpreter lies in a folder others may write",
         [](Machine& m) {
             make_folder(m.base / "open", kPlayer, 0777);
             fs::copy_file("/bin/sh", m.base / "open" / "sh");
             own(m.base / "open" / "sh", kRoot, kRoot, 0755);
             make_folder(m.base / "bin", kPlayer, 0755);
             make_file(m.base / "bin" / "game", kPlayer, kPlayer, 0755,
                       "#!" + (m.base / "open" / "sh").string() + "\necho \"$@\" > '" + m.mark().string() + "'\n");
             return m.base / "bin" / "game";
         },
         {"its interpreter {}/open/sh: the folder {}/open on its way can be written by other users",
          "(chmod go-w {}/open)"}},
        {"a script whose env finds its program on PATH after a folder others may write, which the game does not get",
         [](Machine& m) {
             make_folder(m.base / "open", kPlayer, 0777);
             make_folder(m.base / "bin", kPlayer, 0755);
             m.game(m.base / "bin" / "mygame-run", kPlayer, kPlayer, 0755);
             make_folder(m.base / "game", kPlayer, 0755);
             make_file(m.base / "game" / "run.sh", kPlayer, kPlayer, 0755, "#!/usr/bin/env mygame-run\n");
             m.env["PATH"] = (m.base / "open").string() + ":" + (m.base / "bin").string() + ":/usr/bin:/bin";
             return m.base / "game" / "run.sh";
         },
         {}},
        {"a script whose env finds its program on PATH in folders nobody else may write",
         [](Machine& m) {
             make_folder(m.base / "bin", kPlayer, 0755);
             m.game(m.base / "bin" / "mygame-run", kPlayer, kPlayer, 0755);
             make_folder(m.base / "game", kPlayer, 0755);
             make_file(m.base / "game" / "run.sh", kPlayer, kPlayer, 0755, "#!/usr/bin/env mygame-run\n");
             m.env["PATH"] = (m.base / "bin").string() + ":/usr/bin:/bin";
             return m.base / "game" / "run.sh";
         },
         {}},
        {"env through env, whose PATH leads to a folder others may write",
         [](Machine& m) {
             make_folder(m.base / "open", kPlayer, 0777);
             m.game(m.base / "open" / "mygame-run", kPlayer, kPlayer, 0755);
             make_folder(m.base / "game", kPlayer, 0755);
             make_file(m.base / "game" / "run.sh", kPlayer, kPlayer, 0755,
                       "#!/usr/bin/env -S env PATH=" + (m.base / "open").string() + " mygame-run\n");
             return m.base / "game" / "run.sh";
         },
         {"/usr/bin/env on the first line of {}/game/run.sh starts env, which starts mygame-run: the folder {}/open on "
          "its "
          "way can be written by other users"}},
        {"env through env, to folders nobody else may write",
         [](Machine& m) {
             make_folder(m.base / "bin", kPlayer, 0755);
             m.game(m.base / "bin" / "mygame-run", kPlayer, kPlayer, 0755);
             make_folder(m.base / "game", kPlayer, 0755);
             make_file(m.base / "game" / "run.sh", kPlayer, kPlayer, 0755,
                       "#!/usr/bin/env -S /usr/bin/env -S PATH=" + (m.base / "bin").string() + " mygame-run\n");
             return m.base / "game" / "run.sh";
         },
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Machine m;
        const fs::path program = row.place(m);
        m.config("Mine", program, kPlayer, kPlayer, 0600);
        const auto played = m.launcher({"play"});
        if (row.refusal.empty()) {
            EXPECT_EQ(played.code, 7) << played.output;
            EXPECT_TRUE(present(m.mark()));
            continue;
        }
        EXPECT_EQ(played.code, 2) << played.output;
        EXPECT_NE(played.output.find(program.string() + " was not started: "), std::string::npos) << played.output;
        for (std::string part : row.refusal) {
            for (std::size_t at; (at = part.find("{}")) != std::string::npos;) part.replace(at, 2, m.base.string());
            EXPECT_NE(played.output.find(part), std::string::npos) << part << "\n" << played.output;
        }
        EXPECT_FALSE(present(m.mark())) << "nothing ran";
    }
}

// Whatever program a first line names, it finds what it starts along PATH only in folders nobody else may write:
// another user's `mygame` in a folder of theirs that anyone may write, first on the player's PATH, never runs as
// the player, while the player's own in a private folder after it does. A word of the line that names a path
// there is refused. The log names what the game's PATH left out.
TEST(ContentTrust, WhatAFirstLineStartsAlongPathComesOnlyFromFoldersNobodyElseMayWrite) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    struct utsname machine {};
    const bool x86_64 = ::uname(&machine) == 0 && std::string_view(machine.machine) == "x86_64";
    const struct {
        const char* script;   // "{}" for the machine's folder
        const char* needs;    // a program the row needs, or nothing
        const char* refusal;  // "{}" for the machine's folder; nothing: it runs what it finds
    } rows[] = {
        {"#!/usr/bin/linux64 mygame\n", "/usr/bin/linux64", nullptr},
        {"#!/usr/bin/env -S setarch x86_64 mygame\n", x86_64 ? "/usr/bin/setarch" : "", nullptr},
        {"#!/usr/bin/env -S flock /dev/null mygame\n", "/usr/bin/flock", nullptr},
        {"#!/usr/bin/env -S prlimit --nofile=64 mygame\n", "/usr/bin/prlimit", nullptr},
        {"#!/usr/bin/nice mygame\n", "/usr/bin/nice", nullptr},
        {"#!/usr/bin/env mygame\n", nullptr, nullptr},
        {"#!/bin/sh\nexec mygame \"$0\"\n", nullptr, nullptr},
        {"#!/usr/bin/nice {}/open/mygame\n", "/usr/bin/nice",
         "{}/open/mygame on the first line of {}/game/run.sh: the folder {}/open on its way can be written by other "
         "users"},
    };
    const auto fill = [](std::string text, const fs::path& base) {
        for (std::size_t at; (at = text.find("{}")) != std::string::npos;) text.replace(at, 2, base.string());
        return text;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.script);
        if (row.needs && (!*row.needs || !fs::exists(row.needs))) {
            std::cout << "skipped: " << row.script << " needs " << (*row.needs ? row.needs : "an x86_64 machine")
                      << "\n";
            continue;
        }
        Machine m;
        const fs::path theirs = m.base / "marks" / "theirs";
        make_folder(m.base / "open", kOther, 0777);
        make_file(m.base / "open" / "mygame", kOther, kOther, 0755,
                  "#!/bin/sh\necho \"$@\" > '" + theirs.string() + "'\nexit 7\n");
        make_folder(m.base / "mine", kPlayer, 0755);
        m.game(m.base / "mine" / "mygame", kPlayer, kPlayer, 0755);
        make_folder(m.base / "game", kPlayer, 0755);
        const fs::path script = m.base / "game" / "run.sh";
        make_file(script, kPlayer, kPlayer, 0755, fill(row.script, m.base));
        m.config("Mine", script, kPlayer, kPlayer, 0600);
        for (const bool mine_too : {false, true}) {
            SCOPED_TRACE(mine_too ? "the player's own further on PATH" : "only theirs on PATH");
            m.env["PATH"] =
                (m.base / "open").string() + (mine_too ? ":" + (m.base / "mine").string() : "") + ":/usr/bin:/bin";
            const auto played = m.launcher({"play"});
            EXPECT_FALSE(present(theirs)) << "another user's program ran as the player\n" << played.output;
            if (row.refusal) {
                EXPECT_EQ(played.code, 2) << played.output;
                EXPECT_NE(played.output.find(fill(row.refusal, m.base)), std::string::npos) << played.output;
                EXPECT_FALSE(present(m.mark()));
                continue;
            }
            EXPECT_EQ(present(m.mark()), mine_too) << played.output;
            if (mine_too) EXPECT_EQ(played.code, 7) << played.output;
            EXPECT_NE(m.log().find("PATH " + (m.base / "open").string() + " ("), std::string::npos) << m.log();
        }
    }
}

// What the loader reads for the game from the player's environment: a preloaded file or a library folder of
// another user's, or in a folder anyone may write, is left out of the game's environment, and the log names it;
// the player's own stay.
TEST(ContentTrust, TheGamesLoaderFindsOnlyWhatNobodyElseCouldChange) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    Machine m;
    const fs::path open = m.base / "open";
    const fs::path theirs = m.base / "theirs";
    const fs::path mine = m.base / "mine";
    make_folder(open, kOther, 0777);
    make_folder(theirs, kOther, 0755);
    make_folder(mine, kPlayer, 0755);
    for (const auto& [folder, owner] : {std::pair{open, kOther}, std::pair{theirs, kOther}, std::pair{mine, kPlayer}})
        make_file(folder / "lib.so", owner, owner, 0644, "not a library");
    make_folder(m.base / "game", kPlayer, 0755);
    const fs::path script = m.base / "game" / "run.sh";
    make_file(script, kPlayer, kPlayer, 0755,
              "#!/bin/sh\nprintf '%s\\n' \"$LD_PRELOAD\" \"$LD_LIBRARY_PATH\" > '" + m.mark().string() + "'\nexit 7\n");
    m.config("Mine", script, kPlayer, kPlayer, 0600);
    m.env["LD_PRELOAD"] =
        (open / "lib.so").string() + ":" + (theirs / "lib.so").string() + " " + (mine / "lib.so").string();
    m.env["LD_LIBRARY_PATH"] = open.string() + ":" + theirs.string() + ":" + mine.string();
    const auto played = m.launcher({"play"});
    EXPECT_EQ(played.code, 7) << played.output;
    EXPECT_EQ(player_process::read_all(m.mark()), (mine / "lib.so").string() + "\n" + mine.string() + "\n");
    const std::string log = m.log();
    for (const std::string& named :
         {"LD_PRELOAD " + (open / "lib.so").string() + " (", "LD_PRELOAD " + (theirs / "lib.so").string() + " (",
          "LD_LIBRARY_PATH " + open.string() + " (", "LD_LIBRARY_PATH " + theirs.string() + " ("})
        EXPECT_NE(log.find(named), std::string::npos) << named << "\n" << log;
}

// A script the player chose is started by its name, in its own folder, from wherever `play` was run: it finds
// its own files through its $0, as a Python game does through __file__.
TEST(ContentTrust, AScriptGameFindsItselfAndRunsInItsOwnFolder) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    Machine m;
    const fs::path folder = m.base / "opt" / "game";
    make_folder(m.base / "opt", kRoot, 0755);
    make_folder(folder, kRoot, 0755);
    make_file(folder / "data.txt", kRoot, kRoot, 0644, "its own file\n");
    const fs::path script = folder / "run.sh";
    make_file(script, kRoot, kRoot, 0755,
              "#!/bin/sh\n{ echo \"$0\"; pwd; cd \"$(dirname \"$0\")\" && cat data.txt; } > '" + m.mark().string() +
                  "'\nexit 7\n");
    m.config("Mine", m.base / "marks" / ".." / "opt" / "game" / "run.sh", kPlayer, kPlayer, 0600);
    const auto played = m.launcher({"play"});
    EXPECT_EQ(played.code, 7) << played.output;
    EXPECT_EQ(player_process::read_all(m.mark()), script.string() + "\n" + folder.string() + "\nits own file\n");
}

// Every program on the way to the game (the player's own, its script's interpreter at any depth, what env
// finds on PATH) that others could write may hold what they wrote, and another user may still hold it open for
// writing: taking their write permission away in place changes neither. `play` refuses it, saying so, until it
// is a new file; what they write through the old descriptor then reaches nothing that runs. One narrowed in
// place before the launcher saw it, which the system would answer "Text file busy" while they hold it, is
// refused as well, and still after they let it go.
TEST(ContentTrust, AProgramOthersCouldWriteStartsOnlyOnceItIsANewFile) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    enum class Link { Program, Interpreter, FoundByEnv, FurtherDown };
    const char* held = "was not started: {} is open for writing in another process";
    const struct {
        const char* name;
        Link link;
        bool busy;             // narrowed in place before the launcher saw it
        const char* refused;   // "{}" for the file others could write
        const char* narrowed;  // the same, once narrowed in place
    } rows[] = {
        {"the program", Link::Program, false, "{} was not started: other users could write it",
         "was not started: it is the file the launcher refused before"},
        {"its interpreter", Link::Interpreter, false, "its interpreter {}: it can be written by other users",
         "was not started: its interpreter {} is the file the launcher refused before"},
        {"what env finds on PATH", Link::FoundByEnv, false,
         "the program {} that env starts for it: it can be written by",
         "was not started: the program {} that env starts for it is the file the launcher refused before"},
        {"an interpreter further down the chain", Link::FurtherDown, false, "its interpreter {}: it can be written by",
         "was not started: its interpreter {} is the file the launcher refused before"},
        {"the program, narrowed before the launcher saw it, while held", Link::Program, true, held,
         "was not started: it is the file the launcher refused before"},
        {"what env finds, narrowed before the launcher saw it, while held", Link::FoundByEnv, true, held,
         "was not started: the program {} that env starts for it is the file the launcher refused before"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Machine m;
        make_folder(m.base / "bin", kPlayer, 0755);
        fs::path script = m.base / "bin" / "run.sh";
        fs::path open = script;
        const std::string body = "\necho \"$@\" > '" + m.mark().string() + "'\nexit 7\n";
        // A shell of the player's that others may write.
        const auto open_shell = [&](const fs::path& at) {
            fs::copy_file("/bin/sh", at);
            own(at, kPlayer, kPlayer, 0777);
            return at;
        };
        switch (row.link) {
            case Link::Program: m.game(script, kPlayer, kPlayer, 0777); break;
            case Link::Interpreter:
                open = open_shell(m.base / "bin" / "sh");
                make_file(script, kPlayer, kPlayer, 0755, "#!" + open.string() + body);
                break;
            case Link::FoundByEnv:
                open = open_shell(m.base / "bin" / "mygame-run");
                m.env["PATH"] = (m.base / "bin").string() + ":/usr/bin:/bin";
                make_file(script, kPlayer, kPlayer, 0755, "#!/usr/bin/env mygame-run" + body);
                break;
            case Link::FurtherDown:
                open = open_shell(m.base / "bin" / "interp2");
                make_file(m.base / "bin" / "interp1", kPlayer, kPlayer, 0755,
                          "#!" + open.string() + "\nexec /bin/sh \"$@\"\n");
                make_file(script, kPlayer, kPlayer, 0755, "#!" + (m.base / "bin" / "interp1").string() + body);
                break;
        }
        const std::string kept = player_process::read_all(open);
        m.config("Mine", script, kPlayer, kPlayer, 0600);
        HeldWriter theirs(kOther, open);
        ASSERT_TRUE(theirs.opened());
        const std::string o = open.string();
        const std::string new_file = "cp " + o + " " + o + ".new && chmod go-w " + o + ".new && mv " + o + ".new " + o;
        auto expect_parts = [&](const player_process::Outcome& run, std::vector<std::string> parts) {
            EXPECT_EQ(run.code, 2) << run.output;
            for (std::string part : parts) {
                if (auto at = part.find("{}"); at != std::string::npos) part.replace(at, 2, o);
                EXPECT_NE(run.output.find(part), std::string::npos) << part << "\n" << run.output;
            }
            EXPECT_FALSE(present(m.mark())) << "nothing ran";
        };

        if (row.busy) {
            ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
            expect_parts(m.launcher({"play"}), {row.refused, new_file});
            // Let go, having written nothing: what they held is still refused.
            theirs.write("");
        } else {
            expect_parts(m.launcher({"play"}), {row.refused, "(chmod go-w {})", "does not lift this", new_file});
        }
        EXPECT_NE(player_process::read_all(m.home / "refused-programs.json").find("\"" + o + "\""), std::string::npos);
        // Narrowed in place, it is the same file: still refused.
        ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
        expect_parts(m.launcher({"play"}), {script.string() + " " + row.narrowed, new_file});

        // The player does what the refusal says: a new file, which nothing of theirs reaches.
        const auto copied = player_process::run_as(kPlayer, "/bin/sh", {"-c", new_file}, m.env, m.base / "out", 60s);
        ASSERT_EQ(copied.code, 0) << copied.output;
        const auto played = m.launcher({"play"});
        EXPECT_EQ(played.code, 7) << played.output;
        EXPECT_TRUE(present(m.mark()));
        fs::remove(m.mark());

        theirs.write("#!/bin/sh\ntouch '" + (m.base / "marks" / "theirs").string() + "'\nexit 3\n#");
        const auto again = m.launcher({"play"});
        EXPECT_EQ(again.code, 7) << again.output;
        EXPECT_EQ(player_process::read_all(m.mark()), "--connect 127.0.0.1:25565 --name Steve\n");
        EXPECT_FALSE(present(m.base / "marks" / "theirs"));
        EXPECT_EQ(player_process::read_all(open), kept);
    }
}

// The player moved `game` to another drive of theirs and left their own link at its name: the start's look
// follows it, and `play` starts the game there as in the folder itself.
TEST(ContentTrust, AGameFolderBehindThePlayersOwnLinkIsTheLaunchersFolder) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    Machine m;
    make_folder(m.base / "drive" / "game", kPlayer, 0700);
    fs::remove_all(m.home / "game");
    fs::create_directory_symlink(m.base / "drive" / "game", m.home / "game");
    (void)::lchown((m.home / "game").c_str(), kPlayer, kPlayer);
    m.game(m.base / "drive" / "game" / "Marvolt.exe", kPlayer, kPlayer, 0755);
    // Chosen by its name in the launcher's game folder: the built launcher trusts no record a test could sign
    // (the release's program behind the link is GameLaunch's and ConsoleGameJob's).
    m.config("Mine", m.home / "game" / "Marvolt.exe", kPlayer, kPlayer, 0600);
    const auto played = m.launcher({"play"});
    EXPECT_EQ(played.code, 7) << played.output;
    EXPECT_EQ(player_process::read_all(m.mark()), "--connect 127.0.0.1:25565 --name Steve\n");
}

// A process of the player's that holds a process descriptor: the launcher waiting, after its look, for the
// process it was told it replaces.
std::optional<pid_t> player_waiting_on_a_process() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) != 0 || st.st_uid != kPlayer) continue;
        for (const auto& fd : fs::directory_iterator(entry.path() / "fd", ec))
            if (fs::read_symlink(fd.path(), ec).string() == "anon_inode:[pidfd]") return std::stoi(name);
    }
    return std::nullopt;
}

// In a shared folder such as /tmp, another user makes the missing data folder between the start's look and
// the start's making of it: the start refuses, and nothing of the player's, not even the log, is made there.
TEST(ContentTrust, NoLogIsMadeInADataFolderAnotherUserMadeAfterTheLook) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    Machine m;
    const fs::path shared = m.base / "shared";
    make_folder(shared, kRoot, 01777);
    const fs::path data = shared / "data";
    // The start waits for this process (the launcher it would replace) once it has looked at the folders.
    const pid_t held = ::fork();
    if (held == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(held, 0);
    auto env = m.env;
    env["MARVOLT_DATA_DIR"] = data.string();
    env["MARVOLT_RELAUNCHED_FROM"] = std::to_string(held);
    player_process::Outcome outcome;
    std::thread start([&] {
        outcome = player_process::run_as(kPlayer, player_process::player_copy_of(MV_LAUNCHER_EXE), {"list"}, env,
                                         m.base / "out", 120s);
    });
    bool made = false;
    for (int tries = 0; tries < 6000 && !made; ++tries) {
        if (player_waiting_on_a_process()) {
            std::error_code ec;
            made = fs::create_directory(data, ec);
            if (made) own(data, kOther, kOther, 0777);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    ::kill(held, SIGKILL);
    ::waitpid(held, nullptr, 0);
    start.join();
    if (!made) GTEST_SKIP() << "the start made the data folder before the other user could: " << outcome.output;

    EXPECT_EQ(outcome.code, 2) << outcome.output;
    EXPECT_NE(outcome.output.find(data.string()), std::string::npos) << outcome.output;
    EXPECT_FALSE(present(data / "logs")) << "nothing of the player's is made in the other user's folder";
    EXPECT_TRUE(fs::is_empty(data));
}

}  // namespace
}  // namespace mv::launcher::testing::content_trust
