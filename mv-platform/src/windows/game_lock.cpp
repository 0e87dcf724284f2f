#include "mv/platform/game_lock.hpp"

namespace mv::platform {

// Nothing gives the game's files new files on Windows (private_tree.hpp): there is nothing to wait for.
Result<File> hold_while_game_runs(const std::filesystem::path&, const std::optional<std::string>&) { return File(); }

std::optional<File> lock_out_games(int, const std::optional<std::string>&) { return File(); }

}  // namespace mv::platform
