#pragma once
// The presence worker: one detached thread, "discord-presence", owns the connection to Discord, its
// timers and the memory of what Discord was last told. The launcher only posts commands through a
// PresenceHandle and never waits for Discord; when Discord is absent the worker keeps retrying quietly.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string_view>
#include <variant>

#include "mv/discord/activity.hpp"
#include "mv/discord/channel.hpp"
#include "mv/platform/environment.hpp"

namespace mv::discord {

struct ShutdownAck {};

// Show this activity.
struct PresenceUpdate {
    PresenceActivity activity;
};
// Show no activity.
struct PresenceClear {};
// Remove a shown activity, say goodbye to Discord and end the worker; `reply` (may be empty) hears
// when that is done.
struct PresenceShutdown {
    Sender<ShutdownAck> reply;
};

using PresenceCommand = std::variant<PresenceUpdate, PresenceClear, PresenceShutdown>;

struct PresenceTimings {
    std::chrono::milliseconds retry_delay{15'000};     // between connection attempts
    std::chrono::milliseconds send_gap{4'000};         // Discord throttles activity changes
    std::chrono::milliseconds handshake_limit{5'000};  // wait for READY
    std::chrono::milliseconds idle_wait{500};          // longest wait for a command between passes
    std::chrono::milliseconds shutdown_wait{1'000};    // how long releasing the handle waits at most
};

// The launcher's side of the worker: empty when no worker runs. Releasing it (destruction, reset or
// move-assignment over it) shuts the worker down, waiting at most `shutdown_wait`.
class PresenceHandle {
public:
    PresenceHandle() = default;
    PresenceHandle(Sender<PresenceCommand> sender, std::chrono::milliseconds shutdown_wait)
        : sender_(std::move(sender)), shutdown_wait_(shutdown_wait) {}
    PresenceHandle(PresenceHandle&&) noexcept = default;
    PresenceHandle& operator=(PresenceHandle&& o) noexcept;
    PresenceHandle(const PresenceHandle&) = delete;
    PresenceHandle& operator=(const PresenceHandle&) = delete;
    ~PresenceHandle() { reset(); }

    bool has_worker() const { return static_cast<bool>(sender_); }

    // Queues the command without blocking; hands it back when no worker is running (any more).
    std::expected<void, PresenceCommand> post(PresenceCommand command) const;

    // Sends Shutdown and waits for the worker's acknowledgement, at most `shutdown_wait`; the handle is
    // empty afterwards. Never reports anything.
    void reset() { shut_down(shutdown_wait_); }
    // The same with a limit of the caller's.
    void shut_down(std::chrono::milliseconds limit);

private:
    Sender<PresenceCommand> sender_;
    std::chrono::milliseconds shutdown_wait_{1'000};
};

// Starts the worker for the trimmed client id, looking for Discord's sockets where `env` says. A blank
// id, or a thread that cannot start, gives the empty handle and presence stays off for the run. Nothing
// connects before the first command.
PresenceHandle start_presence(std::string_view client_id, platform::EnvReader env, PresenceTimings timings = {});

// Removes the shown activity (the game is starting, or the launcher is about to be replaced); a handle
// without a worker does nothing.
void send_presence_update(const PresenceHandle& handle);

}  // namespace mv::discord
