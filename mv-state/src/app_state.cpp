/*
 * Builds the shared launcher state and carries out its configuration changes and small reads.
 * Every configuration change takes `config_change` first, then writes `launcher.json`, and
 * replaces the copy in memory only after the write succeeds. Each accessor locks one member
 * through `lock_member` for a single statement, so a poisoned lock throws `PoisonedStateLock` and
 * no lock outlives the statement.
 */
#include "mv/state/app_state.hpp"

#include "mv/auth/account_file.hpp"

namespace mv::state {

PoisonedStateLock::PoisonedStateLock(const std::string& member)
    : std::logic_error("the lock of `" + member + "` is poisoned: a holder failed while changing it") {}

namespace {
InstallState initial_install(std::optional<InstalledInfo> installed) {
    InstallState install;
    install.installed = std::move(installed);
    return install;
}
}  // namespace

// Login, launcher update and sign-in cancel take their default-constructed values; only install
// gets the starting record.
AppState::AppState(AppStateInit init)
    : data_path(std::move(init.data_path)),
      first_run(init.first_run),
      config(std::move(init.config)),
      install(initial_install(std::move(init.installed))),
      // login starts idle and launcher_update "idle": the records' own defaults.
      presence(std::move(init.presence)),
      game_running(false) {}

// Returns a copy, and the lock is released when the statement ends.
home::Config snapshot_config(AppState& state) { return *lock_member(state.config, "config"); }

namespace {

// Caller holds `config_change`. The file goes first; memory follows only a successful write.
Status write_then_replace(AppState& state, const home::Config& config, const home::Log& log) {
    TRY(home::save_config(config, state.data_path, log));
    *lock_member(state.config, "config") = config;
    return {};
}

}  // namespace

Status save_app_config(AppState& state, const home::Config& config, const home::Log& log) {
    std::lock_guard change(state.config_change);
    return write_then_replace(state, config, log);
}

// Holding `config_change` from the copy to the replace means two concurrent updates run one after
// the other, and each starts from the other's result. A refused change has only altered the local
// copy, so nothing is written.
Result<home::Config> update_app_config(AppState& state, const home::Log& log,
                                       const std::function<Status(home::Config&)>& change) {
    std::lock_guard serial(state.config_change);
    home::Config copy = snapshot_config(state);
    TRY(change(copy));
    TRY(write_then_replace(state, copy, log));
    return copy;
}

bool is_game_running(AppState& state) { return *lock_member(state.game_running, "game_running"); }

// The lock is held during `send`, which queues without blocking. A false answer from an ended
// worker is ignored.
void refresh_presence(AppState& state, const PresenceActivity& launcher_activity) {
    auto sender = lock_member(state.presence, "presence");
    if (*sender) (void)(*sender)->send(PresenceUpdate{launcher_activity});
}

std::optional<AccountSummary> load_accounts(const std::filesystem::path& data_path,
                                            platform::DataProtector& protector) {
    auto account = auth::load_auth_file(data_path / auth::kAuthFileName, protector);
    if (!account) return std::nullopt;
    return AccountSummary{std::move(account->name), std::move(account->uuid)};
}

// The login guard is a temporary that is released at the end of the store, so the sink may read
// `login` while it handles the event.
void emit_login_state(AppState& state, EventSink& sink, const LoginState& login) {
    *lock_member(state.login, "login") = login;
    emit_login_state_event(sink, login);
}

}  // namespace mv::state
