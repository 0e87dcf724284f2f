/*
 * Imitates the hosting service's launcher API on a FakeServer that also serves a DashboardSite. A
 * launcher first signs in on the site, then POSTs to session with the site cookie to get a bearer
 * token, which every later route except legal needs. api() is the single handler for all API paths
 * and runs with the service mutex held. Servers, console lines, issued tokens and consent flags
 * live in state_ and change through the setters and through the power, console and legal/accept
 * routes.
 */
#include "mv/fakes/hosting_service.hpp"

namespace mv::fakes {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kApi = "/dashboard/api/launcher/v1/";

// Errors carry only a code, as {"error":{"code":...}}, with the given HTTP status.
Reply api_error(int status, std::string_view code) {
    return Reply::json(Json{{"error", {{"code", code}}}}.dump(), status);
}

// Parses without exceptions: a body that is not JSON becomes nothing instead of throwing.
std::optional<Json> json_body(const RecordedRequest& r) {
    auto parsed = Json::parse(r.body, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

}  // namespace

FakeHostingService::FakeHostingService(Scheme scheme) : server_(scheme) {
    state_.servers = Json::array({
        Json{{"id", "srv-survival"},
             {"name", "Survival"},
             {"status", "RUNNING"},
             {"address", "survival.orbenna.test"},
             {"subdomain", "survival"},
             {"identityRevision", 3},
             {"plan", "Starter"},
             {"description", "Serwer dla znajomych"}},
        Json{{"id", "srv-creative"},
             {"name", "Kreatywny"},
             {"status", "STOPPED"},
             {"address", "kreatywny.orbenna.test"},
             {"subdomain", "kreatywny"},
             {"identityRevision", 1},
             {"plan", "Starter"},
             {"description", ""}},
    });
    state_.console = {"[12:00:01] Server started", "[12:00:05] Steve joined the game"};

    // Feeds the dashboard one "name · status" line per server. The callback takes this service's
    // mutex, which is why dashboard() releases the site's lock before calling it.
    site_.dashboard_lines([this] {
        std::lock_guard lock(mutex_);
        std::vector<std::string> lines;
        for (const auto& server : state_.servers)
            lines.push_back(server.value("name", "") + " \u00b7 " + server.value("status", ""));
        return lines;
    });
    site_.serve(server_);
    // One handler for each method under the API prefix; api() does its own routing.
    for (const char* method : {"GET", "POST", "PATCH", "DELETE"})
        server_.on(method, std::string(kApi) + "*", [this](const RecordedRequest& r) { return api(r); });
}

// The name is stored for the session and me replies. The service lock is released before the site
// is called, so the two locks are not held together here.
void FakeHostingService::account(std::string user, std::string password) {
    {
        std::lock_guard lock(mutex_);
        state_.user = user;
    }
    site_.account(std::move(user), std::move(password));
}

// Changing it also clears any earlier acceptance, so later sessions report consent as required
// until legal/accept is called.
void FakeHostingService::consent_required(bool on) {
    std::lock_guard lock(mutex_);
    state_.consent_required = on;
    state_.consented = false;
}

// Once set, session rejects any other token in the body with 403; unset, any non-empty token is
// accepted.
void FakeHostingService::expect_minecraft_token(std::string token) {
    std::lock_guard lock(mutex_);
    state_.minecraft_token = std::move(token);
}

void FakeHostingService::servers(nlohmann::ordered_json list) {
    std::lock_guard lock(mutex_);
    state_.servers = std::move(list);
}

std::vector<std::string> FakeHostingService::issued_tokens() const {
    std::lock_guard lock(mutex_);
    return state_.tokens;
}

std::optional<std::string> FakeHostingService::server_status(std::string_view id) const {
    std::lock_guard lock(mutex_);
    for (const auto& s : state_.servers)
        if (s.value("id", "") == id) return s.value("status", "");
    return std::nullopt;
}

// Dashboard sign-in is shown by the site's cookie, not by a bearer token.
bool FakeHostingService::signed_in(const RecordedRequest& r) const {
    const std::string cookie = DashboardSite::session_cookie(r);
    return !cookie.empty() && site_.knows_cookie(cookie);
}

// Expects "Bearer " followed by one of the issued tokens; the 7 skipped characters are that
// prefix. It reads state_ without locking, relying on api() holding the mutex.
bool FakeHostingService::authorised(const RecordedRequest& r) const {
    const auto header = r.header("Authorization");
    if (!header || !header->starts_with("Bearer ")) return false;
    const std::string token = header->substr(7);
    for (const auto& t : state_.tokens)
        if (t == token) return true;
    return false;
}

Reply FakeHostingService::api(const RecordedRequest& r) {
    // Strips the API prefix by its length, so a request for the prefix plus "servers/srv-survival"
    // routes on "servers/srv-survival".
    const std::string path = r.path.substr(kApi.size());
    std::lock_guard lock(mutex_);

    // A session needs the dashboard cookie, then a non-empty string token in the body, which must
    // equal the expected one when set. The reply's token is "hst-" followed by the number issued
    // plus one, so the first is hst-1.
    if (path == "session" && r.method == "POST") {
        const auto body = json_body(r);
        if (!signed_in(r)) return Reply::json("{}", 401);
        if (!body || !body->is_object() || !body->contains("minecraftAccessToken") ||
            !(*body)["minecraftAccessToken"].is_string() || (*body)["minecraftAccessToken"].get<std::string>().empty())
            return api_error(400, "MINECRAFT_TOKEN_REQUIRED");
        if (state_.minecraft_token && (*body)["minecraftAccessToken"] != *state_.minecraft_token)
            return api_error(403, "MINECRAFT_ACCOUNT_MISMATCH");
        const std::string token = "hst-" + std::to_string(state_.tokens.size() + 1);
        state_.tokens.push_back(token);
        return Reply::json(Json{
            {"sessionToken", token},
            {"consentRequired", state_.consent_required && !state_.consented},
            {"account",
             state_.user}}.dump());
    }
    // Handled before the bearer check, so it can be read without a session.
    if (path == "legal" && r.method == "GET")
        return Reply::json(
            Json{{"version", "2026-01"},
                 {"documents",
                  {{"terms", {{"title", "Regulamin"}, {"url", "https://orbenna.example/terms"}}},
                   {"privacy", {{"title", "Polityka prywatności"}, {"url", "https://orbenna.example/privacy"}}},
                   {"refunds", {{"title", "Polityka zwrotów"}, {"url", "https://orbenna.example/refunds"}}}}}}
                .dump());
    // Every route below needs a bearer token.
    if (!authorised(r)) return Reply::json("{}", 401);

    if (path == "session" && r.method == "DELETE") {
        // The header is present and prefixed, since authorised() passed.
        const std::string token = r.header("Authorization")->substr(7);
        std::erase(state_.tokens, token);
        return Reply::empty(204);
    }
    if (path == "me" && r.method == "GET") return Reply::json(Json{{"name", state_.user}}.dump());
    if (path == "plans" && r.method == "GET")
        return Reply::json(Json{{"plans", Json::array({Json{{"id", "starter"}, {"name", "Starter"}},
                                                       Json{{"id", "pro"}, {"name", "Pro"}}})}}
                               .dump());
    if (path == "engines" && r.method == "GET")
        return Reply::json(Json{{"engines", Json::array({Json{{"id", "paper"}, {"name", "Paper"}}})}}.dump());
    if (path == "servers" && r.method == "GET") return Reply::json(Json{{"servers", state_.servers}}.dump());
    // Sets the flag that clears consentRequired in later session replies.
    if (path == "legal/accept" && r.method == "POST") {
        state_.consented = true;
        return Reply::json(R"({"ok":true})");
    }

    // servers/{id}[/part]
    if (!path.starts_with("servers/")) return api_error(404, "NOT_FOUND");
    // For "srv-survival/power", id is "srv-survival" and part is "power"; with no slash, part is
    // empty.
    const std::string rest = path.substr(8);
    const auto slash = rest.find('/');
    const std::string id = rest.substr(0, slash);
    const std::string part = slash == std::string::npos ? "" : rest.substr(slash + 1);
    Json* server = nullptr;
    for (auto& s : state_.servers)
        if (s.value("id", "") == id) server = &s;
    if (!server) return api_error(404, "SERVER_NOT_FOUND");

    if (part.empty() && r.method == "GET") return Reply::json(Json{{"server", *server}}.dump());
    if (part == "console" && r.method == "GET") return Reply::json(Json{{"lines", state_.console}}.dump());
    if (part == "console" && r.method == "POST") {
        const auto body = json_body(r);
        if (body && body->contains("command") && (*body)["command"].is_string())
            state_.console.push_back("> " + (*body)["command"].get<std::string>());
        return Reply::json(R"({"ok":true})");
    }
    if (part == "power" && r.method == "POST") {
        const auto body = json_body(r);
        // A missing or non-object body makes the action empty, which ends as INVALID_POWER_ACTION.
        const std::string action = body && body->is_object() ? body->value("action", "") : "";
        const std::string status = (*server)["status"];
        // Restart needs a running server. Start on a running server or stop on a stopped one
        // leaves the status as it was.
        if (action == "restart" && status != "RUNNING") return api_error(409, "SERVER_NOT_RUNNING");
        if (action == "start" || action == "restart") (*server)["status"] = "RUNNING";
        else if (action == "stop") (*server)["status"] = "STOPPED";
        else return api_error(400, "INVALID_POWER_ACTION");
        return Reply::json(Json{{"ok", true}, {"status", (*server)["status"]}}.dump());
    }
    // Any method on keepalive succeeds once the token and the server id check out.
    if (part == "keepalive") return Reply::empty(204);
    return api_error(404, "NOT_FOUND");
}

}  // namespace mv::fakes
