// The sign-in flows on the real transport against fakes of every service, over loopback.

#include <gtest/gtest.h>

#include <map>

#include <cstdlib>
#include <string>
#include <vector>

#include "mv/auth/device_code.hpp"
#include "mv/auth/http_transport.hpp"
#include "mv/http/get.hpp"
#include "mv/auth/refresh.hpp"
#include "mv/fakes/auth_services.hpp"
#include "mv/fakes/test_env.hpp"
#include "scripted_transport.hpp"

using namespace mv::auth;
using mv::auth::testing::kGuid;
using namespace mv::fakes;
using mv::auth::testing::FakeClock;

namespace {

// The profile id that every scripted profile answer carries and that every successful result is
// expected to hold.
constexpr const char* kUuid = "069a79f444e94726a5befca90e38aaf5";

// One fake per service, and the chain scripted for a successful sign-in from `ms_access`.
struct World {
    // All five fakes share one scheme, so an HTTPS world has no plain-HTTP service in it.
    World(MicrosoftKind kind, std::string client_id, Scheme scheme = Scheme::Http)
        : microsoft(kind, std::move(client_id), scheme), user(scheme), xsts(scheme), mc(scheme), session(scheme) {}

    FakeMicrosoftSignIn microsoft;
    FakeXboxUser user;
    FakeXsts xsts;
    FakeMinecraftServices mc;
    FakeSessionServer session;

    AuthEndpoints endpoints() const {
        // The one Microsoft fake fills both of the first two endpoints, so either Microsoft
        // endpoint a flow picks reaches it.
        return {microsoft.base(), microsoft.base(), user.base(), xsts.base(), mc.base(), session.base()};
    }

    // Each fake answers only the exact inputs it is scripted with, so ticket must be what the flow
    // sends: "ms-access" for the Live client id, "d=ms-access" for the GUID one in these tests.
    // The user hash "uhs-1234" links all four steps.
    void script_chain(std::string_view ticket, std::string_view name = "Steve") {
        user.authenticate(ticket, {FakeXboxUser::token("xbl-user-token", "uhs-1234")});
        xsts.authorize("xbl-user-token", {FakeXsts::token("xsts-token", "uhs-1234")});
        mc.login_with_xbox("uhs-1234", "xsts-token", {FakeMinecraftServices::login("mc-access-token")});
        mc.profile("mc-access-token", {FakeMinecraftServices::profile_answer(kUuid, name)});
    }

    // Each fake reports what it found wrong in the requests it got. Every one is expected to
    // report an empty list, and a failure names the service's base.
    void expect_no_problems() const {
        for (const CheckedService* s :
             std::initializer_list<const CheckedService*>{&microsoft, &user, &xsts, &mc, &session})
            EXPECT_EQ(s->problems(), std::vector<std::string>{}) << s->base();
    }
};

// The variables a launcher would have been started with, read once into its service bases.
struct EnvOverride {
    // std::less<> lets find take the string_view the lookup is given without building a
    // std::string.
    std::map<std::string, std::string, std::less<>> values;
    void set(const char* name, const std::string& value) { values[name] = value; }
    mv::ServiceBases bases() const {
        return mv::ServiceBases::from_lookup([this](std::string_view name) -> std::optional<std::string> {
            auto it = values.find(name);
            // A name missing from values answers nullopt, as an unset variable would.
            if (it == values.end()) return std::nullopt;
            return it->second;
        });
    }
};

}  // namespace

TEST(SignInOverHttp, LegacyClientIdAgainstHttpsFakes) {
    // The HTTPS world needs fakes with certificates, so a build without them skips the test
    // instead of failing it.
    if (!mv::fakes::https_available()) GTEST_SKIP() << "this build has no HTTPS fakes";
    World w(MicrosoftKind::Live, "16851121210D3779", Scheme::Https);
    w.microsoft.device_code({FakeMicrosoftSignIn::code("ABCD-1234", "device+code/1")});
    // Pending, slow down, then the token: this means three polls of the token endpoint, with waits
    // of 5 and then 10 seconds expected.
    w.microsoft.device_token("device+code/1", {FakeMicrosoftSignIn::pending(), FakeMicrosoftSignIn::slow_down(),
                                               FakeMicrosoftSignIn::token("ms-access", "ms-refresh")});
    w.script_chain("ms-access");

    // The agent gets the fakes' CA file so the HTTPS fakes can be reached.
    auto agent = mv::http::new_agent(FakeServer::ca_file());
    HttpAuthTransport transport(*agent, w.endpoints());
    FakeClock clock;
    std::vector<std::string> seen;
    SignInCallbacks cb{.on_code = [&](const DeviceCode& c) { seen.push_back(c.user_code); },
                       .on_status = [&](const std::string& s) { seen.push_back(s); },
                       .cancel = std::make_shared<std::atomic<bool>>(false)};
    // The client id is passed with a space and a tab around it and is expected trimmed in the
    // stored account.
    auto r = sign_in_interactive(transport, " 16851121210D3779\t", cb, {clock.wait(), clock.clock()});
    w.expect_no_problems();
    ASSERT_TRUE(r.has_value()) << auth_error_text(r.error());
    EXPECT_EQ(r->account, (StoredAccount{"16851121210D3779", "ms-refresh", "Steve", kUuid}));
    EXPECT_EQ(r->access_token, "mc-access-token");
    // The fake clock already includes the 15 seconds of waits, so the lifetime counts from after
    // the last poll.
    EXPECT_EQ(r->expires_at, clock.now + 86400);
    EXPECT_EQ(clock.waits, (std::vector<std::uint64_t>{5, 10}));
    // The user code and the status lines together come to five entries.
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(w.microsoft.count("POST", "/oauth20_token.srf"), 3u);
    EXPECT_EQ(w.mc.count("GET", "/minecraft/profile"), 1u);
}

TEST(SignInOverHttp, GuidClientIdThroughEnvironmentOverrides) {
    World w(MicrosoftKind::IdentityPlatform, kGuid);
    w.microsoft.device_code({FakeMicrosoftSignIn::code("WXYZ-9876", "dc-2", std::nullopt, std::nullopt)});
    w.microsoft.device_token("dc-2",
                             {FakeMicrosoftSignIn::pending(), FakeMicrosoftSignIn::token("ms-access", "ms-refresh")});
    // A GUID client id is expected to send its ticket with the "d=" prefix.
    w.script_chain("d=ms-access", "Alex");

    EnvOverride env;
    env.set("MARVOLT_MS_LOGIN_BASE", w.microsoft.base());
    env.set("MARVOLT_XBL_USER_BASE", w.user.base());
    env.set("MARVOLT_XBL_XSTS_BASE", w.xsts.base());
    // The trailing slash is expected to be accepted: no warnings, and the Minecraft fake finds
    // nothing wrong.
    env.set("MARVOLT_MC_SERVICES_BASE", w.mc.base() + "/");
    const mv::ServiceBases bases = env.bases();
    AuthEndpoints ep = AuthEndpoints::from_bases(bases);
    EXPECT_TRUE(bases.warnings().empty());
    EXPECT_EQ(ep.ms_live, "https://login.live.com");  // not overridden

    auto agent = mv::http::new_agent();
    HttpAuthTransport transport(*agent, ep);
    FakeClock clock;
    auto r = sign_in_interactive(transport, kGuid, SignInCallbacks{}, {clock.wait(), clock.clock()});
    w.expect_no_problems();
    ASSERT_TRUE(r.has_value()) << auth_error_text(r.error());
    EXPECT_EQ(r->account, (StoredAccount{kGuid, "ms-refresh", "Alex", kUuid}));
    EXPECT_EQ(clock.waits, std::vector<std::uint64_t>{5});  // defaults: interval 5
}

TEST(SignInOverHttp, RefusedOverrideFallsBackToProduction) {
    EnvOverride env;
    // This host starts with loopback digits but is a domain name, so it is expected to be refused
    // with one warning while XSTS keeps its production base.
    env.set("MARVOLT_XBL_XSTS_BASE", "http://127.0.0.1.example.com:80");
    const mv::ServiceBases bases = env.bases();
    AuthEndpoints ep = AuthEndpoints::from_bases(bases);
    EXPECT_EQ(ep.xbl_xsts, "https://xsts.auth.xboxlive.com");
    EXPECT_EQ(bases.warnings().size(), 1u);
}

TEST(SignInOverHttp, FailuresOnTheWire) {
    struct Case {
        std::string name;
        std::function<void(World&)> script;
        std::string text;
    };
    // Scripts the Xbox steps up to XSTS, whose token carries no hash, so login must reuse
    // "uhs-1234" from the user token.
    auto chain_until = [](World& w) {
        w.user.authenticate("ms-access", {FakeXboxUser::token("xbl-user-token", "uhs-1234")});
        w.xsts.authorize("xbl-user-token", {FakeXsts::token("xsts-token", std::nullopt)});
    };
    // Each case polls device code "dc", which the loop below hands out; declined and access_denied
    // are expected to give the same text.
    const Case cases[] = {
        {"declined", [](World& w) { w.microsoft.device_token("dc", {FakeMicrosoftSignIn::declined()}); },
         "Sign-in was declined."},
        {"expired", [](World& w) { w.microsoft.device_token("dc", {FakeMicrosoftSignIn::expired()}); },
         "This sign-in code expired. Please try again."},
        {"access_denied",
         [](World& w) { w.microsoft.device_token("dc", {FakeMicrosoftSignIn::oauth_error("access_denied")}); },
         "Sign-in was declined."},
        {"other error",
         [](World& w) {
             // Any other OAuth error is expected as its code and description joined by a colon.
             w.microsoft.device_token("dc",
                                      {FakeMicrosoftSignIn::oauth_error("invalid_client", "AADSTS7000218: nope")});
         },
         "Unexpected authentication response: invalid_client: AADSTS7000218: nope"},
        {"xsts child",
         [](World& w) {
             w.microsoft.device_token("dc", {FakeMicrosoftSignIn::token("ms-access", "r")});
             w.user.authenticate("ms-access", {FakeXboxUser::token("xbl-user-token", "uhs-1234")});
             // The XSTS refusal code is expected to map to the same child-account text as in
             // XboxChain.XErrTable.
             w.xsts.authorize("xbl-user-token", {FakeXsts::refused(2148916238)});
         },
         "This child account needs a Microsoft family to play online."},
        {"login 403",
         [&](World& w) {
             w.microsoft.device_token("dc", {FakeMicrosoftSignIn::token("ms-access", "r")});
             chain_until(w);
             w.mc.login_with_xbox(
                 "uhs-1234", "xsts-token",
                 {FakeMinecraftServices::error(403, R"({"errorMessage":"Invalid app registration"})")});
         },
         "Minecraft rejected the application registration (HTTP 403). The application ID must be approved for "
         "Minecraft API access."},
        {"profile 404",
         [&](World& w) {
             w.microsoft.device_token("dc", {FakeMicrosoftSignIn::token("ms-access", "r")});
             chain_until(w);
             w.mc.login_with_xbox("uhs-1234", "xsts-token", {FakeMinecraftServices::login("mc")});
             w.mc.profile("mc", {FakeMinecraftServices::profile_not_found()});
         },
         "This Microsoft account does not own Minecraft Java Edition."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh world, so no fake holds answers left over from an earlier case.
        World w(MicrosoftKind::Live, "16851121210d3779");
        w.microsoft.device_code({FakeMicrosoftSignIn::code("U", "dc")});
        c.script(w);
        auto agent = mv::http::new_agent();
        HttpAuthTransport transport(*agent, w.endpoints());
        FakeClock clock;
        auto r = sign_in_interactive(transport, "", SignInCallbacks{}, {clock.wait(), clock.clock()});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(auth_error_text(r.error()), c.text);
        // This is checked after a failure too: the flow must have sent only requests the fakes
        // expected.
        w.expect_no_problems();
    }
}

// An empty XSTS 401 is expected as a parse error of kind Unexpected, not as an Xbox refusal text.
TEST(SignInOverHttp, XstsEmptyUnauthorizedIsAParseError) {
    World w(MicrosoftKind::Live, "16851121210d3779");
    w.user.authenticate("t", {FakeXboxUser::token("xbl-user-token", "uhs")});
    w.xsts.authorize("xbl-user-token", {FakeXsts::empty_401()});
    auto agent = mv::http::new_agent();
    HttpAuthTransport transport(*agent, w.endpoints());
    // Runs the Xbox chain alone, with ticket "t", no "d=" prefix and no status callback.
    auto r = xbox_minecraft_chain(transport, "t", false, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), AuthError::Kind::Unexpected);
    w.expect_no_problems();
}

TEST(SignInOverHttp, LongLoginErrorBodyIsCut) {
    World w(MicrosoftKind::Live, "16851121210d3779");
    w.user.authenticate("t", {FakeXboxUser::token("u", "h")});
    w.xsts.authorize("u", {FakeXsts::token("x", "h")});
    std::string body = R"({"errorMessage":")" + std::string(500, 'z') + "\"}";
    w.mc.login_with_xbox("h", "x", {FakeMinecraftServices::error(429, body)});
    auto agent = mv::http::new_agent();
    HttpAuthTransport transport(*agent, w.endpoints());
    auto r = xbox_minecraft_chain(transport, "t", false, {});
    ASSERT_FALSE(r.has_value());
    // Of the 500-character body, only the first 120 characters reach the detail.
    EXPECT_EQ(r.error().detail(), "login_with_xbox: HTTP 429 " + body.substr(0, 120));
    w.expect_no_problems();
}

TEST(RefreshOverHttp, WithAndWithoutANewRefreshToken) {
    for (bool rotated : {true, false}) {
        SCOPED_TRACE(rotated);
        World w(MicrosoftKind::IdentityPlatform, kGuid);
        // The refresh token holds a space and a slash, so it reaches the fake unchanged only if
        // the form is encoded.
        w.microsoft.refresh("old/refresh token",
                            {FakeMicrosoftSignIn::token(
                                "ms-access", rotated ? std::optional<std::string_view>("new-refresh") : std::nullopt)});
        w.script_chain("d=ms-access");
        auto agent = mv::http::new_agent();
        HttpAuthTransport transport(*agent, w.endpoints());
        // Unlike in sign-in, the spaced client id is expected back as given, without trimming.
        std::string spaced = std::string(" ") + kGuid + " ";
        auto r = refresh_session(transport, StoredAccount{spaced, "old/refresh token", "Old", "old"});
        w.expect_no_problems();
        ASSERT_TRUE(r.has_value()) << auth_error_text(r.error());
        // Without a rotated token the old one is kept; the name and uuid come from the new
        // profile.
        EXPECT_EQ(r->account, (StoredAccount{spaced, rotated ? "new-refresh" : "old/refresh token", "Steve", kUuid}));
    }
}

TEST(RefreshOverHttp, RefusedRefresh) {
    World w(MicrosoftKind::Live, "16851121210d3779");
    w.microsoft.refresh("rt", {FakeMicrosoftSignIn::oauth_error("invalid_grant", "The refresh token has expired.")});
    auto agent = mv::http::new_agent();
    HttpAuthTransport transport(*agent, w.endpoints());
    auto r = refresh_session(transport, StoredAccount{"", "rt", "n", "u"});
    ASSERT_FALSE(r.has_value());
    // The OAuth error description is expected after "Session refresh failed: ".
    EXPECT_EQ(auth_error_text(r.error()),
              "Unexpected authentication response: Session refresh failed: The refresh token has expired.");
    w.expect_no_problems();
}

TEST(JoinOverHttp, AnswerTable) {
    struct Case {
        Reply reply;
        std::string text;  // empty: success
    };
    // An empty text means success: both an empty 204 and a JSON 200 count. A 403 carries the
    // server's message, and a 500 with an HTML body carries only its status.
    const Case cases[] = {
        {Reply::empty(204), ""},
        {Reply::json("{}", 200), ""},
        {FakeSessionServer::forbidden("Invalid session"),
         "Unexpected authentication response: Joining the session failed: Invalid session"},
        {Reply::text("<html>500</html>", 500),
         "Unexpected authentication response: Joining the session failed: HTTP 500"},
    };
    for (const auto& c : cases) {
        World w(MicrosoftKind::Live, "16851121210d3779");
        // The fake expects exactly this token, uuid and server hash.
        w.session.join("mc-access", kUuid, "-4fc5a6b3", {c.reply});
        auto agent = mv::http::new_agent();
        HttpAuthTransport transport(*agent, w.endpoints());
        // Only the token and uuid are set; join_session is expected to need no other field.
        MinecraftSession s;
        s.access_token = "mc-access";
        s.uuid = kUuid;
        auto r = join_session(transport, s, "-4fc5a6b3");
        if (c.text.empty()) {
            EXPECT_TRUE(r.has_value()) << c.reply.status;
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(auth_error_text(r.error()), c.text);
        }
        w.expect_no_problems();
    }
}
