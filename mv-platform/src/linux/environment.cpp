/*
 * Reads and sets the running process's environment, and finds the user's configuration folder from
 * an EnvReader: an absolute XDG_CONFIG_HOME, else HOME/.config, else the password entry's home.
 */
#include "mv/platform/environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "sys_error.hpp"

namespace mv::platform {

EnvReader process_env() {
    // Each call copies the value out, so a later set_process_env leaves strings already returned
    // unchanged.
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

Status set_process_env(std::string_view name, std::string_view value) {
    // The third argument 1 replaces a value already set.
    if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) return detail::sys_fail(errno);
    return {};
}

Result<std::filesystem::path> user_config_dir(const EnvReader& env) {
    // The base directory rules say a relative XDG_CONFIG_HOME is invalid and must be ignored.
    if (auto xdg = env_if_set(env, "XDG_CONFIG_HOME"); xdg && xdg->front() == '/') return std::filesystem::path(*xdg);
    if (auto home = env_if_set(env, "HOME")) return std::filesystem::path(*home) / ".config";
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // Found stays null when the uid has no entry; a relative home is passed over, as a relative
    // XDG_CONFIG_HOME is.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && pw.pw_dir[0] == '/')
        return std::filesystem::path(pw.pw_dir) / ".config";
    return fail("cannot find the user's home folder");
}

}  // namespace mv::platform
