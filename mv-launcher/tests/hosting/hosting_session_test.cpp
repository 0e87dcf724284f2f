/*
 * Tests hosting_connect, which reads the dashboard cookie from a hidden "hosting" window, renews
 * the stored account for an access token, and saves the renewed account. It then sends the cookie
 * and access token to the session endpoint and keeps the returned token only in HostingSession
 * memory. A parameter table makes each step fail in turn, checking the code, whether renewal ran,
 * that an existing token survives, and that the server is reached only after a successful renewal.
 * Further tests cover a failing account save, an unreachable server, and the two sign-out helpers
 * take_hosting_token and revoke_hosting_token.
 */
#include <gtest/gtest.h>

#include "hosting_fixture.hpp"
#include "mv/common/files.hpp"

#include <unistd.h>

#include <ostream>

using mv::Json;
using mv::fakes::Reply;
using namespace mv::launcher;
using namespace mv::hosting;
using mv::launcher::testing::HostingLauncher;

// The first cookie's value holds quotes and a space, and a second cookie with the same name is
// added after it; the Cookie header below shows that the first one is sent.
TEST(HostingConnect, ExchangesCookieAndRenewedTokenForASession) {
    HostingLauncher l;
    l.server.on("POST", l.api("session"),
                Reply::json(R"({"sessionToken":"hs-1","consentRequired":true,"expiresIn":900})"));
    l.sign_in_dashboard("dash \"value\"");
    l.windows->cookies.push_back({"orbenna_session", "second"});
    l.store_account();

    // The sessionToken goes to the session but not into the answer, which keeps only expiresIn and
    // consentRequired.
    EXPECT_EQ(l.call_async("hosting_connect"), R"({"expiresIn":900,"consentRequired":true})");
    EXPECT_EQ(l.token(), "hs-1");

    // The window was made hidden for the cookie, which was asked for the dashboard address.
    EXPECT_EQ(l.windows->recorded(),
              (std::vector<std::string>{"create hosting hidden", "cookies hosting " + l.server.base() + "/dashboard"}));
    auto sent = l.server.requests("POST", l.api("session"));
    ASSERT_EQ(sent.size(), 1u);
    // The value is sent as it was read, embedded quotes included, with no quoting or escaping
    // added.
    EXPECT_EQ(sent[0].header("Cookie"), "orbenna_session=dash \"value\"");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(sent[0].header("Authorization"));
    // The body carries only the renewed access token. There is no Authorization header, since
    // there is no hosting token yet.
    EXPECT_EQ(sent[0].body, R"({"minecraftAccessToken":"mc-access"})");

    // The renewed refresh token was stored; the hosting token went nowhere on disk or in the log.
    auto account = mv::auth::load_auth_file(mv::auth::auth_file_path(l.data()), *l.protector);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->refresh_token, "refresh-2");
    // Every regular file under the test root is searched for the token text, which covers the
    // account file and any log written there.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(l.root)) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(mv::read_file(entry.path()).value_or("").find("hs-1"), std::string::npos) << entry.path();
    }

    // A later connect replaces the token; the existing hidden window is reused.
    l.server.on("POST", l.api("session"), Reply::json(R"({"sessionToken":""})"));
    // An empty sessionToken is still stored, replacing "hs-1". A reply without expiresIn and
    // consentRequired answers {}.
    EXPECT_EQ(l.call_async("hosting_connect"), "{}");
    EXPECT_EQ(l.token(), "");
    // The second connect finds the window by its label and creates no new one.
    EXPECT_EQ(l.windows->windows.size(), 1u);
}

namespace {

// One step of the connect failing; the name is the row's test name.
struct ConnectFailure {
    // Also used as the generated gtest parameter name, so it must be a valid test-name fragment.
    const char* name;
    std::function<void(HostingLauncher&)> arrange;
    // The full expected reply, including the "ERR " prefix.
    const char* answer;
    bool renewed;  // the account was renewed (and so saved) before it failed
};
// Lists the row by its name, not its bytes.
void PrintTo(const ConnectFailure& c, std::ostream* os) { *os << c.name; }

// The rows follow the order of the steps: window and cookie, stored account, renewal, session
// request, and the lock. renewed is true from RenewalRefused onwards, because renewal runs only
// once a cookie and an account are found. The cookie name is matched case-sensitively, and a
// cookie request with no answer maps to HOSTING_TASK_FAILED rather than HOSTING_COOKIE_ACCESS.
const ConnectFailure kConnectFailures[] = {
    {"NoCookieNoAccount", [](HostingLauncher&) {}, "ERR HOSTING_LOGIN_REQUIRED", false},
    {"CookieOfAnotherName",
     [](HostingLauncher& l) {
         l.windows->cookies = {{"Orbenna_session", "x"}};
         l.store_account();
     },
     "ERR HOSTING_LOGIN_REQUIRED", false},
    {"CookieAccessRefused", [](HostingLauncher& l) { l.windows->cookie_failure = mv::webview::CookieFailure::Failed; },
     "ERR HOSTING_COOKIE_ACCESS", false},
    {"CookieRequestDropped",
     [](HostingLauncher& l) { l.windows->cookie_failure = mv::webview::CookieFailure::NoAnswer; },
     "ERR HOSTING_TASK_FAILED", false},
    {"WindowCannotBeMade", [](HostingLauncher& l) { l.windows->fail_create = true; }, "ERR HOSTING_WINDOW", false},
    {"NoAccount", [](HostingLauncher& l) { l.sign_in_dashboard(); }, "ERR MICROSOFT_LOGIN_REQUIRED", false},
    {"RenewalRefused",
     [](HostingLauncher& l) {
         l.sign_in_dashboard();
         l.store_account();
         l.renew_fails = true;
     },
     "ERR MICROSOFT_LOGIN_REQUIRED", true},
    {"ServiceCode",
     [](HostingLauncher& l) {
         l.sign_in_dashboard();
         l.store_account();
         l.server.on("POST", l.api("session"), Reply::json(R"({"error":{"code":"ACCOUNT_MISMATCH"}})", 403));
     },
     "ERR ACCOUNT_MISMATCH", true},
    {"TokenIsANumber",
     [](HostingLauncher& l) {
         l.sign_in_dashboard();
         l.store_account();
         l.server.on("POST", l.api("session"), Reply::json(R"({"sessionToken":5})"));
     },
     "ERR HOSTING_INVALID_SESSION", true},
    {"AnswerIsAnArray",
     [](HostingLauncher& l) {
         l.sign_in_dashboard();
         l.store_account();
         l.server.on("POST", l.api("session"), Reply::json(R"([{"sessionToken":"t"}])"));
     },
     "ERR HOSTING_INVALID_SESSION", true},
    {"PoisonedLock",
     [](HostingLauncher& l) {
         l.sign_in_dashboard();
         l.store_account();
         l.server.on("POST", l.api("session"), Reply::json(R"({"sessionToken":"t"})"));
         l.session->poison_for_test();
     },
     "ERR HOSTING_LOCK", true},
};

class HostingConnectFailure : public ::testing::TestWithParam<ConnectFailure> {};

TEST_P(HostingConnectFailure, FailsWithItsCodeAndKeepsTheToken) {
    const ConnectFailure& c = GetParam();
    HostingLauncher l;
    // The poisoned row can neither set nor read the token through the lock, so it skips both.
    const bool poisons = std::string_view(c.name) == "PoisonedLock";
    if (!poisons) l.set_token("old");
    c.arrange(l);
    EXPECT_EQ(l.call_async("hosting_connect"), c.answer);
    EXPECT_EQ(l.renewed->size(), c.renewed ? 1u : 0u);
    if (!poisons) {
        EXPECT_EQ(l.token(), "old");
    }
    // Only a renewed account reaches the hosting service.
    EXPECT_EQ(l.server.requests().size(), c.renewed && !l.renew_fails ? 1u : 0u);
}

// The name generator makes each instance end in its row name, for example
// EachStep/HostingConnectFailure.FailsWithItsCodeAndKeepsTheToken/NoAccount.
INSTANTIATE_TEST_SUITE_P(EachStep, HostingConnectFailure, ::testing::ValuesIn(kConnectFailures),
                         [](const ::testing::TestParamInfo<ConnectFailure>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

TEST(HostingConnect, NoSessionRequestWhenTheAccountCannotBeSaved) {
    HostingLauncher l;
    l.sign_in_dashboard();
    l.store_account();
    // A folder where the temporary file would go makes the save fail, also for root.
    std::filesystem::create_directories(l.data() / ("auth." + std::to_string(::getpid()) + ".tmp") / "x");
    EXPECT_EQ(l.call_async("hosting_connect"), "ERR ACCOUNT_SAVE_FAILED");
    // Renewal ran, but because the save failed, no session request was sent and no token was
    // stored.
    EXPECT_EQ(l.renewed->size(), 1u);
    EXPECT_TRUE(l.server.requests().empty());
    EXPECT_EQ(l.token(), std::nullopt);
}

TEST(HostingConnect, TransportFailureIsLoginFailed) {
    HostingLauncher l;
    l.context->api.web_base = "http://127.0.0.1:" + std::to_string(mv::fakes::closed_port());
    l.sign_in_dashboard();
    l.store_account();
    EXPECT_EQ(l.call_async("hosting_connect"), "ERR HOSTING_LOGIN_FAILED");
    // The renewed account was saved before the session request failed, so the new refresh token
    // outlives the transport failure.
    EXPECT_EQ(mv::auth::load_auth_file(mv::auth::auth_file_path(l.data()), *l.protector)->refresh_token, "refresh-2");
}

// take_hosting_token empties the session and hands back its old value. revoke_hosting_token sends
// a DELETE with the bearer token and no body. A connection failure and a poisoned lock come back
// as HOSTING_LOGOUT_FAILED and HOSTING_LOCK.
TEST(HostingSignOut, TokenTakenFirstThenRevoked) {
    mv::fakes::FakeServer server;
    server.on("DELETE", "/dashboard/api/launcher/v1/session", Reply::empty(204));
    HostingSession session;
    **session.lock() = "hs-9";
    auto taken = take_hosting_token(session);
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, "hs-9");
    EXPECT_EQ(**session.lock(), std::nullopt);
    // A take from an already empty session succeeds with an empty optional; it is not an error.
    EXPECT_EQ(*take_hosting_token(session), std::nullopt);

    // The braces leave HostingApi's second member default-constructed.
    EXPECT_TRUE(revoke_hosting_token(HostingApi{server.base(), {}}, "hs-9"));
    auto sent = server.requests("DELETE", "/dashboard/api/launcher/v1/session");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer hs-9");
    EXPECT_EQ(sent[0].body, "");
    EXPECT_FALSE(sent[0].header("Content-Type"));

    HostingApi closed{"http://127.0.0.1:" + std::to_string(mv::fakes::closed_port()), {}};
    // display() on the error gives the code as text.
    EXPECT_EQ(revoke_hosting_token(closed, "hs-9").error().display(), "HOSTING_LOGOUT_FAILED");
    session.poison_for_test();
    EXPECT_EQ(take_hosting_token(session).error().display(), "HOSTING_LOCK");
}
