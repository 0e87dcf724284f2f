#include "mv/home/layout.hpp"

#include "mv/common/files.hpp"
#include "mv/platform/roaming.hpp"

namespace mv::home {

std::optional<std::string> Layout::env_if_set(std::string_view name) const { return platform::env_if_set(env_, name); }

fs::path Layout::roaming_dir() const { return platform::roaming_dir(env_); }

fs::path Layout::home_dir() const {
    if (auto home = env_if_set(kHomeEnv)) return fs::path(*home);
    return roaming_dir() / kHomeFolderName;
}

fs::path Layout::data_dir() const {
    if (auto data = env_if_set(kDataDirEnv)) return fs::path(*data);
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

std::vector<std::pair<std::string, std::string>> absolute_folder_vars(const EnvReader& env) {
    std::vector<std::pair<std::string, std::string>> changed;
    std::error_code ec;
    const fs::path start = fs::current_path(ec);
    if (ec) return changed;
    for (std::string_view name : {kHomeEnv, kDataDirEnv}) {
        const auto value = platform::env_if_set(env, name);
        if (!value) continue;
        // Through UTF-8 both ways: the Windows build's narrow paths are in the ANSI code page.
        const fs::path path(std::u8string(value->begin(), value->end()));
        if (path.is_absolute()) continue;
        // Joined rather than through fs::absolute, which on Windows also drops trailing blanks and dots
        // and resolves "..": the value is kept as given. Only a drive-relative path ("D:games") needs the
        // system, which alone knows that drive's working folder.
        fs::path absolute = start / path;
        if (!absolute.is_absolute()) absolute = fs::absolute(path, ec);
        if (ec || !absolute.is_absolute()) continue;
        const std::u8string text = absolute.u8string();
        changed.emplace_back(std::string(name), std::string(text.begin(), text.end()));
    }
    return changed;
}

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

std::optional<Error> data_folder_refused(const Layout& layout) {
    const fs::path data = layout.data_dir();
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(data, ec))) return std::nullopt;
    // create_dirs looks at what stands there and uses only a folder of the player's (or root's).
    auto usable = create_dirs(data);
    if (usable) return std::nullopt;
    return std::move(usable).error().context("the data folder cannot be used");
}

}  // namespace mv::home
