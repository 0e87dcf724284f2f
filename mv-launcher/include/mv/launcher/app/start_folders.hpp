#pragma once
// The folders fixed at start, for the console tool and the window, on every system: their variables made
// absolute, and the look that keeps them the user's alone.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mv/common/error.hpp"
#include "mv/platform/environment.hpp"
#include "mv/platform/folder_trust.hpp"

namespace mv::home {
class Layout;
}  // namespace mv::home

namespace mv::launcher {

// Makes relative `MARVOLT_HOME` and `MARVOLT_DATA_DIR` absolute in this process's own environment,
// against the folder the launcher was started in. The launcher a self-update relaunches starts in its
// executable's folder and the game in its own, and both inherit this environment: with the relative
// values they would each find other, empty folders. Call first, before the composition reads the
// environment and before any other thread starts.
void make_folder_env_absolute();

// The launcher's own folders, in the order they are looked at: the home folder and its game, versions,
// assets and downloads; the data folder and its logs, cache, resourcepacks, shaderpacks, screenshots and
// skins; the folder of the key that protects the account's token.
std::vector<std::filesystem::path> own_folders(const home::Layout& layout, const platform::EnvReader& env);

// The old data folder when this start would copy it into the data folder: the default layout, no marker of
// an earlier copy, the old folder there and not the data folder itself.
std::optional<std::filesystem::path> old_folder_to_copy(const home::Layout& layout);

// Looks at the launcher's own folders before anything is opened in them (see platform::trust_own_folders),
// and at the old data folder where it is to be copied: the lines for the log, or the error that refuses the
// start. The indices of `made_private` are those of own_folders(); `before_closing` as there.
Result<platform::FolderTrust> trust_launcher_folders(const platform::EnvReader& env,
                                                     const platform::BeforeClosing& before_closing = {});

// Why the look leaves the old data folder where it is at this start (a line for the log), or nothing when it
// may be copied.
std::optional<std::string> old_folder_left_out(const platform::FolderTrust& trust);

}  // namespace mv::launcher
