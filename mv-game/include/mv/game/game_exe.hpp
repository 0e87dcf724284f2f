#pragma once
// Where the game client is.

#include <filesystem>
#include <string>

#include "mv/common/error.hpp"
#include "mv/common/file.hpp"
#include "mv/home/config.hpp"
#include "mv/home/layout.hpp"

namespace mv::game {

// Where the game client's executable is expected; never fails, and the path need not exist.
std::filesystem::path find_game_exe(const home::Config& config, const home::Layout& layout,
                                    const std::filesystem::path& launcher_exe);

// The game's executable opened for its start (see ProcessSpec::program_file), once the opened file shows that
// what it holds is what the player chose: one that others could write, or one of another user's in the
// launcher's folders, is refused with a text that names it. A `game_path` the player chose elsewhere may
// be another user's program, as long as nobody else could write it.
Result<File> open_game_exe(const std::filesystem::path& exe, const home::Layout& layout);

// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace mv::game
