#pragma once
// The Discord presence worker behind the launcher's PresenceSender.

#include <memory>

#include "mv/discord/presence.hpp"
#include "mv/state/presence_channel.hpp"

namespace mv::launcher {

class DiscordPresenceSender final : public state::PresenceSender {
public:
    explicit DiscordPresenceSender(discord::PresenceHandle handle) : handle_(std::move(handle)) {}
    bool send(state::PresenceMessage message) override;
    void finish(std::chrono::milliseconds limit) override;

private:
    discord::PresenceHandle handle_;
};

discord::PresenceActivity to_discord_activity(const state::PresenceActivity& activity);

// What the presence worker shows while no game runs ("In the launcher").
state::PresenceActivity launcher_presence_activity();

// The sender of a freshly started worker, or null when none runs. `env` is the composition's: where the
// worker looks for Discord's sockets.
std::unique_ptr<state::PresenceSender> start_presence_sender(std::string_view client_id, platform::EnvReader env);

}  // namespace mv::launcher
