#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "mv/fakes/other_users.hpp"
#include "mv/platform/game_lock.hpp"
#include "../temp_dir.hpp"

namespace mv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

struct stat info_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) st.st_mode = 0;
    return st;
}

int open_folder(const fs::path& path) { return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }

// A process that keeps `fd` (and the lock it carries) until it is killed: forked, not waited on here.
pid_t keeper_of(int fd, const std::function<void()>& first = {}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (first) first();
        (void)::dup2(fd, 10);  // without close-on-exec
        ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Whether another descriptor holds a lock on `file` (a moment's exclusive lock cannot be had).
bool taken_elsewhere(const fs::path& file) {
    const int probe = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const bool taken = ::flock(probe, LOCK_EX | LOCK_NB) != 0;
    ::close(probe);
    return taken;
}

// Whether a start has the lock alone within `limit` (a process that holds it is ending).
bool taken_within(int folder, std::chrono::seconds limit) {
    for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(50ms))
        if (auto alone = lock_out_games(folder); alone && *alone) return true;
    return false;
}

void end(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The lock's file is only ever a regular file of the user's alone with one name: whatever else stands at its
// name is replaced, never followed, opened or waited on, and what a link led to stays as it was.
TEST(GameLock, WhateverStandsAtItsNameIsReplacedNeverFollowedNorWaitedOn) {
    struct Row {
        const char* what;
        std::function<void(const fs::path& lock, const fs::path& outside)> make;
    };
    const Row rows[] = {
        {"nothing", [](const fs::path&, const fs::path&) {}},
        {"a named pipe", [](const fs::path& lock, const fs::path&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
        {"a link to a file elsewhere",
         [](const fs::path& lock, const fs::path& outside) { fs::create_symlink(outside, lock); }},
        {"a folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }},
        {"a file with a second name",
         [](const fs::path& lock, const fs::path& outside) {
             write_text(lock, "");
             ::chmod(lock.c_str(), 0600);
             fs::create_hard_link(lock, outside.parent_path() / "second-name");
         }},
        {"a file others could open",
         [](const fs::path& lock, const fs::path&) {
             write_text(lock, "");
             ::chmod(lock.c_str(), 0644);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir data;
        TempDir elsewhere;
        const fs::path lock = data.path() / std::string(kGameLockName);
        const fs::path outside = elsewhere / "theirs";
        write_text(outside, "their bytes");
        row.make(lock, outside);
        const ino_t before = info_of(lock).st_ino;

        auto held = hold_while_game_runs(data.path());
        ASSERT_TRUE(held) << held.error().display();
        ASSERT_TRUE(*held);
        const struct stat now = info_of(lock);
        EXPECT_TRUE(S_ISREG(now.st_mode));
        EXPECT_EQ(now.st_mode & 07777, 0600u);
        EXPECT_EQ(now.st_nlink, 1u);
        if (before != 0) {
            EXPECT_NE(now.st_ino, before);
        }
        struct stat locked {};
        ASSERT_EQ(::fstat(held->fd(), &locked), 0);
        EXPECT_EQ(locked.st_ino, now.st_ino) << "the lock held is the file at the name";
        EXPECT_EQ(read_text(outside), "their bytes");
        EXPECT_EQ(std::distance(fs::directory_iterator(data.path()), fs::directory_iterator()), 1)
            << "nothing left beside it";

        // The start after it, the game closed, has the lock alone.
        *held = File();
        const int folder = open_folder(data.path());
        auto alone = lock_out_games(folder);
        ::close(folder);
        EXPECT_TRUE(alone && *alone);
    }
}

// A game of the user's holds the lock: a start going through its files is told so, and a process the game left
// behind when it ended is named with its pid and name. A start of the user's going through the files is waited
// for; another user's descriptor from before is never waited on.
TEST(GameLock, WhoHoldsItDecidesBetweenWaitingGoingOnAndNamingWhatHoldsIt) {
    TempDir data;
    const int folder = open_folder(data.path());
    ASSERT_GE(folder, 0);

    {
        auto held = hold_while_game_runs(data.path());
        ASSERT_TRUE(held && *held);
        const pid_t game = keeper_of(held->fd());
        *held = File();
        auto runs = lock_out_games(folder);
        ASSERT_FALSE(runs) << "the game runs";
        EXPECT_TRUE(runs.error().left_behind.empty());
        auto another_game = hold_while_game_runs(data.path());
        EXPECT_TRUE(another_game && *another_game) << "games share it";
        end(game);
    }
    {
        auto held = hold_while_game_runs(data.path());
        ASSERT_TRUE(held && *held);
        // The game starts a process of its own and ends; the process keeps the descriptor it inherited.
        int told[2];
        ASSERT_EQ(::pipe(told), 0);
        const pid_t game = ::fork();
        if (game == 0) {
            const pid_t left = keeper_of(held->fd());
            (void)!::write(told[1], &left, sizeof left);
            ::_exit(0);
        }
        ::close(told[1]);
        pid_t left = 0;
        ASSERT_EQ(::read(told[0], &left, sizeof left), static_cast<ssize_t>(sizeof left));
        ::close(told[0]);
        ::waitpid(game, nullptr, 0);
        *held = File();
        // Until it has become sleep, it is the test's program under another name.
        for (int i = 0; i < 200 && read_text(fs::path("/proc") / std::to_string(left) / "comm") != "sleep\n"; ++i)
            std::this_thread::sleep_for(50ms);
        auto runs = lock_out_games(folder);
        ASSERT_FALSE(runs);
        ASSERT_EQ(runs.error().left_behind.size(), 1u);
        EXPECT_EQ(runs.error().left_behind[0].pid, left);
        EXPECT_EQ(runs.error().left_behind[0].name, "sleep");
        ::kill(left, SIGKILL);
        EXPECT_TRUE(taken_within(folder, 30s)) << "free once it has ended";
    }
    {
        auto start = lock_out_games(folder);
        ASSERT_TRUE(start && *start);
        std::atomic<bool> done{false};
        std::thread going_through([&] {
            std::this_thread::sleep_for(300ms);
            done = true;
            *start = File();
        });
        auto held = hold_while_game_runs(data.path());
        EXPECT_TRUE(done) << "the game waited for the start";
        EXPECT_TRUE(held && *held);
        going_through.join();
    }
    if (mv::fakes::can_act_as_other_users()) {
        // A descriptor another user opened while they could, holding the lock alone, and one holding it shared.
        for (const int how : {LOCK_EX, LOCK_SH}) {
            const fs::path lock = data.path() / std::string(kGameLockName);
            const int old = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(old, 0);
            const ino_t theirs = info_of(lock).st_ino;
            const pid_t other = keeper_of(old, [old, how] {
                const gid_t gid = mv::fakes::kOtherUser;
                if (::setresgid(gid, gid, gid) != 0 || ::setresuid(gid, gid, gid) != 0 || ::flock(old, how) != 0)
                    ::_exit(126);
            });
            ::close(old);
            while (!taken_elsewhere(lock) && ::waitpid(other, nullptr, WNOHANG) == 0) std::this_thread::sleep_for(50ms);
            auto alone = lock_out_games(folder);
            ASSERT_TRUE(alone && *alone) << "never taken for a game of the user's";
            EXPECT_NE(info_of(lock).st_ino, theirs) << "the file they hold is out of use";
            *alone = File();
            end(other);
        }
    }
    ::close(folder);
}

}  // namespace
}  // namespace mv::platform
