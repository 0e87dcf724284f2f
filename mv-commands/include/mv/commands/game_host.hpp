#pragma once
// The windowed launcher's side of a game job and a launch: the page's install state and "install://"
// events, the running flag and "game://state", the presence worker and the main window.

#include <filesystem>
#include <memory>
#include <optional>

#include "mv/game/game_services.hpp"
#include "mv/game/hosts.hpp"
#include "mv/platform/data_protection.hpp"
#include "mv/release/release_key.hpp"
#include "mv/state/app_state.hpp"
#include "mv/state/events.hpp"
#include "mv/state/presence_channel.hpp"

namespace mv::commands {

// Called by the run host: on the launch's thread (the event loop) to hide or minimize, on the game's exit
// watcher's thread to show again. Implementations must be safe across threads.
class MainWindow {
public:
    virtual ~MainWindow() = default;
    // Hides "main" when `hide`, minimizes it otherwise; nothing when there is no such window.
    virtual void hide_or_minimize_main_window(bool hide) = 0;
    // Shows, restores and focuses "main" once the page is ready, else shows "splash".
    virtual void show_ready_window() = 0;
};

// What only the application adds to a game job and a launch; registered as managed state beside
// GameServices.
struct GameHostServices {
    std::shared_ptr<state::EventSink> events;  // none: nothing is published
    std::shared_ptr<MainWindow> window;        // none: nothing to hide or show (console, tests)
    // What the presence worker shows while no game runs.
    state::PresenceActivity launcher_activity;
};

// A report as the page sees it, with its fraction: min(1, done / total), null when total is 0.
state::InstallProgress install_progress_from(const game::ProgressReport& report);

// The record the page shows for a finished job.
state::InstallFinished install_finished_for(const Result<game::GameJobOutcome>& result,
                                            std::optional<state::InstalledInfo> installed);

std::optional<state::InstalledInfo> installed_info(const std::filesystem::path& game_folder,
                                                   const release::ReleaseKey& key);

// The job's state is AppState's `install`; a finished job reads the installed record from the game
// folder the launcher's layout names at that moment, with the services' release key.
class AppJobHost final : public game::JobHost {
public:
    AppJobHost(std::shared_ptr<state::AppState> state, std::shared_ptr<const GameHostServices> host,
               std::shared_ptr<const game::GameServices> services, std::shared_ptr<const home::LauncherEnv> launcher);
    [[nodiscard]] bool begin(game::GameJobMode mode, const game::ProgressReport& first) override;
    void report(const game::ProgressReport& report) override;
    void finish(const Result<game::GameJobOutcome>& result) override;
    void abandon(const Error& why) override;
    bool running() override;

private:
    std::shared_ptr<state::AppState> state_;
    std::shared_ptr<const GameHostServices> host_;
    std::shared_ptr<const game::GameServices> services_;
    std::shared_ptr<const home::LauncherEnv> launcher_;
};

class AppRunHost final : public game::RunHost {
public:
    AppRunHost(std::shared_ptr<state::AppState> state, std::shared_ptr<const home::Log> log,
               std::shared_ptr<const GameHostServices> host, std::shared_ptr<platform::DataProtector> protector);
    bool is_running() override;
    void mark_running(std::uint32_t pid) override;
    void mark_stopped(std::optional<std::int32_t> exit_code) override;
    home::Config config_snapshot() override;
    Status save_config(const home::Config& config) override;
    bool has_account() override;
    void hide_or_minimize(bool hide) override;
    void show_window() override;
    // "game://launch": the page shows that the game is starting, and what it waits for.
    void launch_step(game::LaunchStep step) override;

private:
    std::shared_ptr<state::AppState> state_;
    std::shared_ptr<const home::Log> log_;
    std::shared_ptr<const GameHostServices> host_;
    std::shared_ptr<platform::DataProtector> protector_;
};

}  // namespace mv::commands
