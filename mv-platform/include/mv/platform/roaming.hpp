#pragma once
// The user's roaming application-data folder, the parent of the launcher's home folder.

#include <filesystem>

#include "mv/platform/environment.hpp"

namespace mv::platform {

// `APPDATA` when set; else `USERPROFILE` joined with "AppData" and "Roaming"; where neither is set (the
// usual case on Linux) `XDG_DATA_HOME` when it is an absolute path, else `$HOME/.local/share`; else ".".
// Computed afresh at every call; nothing is created, checked or normalised.
std::filesystem::path roaming_dir(const EnvReader& env);

}  // namespace mv::platform
