#include "mv/platform/environment.hpp"

#include <windows.h>

#include "mv/common/win_path.hpp"

namespace mv::platform {

EnvReader process_env() {
    // The wide environment, since the narrow one is in the ANSI code page, not UTF-8.
    return [](std::string_view name) -> std::optional<std::string> {
        const std::wstring wide_name = win::widen(name);
        std::wstring value(64, L'\0');
        for (;;) {
            SetLastError(ERROR_SUCCESS);
            const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
            if (n == 0) {
                if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
                return std::string();
            }
            if (n < value.size()) {
                value.resize(n);
                return win::narrow(value);
            }
            value.resize(n);
        }
    };
}

Status set_process_env(std::string_view name, std::string_view value) {
    // The wide environment, the one process_env() reads and children are started with.
    if (!SetEnvironmentVariableW(win::widen(name).c_str(), win::widen(value).c_str()))
        return std::unexpected(win::last_error());
    return {};
}

Result<std::filesystem::path> user_config_dir(const EnvReader& env) {
    if (auto appdata = env_if_set(env, "APPDATA")) return std::filesystem::path(win::widen(*appdata));
    return fail("cannot find the user's application-data folder");
}

}  // namespace mv::platform
