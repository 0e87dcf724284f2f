#pragma once
// Whether a game the launcher started still runs. A start that gave the game's files new files while it runs
// would lose all it saves from then on: the game goes on writing into the old files through the descriptors it
// holds. So the game holds a shared lock for as long as it runs (it inherits the descriptor, see
// ProcessSpec::inherited; so does what it starts in turn), and a start asks for the lock alone before it gives
// any of the game folder's files a new one.
//
// The lock is a file of the user's alone in their runtime folder where that folder is theirs alone (as the
// single-instance lock's), named after the game folder's device and inode: nobody else can open it, so nobody
// else can hold it. Without such a folder the game folder itself is locked. Then another user who opened the
// folder while they could (before a start closed it to them) can hold the lock for as long as they keep it
// open, and every start takes the game for running: it says so and leaves the game's files as they are. Nobody
// but the user's own processes can make a start take a running game for closed.
//
// On Windows nothing is walked (private_tree.hpp) and there is no lock.

#include <filesystem>
#include <optional>
#include <string>

#include "mv/common/error.hpp"
#include "mv/common/file.hpp"

namespace mv::platform {

// For the game's start: a new descriptor holding the lock shared, for the child to inherit; the caller closes
// its own once the child is started, so that the lock lasts as long as the game and no longer. Waits (a
// bounded time) while a start goes through the game folder. An empty file where there is no game folder
// (nothing there to keep) and on Windows. `runtime_folder` is the runtime folder's variable as set.
Result<File> hold_while_game_runs(const std::filesystem::path& game_folder,
                                  const std::optional<std::string>& runtime_folder);

// For a start about to go through the game folder, open at `game_folder` (a descriptor of any kind): the lock
// held alone until the returned file is closed, so that no game starts meanwhile; nothing while a game holds
// it. An empty file where the lock cannot be opened (nor could a game's start have opened it): the start goes
// on as it would without one.
std::optional<File> lock_out_games(int game_folder, const std::optional<std::string>& runtime_folder);

}  // namespace mv::platform
