// The Windows build's entry. It holds the console tool and what it reaches; the windowed launcher needs
// the WebView2 SDK, which this build does not have, so without arguments it says so and ends.
#include <windows.h>
#include <shellapi.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "mv/common/win_path.hpp"
#include "mv/home/layout.hpp"
#include "mv/home/log.hpp"
#include "mv/home/migration.hpp"
#include "mv/launcher/app/composition.hpp"
#include "mv/launcher/app/entry_args.hpp"
#include "mv/launcher/app/panic.hpp"
#include "mv/launcher/app/start_folders.hpp"
#include "mv/console/console.hpp"
#include "mv/platform/message_dialog.hpp"
#include "mv/release/release_key.hpp"
#include "mv/selfupdate/relaunch.hpp"

namespace {

constexpr std::string_view kNoWindow =
    "This Windows build of Marvolt has the console tool only: the launcher window needs the Microsoft Edge "
    "WebView2 SDK, which it was built without. Run MarvoltLauncher.exe with a command (for example "
    "\"MarvoltLauncher.exe help\").";

// The arguments as the system's parser reads the command line, as UTF-8 (the narrow argv of the C
// runtime is in the ANSI code page).
std::vector<std::string> utf8_arguments() {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(mv::win::narrow(wide[i]));
    LocalFree(wide);
    return args;
}

}  // namespace

int main() {
    using namespace mv;
    // The console shows what the tool writes as UTF-8.
    SetConsoleOutputCP(CP_UTF8);
    launcher::make_folder_env_absolute();
    const launcher::EntryArgs entry = launcher::parse_entry_args(utf8_arguments());

    // The outside world is built here once, by the same composition root as the Linux program's.
    const commands::Composition world = launcher::compose_launcher(platform::process_env());
    selfupdate::cleanup_after_relaunch(world.launcher->env);
    const home::Layout& layout = world.launcher->layout;
    const auto& log = world.log;
    (void)home::ensure_data_dirs(layout);
    launcher::install_panic_hook(log);
    log->append(fmt::format("MarvoltLauncher {} start, data folder {}", release::launcher_version(),
                            layout.data_dir().string()));
    for (const auto& line : home::migrate_legacy_home(layout).log_lines) log->append(line);

    if (entry.console_mode()) return console::run_console(entry.args, world);

    log->append(fmt::format("launcher error: {}", kNoWindow));
    platform::MessageBoxDialog().show_error("Marvolt", kNoWindow);
    return 1;
}
