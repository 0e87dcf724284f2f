/*
 * Returns APPDATA if it is set, then USERPROFILE\AppData\Roaming, and otherwise the current
 * directory ".".
 */
#include "mv/platform/roaming.hpp"

#include "mv/common/win_path.hpp"

namespace mv::platform {

std::filesystem::path roaming_dir(const EnvReader& env) {
    if (auto appdata = env_if_set(env, "APPDATA")) return win::widen(*appdata);
    if (auto profile = env_if_set(env, "USERPROFILE"))
        return std::filesystem::path(win::widen(*profile)) / L"AppData" / L"Roaming";
    return ".";
}

}  // namespace mv::platform
