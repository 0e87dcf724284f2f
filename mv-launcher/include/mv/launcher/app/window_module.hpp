#pragma once
// The windowed launcher is a shared object of ours carried inside the executable, which the entry loads
// only when a window starts: the console tool then never maps GTK, WebKit and the hundred-odd libraries
// beneath them. Being part of the one executable file, it is installed, copied and self-updated with it.
// The module resolves everything else from the executable.

#include <string_view>

#include "mv/common/error.hpp"
#include "mv/home/config.hpp"

namespace mv::commands {
struct Composition;
}  // namespace mv::commands

namespace mv::launcher {

struct EntryArgs;

inline constexpr std::string_view kWindowModuleName = "marvolt-window";
inline constexpr std::string_view kRunWindowedSymbol = "mv_launcher_run_windowed";
inline constexpr std::string_view kShowStartErrorSymbol = "mv_launcher_show_start_error";

// Runs the windowed launcher until it ends; answers the process's exit code.
using RunWindowedFn = int (*)(const EntryArgs& entry, const commands::Composition& world, home::Config config);
// Shows why the window cannot start in the toolkit's error dialog (and on standard error), until it is closed.
using ShowStartErrorFn = void (*)(std::string_view text);

struct WindowModule {
    RunWindowedFn run = nullptr;
    ShowStartErrorFn show_start_error = nullptr;
};

// Loads the module carried in the executable and finds its entries.
Result<WindowModule> load_window_module();

}  // namespace mv::launcher
