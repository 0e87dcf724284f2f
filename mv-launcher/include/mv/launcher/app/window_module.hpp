#pragma once
// The windowed launcher is a shared object of ours, libmarvolt-window.so beside the executable, which
// the entry loads only when a window starts: the console tool then never maps GTK, WebKit and the
// hundred-odd libraries beneath them. The module resolves everything else from the executable.

#include <string_view>

#include "mv/common/error.hpp"
#include "mv/home/config.hpp"

namespace mv::launcher {

struct EntryArgs;
struct Composition;

inline constexpr std::string_view kWindowModuleFile = "libmarvolt-window.so";
inline constexpr std::string_view kRunWindowedSymbol = "mv_launcher_run_windowed";

// Runs the windowed launcher until it ends; answers the process's exit code.
using RunWindowedFn = int (*)(const EntryArgs& entry, const Composition& world, home::Config config);

// Loads the module from the executable's own folder and finds its entry.
Result<RunWindowedFn> load_window_module();

}  // namespace mv::launcher
