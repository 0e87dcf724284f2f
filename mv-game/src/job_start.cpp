#include "mv/game/job_start.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "job_channel.hpp"
#include "mv/common/services.hpp"
#include "mv/game/game_job.hpp"

namespace mv::launcher::install {

namespace {

namespace fs = std::filesystem;
using release::GameJobMode;

constexpr std::string_view kUnexpectedEnd = "the game job ended unexpectedly";

InstallProgress first_progress(GameJobMode mode) {
    return {"checking", 0, 0, std::nullopt,
            mode == GameJobMode::Assets ? "Checking game assets…" : "Checking for updates…"};
}

std::string_view outcome_kind(GameJobOutcome::Kind kind) {
    switch (kind) {
        case GameJobOutcome::Kind::Current: return "current";
        case GameJobOutcome::Kind::UpdateAvailable: return "available";
        case GameJobOutcome::Kind::Installed: return "installed";
        case GameJobOutcome::Kind::Repaired: return "repaired";
        case GameJobOutcome::Kind::Offline: return "offline";
    }
    return "error";
}

struct ReporterInputs {
    std::shared_ptr<AppState> state;
    std::shared_ptr<GameServices> services;
    fs::path game_folder;
};

void finish_job(const ReporterInputs& in, const Result<GameJobOutcome>& result) {
    auto installed = installed_info(in.game_folder, in.services->release_key);
    InstallFinished finished;
    {
        auto install = lock_member(in.state->install, "install");
        install->running = false;
        install->progress.reset();
        install->installed = installed;
        if (result) {
            install->message = describe_update_outcome(*result);
            install->error.reset();
            install->offline = result->kind == GameJobOutcome::Kind::Offline;
            if (result->kind == GameJobOutcome::Kind::UpdateAvailable) install->update_available = result->version;
            finished = {true, std::string(outcome_kind(result->kind)), install->message, std::nullopt, installed};
        } else {
            install->error = result.error().display();
            finished = {false, "error", "", result.error().display(), installed};
        }
    }
    if (in.services->events) emit_install_finished(*in.services->events, finished);
}

// install_worker: every report becomes the state's progress and an event, in the order sent.
void run_reporter(const ReporterInputs& in, JobChannel& channel) {
    bool finished = false;
    while (auto message = channel.receive()) {
        if (auto* p = std::get_if<JobProgress>(&*message)) {
            InstallProgress progress = install_progress_from(p->report);
            lock_member(in.state->install, "install")->progress = progress;
            if (in.services->events) emit_install_progress(*in.services->events, progress);
        } else {
            finish_job(in, std::get<JobFinished>(*message).result);
            finished = true;
        }
    }
    channel.close_receiver();
    // An installer that died without its last word would otherwise leave `running` set until restart.
    if (!finished) finish_job(in, fail(std::string(kUnexpectedEnd)));
}

void run_installer(const release::GameJobConfig& config, const JobSender& sender, const JobClock& clock) {
    release::ProgressSink sink = [&sender](const release::ProgressReport& r) { sender.send(JobProgress{r}); };
    sender.send(JobFinished{run_game_job(config, sink, clock)});
}

}  // namespace

release::GameJobConfig read_env_config(bool game_path_set, GameJobMode mode, const home::Log& log,
                                       const LauncherEnv& launcher, const GameServices& services) {
    const home::Layout& layout = launcher.layout;
    const auto& env = launcher.env;
    release::GameJobConfig config;
    config.mode = mode;
    const auto own_exe = env("MARVOLT_GAME_EXE");
    config.release_check = !game_path_set && !(own_exe && !own_exe->empty()) && !env("MARVOLT_NO_UPDATE");

    config.update_base = services.bases.base(Service::Update);
    if (const auto& refused = services.bases.warning(Service::Update)) log.append(*refused);

    config.game_folder = layout.game_dir();
    config.download_folder = layout.downloads_dir();
    config.retry_delay = services.retry_delay;
    config.ca_file = services.ca_file;
    config.release_key = services.release_key;
    config.log = [log](std::string_view line) { log.append(line); };
    if (env("MARVOLT_SKIP_ASSETS")) config.assets = std::make_shared<release::SkipAssetsService>();
    else if (services.minecraft_assets) config.assets = services.minecraft_assets();
    return config;
}

InstallProgress install_progress_from(const release::ProgressReport& report) {
    std::optional<float> fraction;
    if (report.total != 0)
        fraction =
            static_cast<float>(std::min(1.0, static_cast<double>(report.done) / static_cast<double>(report.total)));
    return {std::string(release::progress_phase_text(report.phase)), report.done, report.total, fraction, report.text};
}

InstallFinished install_finished_for(const Result<GameJobOutcome>& result, std::optional<InstalledInfo> installed) {
    if (!result) return {false, "error", "", result.error().display(), std::move(installed)};
    return {true, std::string(outcome_kind(result->kind)), describe_update_outcome(*result), std::nullopt,
            std::move(installed)};
}

std::optional<InstalledInfo> installed_info(const fs::path& game_folder, const release::ReleaseKey& key) {
    auto info = release::read_installed_version(game_folder, key);
    if (!info) return std::nullopt;
    return InstalledInfo{std::move(info->version), info->build};
}

bool start_game_check(const GameContext& context, GameJobMode mode, JobThreadMode thread_mode,
                      GameJobThreads* threads) {
    {
        auto install = lock_member(context.state->install, "install");
        if (install->running) return false;
        install->running = true;
        install->mode = std::string(release::game_job_mode_state_text(mode));
        install->error.reset();
        install->update_available.reset();
        install->progress = first_progress(mode);
        // Emitted under the lock: a second start cannot slip in between the test and the first event.
        if (context.services->events) emit_install_progress(*context.services->events, *install->progress);
    }
    const bool game_path_set = snapshot_config(*context.state).game_path.has_value();
    release::GameJobConfig config =
        read_env_config(game_path_set, mode, *context.log, *context.launcher, *context.services);

    auto channel = std::make_shared<JobChannel>();
    const bool detached = thread_mode == JobThreadMode::Detached;
    ReporterInputs inputs{context.state, context.services, config.game_folder};
    auto reporter =
        start_thread(job_thread("install-reporter", detached), [inputs, channel] { run_reporter(inputs, *channel); });
    if (!reporter) {
        auto install = lock_member(context.state->install, "install");
        install->running = false;
        install->progress.reset();
        install->error = reporter.error().display();
        return true;
    }
    // A sender that fails to start is destroyed here, which closes the channel: the reporter then
    // reports the job as failed.
    auto sender = std::make_shared<JobSender>(channel);
    auto installer = start_thread(job_thread("game-installer", detached),
                                  [config = std::move(config), sender, clock = context.services->clock]() mutable {
                                      run_installer(config, *sender, clock);
                                      sender.reset();
                                  });
    if (threads && !detached) {
        threads->reporter = std::move(*reporter);
        if (installer) threads->installer = std::move(*installer);
    }
    return true;
}

}  // namespace mv::launcher::install
