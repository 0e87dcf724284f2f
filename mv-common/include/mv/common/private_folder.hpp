#pragma once
// A folder that another program fills and reads by itself, outside the file layer (the web engine's
// profile: cookies, storage, caches). That program follows whatever it finds at its names, so the folder
// is handed over only when nobody else can have put anything in it, and only once nobody else can reach
// anything in it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "mv/common/error.hpp"

namespace mv {

// What ensure_private_folder found and changed, for the caller's log.
struct PrivateFolderLook {
    // Why the folder was removed and made anew, as a clause that follows its name: "held a link
    // /p/data/cookies.sqlite", "held a file of the user bob (uid 4242) at /p/data/x", "was a link". None when
    // it was kept, or made where nothing stood.
    std::optional<std::string> remade_because;
    // The folders and files of a kept folder that group or others had any access to, now narrowed.
    std::size_t narrowed_folders = 0;
    std::size_t narrowed_files = 0;
    // Whether others could have reached into it: the folder itself let group or others in, or something in
    // it let them write. What a usual mask gives the engine's new entries (0755, 0644) inside a folder that
    // was already private is narrowed without that.
    bool was_open_to_others = false;
};

// Keeps `folder` when it is a real folder of this user's (not a link) that holds, at any depth, no
// symbolic link and nothing of another user. It is then made this user's alone at every depth: each
// folder 0700 (before it is listed) and everything else 0600, walked through the folders opened, never
// through a name that could be swapped. Anything else, or nothing, at `folder` is removed whole, without
// following a link, and made anew (create_dirs). An error when the folder cannot be made fit: it must then
// not be used. Windows, where the access lists decide, uses the folder as it is.
Result<PrivateFolderLook> ensure_private_folder(const std::filesystem::path& folder);

}  // namespace mv
