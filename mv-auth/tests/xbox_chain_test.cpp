/*
 * Checks xbox_minecraft_chain against a ScriptedTransport. Each test scripts the answers the chain
 * should get, runs it, and checks the session or the error text together with the requests the
 * transport recorded. The run helper adds a FakeClock and, when asked, a list of the status lines.
 * Tables cover how the Xbox ticket is formed, how XSTS XErr values become messages, and each
 * step's failure, where the count of sent requests shows that the chain stops at the first
 * failure. A request with no scripted answer is reported as a test failure by the transport
 * itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mv/auth/xbox_chain.hpp"
#include "scripted_transport.hpp"

using namespace mv::auth;
using mv::auth::testing::FakeClock;
using mv::auth::testing::script_chain;
using mv::auth::testing::ScriptedTransport;

namespace {

constexpr const char* kUserOk = R"({"Token":"user-token","DisplayClaims":{"xui":[{"uhs":"hash1"}]}})";
// Its hash differs from kUserOk's, so the login body shows which answer's hash the chain used.
constexpr const char* kXstsOk = R"({"Token":"xsts-token","DisplayClaims":{"xui":[{"uhs":"hash2"}]}})";
constexpr const char* kLoginOk = R"({"access_token":"mc-token","expires_in":3600})";
constexpr const char* kProfileOk = R"({"id":"069a79f444e94726a5befca90e38aaf5","name":"Notch"})";

// Each call gets a fresh FakeClock, so expires_at counts from its fixed start; statuses are
// collected only when a vector is given.
AuthResult<MinecraftSession> run(ScriptedTransport& t, std::string_view token = "ms-token", bool d_prefix = false,
                                 std::vector<std::string>* statuses = nullptr) {
    FakeClock clock;
    return xbox_minecraft_chain(
        t, token, d_prefix,
        [&](const std::string& s) {
            if (statuses) statuses->push_back(s);
        },
        clock.clock());
}

}  // namespace

TEST(XboxChain, SendsFourExactRequestsWithProgressBeforeEach) {
    ScriptedTransport t;
    t.answer(200, kUserOk).answer(200, kXstsOk).answer(200, kLoginOk).answer(200, kProfileOk);
    std::vector<std::string> statuses;
    std::vector<std::size_t> sent_when_status;
    FakeClock clock;
    auto r = xbox_minecraft_chain(
        t, "ms-token", true,
        [&](const std::string& s) {
            statuses.push_back(s);
            // Records how many requests had been sent when each status arrived; {0,1,2,3} proves
            // that every status comes before its request.
            sent_when_status.push_back(t.sent().size());
        },
        clock.clock());
    ASSERT_TRUE(r.has_value()) << auth_error_text(r.error());
    EXPECT_EQ(r->access_token, "mc-token");
    EXPECT_EQ(r->uuid, "069a79f444e94726a5befca90e38aaf5");
    EXPECT_EQ(r->name, "Notch");
    // The clock does not move during the chain, so expires_at is the start plus the login's
    // expires_in of 3600.
    EXPECT_EQ(r->expires_at, clock.now + 3600);
    // The chain itself returns an empty StoredAccount.
    EXPECT_EQ(r->account, StoredAccount{});

    EXPECT_EQ(statuses,
              (std::vector<std::string>{
                  "Microsoft approved. Signing in to Xbox Live\u2026", "Authorizing Minecraft with Xbox\u2026",
                  "Creating your Minecraft session\u2026", "Checking your Minecraft Java profile\u2026"}));
    EXPECT_EQ(sent_when_status, (std::vector<std::size_t>{0, 1, 2, 3}));

    const auto& s = t.sent();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].method, "JSON");
    EXPECT_EQ(s[0].url, "https://user.auth.xboxlive.com/user/authenticate");
    // With d_prefix set, "ms-token" is sent as "d=ms-token".
    EXPECT_EQ(s[0].body,
              R"({"Properties":{"AuthMethod":"RPS","SiteName":"user.auth.xboxlive.com","RpsTicket":"d=ms-token"},)"
              R"("RelyingParty":"http://auth.xboxlive.com","TokenType":"JWT"})");
    EXPECT_EQ(s[0].bearer, std::nullopt);
    EXPECT_EQ(s[1].url, "https://xsts.auth.xboxlive.com/xsts/authorize");
    EXPECT_EQ(s[1].body, R"({"Properties":{"SandboxId":"RETAIL","UserTokens":["user-token"]},)"
                         R"("RelyingParty":"rp://api.minecraftservices.com/","TokenType":"JWT"})");
    EXPECT_EQ(s[1].bearer, std::nullopt);
    EXPECT_EQ(s[2].url, "https://api.minecraftservices.com/authentication/login_with_xbox");
    EXPECT_EQ(s[2].body, R"({"identityToken":"XBL3.0 x=hash2;xsts-token"})");  // the XSTS answer's hash wins
    EXPECT_EQ(s[2].bearer, std::nullopt);
    EXPECT_EQ(s[3].method, "GET");
    EXPECT_EQ(s[3].url, "https://api.minecraftservices.com/minecraft/profile");
    // Only the profile request carries a bearer: the Minecraft access token from login.
    EXPECT_EQ(s[3].bearer, "mc-token");
}

TEST(XboxChain, TicketForm) {
    struct Case {
        const char* token;
        bool d_prefix;
        const char* ticket;
    };
    const Case cases[] = {
        {"tok", false, "tok"}, {"tok", true, "d=tok"}, {"d=tok", true, "d=tok"}, {"d=tok", false, "d=tok"}};
    for (const auto& c : cases) {
        ScriptedTransport t;
        // A single failing answer ends the chain after its first request, which is the only one
        // checked.
        t.answer(500, "");
        (void)run(t, c.token, c.d_prefix);
        EXPECT_NE(t.sent()[0].body.find(std::string(R"("RpsTicket":")") + c.ticket + "\""), std::string::npos)
            << t.sent()[0].body;
    }
}

TEST(XboxChain, XErrTable) {
    struct Case {
        std::string body;
        std::string text;
    };
    // XSTS answers 401 with each body. The listed codes have their own text. Any XErr that is
    // negative, fractional, a string or missing, and any body that is not an object, is reported
    // as code 0.
    const Case cases[] = {
        {R"({"XErr":2148916233})", "This Microsoft account has no Xbox profile. Create one at xbox.com and try again."},
        {R"({"XErr":2148916235})", "Xbox Live is unavailable in your region."},
        {R"({"XErr":2148916236})", "Xbox requires age verification for this account."},
        {R"({"XErr":2148916237})", "Xbox requires age verification for this account."},
        {R"({"XErr":2148916238,"Message":""})", "This child account needs a Microsoft family to play online."},
        {R"({"XErr":2148916234})", "Xbox Live rejected sign-in (code 2148916234)."},
        {R"({"XErr":0})", "Xbox Live rejected sign-in (code 0)."},
        {R"({"XErr":-5})", "Xbox Live rejected sign-in (code 0)."},
        {R"({"XErr":2148916238.5})", "Xbox Live rejected sign-in (code 0)."},
        {R"({"XErr":"2148916238"})", "Xbox Live rejected sign-in (code 0)."},
        {R"({})", "Xbox Live rejected sign-in (code 0)."},
        {R"([])", "Xbox Live rejected sign-in (code 0)."},
    };
    for (const auto& c : cases) {
        ScriptedTransport t;
        t.answer(200, kUserOk).answer(401, c.body);
        auto r = run(t);
        ASSERT_FALSE(r.has_value()) << c.body;
        // The error is a plain message, so auth_error_text gives it back without the "Unexpected
        // authentication response" prefix.
        EXPECT_EQ(r.error(), AuthError::message(c.text)) << c.body;
        EXPECT_EQ(auth_error_text(r.error()), c.text);
    }
    // xsts_error_text gives the same mapping without a request.
    EXPECT_EQ(xsts_error_text(2148916238), "This child account needs a Microsoft family to play online.");
}

TEST(XboxChain, XstsEmptyBodyIsAParseErrorWhateverTheStatus) {
    ScriptedTransport t;
    t.answer(200, kUserOk).answer(401, "");
    auto r = run(t);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), AuthError::Kind::Unexpected);
    // The empty body is appended after the colon, so the detail ends with ": ".
    EXPECT_TRUE(r.error().detail().ends_with(": ")) << r.error().detail();
}

TEST(XboxChain, XstsWithoutHashReusesTheUserHash) {
    ScriptedTransport t;
    t.answer(200, kUserOk)
        .answer(200, R"({"Token":"xsts-token","DisplayClaims":{"xui":[]}})")
        .answer(200, kLoginOk)
        .answer(200, kProfileOk);
    ASSERT_TRUE(run(t).has_value());
    // An empty xui list in the XSTS answer falls back to the user token's hash1.
    EXPECT_EQ(t.sent()[2].body, R"({"identityToken":"XBL3.0 x=hash1;xsts-token"})");
}

TEST(XboxChain, StepFailureTable) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::uint16_t, std::string>> answers;
        std::string text;
    };
    // long_body is 300 characters, and the expected detail keeps only its first 120; an empty 500
    // body leaves a trailing space after the status.
    std::string long_body(300, 'x');
    // Each case scripts only the answers up to the failing step; "user token not JSON" has no text
    // and only checks that the chain fails.
    const Case cases[] = {
        {"user token refused", {{400, R"({"Token":"t"})"}}, "Xbox Live: HTTP 400"},
        {"user token not JSON", {{200, "oops"}}, ""},
        {"user token missing",
         {{200, R"({"DisplayClaims":{"xui":[{"uhs":"h"}]}})"}},
         "Unexpected authentication response: missing field Token"},
        {"no user hash",
         {{200, R"({"Token":"t","DisplayClaims":{"xui":[]}})"}},
         "Unexpected authentication response: missing Xbox user hash"},
        {"user hash not a text",
         {{200, R"({"Token":"t","DisplayClaims":{"xui":[{"uhs":1}]}})"}},
         "Unexpected authentication response: missing Xbox user hash"},
        {"xsts token missing",
         {{200, kUserOk}, {200, R"({})"}},
         "Unexpected authentication response: missing field Token"},
        {"login 403",
         {{200, kUserOk}, {200, kXstsOk}, {403, R"({"errorMessage":"Invalid app registration"})"}},
         "Minecraft rejected the application registration (HTTP 403). The application ID must be approved for "
         "Minecraft API access."},
        {"login 429 long body",
         {{200, kUserOk}, {200, kXstsOk}, {429, long_body}},
         "Unexpected authentication response: login_with_xbox: HTTP 429 " + std::string(120, 'x')},
        {"login 500 empty",
         {{200, kUserOk}, {200, kXstsOk}, {500, ""}},
         "Unexpected authentication response: login_with_xbox: HTTP 500 "},
        {"login without token",
         {{200, kUserOk}, {200, kXstsOk}, {200, R"({"expires_in":5})"}},
         "Unexpected authentication response: missing field access_token"},
        {"profile 404",
         {{200, kUserOk}, {200, kXstsOk}, {200, kLoginOk}, {404, R"({"errorMessage":"Not Found"})"}},
         "This Microsoft account does not own Minecraft Java Edition."},
        {"profile 500",
         {{200, kUserOk}, {200, kXstsOk}, {200, kLoginOk}, {500, "<html>"}},
         "Unexpected authentication response: Minecraft profile: HTTP 500"},
        {"profile without name",
         {{200, kUserOk}, {200, kXstsOk}, {200, kLoginOk}, {200, R"({"id":"u"})"}},
         "Unexpected authentication response: missing field name"},
        {"profile without id",
         {{200, kUserOk}, {200, kXstsOk}, {200, kLoginOk}, {200, R"({"name":"n"})"}},
         "Unexpected authentication response: missing field id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTransport t;
        for (const auto& [status, body] : c.answers) t.answer(status, body);
        auto r = run(t);
        ASSERT_FALSE(r.has_value());
        if (!c.text.empty()) {
            EXPECT_EQ(auth_error_text(r.error()), c.text);
        }
        EXPECT_EQ(t.sent().size(), c.answers.size());  // nothing after the first failure
    }
}

TEST(XboxChain, MultiByteLoginBodyIsCutByCharacters) {
    // 130 two-byte characters make 260 bytes; the cut at 120 characters is 240 bytes, so no
    // character is split.
    std::string body;
    for (int i = 0; i < 130; ++i) body += "\xC3\xA9";  // é
    ScriptedTransport t;
    t.answer(200, kUserOk).answer(200, kXstsOk).answer(502, body);
    auto r = run(t);
    EXPECT_EQ(r.error().detail(), "login_with_xbox: HTTP 502 " + body.substr(0, 240));
}

// An expires_in of 1.5 is not a whole number, so the default one-day lifetime is expected.
TEST(XboxChain, DefaultMinecraftLifetimeIsOneDay) {
    ScriptedTransport t;
    t.answer(200, kUserOk)
        .answer(200, kXstsOk)
        .answer(200, R"({"access_token":"mc","expires_in":1.5})")
        .answer(200, kProfileOk);
    FakeClock clock;
    auto r = xbox_minecraft_chain(t, "x", false, {}, clock.clock());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->expires_at, clock.now + 86400);
}

TEST(XboxChain, TransportFailureIsReturnedUnchanged) {
    ScriptedTransport t;
    t.answer(200, kUserOk).fail(AuthError::network("timed out"));
    // The transport's own error comes back as it was, not wrapped as a parse error.
    EXPECT_EQ(run(t).error(), AuthError::network("timed out"));
}
