#pragma once
// One complete self-update run and the "launcher://update" state it publishes at every step.
//
// The application wires it as: the start-up thread calls check_launcher_update(ctx, false) after the
// splash text; the command launcher_update_run starts a thread that calls check_launcher_update(ctx,
// true) and answers null at once; launcher_update_state answers the stored LauncherUpdateState.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mv/platform/environment.hpp"
#include "mv/selfupdate/check.hpp"
#include "mv/selfupdate/install.hpp"

namespace mv::selfupdate {

inline constexpr std::string_view kUpdatesDisabledMessage = "Updates are disabled for this installation.";

// What a run publishes at every step: "disabled", "checking", "current", "available", "downloading",
// "installing" or "error", with what the step knows.
struct LauncherUpdateState {
    std::string state = "idle";
    std::optional<std::string> version;
    std::optional<float> fraction;
    std::optional<std::string> message;
    bool operator==(const LauncherUpdateState&) const = default;
};

// The two settings a run reads, as they stand when it asks.
struct UpdateSettings {
    bool game_path_set = false;  // a game path of the player's own: updates are off for this installation
    bool auto_updates = true;
};

struct UpdateDriverContext {
    // Appends one line to the launcher's log.
    SelfUpdateLog log;
    platform::EnvReader env;                   // what the disable rules read
    UpdateFolders folders;                     // where the state file and the partial download go
    ServiceBases bases;                        // the release server's base as the launcher decided it at start
    std::filesystem::path exe_path;            // the running executable; empty when unknown
    std::function<UpdateSettings()> settings;  // empty: the defaults above
    // Stores the state where the application answers it from and tells the page.
    std::function<void(const LauncherUpdateState&)> publish;
    // The splash ring: "splash://progress" with p and the text. May be empty.
    std::function<void(float p, std::string_view text)> splash_progress;
    // Posts the clear message to the Discord presence worker without waiting. May be empty.
    std::function<void()> clear_presence;
    // Starts the new launcher and ends the process, or answers why the start failed; empty:
    // relaunch_and_exit for real.
    std::function<Status(const std::filesystem::path& exe, std::vector<std::string> args)> relaunch;
    // Last changes to the check's config before it runs (tests: release key, pauses, file moves).
    std::function<void(UpdaterConfig&)> tune_config;
};

// Runs the disable rules, the check, and (when `install_always` or the auto_updates setting says so)
// the download, installation and relaunch. Two runs never overlap: a second one waits for the first,
// since both would use the same partial download.
void check_launcher_update(const UpdateDriverContext& ctx, bool install_always);

// Turns download and installation progress into published states and splash progress, publishing only
// on a step of at least 0.02 or on reaching 1.
class UpdatePhaseReporter {
public:
    UpdatePhaseReporter(std::string version, std::function<void(const LauncherUpdateState&)> publish,
                        std::function<void(float, std::string_view)> splash_progress);
    void describe_update_phase(const UpdateProgress& progress);
    void operator()(const UpdateProgress& progress) { describe_update_phase(progress); }

private:
    std::string version_;
    float last_fraction_ = 0.0f;
    std::function<void(const LauncherUpdateState&)> publish_;
    std::function<void(float, std::string_view)> splash_progress_;
};

}  // namespace mv::selfupdate
