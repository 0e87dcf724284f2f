#pragma once
// The maker's hosting dashboard as the player and the launcher meet it, on one loopback server: the
// dashboard's own site (`DashboardSite`: the sign-in form with its HttpOnly cookie, the dashboard page,
// pages that try to leave the host or reach the launcher's command channel) and its launcher API under
// "/dashboard/api/launcher/v1" (the session exchange of the form's cookie and a Minecraft access token
// for a session token, the reads and the actions over a small set of servers).
//
// A server's "restart" while it is stopped is refused with the service's code "SERVER_NOT_RUNNING", so
// that a page can show a failed action.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mv/fakes/dashboard_site.hpp"
#include "mv/fakes/server.hpp"

namespace mv::fakes {

class FakeHostingService {
public:
    explicit FakeHostingService(Scheme scheme = Scheme::Http);
    FakeHostingService(const FakeHostingService&) = delete;
    FakeHostingService& operator=(const FakeHostingService&) = delete;

    // "http://127.0.0.1:PORT" (or https): what the launcher's hosting base points at.
    std::string base() const { return server_.base(); }
    FakeServer& server() { return server_; }
    const FakeServer& server() const { return server_; }

    // The name and password the sign-in form accepts (default "player" / "secret").
    void account(std::string user, std::string password);
    // The sign-in page fills in the account and sends the form by itself, for runs nobody types into.
    void auto_sign_in(bool on) { site_.auto_sign_in(on); }
    // Whether a new session still has to accept the documents ("consentRequired").
    void consent_required(bool on);
    // When set, the session exchange accepts only this Minecraft access token.
    void expect_minecraft_token(std::string token);
    // Replaces the servers; each is an object with at least "id", "name" and "status".
    void servers(nlohmann::ordered_json list);

    // The cookie values the sign-in form handed out, oldest first.
    std::vector<std::string> issued_cookies() const { return site_.issued_cookies(); }
    // The session tokens the API handed out, oldest first.
    std::vector<std::string> issued_tokens() const;
    // What pages reported to "/dashboard/probe" (the bridge page: "channel:..." and "event:..." lines).
    std::vector<std::string> probes() const { return site_.probes(); }
    // A server's status as the service keeps it now.
    std::optional<std::string> server_status(std::string_view id) const;

private:
    struct State {
        std::string user = "player";
        bool consent_required = false;
        bool consented = false;
        std::optional<std::string> minecraft_token;
        std::vector<std::string> tokens;
        nlohmann::ordered_json servers = nlohmann::ordered_json::array();
        std::vector<std::string> console;
    };

    Reply api(const RecordedRequest& r);
    bool signed_in(const RecordedRequest& r) const;
    bool authorised(const RecordedRequest& r) const;

    mutable std::mutex mutex_;
    State state_;
    DashboardSite site_;
    FakeServer server_;  // last: its handlers use the state until it has stopped
};

}  // namespace mv::fakes
