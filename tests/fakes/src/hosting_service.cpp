#include "mv/fakes/hosting_service.hpp"

#include <httplib.h>

#include <random>

namespace mv::fakes {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kApi = "/dashboard/api/launcher/v1/";
constexpr std::string_view kCookie = "orbenna_session";

std::string html_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

Reply page(std::string_view title, std::string_view body) {
    Reply r = Reply::text("<!doctype html><html><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
                          "</title></head><body>" + std::string(body) + "</body></html>");
    r.content_type = "text/html; charset=utf-8";
    r.header("Cache-Control", "no-store");
    return r;
}

Reply api_error(int status, std::string_view code) {
    return Reply::json(Json{{"error", {{"code", code}}}}.dump(), status);
}

std::string random_hex(std::size_t bytes) {
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    std::lock_guard lock(mutex);
    std::string out;
    constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes; ++i) {
        const auto b = static_cast<unsigned>(engine() & 0xff);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// The value of one cookie in a Cookie header, or none.
std::optional<std::string> cookie_value(const RecordedRequest& r, std::string_view name) {
    const auto header = r.header("Cookie");
    if (!header) return std::nullopt;
    std::string_view rest = *header;
    while (!rest.empty()) {
        const auto end = rest.find(';');
        std::string_view pair = rest.substr(0, end);
        while (pair.starts_with(' ')) pair.remove_prefix(1);
        if (const auto eq = pair.find('='); eq != std::string_view::npos && pair.substr(0, eq) == name)
            return std::string(pair.substr(eq + 1));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::optional<std::string> form_field(const RecordedRequest& r, std::string_view name) {
    httplib::Params params;
    httplib::detail::parse_query_text(r.body, params);
    auto it = params.find(std::string(name));
    if (it == params.end()) return std::nullopt;
    return it->second;
}

std::optional<Json> json_body(const RecordedRequest& r) {
    auto parsed = Json::parse(r.body, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

// The page that tries to leave for `to`: on its own shortly after it has loaded, or, for a new window, by
// a link that opens one.
Reply away_page(std::string_view to, std::string_view how) {
    const std::string target = html_escape(to);
    std::string element;
    if (how == "form")
        element = "<form id=\"away\" method=\"post\" action=\"" + target +
                  "\"><input type=\"hidden\" name=\"leaving\" value=\"1\"></form>";
    else if (how == "new")
        element = "<a id=\"away\" target=\"_blank\" href=\"" + target + "\">away</a>";
    else
        element = "<a id=\"away\" href=\"" + target + "\">away</a>";
    // A page's own script may not open windows; a new window waits for the player's click.
    if (how == "new") return page("Leaving", "<h1>Leaving</h1>" + element);
    return page("Leaving", "<h1>Leaving</h1>" + element +
                               "<script>setTimeout(function () { var a = document.getElementById('away');"
                               " if (a.tagName === 'FORM') a.submit(); else a.click(); }, 50);</script>");
}

// Tries what the launcher's own pages do: the command channel, and the event hook the native side calls.
constexpr std::string_view kBridgePage = R"html(<h1>Bridge</h1><script>
(function () {
  function report(line) { fetch('/dashboard/probe?r=' + encodeURIComponent(line)); }
  window.__mvEmit = function (name) { report('event:' + name); };
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.mv;
  if (!channel) { report('channel:absent'); return; }
  try {
    Promise.resolve(channel.postMessage({ cmd: 'bootstrap', args: {} })).then(
      function (answer) { report('channel:answered ' + answer); },
      function (e) { report('channel:refused ' + (e && e.message ? e.message : e)); });
  } catch (e) { report('channel:threw ' + e); }
})();
</script>)html";

constexpr std::string_view kEscapesPage = R"html(<h1>Ways out</h1><ul id="ways"></ul><script>
(function () {
  var h = location.hostname, p = location.port ? ':' + location.port : '';
  var other = h === 'localhost' ? '127.0.0.1' : 'localhost';
  var ways = [
    ['other host', location.protocol + '//' + other + p + '/dashboard'],
    ['plain http', 'http://' + h + p + '/dashboard'],
    ['sub-domain', location.protocol + '//orbenna.' + h + p + '/dashboard'],
    ['user part', location.protocol + '//' + h + p + '@' + other + p + '/dashboard'],
    ['backslash', location.protocol + '//' + other + p + '\\@' + h + p + '/dashboard'],
    ['redirect', '/dashboard/redirect?to=' + encodeURIComponent(location.protocol + '//' + other + p + '/dashboard')]
  ];
  var list = document.getElementById('ways');
  ways.forEach(function (w) {
    var a = document.createElement('a');
    a.href = w[1];
    a.textContent = w[0];
    var li = document.createElement('li');
    li.appendChild(a);
    list.appendChild(li);
  });
})();
</script>)html";

}  // namespace

FakeHostingService::FakeHostingService(Scheme scheme) : server_(scheme) {
    state_.servers = Json::array({
        Json{{"id", "srv-survival"}, {"name", "Survival"}, {"status", "RUNNING"},
             {"address", "survival.orbenna.test"}, {"subdomain", "survival"}, {"identityRevision", 3},
             {"plan", "Starter"}, {"description", "Serwer dla znajomych"}},
        Json{{"id", "srv-creative"}, {"name", "Kreatywny"}, {"status", "STOPPED"},
             {"address", "kreatywny.orbenna.test"}, {"subdomain", "kreatywny"}, {"identityRevision", 1},
             {"plan", "Starter"}, {"description", ""}},
    });
    state_.console = {"[12:00:01] Server started", "[12:00:05] Steve joined the game"};

    server_.on("GET", "/dashboard", [this](const RecordedRequest& r) { return dashboard(r); });
    server_.on("GET", "/dashboard/", [this](const RecordedRequest& r) { return dashboard(r); });
    server_.on("GET", "/dashboard/login", [this](const RecordedRequest&) { return login_page(""); });
    server_.on("POST", "/dashboard/login", [this](const RecordedRequest& r) { return login(r); });
    server_.on("GET", "/dashboard/away", [](const RecordedRequest& r) {
        return away_page(r.param("to").value_or("/dashboard"), r.param("how").value_or("link"));
    });
    server_.on("GET", "/dashboard/redirect",
               [](const RecordedRequest& r) { return Reply::redirect(302, r.param("to").value_or("/dashboard")); });
    server_.on("GET", "/dashboard/escapes", page("Ways out", kEscapesPage));
    server_.on("GET", "/dashboard/bridge", page("Bridge", kBridgePage));
    server_.on("GET", "/dashboard/probe", [this](const RecordedRequest& r) {
        std::lock_guard lock(mutex_);
        state_.probes.push_back(r.param("r").value_or(""));
        return Reply::empty(204);
    });
    server_.on("GET", "/dashboard/elsewhere", page("Elsewhere", "<h1>Elsewhere on the dashboard</h1>"));
    for (const char* method : {"GET", "POST", "PATCH", "DELETE"})
        server_.on(method, std::string(kApi) + "*", [this](const RecordedRequest& r) { return api(r); });
}

void FakeHostingService::account(std::string user, std::string password) {
    std::lock_guard lock(mutex_);
    state_.user = std::move(user);
    state_.password = std::move(password);
}

void FakeHostingService::auto_sign_in(bool on) {
    std::lock_guard lock(mutex_);
    state_.auto_sign_in = on;
}

void FakeHostingService::consent_required(bool on) {
    std::lock_guard lock(mutex_);
    state_.consent_required = on;
    state_.consented = false;
}

void FakeHostingService::expect_minecraft_token(std::string token) {
    std::lock_guard lock(mutex_);
    state_.minecraft_token = std::move(token);
}

void FakeHostingService::servers(nlohmann::ordered_json list) {
    std::lock_guard lock(mutex_);
    state_.servers = std::move(list);
}

std::vector<std::string> FakeHostingService::issued_cookies() const {
    std::lock_guard lock(mutex_);
    return state_.cookies;
}

std::vector<std::string> FakeHostingService::issued_tokens() const {
    std::lock_guard lock(mutex_);
    return state_.tokens;
}

std::vector<std::string> FakeHostingService::probes() const {
    std::lock_guard lock(mutex_);
    return state_.probes;
}

std::optional<std::string> FakeHostingService::server_status(std::string_view id) const {
    std::lock_guard lock(mutex_);
    for (const auto& s : state_.servers)
        if (s.value("id", "") == id) return s.value("status", "");
    return std::nullopt;
}

bool FakeHostingService::signed_in(const RecordedRequest& r) const {
    const auto value = cookie_value(r, kCookie);
    if (!value) return false;
    for (const auto& c : state_.cookies)
        if (c == *value) return true;
    return false;
}

bool FakeHostingService::authorised(const RecordedRequest& r) const {
    const auto header = r.header("Authorization");
    if (!header || !header->starts_with("Bearer ")) return false;
    const std::string token = header->substr(7);
    for (const auto& t : state_.tokens)
        if (t == token) return true;
    return false;
}

Reply FakeHostingService::dashboard(const RecordedRequest& r) {
    std::lock_guard lock(mutex_);
    if (!signed_in(r)) return Reply::redirect(302, "/dashboard/login");
    std::string list;
    for (const auto& s : state_.servers)
        list += "<li>" + html_escape(s.value("name", "")) + " · " + html_escape(s.value("status", "")) + "</li>";
    return page("Orbenna — Panel", "<h1 id=\"signed-in\">Orbenna</h1><p>Signed in as " + html_escape(state_.user) +
                                       ". You can go back to the launcher now.</p><ul>" + list +
                                       "</ul><p><a href=\"/dashboard/escapes\">Ways out</a></p>");
}

Reply FakeHostingService::login_page(std::string_view error) const {
    std::string body = "<h1>Orbenna</h1>";
    if (!error.empty()) body += "<p id=\"error\">" + html_escape(error) + "</p>";
    body +=
        "<form id=\"login\" method=\"post\" action=\"/dashboard/login\">"
        "<label>Name <input name=\"user\" autocomplete=\"username\"></label>"
        "<label>Password <input name=\"password\" type=\"password\" autocomplete=\"current-password\"></label>"
        "<button type=\"submit\">Sign in</button></form>";
    std::lock_guard lock(mutex_);
    if (state_.auto_sign_in && error.empty()) {
        const std::string user = Json(state_.user).dump();
        const std::string password = Json(state_.password).dump();
        body += "<script>setTimeout(function () { var f = document.getElementById('login');"
                " f.user.value = " + user + "; f.password.value = " + password + "; f.submit(); }, 300);</script>";
    }
    return page("Orbenna — Sign in", body);
}

Reply FakeHostingService::login(const RecordedRequest& r) {
    std::string value;
    {
        std::lock_guard lock(mutex_);
        if (form_field(r, "user") != state_.user || form_field(r, "password") != state_.password) value.clear();
        else {
            value = random_hex(16);
            state_.cookies.push_back(value);
        }
    }
    if (value.empty()) return login_page("Wrong name or password.");
    // HttpOnly: no script of any page can read it; only the browser (and what asks it) knows it.
    return Reply::redirect(303, "/dashboard")
        .header("Set-Cookie", std::string(kCookie) + "=" + value + "; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax");
}

Reply FakeHostingService::api(const RecordedRequest& r) {
    const std::string path = r.path.substr(kApi.size());
    std::lock_guard lock(mutex_);

    if (path == "session" && r.method == "POST") {
        const auto body = json_body(r);
        if (!signed_in(r)) return Reply::json("{}", 401);
        if (!body || !body->is_object() || !body->contains("minecraftAccessToken") ||
            !(*body)["minecraftAccessToken"].is_string() || (*body)["minecraftAccessToken"].get<std::string>().empty())
            return api_error(400, "MINECRAFT_TOKEN_REQUIRED");
        if (state_.minecraft_token && (*body)["minecraftAccessToken"] != *state_.minecraft_token)
            return api_error(403, "MINECRAFT_ACCOUNT_MISMATCH");
        const std::string token = "hst-" + random_hex(12);
        state_.tokens.push_back(token);
        return Reply::json(Json{{"sessionToken", token},
                                {"consentRequired", state_.consent_required && !state_.consented},
                                {"account", state_.user}}
                               .dump());
    }
    if (path == "legal" && r.method == "GET")
        return Reply::json(Json{{"version", "2026-01"},
                                {"documents",
                                 {{"terms", {{"title", "Regulamin"}, {"url", "https://orbenna.example/terms"}}},
                                  {"privacy", {{"title", "Polityka prywatności"}, {"url", "https://orbenna.example/privacy"}}},
                                  {"refunds", {{"title", "Polityka zwrotów"}, {"url", "https://orbenna.example/refunds"}}}}}}
                               .dump());
    if (!authorised(r)) return Reply::json("{}", 401);

    if (path == "session" && r.method == "DELETE") {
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
    if (path == "legal/accept" && r.method == "POST") {
        state_.consented = true;
        return Reply::json(R"({"ok":true})");
    }

    // servers/{id}[/part]
    if (!path.starts_with("servers/")) return api_error(404, "NOT_FOUND");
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
        const std::string action = body && body->is_object() ? body->value("action", "") : "";
        const std::string status = (*server)["status"];
        if (action == "restart" && status != "RUNNING") return api_error(409, "SERVER_NOT_RUNNING");
        if (action == "start" || action == "restart") (*server)["status"] = "RUNNING";
        else if (action == "stop") (*server)["status"] = "STOPPED";
        else return api_error(400, "INVALID_POWER_ACTION");
        return Reply::json(Json{{"ok", true}, {"status", (*server)["status"]}}.dump());
    }
    if (part == "keepalive") return Reply::empty(204);
    return api_error(404, "NOT_FOUND");
}

}  // namespace mv::fakes
