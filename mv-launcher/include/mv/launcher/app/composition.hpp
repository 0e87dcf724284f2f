#pragma once
// The launcher's one composition root: the outside world of a process, built once from the environment
// it was started with, then handed to the console tool or registered with the application for the
// command handlers and workers. Nothing else in the launcher reads a MARVOLT_<SERVICE>_BASE variable,
// makes a production service object, or picks a clock or a protector.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "mv/assets/mojang_version.hpp"
#include "mv/common/error.hpp"
#include "mv/commands/composition.hpp"
#include "mv/common/services.hpp"
#include "mv/state/events.hpp"
#include "mv/home/layout.hpp"
#include "mv/home/log.hpp"
#include "mv/launcher/app/startup.hpp"
#include "mv/state/app_state.hpp"
#include "mv/content/refresh.hpp"
#include "mv/friends/transport.hpp"
#include "mv/hosting/hosting_session.hpp"
#include "mv/commands/game_host.hpp"
#include "mv/game/game_services.hpp"
#include "mv/home/launcher_env.hpp"
#include "mv/commands/login/sign_in_setup.hpp"
#include "mv/commands/update/update_hook.hpp"
#include "mv/commands/settings/settings.hpp"
#include "mv/skins/add.hpp"
#include "mv/platform/clock.hpp"
#include "mv/platform/data_protection.hpp"
#include "mv/platform/desktop_open.hpp"
#include "mv/platform/process.hpp"
#include "mv/release/release_key.hpp"
#include "mv/webview/command.hpp"
#include "mv/webview/window_host.hpp"

namespace mv::launcher {

// What a test puts in place of a piece of the real world. The program leaves every member empty.
struct CompositionOverrides {
    std::shared_ptr<platform::DataProtector> protector;
    std::shared_ptr<platform::ProcessStarter> processes;
    std::shared_ptr<platform::DesktopOpener> opener;
    std::function<Result<std::filesystem::path>()> current_executable;
    platform::FileTimeClock clock;
    std::optional<release::ReleaseKey> release_key;  // the key release manifests must be signed with
    std::filesystem::path ca_file;                   // an extra trusted authority, for https fakes
    std::optional<std::chrono::milliseconds> job_retry_delay;
};

// The world of a process started with `env`. Reads the environment and makes objects; touches no file.
commands::Composition compose_launcher(platform::EnvReader env, CompositionOverrides overrides = {});

// Where the game's versions and assets live in the home folder.
assets::MojangFolders mojang_folders(const home::Layout& layout);

// What only the toolkit's application has. Every member may stay empty: events then go to the pages
// of `app` through its emit, there is no window to hide, no tray and no hosting window.
struct WindowedPieces {
    std::shared_ptr<state::EventSink> events;
    std::shared_ptr<commands::MainWindow> main_window;
    std::function<void(bool keep_in_background)> create_tray;
    // The host of the hosting dashboard's window (the toolkit's, `webview::make_window_host`); without
    // one `hosting_open` answers that the window cannot be made.
    std::shared_ptr<webview::WindowHost> window_host;
};

// Registers with `app`, as the running launcher has them: AppState (made from `init`), HostingSession
// and FriendsSession in this order, then the log, the protector, the desktop opener, the event sink,
// every subsystem context and the windowed pieces. Answers the AppState.
std::shared_ptr<state::AppState> manage_launcher(const std::shared_ptr<webview::AppHandle>& app,
                                                 const commands::Composition& world, state::AppStateInit init,
                                                 WindowedPieces pieces = {});

// The start-up sequence's hooks: the self-update check, the game job's start and the asset probe.
StartupHooks startup_hooks(const commands::Composition& world);

}  // namespace mv::launcher
