#include "mv/launcher/app/start_folders.hpp"

#include "mv/home/layout.hpp"
#include "mv/platform/data_protection.hpp"
#include "mv/platform/environment.hpp"

namespace mv::launcher {

void make_folder_env_absolute() {
    // A value that cannot be set (the system is out of memory) stays relative: this process still finds
    // its folders, as it did before; there is no log yet to tell.
    for (const auto& [name, value] : home::absolute_folder_vars(platform::process_env()))
        (void)platform::set_process_env(name, value);
}

std::vector<std::filesystem::path> own_folders(const home::Layout& layout, const platform::EnvReader& env) {
    const auto home = layout.home_dir();
    const auto data = layout.data_dir();
    std::vector<std::filesystem::path> folders = {
        home,
        home / "game",
        home / "versions",
        home / "assets",
        home / "downloads",
        data,
        data / "logs",
        data / "cache",
        data / "resourcepacks",
        data / "shaderpacks",
        data / "screenshots",
        data / "skins",
    };
#ifndef _WIN32
    // Without a configuration folder the key stays in the data folder, which is in the list already.
    if (auto key = platform::default_protection_key_file(env)) folders.push_back(key->parent_path());
#else
    (void)env;  // DPAPI keeps the key; there is no folder of its own
#endif
    return folders;
}

Result<platform::FolderTrust> trust_launcher_folders(const platform::EnvReader& env) {
    return platform::trust_own_folders(own_folders(home::Layout(env), env));
}

}  // namespace mv::launcher
