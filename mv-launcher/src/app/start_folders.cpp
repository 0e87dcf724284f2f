#include "mv/launcher/app/start_folders.hpp"

#include <system_error>

#include "mv/home/layout.hpp"
#include "mv/platform/data_protection.hpp"
#include "mv/platform/environment.hpp"

namespace mv::launcher {

namespace fs = std::filesystem;

namespace {

// The variable that moves the roaming folder, the parent of the default home folder: the first of those
// that the roaming folder is taken from that is set (home::Layout::roaming_dir).
std::string roaming_mover(const home::Layout& layout) {
    for (const char* name : {"APPDATA", "USERPROFILE"})
        if (layout.env_if_set(name)) return name;
    return "XDG_DATA_HOME";
}

// The launcher's own folders, each with the variables that move it elsewhere: a refusal names them.
std::vector<platform::OwnFolder> folders_with_movers(const home::Layout& layout, const platform::EnvReader& env) {
    std::vector<std::string> home_movers{std::string(home::kHomeEnv)};
    if (!layout.env_if_set(home::kHomeEnv)) home_movers.push_back(roaming_mover(layout));
    std::vector<std::string> data_movers{std::string(home::kDataDirEnv)};
    // The data folder follows the home folder while its own variable is not set.
    if (!layout.env_if_set(home::kDataDirEnv))
        data_movers.insert(data_movers.end(), home_movers.begin(), home_movers.end());

    const fs::path home = layout.home_dir();
    const fs::path data = layout.data_dir();
    std::vector<platform::OwnFolder> folders{{home, "the home folder", home_movers}};
    for (const std::string_view name : home::kHomeFolders)
        folders.push_back({home / name, "the home folder", home_movers});
    folders.push_back({data, "the data folder", data_movers});
    for (const std::string_view name : home::kDataFolders)
        folders.push_back({data / name, "the data folder", data_movers});
#ifndef _WIN32
    // Without a configuration folder the key stays in the data folder, which is in the list already.
    if (auto key = platform::default_protection_key_file(env))
        folders.push_back({key->parent_path(), "the key's folder", {"XDG_CONFIG_HOME"}});
#else
    (void)env;  // DPAPI keeps the key; there is no folder of its own
#endif
    return folders;
}

}  // namespace

void make_folder_env_absolute() {
    // A value that cannot be set (the system is out of memory) stays relative: this process still finds
    // its folders, as it did before; there is no log yet to tell.
    for (const auto& [name, value] : home::absolute_folder_vars(platform::process_env()))
        (void)platform::set_process_env(name, value);
}

std::vector<fs::path> own_folders(const home::Layout& layout, const platform::EnvReader& env) {
    std::vector<fs::path> paths;
    for (auto& folder : folders_with_movers(layout, env)) paths.push_back(std::move(folder.path));
    return paths;
}

std::optional<fs::path> old_folder_to_copy(const home::Layout& layout) {
    // As the copy itself decides whether to run (home::migrate_legacy_home).
    if (layout.env_if_set(home::kHomeEnv) || layout.env_if_set(home::kDataDirEnv)) return std::nullopt;
    const fs::path old = layout.roaming_dir() / home::kLegacyFolderName;
    const fs::path data = layout.data_dir();
    std::error_code ec;
    const auto marker = fs::symlink_status(data / home::kMigrationMarker, ec);
    if (!ec && marker.type() != fs::file_type::not_found) return std::nullopt;
    if (!fs::is_directory(fs::status(old, ec)) || ec) return std::nullopt;
    if (old == data) return std::nullopt;
    return old;
}

Result<platform::FolderTrust> trust_launcher_folders(const platform::EnvReader& env,
                                                     const platform::BeforeClosing& before_closing) {
    const home::Layout layout(env);
    std::vector<platform::OwnFolder> old;
    if (auto folder = old_folder_to_copy(layout)) old.push_back({*folder, "the old data folder", {}});
    return platform::trust_own_folders(folders_with_movers(layout, env), old, before_closing);
}

std::optional<std::string> old_folder_left_out(const platform::FolderTrust& trust) {
    if (trust.left_out.empty() || !trust.left_out.front()) return std::nullopt;
    return "the old data folder is not copied: " + *trust.left_out.front();
}

}  // namespace mv::launcher
