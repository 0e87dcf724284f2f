/*
 * Holds the sending end of the worker's command channel; shutting down hands the worker a reply
 * channel, then waits at most a given time for its acknowledgement.
 */
#include "mv/discord/presence.hpp"

namespace mv::discord {

PresenceHandle& PresenceHandle::operator=(PresenceHandle&& o) noexcept {
    if (this != &o) {
        reset();
        sender_ = std::move(o.sender_);
        shutdown_wait_ = o.shutdown_wait_;
    }
    return *this;
}

std::expected<void, PresenceCommand> PresenceHandle::post(PresenceCommand command) const {
    return sender_.send(std::move(command));
}

void PresenceHandle::shut_down(std::chrono::milliseconds limit) {
    // Moving the sender out leaves the handle empty, so any later call returns at once.
    Sender<PresenceCommand> sender = std::move(sender_);
    if (!sender) return;
    auto [reply, ack] = make_channel<ShutdownAck>();
    if (sender.send(PresenceShutdown{std::move(reply)})) (void)ack.recv_for(limit);
}

void send_presence_update(const PresenceHandle& handle) { (void)handle.post(PresenceClear{}); }

}  // namespace mv::discord
