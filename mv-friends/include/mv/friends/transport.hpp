#pragma once
// What every exchange with the maker's friends and cosmetics service shares: the two API bases, the
// client settings, the one rule that turns an answer into a value or an error code, the revoke of a
// session token, and taking the token out of an answer before it goes anywhere else.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mv/http/session_token.hpp"
#include "mv/auth/session_refresher.hpp"
#include "mv/auth/transport.hpp"
#include "mv/common/error.hpp"
#include "mv/http/client.hpp"
#include "mv/common/json.hpp"
#include "mv/common/services.hpp"
#include "mv/friends/identity.hpp"  // the service's error codes, shared with the registration
#include "mv/platform/environment.hpp"

namespace mv::friends {

inline constexpr std::string_view kServiceLoginRequired = "LOGIN_REQUIRED";

inline constexpr std::chrono::seconds kFriendsCallLimit{20};
inline constexpr std::size_t kFriendsBodyLimit = 2'000'000;

// The addresses the friends subsystem talks to, fixed when a command starts and handed down.
struct FriendsServices {
    std::string friends_base;       // "<friends service>/api/friends", no final "/"
    std::string cosmetics_base;     // "<friends service>/api/cosmetics"
    std::string content_base;       // the content server that serves cape images
    auth::AuthEndpoints auth;       // sign-in services for the account link
    std::filesystem::path ca_file;  // extra trusted authority; tests only
    // The launcher's one refresher of the stored account (the composition root hands the same one to
    // every feature).
    std::shared_ptr<auth::SessionRefresher> sessions = std::make_shared<auth::SessionRefresher>();

    // On the effective bases the launcher decided at start (production, or loopback fakes).
    static FriendsServices from_bases(const ServiceBases& bases, std::filesystem::path ca_file = {});
    // Every service of the subsystem on one base (the fakes of a test).
    static FriendsServices on_base(std::string_view friends_base, std::string_view content_base,
                                   auth::AuthEndpoints auth);
};

// The client's defaults with a 20-second limit on each whole call and every status handed back.
http::AgentOptions friends_agent_options(const FriendsServices& services,
                                         std::chrono::seconds limit = kFriendsCallLimit);
std::unique_ptr<http::Agent> new_friends_agent(const FriendsServices& services);

// The request skeleton: the bearer when given, and a compact JSON body with its content type.
http::Request friends_request_for(http::Method method, std::string url, std::optional<std::string_view> bearer,
                                  const std::optional<Json>& body);

// 204: {"ok":true}; a body that is not one JSON value: "FRIENDS_RESPONSE"; 2xx: the value; otherwise
// the service's `error.code` when it is 0..79 bytes of "A".."Z" and "_", else "FRIENDS_REQUEST_FAILED".
Result<Json> map_friends_error(const http::Response& response);

// Sends and reads with the rule above; no head at all is "FRIENDS_NETWORK", an unreadable body
// "FRIENDS_RESPONSE".
Result<Json> send_friends_request(const http::Agent& agent, http::Request request);

// DELETE <friends base>/session with the token. The service no longer knowing the token is success too.
Status revoke_session_token(const FriendsServices& services, std::string_view token);

}  // namespace mv::friends
