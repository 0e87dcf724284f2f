#pragma once
// Whether a game the launcher started still runs. A start that gave the game's files new files while it runs
// would lose all it saves from then on: the game goes on writing into the old files through the descriptors it
// holds. So the game holds a shared lock for as long as it runs (it inherits the descriptor, see
// ProcessSpec::inherited; so does what it starts in turn), and a start asks for the lock alone before it gives
// any of the game's files a new one.
//
// The lock is the file kGameLockName in the data folder, which the start has made the user's alone: every
// session of the user (with a runtime folder or without, over ssh, from cron) finds the same file, so a game
// started from one is seen from any other. It is only ever opened as a regular file of the user's with one
// name, never through a link and never waiting on a pipe; anything else at its name is replaced by a new file.
// Nobody else can open it now, but a descriptor opened while they could (an older build's open folder) can
// still hold it: a lock held where no process of the user's holds it is never waited on, the file is replaced
// by a new one (a new inode takes the name) that no descriptor opened before reaches, and the start goes on.
//
// On Windows nothing is walked (private_tree.hpp) and there is no lock.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mv/common/error.hpp"
#include "mv/common/file.hpp"

namespace mv::platform {

// The lock's name in the data folder. A new file replacing it is first made under this name followed by
// ".new-" and the process id, and a start killed in between may leave that behind: both are the launcher's own.
inline constexpr std::string_view kGameLockName = "game-running.lock";

// A process of the user's that holds the lock.
struct LockHolder {
    int pid = 0;
    std::string name;  // its command name, as `ps` shows it
};

// Who keeps a start from going through the game's files.
struct GameRuns {
    // The processes a game the launcher started left behind, holding the lock after the game (or the launcher
    // that started it) ended. Empty while the game itself runs.
    std::vector<LockHolder> left_behind;
};

// For the game's start: a new descriptor holding the lock shared, for the child to inherit; the caller closes
// its own once the child is started, so that the lock lasts as long as the game and no longer. Waits (a
// bounded time) while a start of the user's goes through the game's files, never on anyone else. An empty file
// where there is no data folder or it cannot be written (nothing there a start could give new files to), and
// on Windows.
Result<File> hold_while_game_runs(const std::filesystem::path& data_folder);

// For a start about to go through the game's files, with the data folder open at `data_folder`: the lock held
// alone until the returned file is closed, so that no game starts meanwhile; who holds it while a game of the
// user's runs (or what it left behind). An empty file where the lock cannot be opened (nor could a game's start
// have opened it): the start goes on as it would without one.
std::expected<File, GameRuns> lock_out_games(int data_folder);

}  // namespace mv::platform
