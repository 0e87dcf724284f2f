// A game the launcher started keeps its files while it runs: through the real program run by a player who is
// not the test's user, a start that would give the game's files new files meanwhile names them and leaves them
// to the first start after the game is closed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace mv::launcher::testing::running_game
