#pragma once
// Where the game client is.

#include <filesystem>
#include <string>

#include "mv/home/config.hpp"
#include "mv/home/layout.hpp"

namespace mv::game {

// Where the game client's executable is expected; never fails, and the path need not exist.
std::filesystem::path find_game_exe(const home::Config& config, const home::Layout& layout,
                                    const std::filesystem::path& launcher_exe);

// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace mv::game
