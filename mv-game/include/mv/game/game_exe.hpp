#pragma once
// Where the game client is.

#include <filesystem>
#include <string>

#include "mv/common/error.hpp"
#include "mv/common/file.hpp"
#include "mv/home/config.hpp"
#include "mv/home/layout.hpp"
#include "mv/platform/process.hpp"

namespace mv::game {

// Where the game client's executable is expected; never fails, and the path need not exist.
std::filesystem::path find_game_exe(const home::Config& config, const home::Layout& layout,
                                    const std::filesystem::path& launcher_exe);

// Makes `spec` ready to start the game at `exe`, as both the window's launch and the console's `play` start
// it: the program by its absolute name, in its own folder as the working folder, once the look at it has
// passed. Every folder on its way, and a script's interpreter, must be changeable only by root, the player
// or the program's owner (platform::open_checked_program); the file itself may be written by nobody but its
// owner, and one in the launcher's folders must be the player's or root's; a name in the launcher's folders
// may not lead out of them. A refusal's text names the file, why, and what mends it: "... was not
// started: ...". A program the kernel loads is started through the descriptor that was looked at (see
// ProcessSpec::program_file), which the returned file holds and which must stay open until the start; a
// script is started by its name, so that it sees its own name as `$0`: nobody else could change what that
// name leads to.
Result<File> prepare_game_start(platform::ProcessSpec& spec, const std::filesystem::path& exe,
                                const home::Layout& layout);

// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace mv::game
