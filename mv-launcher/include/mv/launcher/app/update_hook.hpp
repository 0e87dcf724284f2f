#pragma once
// The launcher's self-update run as the start-up sequence calls it.

#include <memory>

#include "mv/webview/command.hpp"

namespace mv::launcher {

// Checks for a newer launcher and, when allowed, installs it and relaunches (the call then never
// returns); every state goes out as "launcher://update".
void run_launcher_update_check(const std::shared_ptr<webview::AppHandle>& app, bool install_always);

}  // namespace mv::launcher
