#pragma once
// What the launcher sends to the Discord presence worker. The worker owns the receiving side; senders
// never block and never wait for the effect. `send` comes from any thread (the start-up thread, the
// launch command, the game's exit watcher), so implementations must be safe across threads; `finish`
// comes once, as the launcher quits.

#include <chrono>
#include <string>
#include <variant>

namespace mv::state {

struct PresenceActivity {
    std::string details;
    std::string state;
    std::string large_image;
    std::string large_text;
    bool operator==(const PresenceActivity&) const = default;
};

struct PresenceUpdate {
    PresenceActivity activity;
    bool operator==(const PresenceUpdate&) const = default;
};
// Forget the shown activity.
struct PresenceClear {
    bool operator==(const PresenceClear&) const = default;
};
struct PresenceShutdown {
    bool operator==(const PresenceShutdown&) const = default;
};

using PresenceMessage = std::variant<PresenceUpdate, PresenceClear, PresenceShutdown>;

class PresenceSender {
public:
    virtual ~PresenceSender() = default;
    // Queues the message without blocking; false once the worker has ended (callers ignore that).
    virtual bool send(PresenceMessage message) = 0;
    // For the end of the process, which would cut the worker off before it got to Discord: clears the
    // shown activity, says goodbye and ends the worker, waiting at most `limit` for that. Later messages
    // go nowhere.
    virtual void finish(std::chrono::milliseconds limit) {
        (void)limit;
        (void)send(PresenceClear{});
    }
};

}  // namespace mv::state
