#pragma once
// The once-over of a launcher folder that the start has just closed to others: which of its entries are the
// launcher's, and what becomes of another user's entry found there.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mv/common/error.hpp"
#include "mv/platform/environment.hpp"
#include "mv/platform/folder_trust.hpp"
#include "mv/platform/private_tree.hpp"
#include "mv/release/release_key.hpp"

namespace mv::home {
class Layout;
}  // namespace mv::home

namespace mv::launcher {

// Whether a name at the top of the home or data folder is one the launcher writes there itself: its files,
// their temporary names while a write is under way, and the unreadable files it kept aside. Everything else
// there is the player's own business.
bool launcher_file_at_top(std::string_view name);

// What the launcher makes again of what stands at a relative path below `folder`, one of its own folders:
// the installed release's files in the game folder (as its record, signed with `release_key`, names them),
// the Mojang version files and asset objects, partial downloads, the caches, the log, and what a write of its
// own files or of the key (`key`, the user's key file where there is one) left under way. Everything else is
// the player's. None for a folder where nothing is made again.
std::function<platform::Remade(std::string_view)> remade_rule(
    const home::Layout& layout, const std::filesystem::path& folder, const std::optional<std::filesystem::path>& key,
    const release::ReleaseKey& release_key = release::builtin_release_key());

// Records the launcher folders of `own_indices` (indices of own_folders()) as still to be gone through, before
// the start closes them: a start killed between the closing and the end of the once-over leaves the record,
// and the next start goes through them although they are private by then. A record that cannot be written
// fails, and the start goes no further.
Status record_folders_to_sweep(const platform::EnvReader& env, std::span<const std::size_t> own_indices);

// Whether a start left folders recorded as still to be gone through.
bool sweep_pending(const platform::EnvReader& env);

// Goes through each folder of the launcher's that `trust` made private at this start (see
// platform::make_tree_private): the fixed folders whole, the home and data folders for the launcher's own
// files. Another user's entry is removed where the launcher makes it again (remade_rule) and set aside
// everywhere else. A file of the player's that others could write is removed where the launcher makes it
// again; everywhere else it is left as it is and the start is refused, naming it and the command that makes
// it the player's alone. A secret others could read or hold under a second name gets a new file, a key a new
// key (the account sealed again under it), and the web view's profile goes when others could reach into it;
// removed Mojang files take the marker of what is complete with them. Returns the lines for the log, or the
// refusal: the start must not go on, and the next one goes through the folders again.
Result<std::vector<std::string>> sweep_made_private(const platform::EnvReader& env, const platform::FolderTrust& trust);

}  // namespace mv::launcher
