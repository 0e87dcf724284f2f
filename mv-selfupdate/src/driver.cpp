/*
 * Runs one whole launcher self-update on behalf of the UI: the check, an optional download and
 * install, and the relaunch. Each step is published as a LauncherUpdateState whose state is one of
 * "disabled", "checking", "current", "available", "downloading", "installing" or "error". A
 * process-wide mutex lets only one run proceed at a time. UpdatePhaseReporter turns byte progress
 * into throttled published states and splash-bar positions. Every context callback is optional,
 * and a null one is skipped.
 */
#include "mv/selfupdate/driver.hpp"

#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "mv/home/managed_game.hpp"
#include "mv/selfupdate/relaunch.hpp"

namespace mv::selfupdate {

namespace {

// Two runs at once would write the same partial file.
std::mutex& run_lock() {
    // A function-local static is created on first use and shared by every call in the process.
    static std::mutex lock;
    return lock;
}

LauncherUpdateState make_state(std::string state, std::optional<std::string> version = std::nullopt,
                               std::optional<float> fraction = std::nullopt,
                               std::optional<std::string> message = std::nullopt) {
    return LauncherUpdateState{std::move(state), std::move(version), fraction, std::move(message)};
}

UpdateSettings current_settings(const UpdateDriverContext& ctx) {
    // Without a settings callback, the default settings apply.
    return ctx.settings ? ctx.settings() : UpdateSettings{};
}

void append_log(const UpdateDriverContext& ctx, std::string_view line) {
    if (ctx.log) ctx.log(line);
}

// An installation whose game the launcher does not manage is not updated either.
bool disabled_for_installation(const UpdateDriverContext& ctx) {
    // Without an environment reader, an empty fixed environment stands in.
    const platform::EnvReader none = platform::fixed_env({});
    return !home::launcher_manages_game(current_settings(ctx).game_path_set, ctx.env ? ctx.env : none);
}

}  // namespace

UpdatePhaseReporter::UpdatePhaseReporter(std::string version, std::function<void(const LauncherUpdateState&)> publish,
                                         std::function<void(float, std::string_view)> splash_progress)
    : version_(std::move(version)), publish_(std::move(publish)), splash_progress_(std::move(splash_progress)) {}

void UpdatePhaseReporter::describe_update_phase(const UpdateProgress& progress) {
    // A total of 0 leaves the fraction at 0 instead of dividing by zero.
    float fraction = 0.0f;
    if (progress.total != 0)
        fraction = std::min(1.0f, static_cast<float>(progress.done) / static_cast<float>(progress.total));
    // Small steps are dropped unless the fraction reaches 1. With 0.50 last published, 0.515 is
    // skipped and 0.52 goes out. A phase change within 0.02 of the last fraction is dropped too.
    if (fraction < 1.0f && std::fabs(fraction - last_fraction_) < 0.02f) return;

    // Verifying and Installing both publish "installing"; only Downloading changes the state.
    std::string state = "installing";
    std::string text;
    switch (progress.phase) {
        case UpdatePhase::Downloading:
            state = "downloading";
            text = fmt::format("Updating the launcher to {}…", version_);
            break;
        case UpdatePhase::Verifying: text = "Verifying the launcher update…"; break;
        case UpdatePhase::Installing: text = "Installing the launcher update…"; break;
    }
    last_fraction_ = fraction;
    if (publish_) publish_(make_state(state, version_, fraction, text));
    // The splash bar gets the range 0.14 to 0.24, so a fraction of 0.5 shows as 0.19.
    if (splash_progress_) splash_progress_(0.14f + 0.1f * fraction, text);
}

void check_launcher_update(const UpdateDriverContext& ctx, bool install_always) {
    // A second caller blocks here until the running update returns.
    std::lock_guard running(run_lock());
    auto publish = [&](const LauncherUpdateState& state) {
        if (ctx.publish) ctx.publish(state);
    };

    UpdaterConfig config = make_updater_config(ctx.log, ctx.env, ctx.folders, ctx.bases, ctx.exe_path);
    // The hook may change any field before the disabled check below reads env and exe_path.
    if (ctx.tune_config) ctx.tune_config(config);

    // check_for_update repeats this test, but there it yields "current". Testing here first lets
    // the UI show "disabled" with its reason.
    if (auto reason = self_update_disabled(config.env, config.exe_path)) {
        publish(make_state("disabled", std::nullopt, std::nullopt, *reason));
        return;
    }
    if (disabled_for_installation(ctx)) {
        publish(make_state("disabled", std::nullopt, std::nullopt, std::string(kUpdatesDisabledMessage)));
        return;
    }
    publish(make_state("checking"));

    UpdateCheckOutcome outcome = check_for_update(config);
    if (std::holds_alternative<UpdateCurrent>(outcome)) {
        publish(make_state("current"));
        return;
    }
    if (auto* error = std::get_if<Error>(&outcome)) {
        append_log(ctx, fmt::format("launcher update check failed: {}", error->display()));
        publish(make_state("error", std::nullopt, std::nullopt, error->display()));
        return;
    }
    const PendingUpdate& update = std::get<PendingUpdate>(outcome);
    const std::string& version = update.manifest.version;
    publish(make_state("available", version));

    // Without install_always the auto_updates setting decides, and "available" stays the published
    // state.
    if (!install_always && !current_settings(ctx).auto_updates) return;

    append_log(ctx, fmt::format("updating the launcher to {} (build {})", version, update.manifest.build));
    UpdatePhaseReporter reporter(version, publish, ctx.splash_progress);
    auto installed = download_and_install(update, [&](const UpdateProgress& p) { reporter(p); });
    if (!installed) {
        append_log(ctx, fmt::format("launcher update failed: {}", installed.error().display()));
        publish(make_state("error", version, std::nullopt, installed.error().display()));
        return;
    }
    append_log(ctx, fmt::format("launcher updated to {}, restarting", version));
    if (ctx.clear_presence) ctx.clear_presence();
    std::vector<std::string> args{std::string(kRelaunchedArg)};
    Status started =
        ctx.relaunch ? ctx.relaunch(*installed, std::move(args)) : relaunch_and_exit(*installed, std::move(args));
    if (!started) {
        // The new executable is in place; the player starts it by hand, but must be told.
        append_log(ctx, fmt::format("launcher update failed: {}", started.error().display()));
        publish(make_state("error", version, std::nullopt, started.error().display()));
    }
}

}  // namespace mv::selfupdate
