#pragma once
// The executable's entry: the console tool when arguments remain, else the windowed launcher.

#include <string>
#include <vector>

namespace mv::launcher {

inline constexpr std::string_view kSingleInstanceName = "Local\\MarvoltLauncherSingleInstanceMutex";
inline constexpr std::string_view kApplicationId = "net.marvolt.launcher";

// `args` without the program name; answers the process's exit code.
int run_launcher(std::vector<std::string> args);

}  // namespace mv::launcher
