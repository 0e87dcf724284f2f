#include "mv/launcher/app/entry.hpp"

#include <fmt/format.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "mv/common/thread.hpp"
#include "mv/discord/activity.hpp"
#include "mv/home/config.hpp"
#include "mv/home/layout.hpp"
#include "mv/home/log.hpp"
#include "mv/home/migration.hpp"
#include "mv/launcher/app/app_events.hpp"
#include "mv/launcher/app/composition.hpp"
#include "mv/launcher/app/entry_args.hpp"
#include "mv/launcher/app/folder_sweep.hpp"
#include "mv/launcher/app/sweep_notes.hpp"
#include "mv/launcher/app/panic.hpp"
#include "mv/launcher/app/presence_sender.hpp"
#include "mv/launcher/app/screenshot.hpp"
#include "mv/launcher/app/start_folders.hpp"
#include "mv/launcher/app/start_instance.hpp"
#include "mv/launcher/app/startup.hpp"
#include "mv/commands/update/update_hook.hpp"
#include "mv/launcher/app/window_module.hpp"
#include "mv/launcher/app/windows.hpp"
#include "mv/state/app_state.hpp"
#include "mv/commands/dispatch.hpp"
#include "mv/console/console.hpp"
#include "mv/friends/session_holder.hpp"
#include "mv/hosting/session_holder.hpp"
#include "mv/platform/clock.hpp"
#include "mv/platform/data_protection.hpp"
#include "mv/platform/desktop_open.hpp"
#include "mv/platform/single_instance.hpp"
#include "mv/release/installed.hpp"
#include "mv/release/release_key.hpp"
#include "mv/selfupdate/relaunch.hpp"

namespace mv::launcher {

namespace fs = std::filesystem;

namespace {

int launcher_error(const home::Log& log, std::string_view text) {
    log.append(fmt::format("launcher error: {}", text));
    std::fprintf(stderr, "Launcher error: %.*s\n", static_cast<int>(text.size()), text.data());
    return 1;
}

// A start whose folders others could change goes no further: nothing has been opened or written in them.
int refuse_start(const EntryArgs& entry, const Error& why) {
    const std::string text = why.display();
    if (entry.console_mode()) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return console::kFailureExitCode;
    }
    auto module = load_window_module();
    if (module) module->show_start_error(text);
    else std::fprintf(stderr, "Launcher error: %s\n", text.c_str());
    return 1;
}

// Whether this start may change the player's folders: only the one that holds the single-instance lock does.
// A window that finds another launcher holding it has handed over to that one; a window in screenshot mode
// takes no lock. The console takes the lock only for the start's own steps, asking nothing of a launcher that
// runs, so that a window started after it is not refused.
enum class StartHold { Holds, Runs, HandedOver };

// A lock that could not be taken says nothing about another launcher: the start cannot tell whether one runs,
// and says why rather than end as if it had handed over.
Result<StartHold> hold_for_start(const EntryArgs& entry) {
    const auto held = [&]() -> Result<bool> {
        if (entry.console_mode()) return try_console_instance();
        if (platform::process_env()(kScreenshotEnv)) return true;
        return hold_window_instance(entry.relaunched);
    }();
    if (!held) {
        // The system's own text (a failed call's) ends without a full stop; the lock's advice ends with one.
        const std::string why = held.error().display();
        return std::unexpected(Error(fmt::format(
            "The launcher could not take its single-instance lock, so it cannot tell whether another Marvolt "
            "launcher of yours runs: {}{}",
            why, why.ends_with('.') ? "" : ".")));
    }
    if (*held) return StartHold::Holds;
    return entry.console_mode() ? StartHold::Runs : StartHold::HandedOver;
}

// The console beside a launcher that runs may go on only where the start has nothing to change.
Error another_launcher_runs() {
    return Error(
        "Another Marvolt launcher is starting or running, and this start has to change the launcher's folders "
        "first (close them to others or go through them). Close the other launcher, then run the command again.");
}

}  // namespace

int run_launcher(std::vector<std::string> args) {
    // A file-size limit makes a write fail ("File too large"), which the start logs, rather than end the
    // process in the middle of a copy. Children get every signal's default back (platform::start_process).
    ::signal(SIGXFSZ, SIG_IGN);
    make_folder_env_absolute();
    const EntryArgs entry = parse_entry_args(std::move(args));
    // The launcher a self-update relaunched waits for the one it replaces, which still holds the lock.
    selfupdate::cleanup_after_relaunch(platform::process_env());
    const auto hold = hold_for_start(entry);
    if (!hold) return refuse_start(entry, hold.error());
    if (*hold == StartHold::HandedOver) return 0;
    const bool holds = *hold == StartHold::Holds;
    // The record of what is still to be gone through stands before any folder is closed: a kill in between
    // would otherwise leave a folder private and never gone through.
    std::vector<std::string> noted;
    auto trusted = trust_launcher_folders(platform::process_env(), [&](std::span<const std::size_t> closing) -> Status {
        if (!holds) return std::unexpected(another_launcher_runs());
        return record_folders_to_sweep(platform::process_env(), closing, noted);
    });
    if (!trusted) return refuse_start(entry, trusted.error());
    if (!holds && sweep_pending(platform::process_env())) return refuse_start(entry, another_launcher_runs());
    // What a folder held while others could reach it is looked at before anything is opened there.
    const auto swept = holds ? sweep_made_private(platform::process_env(), *trusted, std::move(noted))
                             : Result<std::vector<std::string>>(std::vector<std::string>{});
    if (!swept) return refuse_start(entry, swept.error());
    // The folders the look held are reached by name from here on, now that nobody else can change the way.
    trusted->held.clear();

    // The outside world is built here once, for both modes.
    const commands::Composition world = compose_launcher(platform::process_env());
    const home::Layout& layout = world.launcher->layout;
    const auto& log = world.log;
    // The log is made in the data folder only once that folder is the player's: one another user made after
    // the look (at a missing folder in /tmp) gets nothing of the player's, not even a log.
    if (auto made = home::ensure_data_dirs(layout); !made)
        if (auto refused = home::data_folder_refused(layout)) return refuse_start(entry, *refused);
    if (!entry.console_mode()) (void)home::rotate_logs(layout.logs_dir(), home::kLogFileName, log->clock());
    install_panic_hook(log);
    log->append(fmt::format("MarvoltLauncher {} start, data folder {}", release::launcher_version(),
                            layout.data_dir().string()));
    for (const auto& line : trusted->notes) log->append(line);
    for (const auto& line : *swept) log->append(line);
    // The old folder is copied only where the look found it the player's alone, as the launcher's own.
    if (auto left_out = old_folder_left_out(*trusted)) {
        log->append(*left_out);
    } else if (!holds) {
        if (old_folder_to_copy(layout))
            log->append("the old data folder is copied by the launcher that runs, not by this console start");
    } else {
        // Each file left out or not copied, and why, then the count.
        for (const auto& line : home::migrate_legacy_home(layout).log_lines) log->append(line);
    }

    if (entry.console_mode()) {
        release_console_instance();
        return console::run_console(entry.args, world);
    }

    // The window's side (GTK, WebKit and our code on them) is loaded only now.
    auto module = load_window_module();
    if (!module) return launcher_error(*world.log, module.error().display());
    home::Config config = home::load_config(layout.data_dir(), *log);
    try {
        return module->run(entry, world, std::move(config));
    } catch (const std::exception& e) {
        report_panic(e.what());
    } catch (...) {
        report_panic("");
    }
    return kFatalExitCode;
}

}  // namespace mv::launcher
