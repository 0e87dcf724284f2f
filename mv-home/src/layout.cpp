#include "mv/home/layout.hpp"

#include "mv/common/files.hpp"

namespace mv::home {

std::optional<std::string> Layout::env_if_set(std::string_view name) const {
    auto value = env_(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

fs::path Layout::roaming_dir() const {
    if (auto appdata = env_if_set("APPDATA")) return fs::path(*appdata);
    if (auto profile = env_if_set("USERPROFILE")) return fs::path(*profile) / "AppData" / "Roaming";
    // No Windows profile variables: the user's data folder takes the place of the working folder, so a
    // launcher started from anywhere finds the same files. A relative XDG_DATA_HOME is invalid by its rules.
    if (auto xdg = env_if_set("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
    if (auto home = env_if_set("HOME")) return fs::path(*home) / ".local" / "share";
    return fs::path(".");
}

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
fs::path Layout::logs_dir() const { return data_dir() / "logs"; }
fs::path Layout::cache_dir() const { return data_dir() / "cache"; }
fs::path Layout::resourcepacks_dir() const { return data_dir() / "resourcepacks"; }
fs::path Layout::screenshots_dir() const { return data_dir() / "screenshots"; }

Status ensure_data_dirs(const Layout& layout) {
    const fs::path home = layout.home_dir();
    const fs::path data = layout.data_dir();
    const fs::path order[] = {
        home,          home / "game",  home / "versions",      home / "assets",      home / "downloads",
        data,          data / "logs",  data / "cache",         data / "resourcepacks",
        data / "shaderpacks",          data / "screenshots",
    };
    for (const auto& dir : order) TRY(create_dirs(dir));
    return {};
}

}  // namespace mv::home
