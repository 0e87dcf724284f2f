#pragma once
// The launcher's AuthTransport on the HTTP client (on the agent of mv/http/get.hpp, which every sign-in,
// refresh and join job builds for itself).

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mv/auth/transport.hpp"
#include "mv/common/error.hpp"
#include "mv/http/client.hpp"

namespace mv::auth {

inline constexpr std::size_t kAuthBodyLimit = 10 * 1024 * 1024;

// The common last step of the three operations: a failure to get an answer, or a body that cannot be
// read within 10 MiB, is Network with the client's description; otherwise the status and the body with
// invalid UTF-8 replaced.
AuthResult<AuthResponse> finish_response(Result<http::Response> sent);

class HttpAuthTransport final : public AuthTransport {
public:
    // The agent must outlive the transport.
    HttpAuthTransport(const http::Agent& agent, AuthEndpoints endpoints)
        : AuthTransport(std::move(endpoints)), agent_(agent) {}

    AuthResult<AuthResponse> http_post_form(std::string_view url, const FormPairs& pairs) override;
    AuthResult<AuthResponse> http_post_json(std::string_view url, std::string_view json,
                                            std::optional<std::string_view> bearer) override;
    AuthResult<AuthResponse> http_get_json(std::string_view url, std::optional<std::string_view> bearer) override;

private:
    const http::Agent& agent_;
};

// The requests the three operations send, headers in their order; kept apart so that they can be checked
// without a server.
http::Request form_request(std::string_view url, const FormPairs& pairs);
http::Request json_post_request(std::string_view url, std::string_view json, std::optional<std::string_view> bearer);
http::Request json_get_request(std::string_view url, std::optional<std::string_view> bearer);

}  // namespace mv::auth
