#pragma once
// The once-over of a launcher folder that the start has just closed to others: which of its entries are the
// launcher's, and what becomes of another user's entry found there.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mv/common/error.hpp"
#include "mv/platform/environment.hpp"
#include "mv/platform/folder_trust.hpp"

namespace mv::launcher {

// Whether a name at the top of the home or data folder is one the launcher writes there itself: its files,
// their temporary names while a write is under way, and the unreadable files it kept aside. Everything else
// there is the player's own business.
bool launcher_file_at_top(std::string_view name);

// Records the launcher folders of `own_indices` (indices of own_folders()) as still to be gone through, before
// the start closes them: a start killed between the closing and the end of the once-over leaves the record,
// and the next start goes through them although they are private by then. A record that cannot be written
// fails, and the start goes no further.
Status record_folders_to_sweep(const platform::EnvReader& env, std::span<const std::size_t> own_indices);

// Whether a start left folders recorded as still to be gone through.
bool sweep_pending(const platform::EnvReader& env);

// Goes through each folder of the launcher's that `trust` made private at this start (see
// platform::make_tree_private): the fixed folders whole, the home and data folders for the launcher's own
// files. Another user's entry, and a file of the player's that others could write, is removed where the
// launcher fetches it again (the game, versions, assets, downloads and cache folders) and set aside everywhere
// else; a secret others could read or hold under a second name gets a new file, the web view's profile goes
// when others could reach into it. Returns the lines for the log, or the refusal that names each entry that
// could not be taken out of use: the start must not go on, and the next one goes through the folders again.
Result<std::vector<std::string>> sweep_made_private(const platform::EnvReader& env, const platform::FolderTrust& trust);

}  // namespace mv::launcher
