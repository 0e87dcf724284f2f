/*
 * Serves a small web dashboard for tests: serve() binds GET and POST routes on a FakeServer to
 * pages built by page(), a sign-in form that issues session cookies, and test pages that try to
 * navigate away or reach a native message channel. Sign-in state is the list of issued cookie
 * values, and dashboard() and knows_cookie() accept a request only when its session cookie is in
 * that list. Account, auto sign-in, prefill and the line source are set through setters under one
 * mutex. Reports sent by the bridge page are kept in order for tests to read back.
 */
#include "mv/fakes/dashboard_site.hpp"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <random>

namespace mv::fakes {

namespace {

constexpr std::string_view kCookie = "orbenna_session";

// Replaces the five characters that are special in HTML, so the result can sit in element text or
// in a single- or double-quoted attribute; for example a<b"c becomes a&lt;b&quot;c.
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

// Only the title is escaped; the body is inserted as HTML, so callers escape any text they put in
// it. no-store asks the browser not to keep the page, so each visit reaches the handler again.
Reply page(std::string_view title, std::string_view body) {
    Reply r = Reply::text("<!doctype html><html><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
                          "</title></head><body>" + std::string(body) + "</body></html>");
    r.content_type = "text/html; charset=utf-8";
    r.header("Cache-Control", "no-store");
    return r;
}

// Two hex digits per byte, high nibble first: 16 bytes give 32 characters, and a byte 0xa7 gives
// "a7". The engine is seeded once and shared by every call, so the mutex serialises handlers
// running on different threads.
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
    // Splits on ';' and drops leading spaces from each pair; the first pair whose name matches
    // exactly wins, and a pair without '=' is skipped. For "a=1; s=ab" and name "s" the result is
    // "ab".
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
    // The body is read as URL-encoded form data; a missing field yields nothing, while a field
    // sent empty yields an empty string.
    httplib::detail::parse_query_text(r.body, params);
    auto it = params.find(std::string(name));
    if (it == params.end()) return std::nullopt;
    return it->second;
}

// The page that tries to leave for `to`: on its own shortly after it has loaded, or, for a new window, by
// a link that opens one.
Reply away_page(std::string_view to, std::string_view how) {
    // `to` is escaped because it lands inside an attribute. A `how` of "form" gives a POST form,
    // "new" a link opening a new window, and any other value a plain link.
    const std::string target = html_escape(to);
    std::string element;
    if (how == "form")
        element = "<form id=\"away\" method=\"post\" action=\"" + target +
                  "\"><input type=\"hidden\" name=\"leaving\" value=\"1\"></form>";
    else if (how == "new") element = "<a id=\"away\" target=\"_blank\" href=\"" + target + "\">away</a>";
    else element = "<a id=\"away\" href=\"" + target + "\">away</a>";
    // A page's own script may not open windows; a new window waits for the player's click. `awayTried` tells
    // a test that the page has tried to leave.
    if (how == "new") return page("Leaving", "<h1>Leaving</h1>" + element);
    // After 50 ms the script submits the form or clicks the link, then sets awayTried.
    return page("Leaving", "<h1>Leaving</h1>" + element +
                               "<script>setTimeout(function () { var a = document.getElementById('away');"
                               " if (a.tagName === 'FORM') a.submit(); else a.click(); window.awayTried = true;"
                               " }, 50);</script>");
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

void DashboardSite::serve(FakeServer& server, const Wrap& wrap) {
    // Each route passes through `wrap` when one is given, so a caller can decorate every handler
    // the same way.
    auto add = [&](std::string method, std::string path, Handler handler) {
        server.on(std::move(method), std::move(path), wrap ? wrap(std::move(handler)) : std::move(handler));
    };
    // The reply is built once at registration, and a copy is returned for each request.
    auto fixed = [](Reply reply) { return [reply = std::move(reply)](const RecordedRequest&) { return reply; }; };
    add("GET", "/dashboard", [this](const RecordedRequest& r) { return dashboard(r); });
    // Both spellings of the dashboard path lead to the same handler.
    add("GET", "/dashboard/", [this](const RecordedRequest& r) { return dashboard(r); });
    // An empty error means no error paragraph, which also lets auto sign-in run.
    add("GET", "/dashboard/login", [this](const RecordedRequest&) { return login_page(""); });
    add("POST", "/dashboard/login", [this](const RecordedRequest& r) { return login(r); });
    add("GET", "/dashboard/away", [](const RecordedRequest& r) {
        return away_page(r.param("to").value_or("/dashboard"), r.param("how").value_or("link"));
    });
    // Sends the browser wherever `to` names; the redirect entry of the escapes page leaves through
    // here. With no `to`, it goes back to the dashboard.
    add("GET", "/dashboard/redirect",
        [](const RecordedRequest& r) { return Reply::redirect(302, r.param("to").value_or("/dashboard")); });
    add("GET", "/dashboard/escapes", fixed(page("Ways out", kEscapesPage)));
    add("GET", "/dashboard/bridge", fixed(page("Bridge", kBridgePage)));
    add("GET", "/dashboard/elsewhere", fixed(page("Elsewhere", "<h1>Elsewhere on the dashboard</h1>")));
    // Receives the bridge page's reports in its `r` parameter and keeps them in arrival order for
    // probes(). A missing parameter is kept as an empty string, and 204 gives the page nothing to
    // render.
    add("GET", "/dashboard/probe", [this](const RecordedRequest& r) {
        std::lock_guard lock(mutex_);
        probes_.push_back(r.param("r").value_or(""));
        return Reply::empty(204);
    });
}

// Sets the credentials that login() checks and that login_page() may prefill or auto-submit.
void DashboardSite::account(std::string user, std::string password) {
    std::lock_guard lock(mutex_);
    user_ = std::move(user);
    password_ = std::move(password);
}

void DashboardSite::auto_sign_in(bool on) {
    std::lock_guard lock(mutex_);
    auto_sign_in_ = on;
}

void DashboardSite::prefilled(bool on) {
    std::lock_guard lock(mutex_);
    prefilled_ = on;
}

void DashboardSite::dashboard_lines(std::function<std::vector<std::string>()> lines) {
    std::lock_guard lock(mutex_);
    lines_ = std::move(lines);
}

// Linear search over every cookie issued so far; nothing in this file removes one, so an issued
// value keeps working.
bool DashboardSite::knows_cookie(std::string_view value) const {
    std::lock_guard lock(mutex_);
    for (const auto& c : cookies_)
        if (c == value) return true;
    return false;
}

// Static, so other code can read the session cookie without a site; an absent cookie gives an
// empty string, which callers treat as signed out.
std::string DashboardSite::session_cookie(const RecordedRequest& request) {
    return cookie_value(request, kCookie).value_or("");
}

std::vector<std::string> DashboardSite::issued_cookies() const {
    std::lock_guard lock(mutex_);
    return cookies_;
}

std::vector<std::string> DashboardSite::probes() const {
    std::lock_guard lock(mutex_);
    return probes_;
}

Reply DashboardSite::dashboard(const RecordedRequest& r) const {
    const std::string cookie = session_cookie(r);
    // An empty or unknown cookie is sent to the sign-in page.
    if (cookie.empty() || !knows_cookie(cookie)) return Reply::redirect(302, "/dashboard/login");
    std::function<std::vector<std::string>()> lines;
    std::string user;
    {
        std::lock_guard lock(mutex_);
        // Copies under the lock and calls lines() only after releasing it, so a line source that
        // takes its owner's own lock never runs while this site's mutex is held.
        lines = lines_;
        user = user_;
    }
    std::string list;
    if (lines)
        for (const auto& line : lines()) list += "<li>" + html_escape(line) + "</li>";
    return page("Orbenna \u2014 Panel", "<h1 id=\"signed-in\">Orbenna</h1><p>Signed in as " + html_escape(user) +
                                            ". You can go back to the launcher now.</p><ul>" + list +
                                            "</ul><p><a href=\"/dashboard/escapes\">Ways out</a></p>");
}

Reply DashboardSite::login_page(std::string_view error) const {
    std::lock_guard lock(mutex_);
    // With prefill on, the stored name and password go into the inputs' value attributes, escaped.
    const std::string user = prefilled_ ? " value=\"" + html_escape(user_) + "\"" : "";
    const std::string password = prefilled_ ? " value=\"" + html_escape(password_) + "\"" : "";
    std::string body = "<h1>Orbenna</h1>";
    if (!error.empty()) body += "<p id=\"error\">" + html_escape(error) + "</p>";
    body +=
        "<form id=\"login\" method=\"post\" action=\"/dashboard/login\">"
        "<label>Name <input name=\"user\" autocomplete=\"username\"" +
        user +
        "></label>"
        "<label>Password <input name=\"password\" type=\"password\" autocomplete=\"current-password\"" +
        password + "></label><button type=\"submit\">Sign in</button></form>";
    // Runs only when there is no error, so a rejected account shows the error instead of
    // submitting again in a loop. The values are written as JSON strings, which are valid script
    // string literals, and the form is submitted after 300 ms.
    if (auto_sign_in_ && error.empty()) {
        body +=
            "<script>setTimeout(function () { var f = document.getElementById('login');"
            " f.user.value = " +
            nlohmann::json(user_).dump() + "; f.password.value = " + nlohmann::json(password_).dump() +
            "; f.submit(); }, 300);</script>";
    }
    return page("Orbenna \u2014 Sign in", body);
}

Reply DashboardSite::login(const RecordedRequest& r) {
    std::string value;
    {
        std::lock_guard lock(mutex_);
        // A missing field is nothing, which never equals a stored string, so the check fails.
        if (form_field(r, "user") == user_ && form_field(r, "password") == password_) {
            // The 32-character value is recorded before the reply, so the redirected request
            // already finds it.
            value = random_hex(16);
            cookies_.push_back(value);
        }
    }
    // Wrong credentials give the sign-in page again with an error and no cookie. On success, 303
    // makes the browser follow with a GET, and Max-Age 2592000 seconds is thirty days.
    if (value.empty()) return login_page("Wrong name or password.");
    // HttpOnly: no script of any page can read it; only the browser (and whoever asks it) knows it. A
    // lifetime keeps it past the end of the browser's run.
    return Reply::redirect(303, "/dashboard")
        .header("Set-Cookie", std::string(kCookie) + "=" + value + "; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax");
}

}  // namespace mv::fakes
