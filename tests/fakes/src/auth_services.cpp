/*
 * Scripts fake sign-in services on a FakeServer: Microsoft device-code sign-in, the Xbox Live user
 * service, XSTS, Minecraft services and the session server. Each expectation fixes the method,
 * path, required and forbidden headers and the exact body a client must send, and answers matching
 * requests with scripted replies in order. Wrong or unrouted requests are answered 400 or 404 and
 * recorded in problems() for the test to check afterwards. Expected bodies are built with
 * json_quote and form_value so they match the client's bytes exactly, and static reply makers
 * build the services' success and error answers.
 */
#include "mv/fakes/auth_services.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

namespace mv::fakes {
namespace {

// Production host names: the client must write them into its bodies whatever address it sends to.
constexpr std::string_view kXblUserHost = "user.auth.xboxlive.com";

// Returns the first difference as readable text, or an empty string when the request fits. Header
// names are looked up case-insensitively, but values must match exactly.
std::string mismatch(const Expected& e, const RecordedRequest& r) {
    if (r.method != e.method) return "method " + r.method + ", expected " + e.method;
    // Any query string at all is a mismatch, since no expectation carries one.
    if (!r.query.empty()) return "unexpected query " + r.query;
    for (const auto& [name, value] : e.headers) {
        auto got = r.header(name);
        if (!got) return "missing header " + name;
        if (*got != value) return "header " + name + " is \"" + *got + "\", expected \"" + value + "\"";
    }
    for (const auto& name : e.absent)
        if (r.header(name)) return "unexpected header " + name;
    // The body is compared only when the expectation has one; profile() gives an empty string, so
    // its GET must arrive with no body.
    if (e.body && r.body != *e.body) return "body\n  " + r.body + "\nexpected\n  " + *e.body;
    return {};
}

// Gives a JSON member to append, or nothing when the value is absent, so a reply can leave the
// member out entirely: ("interval", 5) gives ,"interval":5.
std::string count_member(std::string_view name, std::optional<std::uint64_t> v) {
    return v ? ",\"" + std::string(name) + "\":" + std::to_string(*v) : std::string();
}

// Aggregate order is method, path, required headers, forbidden headers, body: a form post must not
// carry Authorization.
Expected form_post(std::string path, std::string body) {
    return {"POST",
            std::move(path),
            {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "*/*"}},
            {"Authorization"},
            std::move(body)};
}

Expected json_post(std::string path, std::string body) {
    return {"POST",
            std::move(path),
            {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
            {"Authorization"},
            std::move(body)};
}

}  // namespace

// With no replies given, every matching request gets a 500 "no reply scripted".
void CheckedService::expect(Expected expected, std::vector<Reply> replies) {
    if (replies.empty()) replies.push_back(Reply::text("no reply scripted", 500));
    // The counter and its mutex are shared pointers so that every copy of the handler shares one
    // position in the reply list.
    auto next = std::make_shared<std::size_t>(0);
    auto lock = std::make_shared<std::mutex>();
    // Method and path are copied first because `expected` is moved into the handler's capture in
    // the same call.
    std::string method = expected.method, path = expected.path;
    server_.on(
        std::move(method), std::move(path),
        [this, expected = std::move(expected), replies = std::move(replies), next, lock](const RecordedRequest& r) {
            // A wrong request is recorded and refused without using up a scripted reply.
            if (std::string why = mismatch(expected, r); !why.empty()) {
                std::lock_guard lk(mutex_);
                problems_.push_back(r.method + " " + r.path + ": " + why);
                return Reply::text("fake service: wrong request: " + why, 400);
            }
            std::lock_guard lk(*lock);
            // Post-increment clamped to the last reply: with two replies, requests get replies[0],
            // replies[1], then replies[1] again.
            return replies[std::min((*next)++, replies.size() - 1)];
        });
}

std::vector<std::string> CheckedService::problems() const {
    std::lock_guard lk(mutex_);
    return problems_;
}

CheckedService::CheckedService(Scheme scheme) : server_(scheme) {
    // Registered first, so every expectation takes precedence: whatever reaches it was not expected.
    for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
        server_.on(method, "*", [this](const RecordedRequest& r) {
            std::lock_guard lk(mutex_);
            problems_.push_back(r.method + " " + r.path + ": not expected");
            return Reply::text("fake service: no such route", 404);
        });
    }
}

std::string json_quote(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// Form encoding: letters, digits and "*-._" stay, a space becomes '+', and every other byte
// becomes %XX in uppercase hex, so "a b:c" becomes "a+b%3Ac".
std::string form_value(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Microsoft

std::string FakeMicrosoftSignIn::device_code_path() const {
    // The Live kind uses the .srf endpoints; the other kind uses the consumers OAuth v2.0
    // endpoints.
    return kind_ == MicrosoftKind::Live ? "/oauth20_connect.srf" : "/consumers/oauth2/v2.0/devicecode";
}

std::string FakeMicrosoftSignIn::token_path() const {
    return kind_ == MicrosoftKind::Live ? "/oauth20_token.srf" : "/consumers/oauth2/v2.0/token";
}

std::string FakeMicrosoftSignIn::scope() const {
    return kind_ == MicrosoftKind::Live ? "service::" + std::string(kXblUserHost) + "::MBI_SSL"
                                        : "XboxLive.signin offline_access";
}

void FakeMicrosoftSignIn::device_code(std::vector<Reply> replies) {
    // After form_value the non-Live scope's space becomes '+':
    // scope=XboxLive.signin+offline_access.
    std::string body = "client_id=" + form_value(client_id_) + "&scope=" + form_value(scope());
    // Only the Live kind also sends response_type, and it must come last.
    if (kind_ == MicrosoftKind::Live) body += "&response_type=device_code";
    expect(form_post(device_code_path(), std::move(body)), std::move(replies));
}

void FakeMicrosoftSignIn::device_token(std::string_view device_code, std::vector<Reply> replies) {
    // The grant type is written already encoded; it is form_value of
    // "urn:ietf:params:oauth:grant-type:device_code".
    expect(form_post(token_path(), "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&client_id=" +
                                       form_value(client_id_) + "&device_code=" + form_value(device_code)),
           std::move(replies));
}

void FakeMicrosoftSignIn::refresh(std::string_view refresh_token, std::vector<Reply> replies) {
    // Members must arrive in this order, with the scope last, because the body is compared as a
    // whole string.
    expect(form_post(token_path(), "grant_type=refresh_token&client_id=" + form_value(client_id_) +
                                       "&refresh_token=" + form_value(refresh_token) + "&scope=" + form_value(scope())),
           std::move(replies));
}

Reply FakeMicrosoftSignIn::code(std::string_view user_code, std::string_view device_code,
                                std::optional<std::uint64_t> interval, std::optional<std::uint64_t> expires_in) {
    // expires_in and interval are left out when not given; when present they appear in that order
    // before the message.
    return Reply::json("{\"user_code\":" + json_quote(user_code) + ",\"device_code\":" + json_quote(device_code) +
                       ",\"verification_uri\":\"https://www.microsoft.com/link\"" +
                       count_member("expires_in", expires_in) + count_member("interval", interval) +
                       ",\"message\":\"To sign in, use a web browser to open the page https://www.microsoft.com/link "
                       "and enter the code " +
                       std::string(user_code) + " to authenticate.\"}");
}

Reply FakeMicrosoftSignIn::oauth_error(std::string_view error, std::optional<std::string_view> description,
                                       int status) {
    std::string body = "{\"error\":" + json_quote(error);
    // Without a description the error object carries only "error".
    if (description) body += ",\"error_description\":" + json_quote(*description);
    return Reply::json(body + "}", status);
}

Reply FakeMicrosoftSignIn::token(std::string_view access_token, std::optional<std::string_view> refresh_token,
                                 std::uint64_t expires_in) {
    // The scope in this answer is fixed whichever kind was chosen.
    std::string body =
        "{\"token_type\":\"bearer\",\"expires_in\":" + std::to_string(expires_in) +
        ",\"scope\":\"service::user.auth.xboxlive.com::MBI_SSL\",\"access_token\":" + json_quote(access_token);
    if (refresh_token) body += ",\"refresh_token\":" + json_quote(*refresh_token);
    return Reply::json(body + ",\"user_id\":\"0123456789abcdef\"}");
}

// Xbox Live

void FakeXboxUser::authenticate(std::string_view expected_ticket, std::vector<Reply> replies) {
    // The ticket is compared exactly as given, inside the fixed property and relying-party layout.
    expect(json_post("/user/authenticate",
                     "{\"Properties\":{\"AuthMethod\":\"RPS\",\"SiteName\":\"" + std::string(kXblUserHost) +
                         "\",\"RpsTicket\":" + json_quote(expected_ticket) +
                         "},\"RelyingParty\":\"http://auth.xboxlive.com\",\"TokenType\":\"JWT\"}"),
           std::move(replies));
}

Reply FakeXboxUser::token(std::string_view token, std::string_view uhs) {
    // The user hash sits in DisplayClaims.xui[0].uhs next to the token.
    return Reply::json(
        "{\"IssueInstant\":\"2026-12-13T18:00:00.0000000Z\",\"NotAfter\":\"2026-12-27T18:00:00.0000000Z\","
        "\"Token\":" +
        json_quote(token) + ",\"DisplayClaims\":{\"xui\":[{\"uhs\":" + json_quote(uhs) + "}]}}");
}

void FakeXsts::authorize(std::string_view expected_user_token, std::vector<Reply> replies) {
    expect(json_post("/xsts/authorize",
                     "{\"Properties\":{\"SandboxId\":\"RETAIL\",\"UserTokens\":[" + json_quote(expected_user_token) +
                         "]},\"RelyingParty\":\"rp://api.minecraftservices.com/\",\"TokenType\":\"JWT\"}"),
           std::move(replies));
}

Reply FakeXsts::token(std::string_view token, std::optional<std::string_view> uhs) {
    // Without a user hash DisplayClaims is an empty object, for answers that lack the claim.
    std::string claims = uhs ? "{\"xui\":[{\"uhs\":" + json_quote(*uhs) + "}]}" : "{}";
    return Reply::json("{\"IssueInstant\":\"2026-12-13T18:00:00.0000000Z\",\"Token\":" + json_quote(token) +
                       ",\"DisplayClaims\":" + claims + "}");
}

Reply FakeXsts::refused(std::uint64_t xerr) {
    // A 401 whose XErr is the given number, passed through as is.
    return Reply::json("{\"Identity\":\"0\",\"XErr\":" + std::to_string(xerr) +
                           ",\"Message\":\"\",\"Redirect\":\"https://start.ui.xboxlive.com/AddChildToFamily\"}",
                       401);
}

// Minecraft services

void FakeMinecraftServices::login_with_xbox(std::string_view uhs, std::string_view xsts_token,
                                            std::vector<Reply> replies) {
    // The identity token is "XBL3.0 x=" followed by the user hash, ';' and the XSTS token, then
    // JSON-quoted.
    expect(json_post("/authentication/login_with_xbox",
                     "{\"identityToken\":" +
                         json_quote("XBL3.0 x=" + std::string(uhs) + ";" + std::string(xsts_token)) + "}"),
           std::move(replies));
}

void FakeMinecraftServices::profile(std::string_view access_token, std::vector<Reply> replies) {
    // The profile read must send "Bearer <token>" and must not send Content-Type.
    expect({"GET",
            "/minecraft/profile",
            {{"Accept", "application/json"}, {"Authorization", "Bearer " + std::string(access_token)}},
            {"Content-Type"},
            std::string()},
           std::move(replies));
}

Reply FakeMinecraftServices::login(std::string_view access_token, std::optional<std::uint64_t> expires_in) {
    // expires_in is omitted when not given.
    return Reply::json("{\"username\":\"6c9bd0d1-0000-0000-0000-000000000000\",\"roles\":[],\"access_token\":" +
                       json_quote(access_token) + ",\"token_type\":\"Bearer\"" +
                       count_member("expires_in", expires_in) + "}");
}

Reply FakeMinecraftServices::profile_answer(std::string_view id, std::string_view name) {
    return Reply::json("{\"id\":" + json_quote(id) + ",\"name\":" + json_quote(name) +
                       ",\"skins\":[],\"capes\":[],\"profileActions\":{}}");
}

Reply FakeMinecraftServices::profile_not_found() {
    // A 404 with the NOT_FOUND error fields.
    return Reply::json(
        "{\"path\":\"/minecraft/profile\",\"errorType\":\"NOT_FOUND\",\"error\":\"NOT_FOUND\","
        "\"errorMessage\":\"The server has not found anything matching the request URI\"}",
        404);
}

// Session server

void FakeSessionServer::join(std::string_view access_token, std::string_view uuid, std::string_view server_id,
                             std::vector<Reply> replies) {
    // The members must arrive in the order accessToken, selectedProfile, serverId, since the body
    // is compared exactly.
    expect(json_post("/session/minecraft/join", "{\"accessToken\":" + json_quote(access_token) +
                                                    ",\"selectedProfile\":" + json_quote(uuid) +
                                                    ",\"serverId\":" + json_quote(server_id) + "}"),
           std::move(replies));
}

Reply FakeSessionServer::forbidden(std::string_view error_message) {
    // A 403 carrying ForbiddenOperationException and the given message.
    return Reply::json("{\"error\":\"ForbiddenOperationException\",\"errorMessage\":" + json_quote(error_message) + "}",
                       403);
}

}  // namespace mv::fakes
