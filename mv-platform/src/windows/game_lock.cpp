#include "mv/platform/game_lock.hpp"

namespace mv::platform {

// Nothing gives the game's files new files on Windows (private_tree.hpp): there is nothing to wait for.
Result<File> hold_while_game_runs(const std::filesystem::path&) { return File(); }

std::expected<File, GameRuns> lock_out_games(int) { return File(); }

}  // namespace mv::platform
