#pragma once
// Whether the launcher's own folders are the user's alone. A file name inside a folder that another user can
// write is theirs to replace, whatever care each open takes; so before anything is opened there, each of the
// launcher's folders and every folder above it is looked at, through every link on the way, as OpenSSH looks
// at a home folder before it trusts an authorized_keys file in it.
//
// On Windows the folders under the user's profile are the user's by the system's access lists; nothing is
// looked at there and every folder is accepted.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "mv/common/error.hpp"

namespace mv::platform {

// What the look found and did, for the log: folders of the user's that others could write and that were
// narrowed (or could not be), folders above that the user left open to others.
struct FolderTrust {
    std::vector<std::string> notes;
    // The folders this start closed to others, as indices into the `own` list looked at: what they hold
    // was open until now.
    std::vector<std::size_t> made_private;
};

// Looks at each folder of `own` (relative paths from the current folder), resolved through any link on the
// way, and at every folder that a name on that way is looked up in:
// - one of `own` that belongs to the user and that group or others may write loses those write bits;
// - a folder above is accepted when it is the user's, or root's and not writable by others (or sticky, as
//   /tmp);
// - anything else (one of `own`, a folder above or a link on the way belonging to another user, or a folder
//   of root's that others may write without the sticky bit) is an error naming that folder and what to
//   change; nothing has been changed then.
// A folder that is missing or cannot be reached is left to the callers, who make or skip it as before.
Result<FolderTrust> trust_own_folders(std::span<const std::filesystem::path> own);

}  // namespace mv::platform
