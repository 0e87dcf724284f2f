#include "mv/platform/roaming.hpp"

namespace mv::platform {

std::filesystem::path roaming_dir(const EnvReader& env) {
    if (auto appdata = env_if_set(env, "APPDATA")) return *appdata;
    if (auto profile = env_if_set(env, "USERPROFILE")) return std::filesystem::path(*profile) / "AppData" / "Roaming";
    // The base directory rules say a relative XDG_DATA_HOME is invalid and must be ignored.
    if (auto xdg = env_if_set(env, "XDG_DATA_HOME"); xdg && xdg->front() == '/') return *xdg;
    if (auto home = env_if_set(env, "HOME")) return std::filesystem::path(*home) / ".local" / "share";
    return ".";
}

}  // namespace mv::platform
