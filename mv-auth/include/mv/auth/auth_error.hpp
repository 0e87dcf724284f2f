#pragma once
// The one error kind of the sign-in library. Callers that must tell a cancellation apart compare the
// kind, never the text; the text is the finished sentence the player sees.

#include <expected>
#include <string>
#include <utility>

#include "mv/common/error.hpp"

namespace mv::auth {

class AuthError {
public:
    // Order matters to callers that store or compare kinds: keep it.
    enum class Kind { Network, Declined, Expired, Cancelled, Message, NotOwned, RegistrationRejected, Unexpected };

    static AuthError network(std::string text) { return {Kind::Network, std::move(text)}; }
    static AuthError declined() { return {Kind::Declined, {}}; }
    static AuthError expired() { return {Kind::Expired, {}}; }
    static AuthError cancelled() { return {Kind::Cancelled, {}}; }
    static AuthError message(std::string text) { return {Kind::Message, std::move(text)}; }
    static AuthError not_owned() { return {Kind::NotOwned, {}}; }
    static AuthError registration_rejected() { return {Kind::RegistrationRejected, {}}; }
    static AuthError unexpected(std::string text) { return {Kind::Unexpected, std::move(text)}; }

    Kind kind() const { return kind_; }
    // The carried text of Network, Message and Unexpected; empty for the others.
    const std::string& detail() const { return detail_; }

    bool operator==(const AuthError&) const = default;

private:
    AuthError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

template <typename T>
using AuthResult = std::expected<T, AuthError>;
using AuthStatus = std::expected<void, AuthError>;

inline std::unexpected<AuthError> auth_fail(AuthError e) { return std::unexpected(std::move(e)); }

// The display text of an error, as the sign-in state and the console show it.
std::string auth_error_text(const AuthError& error);

// The same text as the launcher's general error value, for callers that chain contexts on it.
mv::Error to_error(const AuthError& error);

}  // namespace mv::auth
