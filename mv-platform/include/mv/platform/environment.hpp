#pragma once
// Reading the process environment through a function value, so that callers and their tests can hand
// in a fixed table instead of the real environment.

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"

namespace mv::platform {

// The value of one variable, or std::nullopt when it is absent.
using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;

// Reads the real process environment, afresh at every call.
EnvReader process_env();

// Sets a variable of the process's own environment, which process_env() and every child started later
// see. The environment is not guarded against other threads: call it before any other thread starts.
Status set_process_env(std::string_view name, std::string_view value);

// A fixed environment, for tests.
EnvReader fixed_env(std::map<std::string, std::string, std::less<>> values);

// A variable counts as set when it is present with at least one character; blanks count and are kept.
std::optional<std::string> env_if_set(const EnvReader& env, std::string_view name);

// The user's configuration folder: `XDG_CONFIG_HOME` when it is an absolute path, else `$HOME/.config`
// (the home folder from the user database when `HOME` is not set).
Result<std::filesystem::path> user_config_dir(const EnvReader& env);

}  // namespace mv::platform
