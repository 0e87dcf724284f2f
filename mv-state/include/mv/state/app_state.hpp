#pragma once
// The one object the windowed launcher shares between its handlers and threads: the data folder, the
// configuration and the live state of the long-running jobs, each behind its own lock. A lock is held
// only to copy, replace or flip a value, never across a network call. Nested locks are taken in the
// order login, game_running, presence, launcher_update.

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "mv/common/error.hpp"
#include "mv/common/poison_mutex.hpp"
#include "mv/home/config.hpp"
#include "mv/state/events.hpp"
#include "mv/home/log.hpp"
#include "mv/platform/data_protection.hpp"
#include "mv/state/presence_channel.hpp"

namespace mv::state {

// Raised when a lock of AppState is found poisoned: a holder failed while changing the value, so nobody
// may read it again. It ends the operation like any fatal error and reaches the thread's boundary.
class PoisonedStateLock : public std::logic_error {
public:
    explicit PoisonedStateLock(const std::string& member);
};

// The flag a running sign-in and its canceller share; true means abandoned.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct AppStateInit {
    std::filesystem::path data_path;
    home::Config config;
    std::optional<InstalledInfo> installed;    // the installed game record read at start
    bool first_run = false;                    // launcher.json did not exist at start
    std::unique_ptr<PresenceSender> presence;  // none when no presence worker runs
};

class AppState {
public:
    explicit AppState(AppStateInit init);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    const std::filesystem::path data_path;
    const bool first_run;

    Guarded<home::Config> config;
    Guarded<InstallState> install;
    Guarded<LoginState> login;
    Guarded<CancelFlag> sign_in_cancel;  // empty pointer: no sign-in runs
    Guarded<LauncherUpdateState> launcher_update;
    Guarded<std::unique_ptr<PresenceSender>> presence;
    Guarded<bool> game_running;

    std::atomic<bool> quitting{false};
    std::atomic<bool> ui_ready{false};

    // Serialises every change of the configuration from copy to replace, so that two commands changing
    // it at once cannot lose either change.
    std::mutex config_change;
};

// The guard of a member, or PoisonedStateLock.
template <typename T>
typename Guarded<T>::Guard lock_member(Guarded<T>& member, const char* name) {
    auto guard = member.lock();
    if (!guard) throw PoisonedStateLock(name);
    return std::move(*guard);
}

// A copy of the configuration.
home::Config snapshot_config(AppState& state);

// Writes the configuration to launcher.json, then replaces the one in memory; on failure memory stays
// as it was and the answer is the error with its causes joined by ": ".
Status save_app_config(AppState& state, const home::Config& config, const home::Log& log);

// Copy, change, save and replace under one lock. `change` may refuse with an error, which is answered
// as it is and saves nothing. The answer on success is the saved configuration.
Result<home::Config> update_app_config(AppState& state, const home::Log& log,
                                       const std::function<Status(home::Config&)>& change);

bool is_game_running(AppState& state);

// Tells the presence worker, when there is one, to show `launcher_activity` (the activity for "no game
// runs"); a worker that has ended is ignored.
void refresh_presence(AppState& state, const PresenceActivity& launcher_activity);

// The name and uuid of the account stored in `data_path`'s auth.json, or none.
std::optional<AccountSummary> load_accounts(const std::filesystem::path& data_path, platform::DataProtector& protector);

// Stores the new sign-in state, then publishes it as "login://state"; a failed emit is ignored.
void emit_login_state(AppState& state, EventSink& sink, const LoginState& login);

}  // namespace mv::state
