/*
 * Checks a friends action from the pages and turns it into an HTTP request to the friends or
 * cosmetics service. friends_request_blocking connects first, copies the session token under the
 * session lock and validates target, message and action name. Then cloud_api_request builds and
 * sends the request with that token. When the service answers that login is required, the
 * session's token is cleared, but only if it is still the one used. Listing capes is the one
 * action that still works without a connection.
 */
#include "mv/friends/requests.hpp"

#include <array>
#include <span>
#include <utility>

#include "mv/auth/transport.hpp"
#include "mv/common/utf8.hpp"

namespace mv::friends {

namespace {

// "logout" is listed as an action, but friends_request_blocking refuses it and
// build_friends_request has no branch for it.
constexpr std::array<std::string_view, 15> kActions = {
    "list",    "lookup",   "request",  "accept", "reject",      "remove",     "ignore", "unignore",
    "message", "messages", "presence", "capes",  "cape_select", "cape_claim", "logout",
};

// The actions posted to "<friends base>/action" with the action name in the body.
constexpr std::array<std::string_view, 7> kPostedActions = {"request", "accept",   "reject", "remove",
                                                            "ignore",  "unignore", "message"};

bool contains(std::span<const std::string_view> list, std::string_view s) {
    for (auto v : list)
        if (v == s) return true;
    return false;
}

Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

bool friends_target_is_valid(std::string_view target) {
    // An empty target passes; the actions that need one check for a missing target, not an empty
    // one.
    if (target.size() > 64) return false;
    for (char c : target)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

// An absent message is valid. A present one is refused when it is only whitespace, or longer than
// 1000 as counted by utf8::length.
bool friends_message_is_invalid(const std::optional<std::string>& message) {
    if (!message) return false;
    if (utf8::trim(*message).empty()) return true;
    return utf8::length(*message) > 1000;
}

bool is_friends_action(std::string_view action) { return contains(kActions, action); }

Result<http::Request> build_friends_request(const FriendsServices& services, std::string_view token,
                                            const FriendsAction& a) {
    const std::string& friends = services.friends_base;
    const std::string& cosmetics = services.cosmetics_base;
    auto query = [](std::string_view key, const std::string& value) {
        // The value is form-urlencoded, so a target reaches the query string escaped whatever
        // characters it holds.
        return "?" + auth::form_urlencode({{std::string(key), value}});
    };
    // The actions that need a target say so before anything is built (a return from inside a
    // half-built JSON initializer would leak its parts).
    const bool needs_target =
        a.action == "lookup" || a.action == "messages" || a.action == "cape_claim" || a.action == "cape_select";
    if (needs_target && !a.target) return std::unexpected(Error::coded(kInvalidTarget));
    // The actions that do not need a target never read it, so the empty default only fills the
    // bodies of cape_claim and cape_select when no target is given.
    const std::string target = a.target.value_or("");
    using M = http::Method;
    if (a.action == "list") return friends_request_for(M::Get, friends, token, std::nullopt);
    if (a.action == "lookup")
        return friends_request_for(M::Get, friends + "/lookup" + query("name", target), token, std::nullopt);
    if (a.action == "messages")
        return friends_request_for(M::Get, friends + "/messages" + query("peer", target), token, std::nullopt);
    if (contains(kPostedActions, a.action)) {
        Json body = Json::object();
        body["action"] = a.action;
        // Missing target or message goes out as JSON null, so the body always has all three keys.
        body["target"] = optional_text(a.target);
        body["message"] = optional_text(a.message);
        return friends_request_for(M::Post, friends + "/action", token, body);
    }
    if (a.action == "presence") {
        Json body = Json::object();
        // The presence body always sends no server and publicServer false.
        body["server"] = nullptr;
        body["publicServer"] = false;
        return friends_request_for(M::Post, friends + "/presence", token, body);
    }
    // The cape list is a GET on the cosmetics base itself, with the token attached.
    if (a.action == "capes") return friends_request_for(M::Get, cosmetics, token, std::nullopt);
    if (a.action == "cape_claim")
        return friends_request_for(M::Post, cosmetics + "/claim", token, Json{{"capeId", target}});
    if (a.action == "cape_select")
        return friends_request_for(M::Post, cosmetics + "/selection", token, Json{{"selection", target}});
    // Any name with no branch above, "logout" included, ends here.
    return std::unexpected(Error::coded(kInvalidAction));
}

Result<Json> cloud_api_request(const FriendsContext& context, const std::string& token, const FriendsAction& action) {
    const auto agent = new_friends_agent(context.services);
    http::Request request = TRY(build_friends_request(context.services, token, action));
    auto answer = send_friends_request(*agent, std::move(request));
    // The token is cleared only on this one code; other failures leave the session as it was.
    if (!answer && answer.error().display() == kServiceLoginRequired) {
        // The service dropped this token; a token stored meanwhile by another connect stays.
        if (auto guard = context.session->lock()) {
            auto& s = **guard;
            // Another connect may have stored a new token while this request ran, so only the
            // token that was refused is removed.
            if (s.token && *s.token == token) {
                s.token.reset();
                s.connected_at.reset();
            }
        }
    }
    return answer;
}

Result<Json> cosmetics_list_blocking(const FriendsServices& services) {
    const auto agent = new_friends_agent(services);
    return send_friends_request(
        *agent, friends_request_for(http::Method::Get, services.cosmetics_base, std::nullopt, std::nullopt));
}

Result<Json> friends_request_blocking(const FriendsContext& context, const FriendsAction& action) {
    if (auto connected = friends_connect_blocking(context); !connected) {
        // When connecting fails, "capes" still lists cosmetics without a token; every other action
        // returns the connect error.
        if (action.action == "capes") return cosmetics_list_blocking(context.services);
        return std::unexpected(std::move(connected).error());
    }
    std::optional<std::string> token;
    {
        auto guard = context.session->lock();
        if (!guard) return std::unexpected(Error::coded(kFriendsLockError));
        // The token is copied out so the lock is not held during validation or the network call.
        token = (*guard)->token;
    }
    // A missing token is reported before any check of the action's input.
    if (!token) return std::unexpected(Error::coded(kFriendsLoginRequired));
    if (action.target && !friends_target_is_valid(*action.target)) return std::unexpected(Error::coded(kInvalidTarget));
    if (friends_message_is_invalid(action.message)) return std::unexpected(Error::coded(kInvalidMessage));
    // is_friends_action accepts "logout", so it is refused here separately.
    if (!is_friends_action(action.action) || action.action == "logout")
        return std::unexpected(Error::coded(kInvalidAction));
    return cloud_api_request(context, *token, action);
}

}  // namespace mv::friends
