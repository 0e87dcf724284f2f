#pragma once
// Whether the launcher installs and updates the game itself, or the player runs a game of their own.
// The game job, the start-up, the page and the self-update all follow this one rule.

#include "mv/platform/environment.hpp"

namespace mv::home {

// False when the player set a game path of their own, MARVOLT_GAME_EXE names a game (set and not
// empty), or MARVOLT_NO_UPDATE is present at all (also empty).
bool launcher_manages_game(bool own_game_path, const platform::EnvReader& env);

}  // namespace mv::home
