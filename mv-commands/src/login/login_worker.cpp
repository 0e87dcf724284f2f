/*
 * Runs an interactive sign-in on a detached thread and lets it be cancelled. Each attempt gets its
 * own atomic cancel flag, stored in state.sign_in_cancel. cancel_sign_in sets the flag and takes
 * it out of the slot, and the worker checks the flag before publishing, so an abandoned attempt
 * goes quiet. start_sign_in always cancels the previous attempt first. The worker then saves the
 * account, picks the premium profile, and publishes either success or an error.
 */
#include <fmt/format.h>

#include "mv/auth/account_file.hpp"
#include "mv/auth/auth_error.hpp"
#include "mv/common/thread.hpp"
#include "mv/commands/login/login.hpp"

namespace mv::commands {

// The flag is taken out of the slot under the lock, so a finishing worker's clear_own_flag finds
// nothing of its own there. The idle state is published even when no sign-in was running.
void cancel_sign_in(state::AppState& state, state::EventSink& sink) {
    {
        auto slot = state::lock_member(state.sign_in_cancel, "sign_in_cancel");
        state::CancelFlag running = std::exchange(*slot, nullptr);
        if (running) running->store(true);
    }
    state::emit_login_state(state, sink, state::LoginIdle{});
}

namespace {

// Only the flag of this sign-in is cleared: after a late cancel the slot may already hold a newer
// sign-in's flag, which must stay so that sign-in can still be cancelled.
void clear_own_flag(state::AppState& state, const state::CancelFlag& own) {
    auto slot = state::lock_member(state.sign_in_cancel, "sign_in_cancel");
    if (*slot == own) slot->reset();
}

// A failed save ends in an error state, with no profile change. A failed profile update is only
// logged, and the account event and the success state still follow.
state::LoginState finish_sign_in(const LoginJob& job, const auth::MinecraftSession& session) {
    // The account just saved is the one published: reading auth.json back would only decrypt what is
    // already in hand.
    const std::string& player = session.account.name;
    if (auto saved = job.setup->sessions->store_signed_in(job.data_path / auth::kAuthFileName, session, *job.protector);
        !saved)
        return state::LoginError{fmt::format("Could not save your account: {}", saved.error().display())};

    auto profile = state::update_app_config(*job.state, *job.log, [&](home::Config& config) -> Status {
        select_premium_profile(config, player);
        return {};
    });
    if (!profile) job.log->append(fmt::format("could not save the account profile: {}", profile.error()));
    job.log->append(fmt::format("signed in as {}", player));
    state::emit_account_changed(*job.sink, state::AccountSummary{session.account.name, session.account.uuid});
    return state::LoginSuccess{player};
}

}  // namespace

void login_worker(LoginJob job) {
    const state::CancelFlag& cancel = job.cancel;
    auto publish = [&](const state::LoginState& s) { state::emit_login_state(*job.state, *job.sink, s); };
    auth::SignInCallbacks callbacks{
        .on_code =
            [&](const auth::DeviceCode& code) {
                // Progress from a cancelled attempt is dropped, so it cannot overwrite the idle
                // state that cancel_sign_in published.
                if (!cancel->load()) publish(state::LoginWaiting{code.user_code, code.verification_uri});
            },
        .on_status =
            [&](const std::string& message) {
                if (!cancel->load()) publish(state::LoginCompleting{message});
            },
        .cancel = cancel,
    };
    // Refused service overrides are logged again on every attempt.
    for (const auto& refused : job.setup->refused_overrides) job.log->append(refused);
    if (job.setup->before_sign_in)
        if (auto ready = job.setup->before_sign_in(); !ready) {
            job.log->append(fmt::format("sign-in refused: {}", ready.error().display()));
            // A cancelled attempt leaves both the slot and the published state to whoever
            // cancelled it.
            if (cancel->load()) return;
            clear_own_flag(*job.state, cancel);
            publish(state::LoginError{ready.error().display()});
            return;
        }
    auto session = run_sign_in(*job.setup, job.client_id, callbacks);
    // Abandoned: whatever came back is dropped, and the slot belongs to whoever cancelled.
    if (cancel->load()) return;

    const state::LoginState next = session
                                       ? finish_sign_in(job, *session)
                                       : state::LoginState(state::LoginError{auth::auth_error_text(session.error())});
    clear_own_flag(*job.state, cancel);
    publish(next);
}

void start_sign_in(LoginJob job) {
    cancel_sign_in(*job.state, *job.sink);
    // A new flag is made for each attempt, since cancel_sign_in has just set and removed the
    // earlier one.
    job.cancel = std::make_shared<std::atomic<bool>>(false);
    *state::lock_member(job.state->sign_in_cancel, "sign_in_cancel") = job.cancel;
    state::emit_login_state(*job.state, *job.sink, state::LoginStarting{});

    // Copied before job is moved into the thread, because the failure path below still needs them.
    auto state = job.state;
    auto sink = job.sink;
    auto cancel = job.cancel;
    auto started =
        start_thread(ThreadOptions{.name = "sign-in", .stack_size = kSignInStack, .detached = true, .on_failure = {}},
                     [job = std::move(job)]() mutable { login_worker(std::move(job)); });
    if (!started) {
        // Without a worker nothing would ever leave "starting".
        clear_own_flag(*state, cancel);
        state::emit_login_state(*state, *sink, state::LoginError{started.error().display()});
    }
}

}  // namespace mv::commands
