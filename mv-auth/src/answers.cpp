/*
 * Turns service answer bodies into JSON and takes typed fields out of them, reporting each gap as
 * an unexpected-response AuthError. The Minecraft helpers build a failure reason from an error
 * body or, when it has none, from the HTTP status.
 */
#include "mv/auth/answers.hpp"

#include <fmt/format.h>

#include "mv/common/utf8.hpp"

namespace mv::auth {

// Services repeat a key now and then; the later value wins there, as with any lenient reader, instead of
// failing a sign-in over it.
AuthResult<Json> parse_json_body(std::string_view body) {
    auto r = mv::parse_json(body, {.refuse_duplicates = false});
    if (r) return std::move(*r);
    // The parser's reason is followed by the body cut down by utf8::truncate to 200, so the
    // message shows what actually came back.
    return auth_fail(AuthError::unexpected(fmt::format("{}: {}", r.error().display(), mv::utf8::truncate(body, 200))));
}

AuthResult<std::string> required_string_field(const Json& value, std::string_view key) {
    if (value.is_object()) {
        auto it = value.find(key);
        if (it != value.end() && it->is_string()) return it->get<std::string>();
    }
    return auth_fail(AuthError::unexpected(fmt::format("missing field {}", key)));
}

std::uint64_t optional_count(const Json& object, std::string_view key, std::uint64_t fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    // Only non-negative whole numbers count: an unsigned value is taken as it is, a signed one
    // only when it is at least zero; -5, 2.5 or "900" all yield `fallback`.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return fallback;
}

std::string minecraft_error_detail(std::uint16_t status, std::string_view body) {
    auto parsed = mv::parse_json(body, {.refuse_duplicates = false});
    if (parsed && parsed->is_object()) {
        auto it = parsed->find("errorMessage");
        // "error" is tried only when "errorMessage" is absent, so an "errorMessage" that is not a
        // string gives "HTTP 403" style text.
        if (it == parsed->end()) it = parsed->find("error");
        if (it != parsed->end() && it->is_string()) return it->get<std::string>();
    }
    return fmt::format("HTTP {}", status);
}

AuthError minecraft_error_text(std::string_view context, std::uint16_t status, std::string_view body) {
    return AuthError::unexpected(fmt::format("{}: {}", context, minecraft_error_detail(status, body)));
}

}  // namespace mv::auth
