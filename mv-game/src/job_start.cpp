#include "mv/game/job_start.hpp"

#include <mutex>

#include <fmt/format.h>

#include "job_channel.hpp"
#include "mv/common/services.hpp"
#include "mv/game/game_job.hpp"
#include "mv/home/managed_game.hpp"

namespace mv::game {

namespace {

constexpr std::string_view kUnexpectedEnd = "the game job ended unexpectedly";

ProgressReport first_report(GameJobMode mode) {
    return {mode == GameJobMode::Assets ? "Checking game assets…" : "Checking for updates…", 0, 0,
            ProgressPhase::Checking};
}

// install_worker: every report goes to the host, in the order sent.
void run_reporter(JobHost& host, JobChannel& channel) {
    bool finished = false;
    while (auto message = channel.receive()) {
        if (auto* p = std::get_if<JobProgress>(&*message)) {
            host.report(p->report);
        } else {
            host.finish(std::get<JobFinished>(*message).result);
            finished = true;
        }
    }
    channel.close_receiver();
    // An installer that died without its last word would otherwise leave the job running until restart.
    if (!finished) host.finish(fail(std::string(kUnexpectedEnd)));
}

void run_installer(const GameJobConfig& config, const JobSender& sender, const JobClock& clock) {
    ProgressSink sink = [&sender](const ProgressReport& r) { sender.send(JobProgress{r}); };
    sender.send(JobFinished{run_game_job(config, sink, clock)});
}

}  // namespace

GameJobConfig read_env_config(bool game_path_set, GameJobMode mode, const home::Log& log,
                              const home::LauncherEnv& launcher, const GameServices& services) {
    const home::Layout& layout = launcher.layout;
    const auto& env = launcher.env;
    GameJobConfig config;
    config.mode = mode;
    config.release_check = home::launcher_manages_game(game_path_set, env);
    // A repair the player asks for repairs where update checks are off, too: not checking would leave the
    // damage and report the game current.
    if (mode == GameJobMode::Repair && !config.release_check) {
        const platform::EnvReader updates_on = [&env](std::string_view name) -> std::optional<std::string> {
            if (name == "MARVOLT_NO_UPDATE") return std::nullopt;
            return env(name);
        };
        config.repair_only = home::launcher_manages_game(game_path_set, updates_on);
        config.release_check = config.repair_only;
    }

    config.update_base = services.bases.base(Service::Update);
    if (const auto& refused = services.bases.warning(Service::Update)) log.append(*refused);

    config.game_folder = layout.game_dir();
    config.download_folder = layout.downloads_dir();
    config.data_folder = layout.data_dir();
    config.retry_delay = services.retry_delay;
    config.sleep = services.sleep;
    config.ca_file = services.ca_file;
    config.release_key = services.release_key;
    config.log = [log](std::string_view line) { log.append(line); };
    if (env("MARVOLT_SKIP_ASSETS")) {
        config.assets = std::make_shared<SkipAssetsService>();
    } else if (services.minecraft_assets) {
        config.assets = services.minecraft_assets();
        // The client jar is looked at where the job fetches it anew.
        config.versions_folder = layout.versions_dir();
    }
    return config;
}

bool start_game_check(const GameContext& context, GameJobMode mode, JobThreadMode thread_mode,
                      GameJobThreads* threads) {
    {
        StartGate& gate = *context.services->start_gate;
        std::lock_guard lock(gate.mutex);
        if (gate.launching || !context.job->begin(mode, first_report(mode))) return false;
    }
    const bool game_path_set = context.run->config_snapshot().game_path.has_value();
    GameJobConfig config = read_env_config(game_path_set, mode, *context.log, *context.launcher, *context.services);

    auto channel = std::make_shared<JobChannel>();
    const bool detached = thread_mode == JobThreadMode::Detached;
    auto reporter = context.services->start_job_thread(
        job_thread("install-reporter", detached), [host = context.job, channel] { run_reporter(*host, *channel); });
    if (!reporter) {
        context.job->abandon(reporter.error());
        return true;
    }
    // A sender that fails to start is destroyed here, which closes the channel: the reporter then
    // reports the job as failed.
    auto sender = std::make_shared<JobSender>(channel);
    auto installer = context.services->start_job_thread(
        job_thread("game-installer", detached),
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

}  // namespace mv::game
