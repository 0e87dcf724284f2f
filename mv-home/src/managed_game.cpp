/*
 * The launcher manages the game only when there is no own game path, no non-empty
 * MARVOLT_GAME_EXE, and no MARVOLT_NO_UPDATE, even an empty one.
 */
#include "mv/home/managed_game.hpp"

namespace mv::home {

bool launcher_manages_game(bool own_game_path, const platform::EnvReader& env) {
    if (own_game_path) return false;
    if (auto exe = env("MARVOLT_GAME_EXE"); exe && !exe->empty()) return false;
    return !env("MARVOLT_NO_UPDATE").has_value();
}

}  // namespace mv::home
