#pragma once
// The hosting dashboard's own web site, as the player meets it in the launcher's hosting window, on any
// fake server (the hosting fake of the tests, the local world):
//
// - "/dashboard": the dashboard page once signed in, else a redirect to the sign-in form;
// - "/dashboard/login": the form, whose post sets the HttpOnly session cookie "orbenna_session";
// - pages that try to leave the host: "/dashboard/away?to=URL&how=link|form|new" (a link or a form post
//   that goes by itself, or a link #away to a new window that waits for a click),
//   "/dashboard/redirect?to=URL", and "/dashboard/escapes", which lists the usual ways out;
// - "/dashboard/bridge", which tries the launcher's command channel and listens for its events, and
//   reports what it found to "/dashboard/probe" (which any page may use to report a line);
// - "/dashboard/elsewhere", a plain page on the same host.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "mv/fakes/server.hpp"

namespace mv::fakes {

class DashboardSite {
public:
    // Wraps each of the site's handlers (to log them, say); empty: none.
    using Wrap = std::function<Handler(Handler)>;

    // Adds the site's routes to `server`; the site must outlive the server's handling.
    void serve(FakeServer& server, const Wrap& wrap = {});

    // The name and password the form accepts (default "player" / "secret").
    void account(std::string user, std::string password);
    // The form fills in the account and sends itself, for runs nobody types into.
    void auto_sign_in(bool on);
    // The form's fields start with the account, so that one click signs in (for a person trying it).
    void prefilled(bool on);
    // Lines the dashboard page shows under the greeting (the player's servers, say).
    void dashboard_lines(std::function<std::vector<std::string>()> lines);

    // Whether a cookie value is one the form handed out.
    bool knows_cookie(std::string_view value) const;
    // The value of "orbenna_session" in the request's Cookie header, or "".
    static std::string session_cookie(const RecordedRequest& request);

    std::vector<std::string> issued_cookies() const;
    std::vector<std::string> probes() const;

private:
    Reply dashboard(const RecordedRequest& r) const;
    Reply login_page(std::string_view error) const;
    Reply login(const RecordedRequest& r);

    mutable std::mutex mutex_;
    std::string user_ = "player";
    std::string password_ = "secret";
    bool auto_sign_in_ = false;
    bool prefilled_ = false;
    std::function<std::vector<std::string>()> lines_;
    std::vector<std::string> cookies_;
    std::vector<std::string> probes_;
};

}  // namespace mv::fakes
