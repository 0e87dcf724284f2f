#pragma once
// The rules of the settings and client-id commands, apart from the command plumbing so that they can be
// checked on their own: how a received settings record is normalised, which game folders count as
// absolute, and how the start-up entry follows `start_with_system`.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "mv/common/error.hpp"
#include "mv/home/config.hpp"
#include "mv/platform/startup_entry.hpp"

namespace mv::commands {

inline constexpr std::string_view kGameDirNotAbsolute =
    "The game directory must be an absolute path (for example D:\\Marvolt).";
inline constexpr std::string_view kClientIdInvalid =
    "This does not look like an Azure application ID (a GUID such as 00000000-0000-0000-0000-000000000000).";

// Language "en"/"pl", theme always "dark", appearance "dark"/"light"/"system", game folder trimmed,
// width 640..7680, height 360..4320; every other member as received.
home::LauncherSettings normalize_settings(home::LauncherSettings settings);

// Absolute in the Windows sense: a drive letter, ":" and a separator, or a UNC (\\server\share), device
// (\\.\) or verbatim (\\?\) prefix.
bool windows_path_is_absolute(std::string_view path);
// Absolute for the system the launcher runs on: the Windows forms on Windows, a leading "/" elsewhere.
bool path_is_absolute(std::string_view path);

// What `settings_save` needs of the desktop: the start-up entry and the tray. The composition root
// registers it with the user's start-up entry and the running executable; the windowed launcher adds
// its tray.
struct SettingsHooks {
    std::shared_ptr<platform::StartupEntry> startup;
    std::function<Result<std::filesystem::path>()> current_executable;
    std::function<void(bool keep_in_background)> create_tray;  // empty: no tray to refresh
};

// Puts the user's start-up entry in the state `on` asks for. Errors are the texts the page shows.
Status update_startup_entry(bool on, platform::StartupEntry& entry,
                            const std::function<Result<std::filesystem::path>()>& current_executable);

}  // namespace mv::commands
