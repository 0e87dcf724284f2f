/*
 * Builds what the launcher shows in Discord and the JSON documents that carry it. The client id
 * comes from the environment or falls back to the built-in one. presence_texts fills an activity
 * with fixed texts and the logo address. activity_command_document wraps an activity, or a null
 * one to clear it, into a SET_ACTIVITY command with pid and nonce. Trimming and clipping happen
 * only while the command is built, so the activity record keeps its texts as given.
 */
#include "mv/discord/activity.hpp"

#include <fmt/format.h>

#include "mv/common/json.hpp"
#include "mv/common/services.hpp"
#include "mv/common/utf8.hpp"

namespace mv::discord {

std::string discord_client_id(const platform::EnvReader& env) {
    // An unset value, one that is not valid UTF-8, or one that is blank after trimming all fall
    // through to the built-in id.
    if (auto value = env(kDiscordClientIdEnv); value && utf8::is_valid(*value)) {
        const std::string_view trimmed = utf8::trim(*value);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::string(kBuiltinDiscordClientId);
}

PresenceActivity presence_texts(bool game_running) {
    // Discord fetches the picture itself, so it always names the production host, even when the
    // launcher's own requests go to a local stand-in.
    const std::string logo = fmt::format("{}{}", service_info(Service::Content).base, kPresenceLogoPath);
    // start stays empty, so commands built from these texts carry no timestamps.
    return PresenceActivity{
        .details = std::string(kPresenceDetails),
        .state = std::string(game_running ? kPresenceStateGame : kPresenceStateLauncher),
        .start = std::nullopt,
        .large_image = logo,
        .large_text = std::string(kPresenceLargeText),
    };
}

std::string clip_presence_text(std::string_view text) {
    // Trimming comes first, so leading white space does not use up the 128-character limit.
    return std::string(utf8::truncate(utf8::trim(text), kPresenceTextLimit));
}

std::string handshake_document(std::string_view client_id) {
    Json doc = Json::object();
    doc["v"] = 1;
    doc["client_id"] = std::string(client_id);
    return to_compact_json(doc);
}

// Pid 4321 and counter 7 give "4321-7".
std::string presence_nonce(std::uint32_t pid, std::uint64_t counter) { return fmt::format("{}-{}", pid, counter); }

namespace {

Json activity_object(const PresenceActivity& a) {
    Json out = Json::object();
    out["details"] = clip_presence_text(a.details);
    if (a.state) {
        std::string state = clip_presence_text(*a.state);
        // A state that is blank after clipping is left out instead of sent as an empty string.
        if (!state.empty()) out["state"] = std::move(state);
    }
    // A start before the epoch is dropped. Otherwise it is floored to whole seconds, so 1.9 s
    // after the epoch is sent as 1.
    if (a.start && a.start->time_since_epoch().count() >= 0) {
        const auto secs = std::chrono::floor<std::chrono::seconds>(a.start->time_since_epoch()).count();
        out["timestamps"] = Json::object({{"start", static_cast<std::int64_t>(secs)}});
    }
    Json assets = Json::object();
    if (a.large_image && !a.large_image->empty()) assets["large_image"] = *a.large_image;
    if (a.large_text && !a.large_text->empty()) assets["large_text"] = clip_presence_text(*a.large_text);
    // The assets object appears only when it holds at least one field.
    if (!assets.empty()) out["assets"] = std::move(assets);
    return out;
}

}  // namespace

std::string activity_command_document(std::uint32_t pid, const PresenceActivity* activity, std::string_view nonce) {
    Json args = Json::object();
    args["pid"] = pid;
    // A null activity is sent as JSON null, which asks Discord to remove the shown activity.
    args["activity"] = activity ? activity_object(*activity) : Json(nullptr);
    Json doc = Json::object();
    doc["cmd"] = "SET_ACTIVITY";
    doc["args"] = std::move(args);
    doc["nonce"] = std::string(nonce);
    return to_compact_json(doc);
}

}  // namespace mv::discord
