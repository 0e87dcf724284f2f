// The one answer rule of the friends service, the revoke, and taking the token out of an answer.

#include <gtest/gtest.h>

#include "friends_fixture.hpp"
#include "mv/friends/transport.hpp"

using namespace mv;
using namespace mv::friends;
using namespace mv::friends::testing;

TEST(FriendsTransport, AnswerRuleTable) {
    struct Case {
        int status;
        std::string body;
        std::string expect;
    };
    // A 204 is success whatever its body. A 200 body must be JSON, optionally padded with white
    // space. An error code is used only if it is made of upper-case letters and underscores and is
    // at most 79 characters, the empty code included. Any other JSON error becomes
    // FRIENDS_REQUEST_FAILED, and a non-JSON error body becomes FRIENDS_RESPONSE.
    const std::vector<Case> cases = {
        {204, "not json at all", R"({"ok":true})"},
        {204, "", R"({"ok":true})"},
        {200, " [] ", "[]"},
        {200, "", "ERR FRIENDS_RESPONSE"},
        {429, R"({"error":{"code":"RATE_LIMIT"}})", "ERR RATE_LIMIT"},
        {400, R"({"error":{"code":"Rate_LIMIT"}})", "ERR FRIENDS_REQUEST_FAILED"},
        {400, R"({"error":{"code":"RATE_LIMIT2"}})", "ERR FRIENDS_REQUEST_FAILED"},
        {400, R"({"error":{"code":"RATE-LIMIT"}})", "ERR FRIENDS_REQUEST_FAILED"},
        {400, R"({"error":{"code":")" + std::string(80, 'A') + R"("}})", "ERR FRIENDS_REQUEST_FAILED"},
        {400, R"({"error":{"code":")" + std::string(79, 'A') + R"("}})", "ERR " + std::string(79, 'A')},
        {429, R"({"error":"RATE_LIMIT"})", "ERR FRIENDS_REQUEST_FAILED"},
        {400, R"({"error":{"code":""}})", "ERR "},
        {500, "<html>oops</html>", "ERR FRIENDS_RESPONSE"},
        {503, R"([1,2])", "ERR FRIENDS_REQUEST_FAILED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        http::Response response;
        response.status = c.status;
        response.body = c.body;
        EXPECT_EQ(outcome(map_friends_error(response)), c.expect);
    }
}

TEST(FriendsTransport, TransportFailures) {
    FriendsWorld w;
    // Two million characters of otherwise valid JSON are more than the agent accepts.
    w.friends.on("GET", "/big", Reply::json("[\"" + std::string(2'000'000, 'x') + "\"]"));
    // A lone 0xE9 byte before the closing quote is not valid UTF-8, so the answer is refused.
    w.friends.on("GET", "/latin1", Reply::json("[\"\xE9\"]"));
    const auto agent = new_friends_agent(w.context.services);
    auto get = [&](std::string url) {
        return outcome(send_friends_request(
            *agent, friends_request_for(http::Method::Get, std::move(url), std::nullopt, std::nullopt)));
    };
    EXPECT_EQ(get(w.friends.url("/big")), "ERR FRIENDS_RESPONSE");
    EXPECT_EQ(get(w.friends.url("/latin1")), "ERR FRIENDS_RESPONSE");
    EXPECT_EQ(get("http://127.0.0.1:" + std::to_string(fakes::closed_port()) + "/x"), "ERR FRIENDS_NETWORK");
}

TEST(FriendsTransport, RevokeSendsDeleteAndAcceptsUnknownToken) {
    FriendsWorld w;
    w.friends.on_sequence("DELETE", "/api/friends/session",
                          {Reply::json(R"({"error":{"code":"LOGIN_REQUIRED"}})", 401),
                           Reply::json(R"({"error":{"code":"RATE_LIMIT"}})", 429)});
    // LOGIN_REQUIRED on a revoke means the token is already unknown, which counts as done; other
    // errors are reported.
    EXPECT_EQ(outcome(revoke_session_token(w.context.services, "tok en")), "ok");
    EXPECT_EQ(outcome(revoke_session_token(w.context.services, "t2")), "ERR RATE_LIMIT");
    auto reqs = w.friends.requests("DELETE", "/api/friends/session");
    ASSERT_EQ(reqs.size(), 2u);
    // The token goes into the header verbatim, space included, with no body and no Content-Type.
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok en");
    EXPECT_EQ(reqs[0].body, "");
    EXPECT_FALSE(reqs[0].header("Content-Type"));
}

TEST(FriendsTransport, TakeSessionTokenSwapRemoves) {
    // Removal swaps the last member into the freed slot, so sessionToken, profile, ok becomes ok,
    // profile.
    Json a = parse_json(R"({"sessionToken":"s","profile":{"name":"n"},"ok":true})").value();
    EXPECT_EQ(http::take_session_token(a), Json("s"));
    EXPECT_EQ(to_compact_json(a), R"({"ok":true,"profile":{"name":"n"}})");

    Json b = parse_json(R"({"a":1,"sessionToken":"s"})").value();
    // When the token is the last member, it is simply dropped.
    EXPECT_EQ(http::take_session_token(b), Json("s"));
    EXPECT_EQ(to_compact_json(b), R"({"a":1})");

    Json c = parse_json(R"({"a":1,"b":2})").value();
    // Without the member, nothing is returned and the object is left untouched.
    EXPECT_EQ(http::take_session_token(c), std::nullopt);
    EXPECT_EQ(to_compact_json(c), R"({"a":1,"b":2})");
}
