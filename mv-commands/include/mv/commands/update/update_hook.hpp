#pragma once
// The launcher's self-update run as the start-up sequence and the settings page's update button call it.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mv/common/error.hpp"
#include "mv/common/services.hpp"
#include "mv/selfupdate/check.hpp"
#include "mv/webview/command.hpp"

namespace mv::commands {

// What a self-update run takes beyond AppState, the log and the launcher's environment: the release
// server's base as decided at start. The two hooks stay empty in the program; tests set them.
struct SelfUpdateSetup {
    ServiceBases bases = ServiceBases::production();
    std::function<void(selfupdate::UpdaterConfig&)> tune_config;
    std::function<Status(const std::filesystem::path& exe, std::vector<std::string> args)> relaunch;
};

// Checks for a newer launcher and, when allowed, installs it and relaunches (the call then never
// returns); every state goes out as "launcher://update". Does nothing when the application lacks what
// the run needs.
void run_launcher_update_check(const std::shared_ptr<webview::AppHandle>& app, bool install_always);

// The command's body: the same run with installation forced, on a thread of its own; answers at once.
// A thread that cannot start is logged and published as the "error" state.
void start_launcher_update_run(const std::shared_ptr<webview::AppHandle>& app);

}  // namespace mv::commands
