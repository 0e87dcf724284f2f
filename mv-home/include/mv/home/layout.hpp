#pragma once
// Where the launcher keeps a user's files: the home folder (the game side) and the data folder (the
// launcher's own files), each movable by an environment variable. Every answer is computed afresh from
// the environment: nothing is cached, checked, created or normalised.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mv/common/error.hpp"
#include "mv/platform/environment.hpp"

namespace mv::home {

namespace fs = std::filesystem;

using platform::EnvReader;

inline constexpr std::string_view kHomeEnv = "MARVOLT_HOME";
inline constexpr std::string_view kDataDirEnv = "MARVOLT_DATA_DIR";
inline constexpr std::string_view kHomeFolderName = ".marvolt";
inline constexpr std::string_view kLegacyFolderName = "mirevane";
inline constexpr std::string_view kMigrationMarker = ".migrated";
// In the data folder: the programs `play` refused because others could write them, so that the same file,
// narrowed in place afterwards, is refused again until it is a new one.
inline constexpr std::string_view kRefusedProgramsName = "refused-programs.json";
// In the data folder: the installed release's program as last found whole (its device, inode, size, change
// time and digest), so that the readiness check hashes it again only once it changed.
inline constexpr std::string_view kCheckedProgramName = "checked-program.json";
// The launcher's fixed folders in the home folder and in the data folder: with those two, the folders the
// start looks at, closes and goes through, and where a game it starts counts as the launcher's.
inline constexpr std::array<std::string_view, 4> kHomeFolders = {"game", "versions", "assets", "downloads"};
inline constexpr std::array<std::string_view, 6> kDataFolders = {"logs",        "cache",       "resourcepacks",
                                                                 "shaderpacks", "screenshots", "skins"};

class Layout {
public:
    explicit Layout(EnvReader env) : env_(std::move(env)) {}

    // `APPDATA`; else `USERPROFILE`/AppData/Roaming; where neither is set, the user's data folder
    // (`XDG_DATA_HOME`, else `$HOME/.local/share`); else ".".
    fs::path roaming_dir() const;
    fs::path home_dir() const;  // `MARVOLT_HOME`, else roaming/.marvolt
    fs::path data_dir() const;  // `MARVOLT_DATA_DIR`, else the home folder
    fs::path game_dir() const;
    fs::path versions_dir() const;
    fs::path assets_dir() const;
    fs::path downloads_dir() const;
    fs::path logs_dir() const;
    fs::path cache_dir() const;
    fs::path resourcepacks_dir() const;
    fs::path screenshots_dir() const;

    // A variable counts as set when it has at least one character; blanks count and are kept.
    std::optional<std::string> env_if_set(std::string_view name) const;
    const EnvReader& env() const { return env_; }

private:
    EnvReader env_;
};

// `MARVOLT_HOME` and `MARVOLT_DATA_DIR` where they are set to a relative path (blanks count), each with the
// value made absolute against the current working folder; nothing else is changed or normalised. Set into
// the environment at start, they keep the folders of a process that later starts in another folder (the
// launcher a self-update relaunches, the game) on the ones the launcher was started with.
std::vector<std::pair<std::string, std::string>> absolute_folder_vars(const EnvReader& env);

// The logs folder of a data folder; for code that is handed the data folder rather than the layout.
fs::path logs_dir_of(const fs::path& data_dir);

// Creates the home folder, its game/versions/assets/downloads, the data folder and its
// logs/cache/resourcepacks/shaderpacks/screenshots, in this order; stops at the first failure.
Status ensure_data_dirs(const Layout& layout);

// Why what stands at the data folder's name cannot be the launcher's (another user's folder, made there after
// the start looked at a missing one; not a folder at all), or nothing. A data folder that is only missing (in
// a place the player cannot write) is no refusal: the start goes on without it.
std::optional<Error> data_folder_refused(const Layout& layout);

}  // namespace mv::home
