/*
 * Turns the launcher's presence messages into Discord presence commands and posts them to a worker
 * that start_presence_sender starts. When no worker could start, callers get null and must send
 * nothing. launcher_presence_activity hands the default texts to the launcher with absent fields
 * as empty strings, and to_discord_activity turns empty strings back into absent fields.
 */
#include "mv/launcher/app/presence_sender.hpp"

#include "mv/discord/activity.hpp"

namespace mv::launcher {

namespace {

// Maps "" to nullopt, the reverse of the value_or("") used in launcher_presence_activity.
std::optional<std::string> non_empty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

discord::PresenceActivity to_discord_activity(const state::PresenceActivity& activity) {
    // No start time is ever sent.
    return discord::PresenceActivity{.details = activity.details,
                                     .state = non_empty(activity.state),
                                     .start = std::nullopt,
                                     .large_image = non_empty(activity.large_image),
                                     .large_text = non_empty(activity.large_text)};
}

bool DiscordPresenceSender::send(state::PresenceMessage message) {
    discord::PresenceCommand command = std::visit(
        [](auto& m) -> discord::PresenceCommand {
            using M = std::decay_t<decltype(m)>;
            // Any message that is neither an update nor a clear becomes a shutdown.
            if constexpr (std::is_same_v<M, state::PresenceUpdate>)
                return discord::PresenceUpdate{to_discord_activity(m.activity)};
            else if constexpr (std::is_same_v<M, state::PresenceClear>) return discord::PresenceClear{};
            else return discord::PresenceShutdown{};
        },
        message);
    // The result says only whether the command was posted to the worker, not whether Discord
    // showed it.
    return handle_.post(std::move(command)).has_value();
}

void DiscordPresenceSender::finish(std::chrono::milliseconds limit) {
    // The worker's shutdown removes a shown activity before it closes the connection.
    handle_.shut_down(limit);
}

std::unique_ptr<state::PresenceSender> start_presence_sender(std::string_view client_id, platform::EnvReader env) {
    discord::PresenceHandle handle = discord::start_presence(client_id, std::move(env));
    // Null tells the caller there is no presence to send to.
    if (!handle.has_worker()) return nullptr;
    return std::make_unique<DiscordPresenceSender>(std::move(handle));
}

state::PresenceActivity launcher_presence_activity() {
    const discord::PresenceActivity texts = discord::presence_texts(false);
    return state::PresenceActivity{texts.details, texts.state.value_or(""), texts.large_image.value_or(""),
                                   texts.large_text.value_or("")};
}

}  // namespace mv::launcher
