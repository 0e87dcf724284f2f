/*
 * Connects game jobs and game runs to the shared app state and to the page's event sink.
 * AppJobHost keeps state.install: begin claims it and records the first progress, report replaces
 * the progress, and finish clears the running flag and records the outcome; abandon sends a job
 * that never started through finish. AppRunHost flips the game_running flag, handles presence and
 * the main window when the game starts and stops, and reads config and account state. Events are
 * sent only when the host services carry an event sink.
 */
#include "mv/commands/game_host.hpp"

#include <algorithm>

#include "mv/release/installed.hpp"

namespace mv::commands {

namespace {

// Maps an outcome kind to the text the page gets in InstallFinished. Any value outside the listed
// kinds falls through to "error".
std::string_view outcome_kind(game::GameJobOutcome::Kind kind) {
    switch (kind) {
        case game::GameJobOutcome::Kind::Current: return "current";
        case game::GameJobOutcome::Kind::UpdateAvailable: return "available";
        case game::GameJobOutcome::Kind::Installed: return "installed";
        case game::GameJobOutcome::Kind::Repaired: return "repaired";
        case game::GameJobOutcome::Kind::Offline: return "offline";
    }
    return "error";
}

}  // namespace

state::InstallProgress install_progress_from(const game::ProgressReport& report) {
    // The fraction stays empty when total is zero, so an unknown size never divides by zero. Done
    // beyond total is capped: 150 of 100 gives 1.0, while 50 of 200 gives 0.25.
    std::optional<float> fraction;
    if (report.total != 0)
        fraction =
            static_cast<float>(std::min(1.0, static_cast<double>(report.done) / static_cast<double>(report.total)));
    return {std::string(game::progress_phase_text(report.phase)), report.done, report.total, fraction, report.text};
}

state::InstallFinished install_finished_for(const Result<game::GameJobOutcome>& result,
                                            std::optional<state::InstalledInfo> installed) {
    // A failed job reports kind "error", an empty message and the error's display text. A success
    // carries the kind text and the described outcome, with no error. Both carry the installed
    // info that was passed in.
    if (!result) return {false, "error", "", result.error().display(), std::move(installed)};
    return {true, std::string(outcome_kind(result->kind)), game::describe_update_outcome(*result), std::nullopt,
            std::move(installed)};
}

std::optional<state::InstalledInfo> installed_info(const std::filesystem::path& game_folder,
                                                   const release::ReleaseKey& key) {
    // When no installed version can be read the result is nullopt, and finish stores that as it
    // is.
    auto info = release::read_installed_version(game_folder, key);
    if (!info) return std::nullopt;
    return state::InstalledInfo{std::move(info->version), info->build};
}

AppJobHost::AppJobHost(std::shared_ptr<state::AppState> state, std::shared_ptr<const GameHostServices> host,
                       std::shared_ptr<const game::GameServices> services,
                       std::shared_ptr<const home::LauncherEnv> launcher)
    : state_(std::move(state)),
      host_(std::move(host)),
      services_(std::move(services)),
      launcher_(std::move(launcher)) {}

// Returns false without touching state when a job is already running, so only one job holds
// install at a time. Otherwise it clears the last job's error and pending update before recording
// the first progress.
bool AppJobHost::begin(game::GameJobMode mode, const game::ProgressReport& first) {
    auto install = state::lock_member(state_->install, "install");
    if (install->running) return false;
    install->running = true;
    install->mode = std::string(game::game_job_mode_state_text(mode));
    install->error.reset();
    install->update_available.reset();
    install->update_build.reset();
    install->progress = install_progress_from(first);
    // Emitted under the lock: a second start cannot slip in between the test and the first event.
    if (host_->events) state::emit_install_progress(*host_->events, *install->progress);
    return true;
}

void AppJobHost::report(const game::ProgressReport& report) {
    // The progress is built before the lock is taken, and unlike in begin the event is sent after
    // the lock is released.
    state::InstallProgress progress = install_progress_from(report);
    state::lock_member(state_->install, "install")->progress = progress;
    if (host_->events) state::emit_install_progress(*host_->events, progress);
}

void AppJobHost::finish(const Result<game::GameJobOutcome>& result) {
    // Read from the game folder before the lock is taken, so the stored installed info reflects
    // the disk after the job, whatever its outcome.
    auto installed = installed_info(launcher_->layout.game_dir(), services_->release_key);
    state::InstallFinished finished = install_finished_for(result, installed);
    {
        auto install = state::lock_member(state_->install, "install");
        install->running = false;
        install->progress.reset();
        install->installed = installed;
        // On success the message and offline flag are replaced and the old error is cleared.
        // update_available and update_build are set only for an UpdateAvailable outcome and are
        // otherwise left as they were. On failure only the error changes, and the earlier message
        // stays.
        if (result) {
            install->message = finished.message;
            install->error.reset();
            install->offline = result->kind == game::GameJobOutcome::Kind::Offline;
            if (result->kind == game::GameJobOutcome::Kind::UpdateAvailable) {
                install->update_available = result->version;
                install->update_build = result->build;
            }
        } else {
            install->error = finished.error;
        }
    }
    if (host_->events) state::emit_install_finished(*host_->events, finished);
}

void AppJobHost::abandon(const Error& why) {
    // The page shows a job running until it hears the job end: one that never got going ends as a failed
    // job does, event included.
    finish(std::unexpected(why));
}

bool AppJobHost::running() { return state::lock_member(state_->install, "install")->running; }

AppRunHost::AppRunHost(std::shared_ptr<state::AppState> state, std::shared_ptr<const home::Log> log,
                       std::shared_ptr<const GameHostServices> host, std::shared_ptr<platform::DataProtector> protector)
    : state_(std::move(state)), log_(std::move(log)), host_(std::move(host)), protector_(std::move(protector)) {}

bool AppRunHost::is_running() { return state::is_game_running(*state_); }

// The flag is set first, then presence is cleared if a presence client is present. The send's
// result is discarded, so a failed clear still lets the game-state event go out.
void AppRunHost::mark_running(std::uint32_t pid) {
    *state::lock_member(state_->game_running, "game_running") = true;
    {
        auto presence = state::lock_member(state_->presence, "presence");
        if (*presence) (void)(*presence)->send(state::PresenceClear{});
    }
    if (host_->events) state::emit_game_state(*host_->events, {true, pid, std::nullopt});
}

// The flag is cleared before refresh_presence runs, so the refresh sees the game already stopped.
void AppRunHost::mark_stopped(std::optional<std::int32_t> exit_code) {
    *state::lock_member(state_->game_running, "game_running") = false;
    state::refresh_presence(*state_, host_->launcher_activity);
    if (host_->events) state::emit_game_state(*host_->events, {false, std::nullopt, exit_code});
}

home::Config AppRunHost::config_snapshot() { return state::snapshot_config(*state_); }

Status AppRunHost::save_config(const home::Config& config) { return state::save_app_config(*state_, config, *log_); }

// True only when the accounts load from data_path with the protector. Any load error counts as no
// account.
bool AppRunHost::has_account() { return state::load_accounts(state_->data_path, *protector_).has_value(); }

// Without a window service, this call and show_window do nothing.
void AppRunHost::hide_or_minimize(bool hide) {
    if (host_->window) host_->window->hide_or_minimize_main_window(hide);
}

void AppRunHost::show_window() {
    if (host_->window) host_->window->show_ready_window();
}

// starting is true for every step except Ended, and waiting_for is "start" only for
// WaitingForStart. Nothing is emitted without an event sink.
void AppRunHost::launch_step(game::LaunchStep step) {
    if (!host_->events) return;
    state::GameLaunch launch{.starting = step != game::LaunchStep::Ended, .waiting_for = std::nullopt};
    if (step == game::LaunchStep::WaitingForStart) launch.waiting_for = "start";
    state::emit_game_launch(*host_->events, launch);
}

}  // namespace mv::commands
