#include "mv/home/layout.hpp"

#include "mv/common/files.hpp"
#include "mv/platform/roaming.hpp"

namespace mv::home {

std::optional<std::string> Layout::env_if_set(std::string_view name) const { return platform::env_if_set(env_, name); }

fs::path Layout::roaming_dir() const { return platform::roaming_dir(env_); }

fs::path Layout::home_dir() const {
    if (auto home = env_if_set("MARVOLT_HOME")) return fs::path(*home);
    return roaming_dir() / kHomeFolderName;
}

fs::path Layout::data_dir() const {
    if (auto data = env_if_set("MARVOLT_DATA_DIR")) return fs::path(*data);
    return home_dir();
}

fs::path Layout::game_dir() const { return home_dir() / "game"; }
fs::path Layout::versions_dir() const { return home_dir() / "versions"; }
fs::path Layout::assets_dir() const { return home_dir() / "assets"; }
fs::path Layout::downloads_dir() const { return home_dir() / "downloads"; }
fs::path Layout::logs_dir() const { return logs_dir_of(data_dir()); }
fs::path Layout::cache_dir() const { return data_dir() / "cache"; }
fs::path Layout::resourcepacks_dir() const { return data_dir() / "resourcepacks"; }
fs::path Layout::screenshots_dir() const { return data_dir() / "screenshots"; }

fs::path logs_dir_of(const fs::path& data_dir) { return data_dir / "logs"; }

Status ensure_data_dirs(const Layout& layout) {
    const fs::path home = layout.home_dir();
    const fs::path data = layout.data_dir();
    const fs::path order[] = {
        home,          home / "game",  home / "versions",      home / "assets",      home / "downloads",   data,
        data / "logs", data / "cache", data / "resourcepacks", data / "shaderpacks", data / "screenshots",
    };
    for (const auto& dir : order) TRY(create_dirs(dir));
    return {};
}

}  // namespace mv::home
