#pragma once
// Where the game client is.

#include <filesystem>
#include <optional>
#include <string>

#include "mv/common/error.hpp"
#include "mv/common/file.hpp"
#include "mv/home/config.hpp"
#include "mv/home/layout.hpp"
#include "mv/platform/process.hpp"
#include "mv/release/release_key.hpp"

namespace mv::game {

// Where the game client's executable is expected; never fails, and the path need not exist.
std::filesystem::path find_game_exe(const home::Config& config, const home::Layout& layout,
                                    const std::filesystem::path& launcher_exe);

// Makes `spec` ready to start the game at `exe`, as both the window's launch and the console's `play` start
// it: the program by its absolute name, in its own folder as the working folder, once the look at it has
// passed. Every folder on its way, and a script's interpreter, must be changeable only by root, the player
// or the program's owner (platform::open_checked_program); the file itself may be written by nobody but its
// owner, and one in the launcher's folders must be the player's or root's; a name in the launcher's folders
// may not lead out of them (a launcher folder that is a link of the player's or root's to a folder of theirs
// elsewhere is that folder). The installed release's program must hold the bytes its signed record gives,
// hashed through the descriptor that is then started, and
// any other program that others could write is refused until it is a new file, however it is narrowed
// afterwards (refused_programs.hpp). A refusal's text names the file, why, and what mends it: "... was not
// started: ...". A program the kernel loads is started through the descriptor that was looked at (see
// ProcessSpec::program_file), which the returned file holds and which must stay open until the start; a
// script is started by its name, so that it sees its own name as `$0`: nobody else could change what that
// name leads to.
// `release_key` is the key of the installed record, or nothing where the program is not the launcher's to
// check (see release_check_key).
Result<File> prepare_game_start(platform::ProcessSpec& spec, const std::filesystem::path& exe,
                                const home::Layout& layout, const std::optional<release::ReleaseKey>& release_key);

// The key the installed release's program is checked against before it starts; nothing where the player chose
// a program of their own (`game_path`) or MARVOLT_GAME_EXE names one. A start without update checks still
// checks what it runs: the record is on the disk.
std::optional<release::ReleaseKey> release_check_key(const home::Config& config, const home::Layout& layout,
                                                     const release::ReleaseKey& key);

// What `play` would find of the game at `exe` before it starts it, as the window's Play page and the start's
// check tell it. A program at the release's place in the launcher's game folder (`release_key` given) is
// installed only where the verified installed record names it, and ready only where `play` would start it:
// the player's alone, with the record's digest (taken again only where the program changed since it was last
// found whole; see release_program.hpp). A program the player chose is ready when it is there.
enum class GameReadiness { NotInstalled, NeedsRepair, Ready };
GameReadiness game_readiness(const std::filesystem::path& exe, const home::Layout& layout,
                             const std::optional<release::ReleaseKey>& release_key);

// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace mv::game
