// A game the launcher started keeps its files while it runs: through the real program run by a player who is
// not the test's user, a start that would give the game's files new files meanwhile names them and leaves them
// to the first start after the game is closed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "mv/fakes/test_env.hpp"
#include "support/player_process.hpp"

namespace mv::launcher::testing::running_game {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using player_process::kPlayer;

struct stat info_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) st.st_mode = 0;
    return st;
}

void make_file(const fs::path& path, unsigned mode, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    player_process::chown_to(path, kPlayer);
    ::chmod(path.c_str(), mode);
}

// The saves in the file, one number a line: 1, 2, ... when none was lost.
std::vector<int> saves_in(const fs::path& file) {
    std::vector<int> saves;
    std::ifstream in(file);
    for (int n = 0; in >> n;) saves.push_back(n);
    return saves;
}

bool within(std::chrono::seconds limit, const std::function<bool()>& done) {
    for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(50ms))
        if (done()) return true;
    return false;
}

// While `play` runs a game that saves a counter every 100 ms into the file it holds in `game`, the game's folder
// and that file, what it writes in the data folder, and launcher.json, become open to others (as an older build
// or the player's `chmod -R 777` leaves them): a start names the game's files and asks to close the game, and
// gives launcher.json its new file; every save is at the name once the game ends; the next start gives the
// game's files their new files.
TEST(RunningGame, AStartLeavesTheFilesOfARunningGameToTheStartAfterIt) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as the player";
    player_process::PlayerMachine m("mv-running-game");
    const auto first = m.launcher_at(MV_LAUNCHER_EXE, {"list"});
    ASSERT_EQ(first.code, 0) << first.output;
    const fs::path marks = m.base / "marks";
    player_process::make_folder(marks, kPlayer, 0700);
    player_process::make_folder(m.base / "bin", kPlayer, 0755);
    const fs::path counter = m.home / "game" / "counter";
    const fs::path game = m.base / "bin" / "game";
    make_file(game, 0755,
              "#!/bin/sh\nexec 5>>'" + counter.string() + "'\ni=0\nwhile [ ! -e '" + (marks / "stop").string() +
                  "' ] && [ $i -lt 6000 ]; do\n  i=$((i+1))\n  echo $i >&5\n  sleep 0.1\ndone\necho $i > '" +
                  (marks / "last").string() + "'\n");
    const fs::path config = m.home / "launcher.json";
    make_file(
        config, 0600,
        R"({"game_path": ")" + game.string() + R"(", "profiles": [["Mine", "127.0.0.1:25565", "Steve", false]]})");

    player_process::Outcome played;
    std::thread play([&] {
        played = player_process::run_as(kPlayer, player_process::player_copy_of(MV_LAUNCHER_EXE), {"play"}, m.env,
                                        m.base / "play-out", 600s);
    });
    const auto stop = [&] {
        make_file(marks / "stop", 0600, "");
        play.join();
    };
    if (!within(120s, [&] { return saves_in(counter).size() >= 3; })) {
        stop();
        FAIL() << "the game did not save: " << played.output;
    }
    ::chmod((m.home / "game").c_str(), 0777);
    ::chmod(counter.c_str(), 0666);
    // What the game writes in the data folder (its screenshots) is its own too.
    const fs::path shot = m.home / "screenshots" / "shot.png";
    make_file(shot, 0666, "picture");
    ::chmod((m.home / "screenshots").c_str(), 0777);
    const ino_t shot_before = info_of(shot).st_ino;
    // So is what it writes at the top of the data folder, its MARVOLT_DATA_DIR (here the home folder).
    const fs::path options = m.home / "options.txt";
    make_file(options, 0666, "fov:70");
    ::chmod(m.home.c_str(), 0777);
    const ino_t options_before = info_of(options).st_ino;
    ::chmod(config.c_str(), 0666);
    const ino_t saving_into = info_of(counter).st_ino;
    const ino_t old_config = info_of(config).st_ino;

    const auto meanwhile = m.launcher_at(MV_LAUNCHER_EXE, {"list"});
    EXPECT_EQ(meanwhile.code, 2) << meanwhile.output;
    EXPECT_NE(meanwhile.output.find("A game the launcher started is running, and other users could write these of "
                                    "its files:\n"),
              std::string::npos)
        << meanwhile.output;
    for (const fs::path& file : {counter, options})
        EXPECT_NE(meanwhile.output.find("\n  " + file.string() + "\n"), std::string::npos) << meanwhile.output;
    EXPECT_EQ(info_of(options).st_ino, options_before);
    EXPECT_NE(meanwhile.output.find("Close the game first"), std::string::npos) << meanwhile.output;
    EXPECT_NE(meanwhile.output.find("\n  " + config.string() + "\n"), std::string::npos) << meanwhile.output;
    EXPECT_NE(info_of(config).st_ino, old_config) << "the files the launcher reads get theirs all the same";
    EXPECT_EQ(info_of(config).st_mode & 07777, 0600u);
    EXPECT_EQ(info_of(counter).st_ino, saving_into) << "the game's file is the one it saves into";
    EXPECT_NE(meanwhile.output.find("\n  " + shot.string() + "\n"), std::string::npos) << meanwhile.output;
    EXPECT_EQ(info_of(shot).st_ino, shot_before);
    const std::size_t saved_by_then = saves_in(counter).size();
    EXPECT_TRUE(within(120s, [&] { return saves_in(counter).size() >= saved_by_then + 3; }))
        << "the game saves on at the name";
    stop();
    EXPECT_EQ(played.code, 0) << played.output;

    const std::string last = player_process::read_all(marks / "last");
    const std::vector<int> saves = saves_in(counter);
    ASSERT_FALSE(saves.empty());
    EXPECT_EQ(std::to_string(saves.back()) + "\n", last) << "the last save is what the file holds";
    for (std::size_t i = 0; i < saves.size(); ++i) ASSERT_EQ(saves[i], static_cast<int>(i) + 1) << "no save lost";

    // With the game closed, the start after gives its file a new one, the saves in it.
    const std::string bytes = player_process::read_all(counter);
    const auto after = m.launcher_at(MV_LAUNCHER_EXE, {"list"});
    EXPECT_EQ(after.code, 2) << after.output;
    EXPECT_NE(after.output.find("Other users could write these files of yours in its folders:\n"), std::string::npos)
        << after.output;
    for (const fs::path& file : {counter, options})
        EXPECT_NE(after.output.find("\n  " + file.string() + "\n"), std::string::npos) << after.output;
    EXPECT_EQ(after.output.find("A game the launcher started is running"), std::string::npos) << after.output;
    EXPECT_NE(info_of(counter).st_ino, saving_into);
    EXPECT_EQ(info_of(counter).st_mode & 07777, 0600u);
    EXPECT_NE(info_of(shot).st_ino, shot_before);
    EXPECT_NE(info_of(options).st_ino, options_before);
    EXPECT_EQ(player_process::read_all(options), "fov:70");
    EXPECT_EQ(player_process::read_all(counter), bytes);
    const auto goes_on = m.launcher_at(MV_LAUNCHER_EXE, {"list"});
    EXPECT_EQ(goes_on.code, 0) << goes_on.output;
}

// The player's machine with a game of their choice at `bin/game`, which each test writes.
struct GameMachine {
    player_process::PlayerMachine m{"mv-game-lock"};
    fs::path marks = m.base / "marks";
    fs::path lock = m.home / "game-running.lock";

    GameMachine() {
        const auto first = m.launcher_at(MV_LAUNCHER_EXE, {"list"});
        EXPECT_EQ(first.code, 0) << first.output;
        player_process::make_folder(marks, kPlayer, 0700);
        player_process::make_folder(m.base / "bin", kPlayer, 0755);
        make_file(m.home / "launcher.json", 0600,
                  R"({"game_path": ")" + (m.base / "bin" / "game").string() +
                      R"(", "profiles": [["Mine", "127.0.0.1:25565", "Steve", false]]})");
    }

    // The player's environment with a runtime folder of theirs, or without one (`su -`, ssh, cron).
    std::map<std::string, std::string> env(bool runtime_folder) const {
        auto env = m.env;
        env["XDG_RUNTIME_DIR"] = runtime_folder ? mv::fakes::own_runtime_dir(kPlayer) : "";
        return env;
    }
    // Without a runtime folder the single-instance lock is the player's abstract socket, which the launchers of
    // other tests started as the same player without one, or a test binding that name as another user, may hold
    // for a moment: a start refused for that alone is made again.
    player_process::Outcome run(const std::vector<std::string>& args, bool runtime_folder,
                                std::chrono::seconds limit = 120s) const {
        const auto until = std::chrono::steady_clock::now() + 120s;
        for (;;) {
            auto outcome = player_process::run_as(kPlayer, player_process::player_copy_of(MV_LAUNCHER_EXE), args,
                                                  env(runtime_folder), m.base / ("out-" + args[0]), limit);
            const bool lock_taken =
                outcome.output.find("Another Marvolt launcher is starting or running") != std::string::npos ||
                outcome.output.find("could not take its single-instance lock") != std::string::npos;
            if (runtime_folder || std::chrono::steady_clock::now() > until || !lock_taken) return outcome;
            std::this_thread::sleep_for(200ms);
        }
    }
    // A file of the game's in `game` that others could write, with the game folder open to them: what a start
    // gives a new file unless a game holds it.
    fs::path opened_to_others(const std::string& name) const {
        const fs::path file = m.home / "game" / name;
        if (!fs::exists(file)) make_file(file, 0666, "");
        ::chmod(file.c_str(), 0666);
        ::chmod((m.home / "game").c_str(), 0777);
        return file;
    }
};

// A game saving a counter every 100 ms into the file it holds in `game`, until told to stop.
std::string saving_game(const fs::path& counter, const fs::path& marks) {
    return "exec 5>>'" + counter.string() + "'\ni=0\nwhile [ ! -e '" + (marks / "stop").string() +
           "' ] && [ $i -lt 6000 ]; do\n  i=$((i+1))\n  echo $i >&5\n  sleep 0.1\ndone\necho $i > '" +
           (marks / "last").string() + "'\n";
}

// The lock is the same file whatever session the player starts from: a game `play` started with a runtime
// folder is seen by a start without one, and the other way round, and keeps every save.
TEST(RunningGame, AGameStartedFromOneSessionIsSeenFromAnyOther) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as the player";
    for (const bool game_has_runtime_folder : {true, false}) {
        SCOPED_TRACE(game_has_runtime_folder ? "the game with a runtime folder, the start without"
                                             : "the game without a runtime folder, the start with one");
        GameMachine g;
        const fs::path counter = g.m.home / "game" / "counter";
        make_file(g.m.base / "bin" / "game", 0755, "#!/bin/sh\n" + saving_game(counter, g.marks));
        player_process::Outcome played;
        std::thread play([&] { played = g.run({"play"}, game_has_runtime_folder, 600s); });
        const auto stop = [&] {
            make_file(g.marks / "stop", 0600, "");
            play.join();
        };
        if (!within(120s, [&] { return saves_in(counter).size() >= 3; })) {
            stop();
            FAIL() << "the game did not save: " << played.output;
        }
        g.opened_to_others("counter");
        const ino_t saving_into = info_of(counter).st_ino;
        const auto meanwhile = g.run({"list"}, !game_has_runtime_folder);
        EXPECT_EQ(meanwhile.code, 2) << meanwhile.output;
        EXPECT_NE(meanwhile.output.find("A game the launcher started is running"), std::string::npos)
            << meanwhile.output;
        EXPECT_EQ(info_of(counter).st_ino, saving_into) << "the game's file is the one it saves into";
        stop();
        EXPECT_EQ(played.code, 0) << played.output;
        const std::vector<int> saves = saves_in(counter);
        ASSERT_FALSE(saves.empty());
        EXPECT_EQ(std::to_string(saves.back()) + "\n", player_process::read_all(g.marks / "last"));
        for (std::size_t i = 0; i < saves.size(); ++i) ASSERT_EQ(saves[i], static_cast<int>(i) + 1) << "no save lost";
    }
}

// Another user who opened the lock while they could (an older build's open folder) and holds it, the game
// folder too, or a pipe at the lock's name: a start without a runtime folder goes through the game's files and
// `play` starts the game at once, waiting on none of it.
TEST(RunningGame, NothingAtTheLocksNameKeepsThePlayerWaiting) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to act as a second user";
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "a pipe at the lock's name" : "the lock and the game folder held by another user");
        GameMachine g;
        make_file(g.m.base / "bin" / "game", 0755,
                  "#!/bin/sh\necho played > '" + (g.marks / "played").string() + "'\n");
        // The second user's processes, ended with the row however it ends.
        struct Holders : std::vector<pid_t> {
            ~Holders() {
                for (const pid_t holder : *this) {
                    ::kill(holder, SIGKILL);
                    ::waitpid(holder, nullptr, 0);
                }
            }
        } holders;
        // Put before each start: what stands at the lock's name may have been replaced by the one before.
        const auto obstruct = [&] {
            std::error_code ec;
            if (pipe) {
                fs::remove(g.lock, ec);
                ASSERT_EQ(::mkfifo(g.lock.c_str(), 0600), 0);
                player_process::chown_to(g.lock, kPlayer);
                return;
            }
            if (!fs::exists(g.lock)) make_file(g.lock, 0600, "");
            // Descriptors opened before the folders were closed, held alone by the second user.
            const int lock = ::open(g.lock.c_str(), O_RDONLY | O_CLOEXEC);
            const int game = ::open((g.m.home / "game").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(lock, 0);
            ASSERT_GE(game, 0);
            int ready[2];
            ASSERT_EQ(::pipe(ready), 0);
            const bool first = holders.empty();
            const pid_t holder = ::fork();
            if (holder == 0) {
                const gid_t other = player_process::kOther;
                const char held = ::setgroups(0, nullptr) == 0 && ::setresgid(other, other, other) == 0 &&
                                  ::setresuid(other, other, other) == 0 && ::flock(lock, LOCK_EX) == 0 &&
                                  (!first || ::flock(game, LOCK_EX) == 0);
                (void)!::write(ready[1], &held, 1);
                ::pause();
                ::_exit(0);
            }
            holders.push_back(holder);
            ::close(ready[1]);
            char held = 0;
            (void)!::read(ready[0], &held, 1);
            ::close(ready[0]);
            ::close(lock);
            ::close(game);
            ASSERT_TRUE(held);
        };

        const fs::path saved = g.opened_to_others("options.txt");
        const ino_t before = info_of(saved).st_ino;
        obstruct();
        const auto start = g.run({"list"}, false, 100s);
        EXPECT_EQ(start.code, 2) << start.output;
        EXPECT_EQ(start.output.find("A game the launcher started is running"), std::string::npos) << start.output;
        EXPECT_NE(info_of(saved).st_ino, before) << "nobody's game holds it";
        obstruct();
        // The old code waited three minutes; the limit is well below that.
        const auto played = g.run({"play"}, false, 100s);
        EXPECT_EQ(played.code, 0) << played.output;
        EXPECT_EQ(player_process::read_all(g.marks / "played"), "played\n");
        EXPECT_TRUE(S_ISREG(info_of(g.lock).st_mode));
    }
}

// A game that ended leaving a process of its own behind, which keeps the lock it inherited: a start names that
// process with its pid and how to end it, and goes through the game's files once it has ended.
TEST(RunningGame, AProcessTheGameLeftBehindIsNamedWithItsPid) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as the player";
    GameMachine g;
    make_file(g.m.base / "bin" / "game", 0755,
              "#!/bin/sh\nsleep 600 &\necho $! > '" + (g.marks / "left").string() + "'\n");
    const auto played = g.run({"play"}, true);
    ASSERT_EQ(played.code, 0) << played.output;
    const std::string left = player_process::read_all(g.marks / "left");
    ASSERT_FALSE(left.empty());
    const pid_t pid = std::stoi(left);

    const fs::path saved = g.opened_to_others("options.txt");
    const ino_t before = info_of(saved).st_ino;
    const auto start = g.run({"list"}, true);
    EXPECT_EQ(start.code, 2) << start.output;
    EXPECT_NE(start.output.find(fmt::format("left behind sleep (process {})", pid)), std::string::npos) << start.output;
    EXPECT_NE(start.output.find(fmt::format("Close it (or end it: kill {})", pid)), std::string::npos) << start.output;
    EXPECT_EQ(start.output.find("A game the launcher started is running"), std::string::npos) << start.output;
    EXPECT_EQ(info_of(saved).st_ino, before);

    ::kill(pid, SIGKILL);
    EXPECT_TRUE(within(60s, [&] {
        return ::kill(pid, 0) != 0 ||
               player_process::read_all(fs::path("/proc") / std::to_string(pid) / "stat").find(") Z") !=
                   std::string::npos;
    }));
    const auto after = g.run({"list"}, true);
    EXPECT_EQ(after.output.find("left behind"), std::string::npos) << after.output;
    EXPECT_NE(info_of(saved).st_ino, before);
}

}  // namespace
}  // namespace mv::launcher::testing::running_game
