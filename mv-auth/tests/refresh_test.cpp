/*
 * Checks refresh_session and join_session against a scripted transport. refresh_session posts a
 * refresh-token grant to the endpoint the stored client id selects, then runs the account chain
 * queued by script_chain. It returns the account with the new refresh token, name and id.
 * join_session posts the session join body and turns the status and error fields into a result.
 */
#include <gtest/gtest.h>

#include <string>

#include "mv/auth/refresh.hpp"
#include "scripted_transport.hpp"

using namespace mv::auth;
using mv::auth::testing::FakeClock;
using mv::auth::testing::kGuid;
using mv::auth::testing::script_chain;
using mv::auth::testing::ScriptedTransport;

namespace {

// Fills only the token and id that the join body uses.
MinecraftSession session_for_join() {
    MinecraftSession s;
    s.access_token = "mc-token";
    s.uuid = "069a79f444e94726a5befca90e38aaf5";
    return s;
}

}  // namespace

TEST(RefreshSession, LegacyIdWithANewRefreshToken) {
    ScriptedTransport t;
    t.answer(200, R"({"access_token":"ms-new","refresh_token":"rt-new","expires_in":3600})");
    script_chain(t, "Alex");
    FakeClock clock;
    // An empty stored client id sends a fixed legacy id in the grant; five requests go out, the
    // grant and four chain requests.
    auto r = refresh_session(t, StoredAccount{"", "rt-old", "OldName", "old-uuid"}, clock.clock());
    ASSERT_TRUE(r.has_value()) << auth_error_text(r.error());
    // Name and id come from the chain and replace the stored OldName and old-uuid.
    EXPECT_EQ(r->account, (StoredAccount{"", "rt-new", "Alex", "069a79f444e94726a5befca90e38aaf5"}));
    ASSERT_EQ(t.sent().size(), 5u);
    EXPECT_EQ(t.sent()[0].url, "https://login.live.com/oauth20_token.srf");
    EXPECT_EQ(t.sent()[0].body,
              "grant_type=refresh_token&client_id=16851121210d3779&refresh_token=rt-old"
              "&scope=service%3A%3Auser.auth.xboxlive.com%3A%3AMBI_SSL");
    EXPECT_NE(t.sent()[1].body.find(R"("RpsTicket":"ms-new")"), std::string::npos);
}

TEST(RefreshSession, GuidIdWithoutANewRefreshTokenKeepsTheOldOne) {
    ScriptedTransport t;
    t.answer(200, R"({"access_token":"ms-new"})");
    script_chain(t);
    std::string spaced = std::string("  ") + kGuid + " ";
    FakeClock clock;
    auto r = refresh_session(t, StoredAccount{spaced, "rt+old/=", "Steve", "u"}, clock.clock());
    ASSERT_TRUE(r.has_value()) << auth_error_text(r.error());
    // The padded GUID is trimmed for the request, but the account keeps it as stored.
    EXPECT_EQ(r->account.client_id, spaced);  // stored as it was
    EXPECT_EQ(r->account.refresh_token, "rt+old/=");
    EXPECT_EQ(t.sent()[0].url, "https://login.microsoftonline.com/consumers/oauth2/v2.0/token");
    // The old refresh token is form-encoded: + as %2B, / as %2F and = as %3D.
    EXPECT_EQ(t.sent()[0].body, std::string("grant_type=refresh_token&client_id=") + kGuid +
                                    "&refresh_token=rt%2Bold%2F%3D&scope=XboxLive.signin+offline_access");
    EXPECT_NE(t.sent()[1].body.find(R"("RpsTicket":"d=ms-new")"), std::string::npos);
}

TEST(RefreshSession, FailureTexts) {
    struct Case {
        std::uint16_t status;
        std::string body;
        std::string text;
    };
    // Only error_description is shown; without it, or with a non-object body, the text reads
    // "error". Each failure stops after the single grant request.
    const Case cases[] = {
        {400, R"({"error":"invalid_grant","error_description":"AADSTS70008: expired"})",
         "Unexpected authentication response: Session refresh failed: AADSTS70008: expired"},
        {400, R"({"error":"invalid_grant"})", "Unexpected authentication response: Session refresh failed: error"},
        {401, R"("x")", "Unexpected authentication response: Session refresh failed: error"},
        {200, R"({"refresh_token":"r"})", "Unexpected authentication response: missing field access_token"},
    };
    for (const auto& c : cases) {
        ScriptedTransport t;
        t.answer(c.status, c.body);
        auto r = refresh_session(t, StoredAccount{"", "rt", "n", "u"});
        ASSERT_FALSE(r.has_value()) << c.body;
        EXPECT_EQ(auth_error_text(r.error()), c.text);
        EXPECT_EQ(t.sent().size(), 1u);
    }
    // A chain failure discards the new tokens.
    ScriptedTransport t;
    // The first chain request gets a 503; the chain's own message is the error, and the new
    // refresh token r2 is not returned.
    t.answer(200, R"({"access_token":"a","refresh_token":"r2"})").answer(503, "");
    EXPECT_EQ(refresh_session(t, StoredAccount{"", "rt", "n", "u"}).error(), AuthError::message("Xbox Live: HTTP 503"));
}

TEST(JoinSession, SendsTheExactBodyWithoutBearer) {
    ScriptedTransport t;
    t.answer(204, "");
    // The quote in serverId shows it is escaped inside the JSON body.
    ASSERT_TRUE(join_session(t, session_for_join(), "-2b3c4d\"x").has_value());
    ASSERT_EQ(t.sent().size(), 1u);
    EXPECT_EQ(t.sent()[0].method, "JSON");
    EXPECT_EQ(t.sent()[0].url, "https://sessionserver.mojang.com/session/minecraft/join");
    EXPECT_EQ(
        t.sent()[0].body,
        R"({"accessToken":"mc-token","selectedProfile":"069a79f444e94726a5befca90e38aaf5","serverId":"-2b3c4d\"x"})");
    EXPECT_EQ(t.sent()[0].bearer, std::nullopt);
}

TEST(JoinSession, AnswerTable) {
    struct Case {
        std::uint16_t status;
        std::string body;
        std::string text;  // empty: success
    };
    // 200 and 204 succeed while 201 does not; errorMessage is preferred over error, and a body
    // with neither reads "HTTP <status>".
    const Case cases[] = {
        {200, "", ""},
        {204, "", ""},
        {403, R"({"error":"ForbiddenOperationException","errorMessage":"Invalid token"})",
         "Unexpected authentication response: Joining the session failed: Invalid token"},
        {403, R"({"error":"ForbiddenOperationException"})",
         "Unexpected authentication response: Joining the session failed: ForbiddenOperationException"},
        {500, "<html><body>oops</body></html>",
         "Unexpected authentication response: Joining the session failed: HTTP 500"},
        {201, "", "Unexpected authentication response: Joining the session failed: HTTP 201"},
    };
    for (const auto& c : cases) {
        ScriptedTransport t;
        t.answer(c.status, c.body);
        auto r = join_session(t, session_for_join(), "srv");
        if (c.text.empty()) {
            EXPECT_TRUE(r.has_value()) << c.status;
        } else {
            ASSERT_FALSE(r.has_value()) << c.status;
            EXPECT_EQ(auth_error_text(r.error()), c.text);
        }
    }
    ScriptedTransport down;
    down.fail(AuthError::network("refused"));
    // A transport failure comes back unchanged.
    EXPECT_EQ(join_session(down, session_for_join(), "srv").error(), AuthError::network("refused"));
}
