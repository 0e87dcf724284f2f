#pragma once
// The process's own surroundings as the composition root fixed them at start: the environment the
// launcher was started with, the folder layout on it, and how the running executable is found. Every
// part that reads a MARVOLT_ variable or a folder reads it here, never through the log or getenv.

#include <filesystem>
#include <functional>

#include "mv/common/error.hpp"
#include "mv/home/layout.hpp"
#include "mv/platform/environment.hpp"
#include "mv/platform/process.hpp"

namespace mv::home {

struct LauncherEnv {
    platform::EnvReader env = platform::fixed_env({});
    Layout layout{env};
    std::function<Result<std::filesystem::path>()> current_executable = platform::current_executable;

    // The running executable, or an empty path when the system cannot tell.
    std::filesystem::path executable_or_empty() const {
        return current_executable ? current_executable().value_or(std::filesystem::path()) : std::filesystem::path();
    }
};

}  // namespace mv::home
