/*
 * Talks to the Minecraft services for the signed-in player's profile: it fetches the profile,
 * parses its id, name and listed skins, and uploads a new skin as multipart form data. Parsing is
 * lenient, because only text that is not JSON fails, and missing or mistyped fields become empty
 * strings. Both the fetch and the upload return the parsed profile on status 200, and otherwise an
 * error built from the status and body.
 */
#include "mv/skins/profile.hpp"

#include <chrono>

#include <fmt/format.h>

#include "mv/auth/answers.hpp"
#include "mv/auth/http_transport.hpp"

namespace mv::skins {

namespace {

// Empty string when o is not an object, or when the key is missing or not a string.
std::string string_member(const Json& o, std::string_view key) {
    if (!o.is_object()) return {};
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::vector<ProfileSkin> parse_profile_skins(const Json& skins) {
    std::vector<ProfileSkin> out;
    if (!skins.is_array()) return out;
    // Every array element yields one skin, even a non-object, whose four fields are then empty.
    for (const Json& s : skins)
        out.push_back(
            {string_member(s, "id"), string_member(s, "state"), string_member(s, "url"), string_member(s, "variant")});
    return out;
}

auth::AuthResult<PlayerProfile> parse_profile(std::string_view body) {
    auto parsed = parse_json(body);
    if (!parsed)
        return auth::auth_fail(auth::AuthError::unexpected(fmt::format("profile: {}", parsed.error().display())));
    // A JSON answer without id or name still succeeds, with those fields empty.
    PlayerProfile p{string_member(*parsed, "id"), string_member(*parsed, "name"), {}};
    if (parsed->is_object())
        if (auto it = parsed->find("skins"); it != parsed->end()) p.skins = parse_profile_skins(*it);
    return p;
}

auth::AuthResult<PlayerProfile> fetch_profile(auth::AuthTransport& transport, const auth::MinecraftSession& session) {
    auto answer = TRY(transport.http_get_json(transport.endpoints().mc_services + "/minecraft/profile",
                                              std::string_view(session.access_token)));
    if (answer.status == 200) return parse_profile(answer.body);
    return auth::auth_fail(auth::minecraft_error_text("profile", answer.status, answer.body));
}

std::uint64_t unix_nanos_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A clock before 1970 gives 0 instead of wrapping to a huge value.
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// The nanoseconds are written in hex, so 255 gives ----marvoltff.
std::string upload_boundary(std::uint64_t unix_nanos) { return fmt::format("----marvolt{:x}", unix_nanos); }

// Two parts in order: the variant field, slim or classic, then the PNG as file skin.png; the
// closing boundary ends with two dashes. The extra 400 bytes reserved cover the part headers
// around the image.
std::string upload_body(std::string_view boundary, std::string_view png, bool slim) {
    std::string body;
    body.reserve(png.size() + 400);
    body += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"variant\"\r\n\r\n{}\r\n", boundary,
                        slim ? "slim" : "classic");
    body += fmt::format(
        "--{}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"skin.png\"\r\nContent-Type: "
        "image/png\r\n\r\n",
        boundary);
    body += png;
    body += fmt::format("\r\n--{}--\r\n", boundary);
    return body;
}

auth::AuthResult<PlayerProfile> upload_skin(const http::Agent& agent, std::string_view services_base,
                                            const auth::MinecraftSession& session, std::string_view png, bool slim) {
    const std::string boundary = upload_boundary(unix_nanos_now());
    http::Request r;
    r.method = http::Method::Post;
    r.url = std::string(services_base) + "/minecraft/profile/skins";
    r.header("Accept", "application/json");
    r.header("Authorization", fmt::format("Bearer {}", session.access_token));
    r.header("Content-Type", fmt::format("multipart/form-data; boundary={}", boundary));
    r.body = upload_body(boundary, png, slim);
    // body_limit caps the answer read back, not the upload.
    r.body_limit = auth::kAuthBodyLimit;
    auto answer = TRY(auth::finish_response(agent.send(r)));
    if (answer.status == 200) return parse_profile(answer.body);
    return auth::auth_fail(auth::minecraft_error_text("skin", answer.status, answer.body));
}

}  // namespace mv::skins
