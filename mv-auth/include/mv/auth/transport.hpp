#pragma once
// The only road from the sign-in flows to the outside services: three blocking operations that return
// whatever status the server gave. The flows judge the status themselves, so a substitute transport
// can stand in for the network in tests.
//
// Each flow makes its own transport and calls it on the flow's own thread (the sign-in thread, a task of
// the runtime's blocking pool), one call at a time; the calls block, so never on the window's event loop.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mv/auth/auth_error.hpp"
#include "mv/common/services.hpp"

namespace mv::auth {

struct AuthResponse {
    std::uint16_t status = 0;
    std::string body;  // UTF-8, invalid sequences already replaced by U+FFFD

    bool operator==(const AuthResponse&) const = default;
};

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Base addresses ("scheme://host[:port]", no final "/") of the services the sign-in speaks to.
struct AuthEndpoints {
    std::string ms_live;      // Microsoft account (live) sign-in: the built-in client id
    std::string ms_login;     // Microsoft identity platform: every other client id
    std::string xbl_user;     // Xbox Live user authentication
    std::string xbl_xsts;     // Xbox Live XSTS
    std::string mc_services;  // Minecraft services
    std::string mc_session;   // Mojang session server

    // The production hosts over https.
    static AuthEndpoints production();
    // The effective bases the launcher decided at start (production, or loopback fakes).
    static AuthEndpoints from_bases(const ServiceBases& bases);
};

class AuthTransport {
public:
    explicit AuthTransport(AuthEndpoints endpoints = AuthEndpoints::production()) : endpoints_(std::move(endpoints)) {}
    virtual ~AuthTransport() = default;
    AuthTransport(const AuthTransport&) = delete;
    AuthTransport& operator=(const AuthTransport&) = delete;

    // POST of the pairs as application/x-www-form-urlencoded (form_urlencode), no Accept header.
    virtual AuthResult<AuthResponse> http_post_form(std::string_view url, const FormPairs& pairs) = 0;
    // POST of a JSON text with Content-Type and Accept set to application/json, then the bearer if given.
    virtual AuthResult<AuthResponse> http_post_json(std::string_view url, std::string_view json,
                                                    std::optional<std::string_view> bearer) = 0;
    // GET with Accept: application/json, then the bearer if given.
    virtual AuthResult<AuthResponse> http_get_json(std::string_view url, std::optional<std::string_view> bearer) = 0;

    const AuthEndpoints& endpoints() const { return endpoints_; }

private:
    AuthEndpoints endpoints_;
};

// The application/x-www-form-urlencoded serializer of the WHATWG URL Standard: "name=value" joined by
// "&", space as "+", ASCII letters, digits and "*-._" kept, every other byte as "%XX" in upper case.
// Not curl_easy_escape, which encodes space as "%20" and keeps "~".
std::string form_urlencode(const FormPairs& pairs);

}  // namespace mv::auth
