#pragma once
// The records that describe the launcher's live state, their compact JSON (fixed key order, every key
// present, null for an absent value) and the events that carry them to the front end.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mv/common/error.hpp"
#include "mv/common/json.hpp"
#include "mv/common/poison_mutex.hpp"
#include "mv/selfupdate/driver.hpp"

namespace mv::state {

inline constexpr std::string_view kLoginStateEvent = "login://state";
inline constexpr std::string_view kAccountChangedEvent = "account://changed";
inline constexpr std::string_view kGameStateEvent = "game://state";
inline constexpr std::string_view kGameLaunchEvent = "game://launch";
inline constexpr std::string_view kInstallProgressEvent = "install://progress";
inline constexpr std::string_view kInstallFinishedEvent = "install://finished";
inline constexpr std::string_view kLauncherUpdateEvent = "launcher://update";

// Where events go: the window layer delivers each to every open page; tests record them. Called from any
// thread (the commands on the window's event loop, a game job's reporter, the game's exit watcher, the
// sign-in and self-update threads); implementations must be safe across threads.
class EventSink {
public:
    virtual ~EventSink() = default;
    // Fails when the event cannot be delivered; every sender ignores that.
    virtual Status emit(std::string_view event_name, std::string_view compact_json_payload) = 0;
};

struct LoginIdle {
    bool operator==(const LoginIdle&) const = default;
};
struct LoginStarting {
    bool operator==(const LoginStarting&) const = default;
};
struct LoginWaiting {
    std::string code;
    std::string uri;
    bool operator==(const LoginWaiting&) const = default;
};
struct LoginCompleting {
    std::string message;
    bool operator==(const LoginCompleting&) const = default;
};
struct LoginSuccess {
    std::string name;
    bool operator==(const LoginSuccess&) const = default;
};
struct LoginError {
    std::string message;
    bool operator==(const LoginError&) const = default;
};
using LoginState = std::variant<LoginIdle, LoginStarting, LoginWaiting, LoginCompleting, LoginSuccess, LoginError>;

struct AccountSummary {
    std::string name;
    std::string uuid;
    bool operator==(const AccountSummary&) const = default;
};

struct GameState {
    bool running = false;
    std::optional<std::uint32_t> pid;
    std::optional<std::int32_t> exit_code;
    bool operator==(const GameState&) const = default;
};

// A launch under way (`starting`), and what it waits for: "start" while a start of the launcher goes
// through the game's files; null when it waits for nothing but itself.
struct GameLaunch {
    bool starting = false;
    std::optional<std::string> waiting_for;
    bool operator==(const GameLaunch&) const = default;
};

struct InstallProgress {
    std::string phase;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::optional<float> fraction;
    std::string text;
    bool operator==(const InstallProgress&) const = default;
};

struct InstalledInfo {
    std::string version;
    std::uint64_t build = 0;
    bool operator==(const InstalledInfo&) const = default;
};

struct InstallState {
    bool running = false;
    std::optional<std::string> mode;
    std::optional<InstallProgress> progress;
    std::string message;
    std::optional<std::string> error;
    bool offline = false;
    std::optional<std::string> update_available;
    // The offered release's build: a release republished under the installed version is an update
    // by its higher build, and only the same version with the same build asks for a repair.
    std::optional<std::uint64_t> update_build;
    std::optional<InstalledInfo> installed;
    bool operator==(const InstallState&) const = default;
};

// The game job's final record; `kind` is "current", "available", "installed", "repaired", "offline"
// or "error".
struct InstallFinished {
    bool ok = false;
    std::string kind;
    std::string message;
    std::optional<std::string> error;
    std::optional<InstalledInfo> installed;
    bool operator==(const InstallFinished&) const = default;
};

// The self-update publishes its own record; the page gets it as it is.
using LauncherUpdateState = selfupdate::LauncherUpdateState;

// One serialiser per record; nested records and answers that embed them use the Json forms.
Json to_json(const LoginState& v);
Json to_json(const AccountSummary& v);
Json to_json(const std::optional<AccountSummary>& v);
Json to_json(const GameState& v);
Json to_json(const GameLaunch& v);
Json to_json(const InstallProgress& v);
Json to_json(const InstalledInfo& v);
Json to_json(const InstallState& v);
Json to_json(const InstallFinished& v);
Json to_json(const LauncherUpdateState& v);

// A fraction: its shortest single-precision form ("0.5", "1.0"); absent or not finite is null.
Json fraction_json(std::optional<float> fraction);

// The compact payload text of a record.
template <typename T>
std::string payload_json(const T& value) {
    return to_compact_json(to_json(value));
}

// Emitters; a failure to deliver is ignored, as every sender does.
void emit_account_changed(EventSink& sink, const std::optional<AccountSummary>& account);
void emit_game_state(EventSink& sink, const GameState& state);
void emit_game_launch(EventSink& sink, const GameLaunch& launch);
void emit_install_progress(EventSink& sink, const InstallProgress& progress);
void emit_install_finished(EventSink& sink, const InstallFinished& finished);
void emit_login_state_event(EventSink& sink, const LoginState& state);
void emit_launcher_update_event(EventSink& sink, const LauncherUpdateState& state);

// Replaces the stored state with a copy, then sends "launcher://update"; a failed send is ignored.
// A poisoned slot is a fatal internal error.
void emit_launcher_update(Guarded<LauncherUpdateState>& slot, EventSink& sink, const LauncherUpdateState& state);

}  // namespace mv::state
