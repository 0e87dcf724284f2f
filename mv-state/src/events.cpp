/*
 * Turns each state record into JSON with every key present in a fixed order, and sends records to
 * an `EventSink` as compact text. Optional scalars become their value or null, and optional nested
 * records become their own JSON or null. Each emitter serialises one record and sends it under one
 * event name, dropping the sink's status. `emit_launcher_update` also stores the record in its
 * slot before sending.
 */
#include "mv/state/events.hpp"

#include <cstdio>
#include <cstdlib>

namespace mv::state {

namespace {

// Combines the lambdas below into one visitor for `std::visit`, and the deduction guide lets the
// braced list deduce their types.
template <typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// For optional scalars or strings: the value itself, or null when absent.
template <typename T>
Json opt(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// For optional nested records: the record's own JSON form, or null when absent.
template <typename T>
Json opt_record(const std::optional<T>& v) {
    return v ? to_json(*v) : Json(nullptr);
}

// The sink's status is discarded, so a page that is not open yet never fails the sender.
template <typename T>
void emit_record(EventSink& sink, std::string_view event, const T& value) {
    (void)sink.emit(event, payload_json(value));
}

}  // namespace

// Uses the single-precision form so that 0.5f prints as "0.5" and not with double-precision
// digits.
Json fraction_json(std::optional<float> fraction) { return fraction ? json_f32(*fraction) : Json(nullptr); }

// Each alternative becomes an object that starts with its `state` tag and carries only that
// alternative's fields, e.g. `LoginCompleting{"x"}` gives {"state":"completing","message":"x"}.
Json to_json(const LoginState& v) {
    return std::visit(Overloaded{
                          [](const LoginIdle&) {
                              return Json{{"state", "idle"}};
                          },
                          [](const LoginStarting&) {
                              return Json{{"state", "starting"}};
                          },
                          [](const LoginWaiting& w) {
                              return Json{{"state", "waiting"}, {"code", w.code}, {"uri", w.uri}};
                          },
                          [](const LoginCompleting& c) {
                              return Json{{"state", "completing"}, {"message", c.message}};
                          },
                          [](const LoginSuccess& s) {
                              return Json{{"state", "success"}, {"name", s.name}};
                          },
                          [](const LoginError& e) {
                              return Json{{"state", "error"}, {"message", e.message}};
                          },
                      },
                      v);
}

Json to_json(const AccountSummary& v) { return Json{{"name", v.name}, {"uuid", v.uuid}}; }

Json to_json(const std::optional<AccountSummary>& v) { return opt_record(v); }

Json to_json(const GameState& v) {
    return Json{{"running", v.running}, {"pid", opt(v.pid)}, {"exit_code", opt(v.exit_code)}};
}

Json to_json(const GameLaunch& v) { return Json{{"starting", v.starting}, {"waiting_for", opt(v.waiting_for)}}; }

Json to_json(const InstallProgress& v) {
    return Json{{"phase", v.phase},
                {"done", v.done},
                {"total", v.total},
                {"fraction", fraction_json(v.fraction)},
                {"text", v.text}};
}

Json to_json(const InstalledInfo& v) { return Json{{"version", v.version}, {"build", v.build}}; }

// The nested progress and installed records appear as objects. The other optionals are plain
// values or null, so a fresh state shows `"progress":null`.
Json to_json(const InstallState& v) {
    return Json{{"running", v.running},
                {"mode", opt(v.mode)},
                {"progress", opt_record(v.progress)},
                {"message", v.message},
                {"error", opt(v.error)},
                {"offline", v.offline},
                {"update_available", opt(v.update_available)},
                {"update_build", opt(v.update_build)},
                {"installed", opt_record(v.installed)}};
}

Json to_json(const InstallFinished& v) {
    return Json{{"ok", v.ok},
                {"kind", v.kind},
                {"message", v.message},
                {"error", opt(v.error)},
                {"installed", opt_record(v.installed)}};
}

Json to_json(const LauncherUpdateState& v) {
    return Json{{"state", v.state},
                {"version", opt(v.version)},
                {"fraction", fraction_json(v.fraction)},
                {"message", opt(v.message)}};
}

void emit_account_changed(EventSink& sink, const std::optional<AccountSummary>& account) {
    emit_record(sink, kAccountChangedEvent, account);
}
void emit_game_state(EventSink& sink, const GameState& state) { emit_record(sink, kGameStateEvent, state); }
void emit_game_launch(EventSink& sink, const GameLaunch& launch) { emit_record(sink, kGameLaunchEvent, launch); }
void emit_install_progress(EventSink& sink, const InstallProgress& progress) {
    emit_record(sink, kInstallProgressEvent, progress);
}
void emit_install_finished(EventSink& sink, const InstallFinished& finished) {
    emit_record(sink, kInstallFinishedEvent, finished);
}
void emit_login_state_event(EventSink& sink, const LoginState& state) { emit_record(sink, kLoginStateEvent, state); }
void emit_launcher_update_event(EventSink& sink, const LauncherUpdateState& state) {
    emit_record(sink, kLauncherUpdateEvent, state);
}

// Unlike `lock_member`, a poisoned slot ends the process here instead of throwing. The guard lives
// in its own block so the slot is released before the sink runs.
void emit_launcher_update(Guarded<LauncherUpdateState>& slot, EventSink& sink, const LauncherUpdateState& state) {
    {
        auto guard = slot.lock();
        if (!guard) {
            std::fputs("fatal: the launcher-update state lock is poisoned\n", stderr);
            std::abort();
        }
        **guard = state;
    }
    emit_launcher_update_event(sink, state);
}

}  // namespace mv::state
