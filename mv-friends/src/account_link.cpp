#include "mv/friends/account_link.hpp"

#include <memory>
#include <utility>

#include "mv/auth/account_file.hpp"
#include "mv/auth/http_transport.hpp"
#include "mv/http/get.hpp"
#include "mv/auth/refresh.hpp"
#include "mv/common/thread.hpp"

namespace mv::friends {

namespace {

// The answer's text member `key`, or "FRIENDS_RESPONSE".
Result<std::string> text_member(const Json& answer, std::string_view key) {
    if (answer.is_object()) {
        const auto it = answer.find(key);
        if (it != answer.end() && it->is_string()) return it->get<std::string>();
    }
    return std::unexpected(Error::coded(kFriendsResponse));
}

}  // namespace

Status account_link_thread(const FriendsContext& context, const std::string& token, std::uint64_t generation) {
    const http::Agent refresh_agent(friends_agent_options(context.services, kAccountLinkRefreshLimit));
    auth::HttpAuthTransport refresh_transport(refresh_agent, context.services.auth);
    // The refresher writes the refreshed account back, and writes nothing once a sign-out has removed
    // auth.json, so a late refresh cannot bring the signed-out account back.
    auto fresh = context.services.sessions->session(auth::auth_file_path(context.data_path), *context.protector,
                                                    [&refresh_transport](const auth::StoredAccount& account) {
                                                        return auth::refresh_session(refresh_transport, account);
                                                    });
    if (!fresh && fresh.error().no_account()) {
        // A sign-out that raised the generation meanwhile is a cancel, not a missing account.
        auto guard = context.session->lock();
        if (guard && (*guard)->generation != generation) return std::unexpected(Error::coded(kFriendsCancelled));
        return std::unexpected(Error::coded(kNoMinecraftAccount));
    }
    if (!fresh) return std::unexpected(Error::coded(kMinecraftLinkUnavailable));
    {
        auto guard = context.session->lock();
        if (!guard) return std::unexpected(Error::coded(kFriendsLockError));
        if ((*guard)->generation != generation) return std::unexpected(Error::coded(kFriendsCancelled));
    }
    if (!fresh->stored) return std::unexpected(Error::coded(http::kAccountSaveFailed));
    const auth::MinecraftSession& session = fresh->session;

    const auto agent = new_friends_agent(context.services);
    const Json challenge_answer = TRY(send_friends_request(
        *agent, friends_request_for(http::Method::Post, context.services.friends_base + "/challenge", std::nullopt,
                                    Json{{"name", session.name}})));
    const std::string challenge = TRY(text_member(challenge_answer, "challenge"));

    {
        const auto join_agent = http::new_agent(context.services.ca_file);
        auth::HttpAuthTransport join_transport(*join_agent, context.services.auth);
        if (!auth::join_session(join_transport, session, challenge))
            return std::unexpected(Error::coded(kMinecraftLinkUnavailable));
    }

    const Json link_answer = TRY(
        send_friends_request(*agent, friends_request_for(http::Method::Post, context.services.friends_base + "/session",
                                                         std::nullopt, Json{{"challenge", challenge}})));
    const std::string link_token = TRY(text_member(link_answer, "sessionToken"));

    auto avatar =
        send_friends_request(*agent, friends_request_for(http::Method::Post, context.services.friends_base + "/avatar",
                                                         token, Json{{"minecraftSessionToken", link_token}}));
    // With no answer at all the link token is left to expire on the service's side.
    if (!avatar && avatar.error().display() == kFriendsNetwork) return std::unexpected(std::move(avatar).error());
    (void)revoke_session_token(context.services, link_token);
    if (!avatar) return std::unexpected(std::move(avatar).error());
    return {};
}

void start_account_link(const FriendsContext& context, std::string token, std::uint64_t generation) {
    auto thread = start_thread(
        {.name = "friends-link", .stack_size = kDefaultThreadStack, .detached = true, .on_failure = {}},
        [context, token = std::move(token), generation] { (void)account_link_thread(context, token, generation); });
    // A thread that cannot start only means no link this time; the next session tries again.
    (void)thread;
}

}  // namespace mv::friends
