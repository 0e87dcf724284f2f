#pragma once
// A folder that another program fills and reads by itself, outside the file layer (the web engine's
// profile: cookies, storage, caches). That program follows whatever it finds at its names, so the folder
// is handed over only when nobody else can have put anything in it.

#include <filesystem>

#include "mv/common/error.hpp"

namespace mv {

// Keeps `folder` when it is a real folder of this user's (not a link) that holds, at any depth, no
// symbolic link and nothing of another user; it is then narrowed to this user (0700). Anything else, or
// nothing, at `folder` is removed whole, without following a link, and made anew (create_dirs). An error
// when the folder cannot be made fit: it must then not be used. Windows, where the access lists decide,
// uses the folder as it is.
Status ensure_private_folder(const std::filesystem::path& folder);

}  // namespace mv
