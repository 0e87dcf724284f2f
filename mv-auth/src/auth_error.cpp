/*
 * Maps each AuthError kind to the sentence shown to the user and wraps it as an mv::Error; only
 * Network, Message and Unexpected show the error's detail.
 */
#include "mv/auth/auth_error.hpp"

#include <fmt/format.h>

namespace mv::auth {

std::string auth_error_text(const AuthError& error) {
    switch (error.kind()) {
        case AuthError::Kind::Network: return fmt::format("Network error: {}", error.detail());
        case AuthError::Kind::Declined: return "Sign-in was declined.";
        case AuthError::Kind::Expired: return "This sign-in code expired. Please try again.";
        case AuthError::Kind::Cancelled: return "Cancelled";
        case AuthError::Kind::Message: return error.detail();
        case AuthError::Kind::NotOwned: return "This Microsoft account does not own Minecraft Java Edition.";
        case AuthError::Kind::RegistrationRejected:
            return "Minecraft rejected the application registration (HTTP 403). The application ID must be "
                   "approved for Minecraft API access.";
        case AuthError::Kind::Unexpected: return fmt::format("Unexpected authentication response: {}", error.detail());
    }
    // Reached when the kind matches none of the cases above; the detail is then shown as it is.
    return error.detail();
}

mv::Error to_error(const AuthError& error) { return mv::Error(auth_error_text(error)); }

}  // namespace mv::auth
