/*
 * Drives the device-code sign-in through a scripted transport and a fake clock. The transport
 * replays queued answers and records every request, and the clock's wait and now functions are
 * passed in, so no test sleeps or uses the network. request_device_code is checked first: which
 * endpoint and form body a client id selects, and how answers become a DeviceCode or an error.
 * poll_device_token is checked next: its loop of wait, poll and answer handling, its deadline,
 * cancellation and overflow. sign_in_interactive is checked last, along the whole path from the
 * code through polling to the account chain that script_chain queues.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "mv/auth/device_code.hpp"
#include "scripted_transport.hpp"

using namespace mv::auth;
using mv::auth::testing::FakeClock;
using mv::auth::testing::kGuid;
using mv::auth::testing::script_chain;
using mv::auth::testing::ScriptedTransport;

namespace {

// A full device-code answer, used wherever a valid one is needed; its device code holds a space
// and a slash so the poll tests can see how it is form-encoded.
constexpr const char* kCodeAnswer =
    R"({"user_code":"ABCD-EFGH","device_code":"dev code/1","verification_uri":"https://microsoft.com/link",)"
    R"("expires_in":900,"interval":5,"message":"Go there"})";

// Builds a DeviceCode where only the interval and lifetime vary; the device code matches
// kCodeAnswer's and the message is empty.
DeviceCode code_with(std::uint64_t interval, std::uint64_t expires_in) {
    return DeviceCode{"U", "https://v", "dev code/1", "", expires_in, interval};
}

}  // namespace

TEST(RequestDeviceCode, LegacyIdAsksTheLiveService) {
    ScriptedTransport t;
    t.answer(200, kCodeAnswer);
    // The padded id shows that surrounding spaces are trimmed before sending, and that this id
    // selects the legacy endpoint with its fixed scope.
    auto code = request_device_code(t, "  16851121210D3779 ");
    ASSERT_TRUE(code.has_value()) << auth_error_text(code.error());
    EXPECT_EQ(*code, (DeviceCode{"ABCD-EFGH", "https://microsoft.com/link", "dev code/1", "Go there", 900, 5}));
    ASSERT_EQ(t.sent().size(), 1u);
    // FORM is what the scripted transport records for a form post, as JSON is for a JSON post.
    EXPECT_EQ(t.sent()[0].method, "FORM");
    EXPECT_EQ(t.sent()[0].url, "https://login.live.com/oauth20_connect.srf");
    EXPECT_EQ(t.sent()[0].body,
              "client_id=16851121210D3779&scope=service%3A%3Auser.auth.xboxlive.com%3A%3AMBI_SSL"
              "&response_type=device_code");
}

TEST(RequestDeviceCode, GuidIdAsksTheIdentityPlatform) {
    ScriptedTransport t;
    // A fractional interval and a negative lifetime are not taken: the result falls back to 5 s
    // and 900 s, and a missing message becomes empty.
    t.answer(200, R"({"user_code":"A","device_code":"D","verification_uri":"V","interval":2.5,"expires_in":-3})");
    auto code = request_device_code(t, kGuid);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(code->interval, 5u);
    EXPECT_EQ(code->expires_in, 900u);
    EXPECT_EQ(code->message, "");
    EXPECT_EQ(t.sent()[0].url, "https://login.microsoftonline.com/consumers/oauth2/v2.0/devicecode");
    EXPECT_EQ(t.sent()[0].body, std::string("client_id=") + kGuid + "&scope=XboxLive.signin+offline_access");
}

TEST(RequestDeviceCode, FailureTable) {
    struct Case {
        std::uint16_t status;
        std::string body;
        std::string text;
    };
    // Only error_description reaches the text; an error code alone, or a body that is not an
    // object, reads "unknown error". On 200, a field that is absent or not a string is reported as
    // missing.
    const Case cases[] = {
        {400, R"({"error":"invalid_client"})", "Unexpected authentication response: 400: unknown error"},
        {400, R"({"error_description":"AADSTS700016: no app"})",
         "Unexpected authentication response: 400: AADSTS700016: no app"},
        {500, R"([1])", "Unexpected authentication response: 500: unknown error"},
        {200, R"({"verification_uri":"V","device_code":"D"})",
         "Unexpected authentication response: missing field user_code"},
        {200, R"({"user_code":"U","device_code":"D"})",
         "Unexpected authentication response: missing field verification_uri"},
        {200, R"({"user_code":"U","verification_uri":"V","device_code":7})",
         "Unexpected authentication response: missing field device_code"},
    };
    for (const auto& c : cases) {
        ScriptedTransport t;
        t.answer(c.status, c.body);
        // An empty client id is enough here, because each of these answers fails whatever endpoint
        // is chosen.
        auto r = request_device_code(t, "");
        ASSERT_FALSE(r.has_value()) << c.body;
        EXPECT_EQ(auth_error_text(r.error()), c.text);
    }
    // The body is read before the status: an HTML error page fails as a parse error.
    ScriptedTransport html;
    html.answer(503, "<html>busy</html>");
    auto r = request_device_code(html, "");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().detail().ends_with(": <html>busy</html>")) << r.error().detail();

    ScriptedTransport down;
    // A transport failure comes back unchanged, not wrapped as an unexpected answer.
    down.fail(AuthError::network("could not connect"));
    EXPECT_EQ(request_device_code(down, "").error(), AuthError::network("could not connect"));
}

TEST(PollDeviceToken, TokenAnswerTable) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::uint16_t, std::string>> answers;
        std::optional<TokenResponse> token;
        std::optional<AuthError> error;
        std::vector<std::uint64_t> waits;
    };
    const std::string pending = R"({"error":"authorization_pending"})";
    const std::string slow = R"({"error":"slow_down"})";
    const std::string ok = R"({"access_token":"at","refresh_token":"rt","expires_in":1800})";
    // Each case lists answers in order and the waits expected between them. No wait comes before
    // the first poll, authorization_pending waits the current interval, and slow_down adds 5 s
    // first, so 5 → 10 → 15 and the later pending keeps 15. A non-string refresh_token gives none,
    // and a missing expires_in gives 3600. Other error codes render as "code: description", with
    // "?" for a non-text code.
    const Case cases[] = {
        {"approved after pending",
         {{400, pending}, {400, pending}, {200, ok}},
         TokenResponse{"at", "rt", 1800},
         {},
         {5, 5}},
        {"slow_down twice",
         {{400, slow}, {400, slow}, {400, pending}, {200, ok}},
         TokenResponse{"at", "rt", 1800},
         {},
         {10, 15, 15}},
        {"no refresh token",
         {{200, R"({"access_token":"at","refresh_token":5})"}},
         TokenResponse{"at", std::nullopt, 3600},
         {},
         {}},
        {"access_denied", {{400, R"({"error":"access_denied"})"}}, {}, AuthError::declined(), {}},
        {"authorization_declined",
         {{400, pending}, {400, R"({"error":"authorization_declined"})"}},
         {},
         AuthError::declined(),
         {5}},
        {"expired_token", {{400, R"({"error":"expired_token"})"}}, {}, AuthError::expired(), {}},
        {"bad_verification_code", {{400, R"({"error":"bad_verification_code"})"}}, {}, AuthError::expired(), {}},
        {"other error",
         {{400, R"({"error":"invalid_grant","error_description":"AADSTS70000: bad"})"}},
         {},
         AuthError::unexpected("invalid_grant: AADSTS70000: bad"),
         {}},
        {"other error, no description", {{400, R"({"error":"weird"})"}}, {}, AuthError::unexpected("weird: "), {}},
        {"error not a text", {{400, R"({"error":3,"error_description":"d"})"}}, {}, AuthError::unexpected("?: d"), {}},
        {"answer not an object", {{400, R"(["authorization_pending"])"}}, {}, AuthError::unexpected("?: "), {}},
        {"200 without access token",
         {{200, R"({"refresh_token":"rt"})"}},
         {},
         AuthError::unexpected("missing field access_token"),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTransport t;
        for (const auto& [status, body] : c.answers) t.answer(status, body);
        FakeClock clock;
        std::atomic<bool> cancel{false};
        // Interval 5 and lifetime 900: long enough that no case reaches the deadline.
        auto r = poll_device_token(t, "", code_with(5, 900), cancel, clock.wait(), clock.clock());
        if (c.token) {
            ASSERT_TRUE(r.has_value()) << auth_error_text(r.error());
            EXPECT_EQ(*r, *c.token);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), *c.error) << auth_error_text(r.error());
        }
        EXPECT_EQ(clock.waits, c.waits);
        // Every queued answer was consumed, so the loop made exactly as many polls as the case
        // scripts.
        EXPECT_EQ(t.left(), 0u);
    }
}

TEST(PollDeviceToken, SendsTheDeviceCodeGrantToTheKindsEndpoint) {
    ScriptedTransport t;
    // answer returns the transport, so answers chain; one answer is used by each call below.
    t.answer(200, R"({"access_token":"at"})").answer(200, R"({"access_token":"at"})");
    FakeClock clock;
    std::atomic<bool> cancel{false};
    // The padded lowercase legacy id is trimmed but keeps its case. The grant URN and the device
    // code are form-encoded, with the space as + and the slash as %2F.
    ASSERT_TRUE(poll_device_token(t, " 16851121210d3779 ", code_with(5, 900), cancel, clock.wait(), clock.clock()));
    ASSERT_TRUE(poll_device_token(t, kGuid, code_with(5, 900), cancel, clock.wait(), clock.clock()));
    EXPECT_EQ(t.sent()[0].url, "https://login.live.com/oauth20_token.srf");
    EXPECT_EQ(t.sent()[0].body,
              "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&client_id=16851121210d3779"
              "&device_code=dev+code%2F1");
    EXPECT_EQ(t.sent()[1].url, "https://login.microsoftonline.com/consumers/oauth2/v2.0/token");
    EXPECT_EQ(t.sent()[1].body,
              std::string("grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&client_id=") + kGuid +
                  "&device_code=dev+code%2F1");
}

TEST(PollDeviceToken, IntervalZeroPollsEverySecond) {
    ScriptedTransport t;
    t.answer(400, R"({"error":"authorization_pending"})").answer(200, R"({"access_token":"at"})");
    FakeClock clock;
    std::atomic<bool> cancel{false};
    ASSERT_TRUE(poll_device_token(t, "", code_with(0, 900), cancel, clock.wait(), clock.clock()));
    // An interval of 0 is replaced by 1 s: the single wait between the pending answer and the
    // success is 1.
    EXPECT_EQ(clock.waits, std::vector<std::uint64_t>{1});
}

TEST(PollDeviceToken, StopsPollingOncePastTheDeadline) {
    // 12 s lifetime, 5 s interval: polls at +0, +5, +10; at +15 the deadline has passed.
    ScriptedTransport t;
    for (int i = 0; i < 3; ++i) t.answer(400, R"({"error":"authorization_pending"})");
    FakeClock clock;
    std::atomic<bool> cancel{false};
    auto r = poll_device_token(t, "", code_with(5, 12), cancel, clock.wait(), clock.clock());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), AuthError::expired());
    EXPECT_EQ(t.sent().size(), 3u);

    // At exactly the deadline one more poll is still made.
    ScriptedTransport edge;
    edge.answer(400, R"({"error":"authorization_pending"})").answer(400, R"({"error":"authorization_pending"})");
    FakeClock clock2;
    // Lifetime 5: polls go out at +0 and at +5, which equals the deadline, so the comparison is
    // strictly "past"; the check before +10 returns expired.
    auto r2 = poll_device_token(edge, "", code_with(5, 5), cancel, clock2.wait(), clock2.clock());
    EXPECT_EQ(r2.error(), AuthError::expired());
    EXPECT_EQ(edge.sent().size(), 2u);
}

TEST(PollDeviceToken, ClockBefore1970SkipsTheExpiryTest) {
    ScriptedTransport t;
    t.answer(400, R"({"error":"authorization_pending"})").answer(200, R"({"access_token":"at"})");
    FakeClock clock;
    clock.before_1970 = true;
    std::atomic<bool> cancel{false};
    // With lifetime 0, the poll after the first 5 s wait would be past the deadline. The flag
    // makes the fake clock read before 1970, and that second poll still goes out and succeeds.
    EXPECT_TRUE(poll_device_token(t, "", code_with(5, 0), cancel, clock.wait(), clock.clock()).has_value());
}

TEST(PollDeviceToken, HugeLifetimeAndIntervalDoNotWrap) {
    ScriptedTransport t;
    t.answer(400, R"({"error":"slow_down"})").answer(200, R"({"access_token":"at"})");
    FakeClock clock;
    std::atomic<bool> cancel{false};
    // Adding slow_down's 5 s to UINT64_MAX - 2 would wrap, and so would adding UINT64_MAX to now.
    // The wait callback fails the test on any non-positive duration, and success shows the
    // deadline did not wrap into the past.
    auto r = poll_device_token(
        t, "", code_with(UINT64_MAX - 2, UINT64_MAX), cancel, [&](std::chrono::seconds d) { EXPECT_GT(d.count(), 0); },
        clock.clock());
    EXPECT_TRUE(r.has_value());
}

TEST(PollDeviceToken, CancelDuringAWaitEndsBeforeTheNextRequest) {
    ScriptedTransport t;
    t.answer(400, R"({"error":"authorization_pending"})");
    FakeClock clock;
    std::atomic<bool> cancel{false};
    // The hook sets the flag while the loop waits; the flag is read after the wait and before the
    // next request, so only the first poll is sent.
    clock.during_wait = [&] { cancel = true; };
    auto r = poll_device_token(t, "", code_with(5, 900), cancel, clock.wait(), clock.clock());
    EXPECT_EQ(r.error(), AuthError::cancelled());
    EXPECT_EQ(t.sent().size(), 1u);

    ScriptedTransport none;
    // A flag set before the call ends it before its first request.
    std::atomic<bool> already{true};
    EXPECT_EQ(poll_device_token(none, "", code_with(5, 900), already, clock.wait(), clock.clock()).error(),
              AuthError::cancelled());
    EXPECT_TRUE(none.sent().empty());
}

TEST(PollDeviceToken, TransportAndParseFailuresEndTheLoop) {
    ScriptedTransport t;
    t.fail(AuthError::network("reset"));
    FakeClock clock;
    std::atomic<bool> cancel{false};
    EXPECT_EQ(poll_device_token(t, "", code_with(5, 900), cancel, clock.wait(), clock.clock()).error(),
              AuthError::network("reset"));

    ScriptedTransport html;
    // An HTML body fails JSON parsing whatever the status; the error is Unexpected, with the raw
    // body at the end of its detail.
    html.answer(400, "<html></html>");
    auto r = poll_device_token(html, "", code_with(5, 900), cancel, clock.wait(), clock.clock());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), AuthError::Kind::Unexpected);
    EXPECT_TRUE(r.error().detail().ends_with(": <html></html>"));
}

namespace {

// Bundles a scripted transport, a fake clock, a shared cancel flag and an event log for one
// sign_in_interactive call; the callbacks append "code …" and "status …" lines, so tests can check
// what would be shown and in what order.
struct SignInRun {
    ScriptedTransport transport;
    FakeClock clock;
    CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::string> events;

    AuthResult<MinecraftSession> run(std::string_view client_id) {
        SignInCallbacks cb{
            .on_code =
                [this](const DeviceCode& c) { events.push_back("code " + c.user_code + " " + c.verification_uri); },
            .on_status = [this](const std::string& s) { events.push_back("status " + s); },
            .cancel = cancel,
        };
        // The fake clock's wait and now functions go in as the sign-in options, in place of real
        // sleeping and time.
        return sign_in_interactive(transport, client_id, cb, {clock.wait(), clock.clock()});
    }
};

}  // namespace

TEST(SignInInteractive, LegacyIdSignsInAndFillsTheAccount) {
    SignInRun s;
    // Request order: device code, a pending poll, the approving poll, then the account chain
    // queued by script_chain.
    s.transport.answer(200, kCodeAnswer)
        .answer(400, R"({"error":"authorization_pending"})")
        .answer(200, R"({"access_token":"ms-access","refresh_token":"ms-refresh"})");
    script_chain(s.transport);
    auto r = s.run(" 16851121210D3779 ");
    ASSERT_TRUE(r.has_value()) << auth_error_text(r.error());
    // The stored id is the trimmed one, the refresh token comes from the token answer, and the
    // name and id come from the chain.
    EXPECT_EQ(r->account,
              (StoredAccount{"16851121210D3779", "ms-refresh", "Steve", "069a79f444e94726a5befca90e38aaf5"}));
    EXPECT_EQ(r->access_token, "mc-token");
    // expires_at is counted from the fake clock's now.
    EXPECT_EQ(r->expires_at, s.clock.now + 86400);
    EXPECT_EQ(s.events.front(), "code ABCD-EFGH https://microsoft.com/link");
    EXPECT_EQ(s.events.size(), 5u);
    // Request 3 is the first chain request; with a legacy id the access token goes in as RpsTicket
    // with no prefix.
    EXPECT_NE(s.transport.sent()[3].body.find(R"("RpsTicket":"ms-access")"), std::string::npos);
}

TEST(SignInInteractive, GuidIdUsesTheIdentityPlatformAndTheDPrefix) {
    SignInRun s;
    s.transport.answer(200, kCodeAnswer).answer(200, R"({"access_token":"ms-access","refresh_token":"ms-refresh"})");
    script_chain(s.transport);
    auto r = s.run(kGuid);
    ASSERT_TRUE(r.has_value()) << auth_error_text(r.error());
    EXPECT_EQ(r->account.client_id, kGuid);
    EXPECT_EQ(s.transport.sent()[0].url, "https://login.microsoftonline.com/consumers/oauth2/v2.0/devicecode");
    EXPECT_EQ(s.transport.sent()[1].url, "https://login.microsoftonline.com/consumers/oauth2/v2.0/token");
    // With a GUID id there is no pending poll, so request 2 opens the chain, and the ticket
    // carries the "d=" prefix.
    EXPECT_NE(s.transport.sent()[2].body.find(R"("RpsTicket":"d=ms-access")"), std::string::npos);
}

TEST(SignInInteractive, CancelledAtEachPointItIsChecked) {
    // Set during the approving token request: the tokens are dropped before the chain starts.
    {
        SignInRun s;
        s.transport.answer(200, kCodeAnswer).answer(200, R"({"access_token":"a","refresh_token":"r"})");
        s.transport.on_request = [&](const mv::auth::testing::Sent& sent) {
            if (sent.url.ends_with("/oauth20_token.srf")) *s.cancel = true;
        };
        EXPECT_EQ(s.run("").error(), AuthError::cancelled());
        // Only the device-code and token requests go out; no chain request follows.
        EXPECT_EQ(s.transport.sent().size(), 2u);
    }
    // Set during the chain: the chain's requests all run, then the result is dropped.
    {
        SignInRun s;
        s.transport.answer(200, kCodeAnswer).answer(200, R"({"access_token":"a","refresh_token":"r"})");
        script_chain(s.transport);
        s.transport.on_request = [&](const mv::auth::testing::Sent& sent) {
            if (sent.url.ends_with("/user/authenticate")) *s.cancel = true;
        };
        EXPECT_EQ(s.run("").error(), AuthError::cancelled());
        // Six requests (device code, token and four chain requests): a flag set during one chain
        // request does not stop the later ones.
        EXPECT_EQ(s.transport.sent().size(), 6u);
    }
    // Set while waiting for the player: no further poll.
    {
        SignInRun s;
        s.transport.answer(200, kCodeAnswer).answer(400, R"({"error":"authorization_pending"})");
        // The wait hook cancels after the pending answer, so the device-code request and one poll
        // are all that is sent.
        s.clock.during_wait = [&] { *s.cancel = true; };
        EXPECT_EQ(s.run("").error(), AuthError::cancelled());
        EXPECT_EQ(s.transport.sent().size(), 2u);
    }
}

TEST(SignInInteractive, MissingRefreshTokenIsReportedAfterTheWholeChain) {
    SignInRun s;
    s.transport.answer(200, kCodeAnswer).answer(200, R"({"access_token":"a"})");
    script_chain(s.transport);
    auto r = s.run("");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(auth_error_text(r.error()),
              "Unexpected authentication response: Microsoft did not return a refresh token");
    // The missing refresh token is reported only after all six requests, so the chain runs before
    // the token answer is judged complete.
    EXPECT_EQ(s.transport.sent().size(), 6u);
}

TEST(SignInInteractive, DeviceCodeFailureStopsBeforeTheCode) {
    SignInRun s;
    s.transport.answer(400, R"({"error":"unauthorized_client"})");
    EXPECT_EQ(s.run("").error(), AuthError::unexpected("400: unknown error"));
    // No on_code event: a failed device-code request ends the sign-in before any code is shown,
    // and a 400 carrying only an error code reads "unknown error".
    EXPECT_TRUE(s.events.empty());
}
