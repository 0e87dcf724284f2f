#pragma once
// Which entries of the launcher's folders are the launcher's own, made again by itself when they are gone,
// and which are the player's: the once-over removes only the former.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mv/platform/game_lock.hpp"
#include "mv/platform/private_tree.hpp"
#include "mv/release/release_key.hpp"

namespace mv::home {
class Layout;
}  // namespace mv::home

namespace mv::launcher {

// The key beside the data where there is no configuration folder to keep it in.
inline constexpr std::string_view kFallbackKeyName = "protect.key";
// The running game's lock in the data folder: the launcher's own, holding nothing.
using platform::kGameLockName;

// Whether a name at the top of the home or data folder is one the launcher writes there itself: its files,
// their temporary names while a write is under way, and the unreadable files it kept aside. Everything else
// there is the player's own business.
bool launcher_file_at_top(std::string_view name);

// Whether a name at the top of the home or data folder is what a write of one of the launcher's own files
// leaves while under way.
bool is_launcher_temporary(std::string_view name);

// What the launcher makes again of what stands at a relative path below `folder`, one of its own folders:
// the installed release's files in the game folder (as its record, signed with `release_key`, names them),
// the files of the Mojang versions it installs (its own and the one that record names) with the asset indexes
// they name and the asset objects, partial downloads, the caches, the log, the self-update's record, and what
// a write of its own files or of the key (`key`, the user's key file where there is one) left under way.
// Everything else is the player's. None for a folder where nothing is made again.
std::function<platform::Remade(std::string_view)> remade_rule(
    const home::Layout& layout, const std::filesystem::path& folder, const std::optional<std::filesystem::path>& key,
    const release::ReleaseKey& release_key = release::builtin_release_key());

// What brings back a file of `folder` that the launcher fetches again once it is removed, for the line that
// tells the removal: the installed release's files come back with an installation or a repair, which the player
// starts. Empty where the launcher fetches them again by itself when it needs them.
std::string fetched_again_by(const home::Layout& layout, const std::filesystem::path& folder);

// The installed release's files, as paths below `game` that the verified record names: the first start of this
// build gives each a new file, as an older build may have narrowed it in place while another user held it open
// for writing, and what runs or is loaded as code cannot be told by its name. None where no record verifies.
std::vector<std::string> release_code(const std::filesystem::path& game,
                                      const release::ReleaseKey& key = release::builtin_release_key());

}  // namespace mv::launcher
