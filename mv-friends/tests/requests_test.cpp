// friends_request's actions on the wire, its argument checks and the "LOGIN_REQUIRED" rule.

#include <gtest/gtest.h>

#include <fstream>

#include "friends_fixture.hpp"
#include "mv/friends/requests.hpp"

using namespace mv;
using namespace mv::friends;
using namespace mv::friends::testing;

namespace {

// One offline profile with user name Steve, so every connect registers Steve without needing an
// account file.
home::Config steve() {
    home::Config c;
    c.profiles = {offline("A", "Steve")};
    return c;
}

// A missing target or message stays nullopt, which appears on the wire as JSON null.
FriendsAction act(std::string action, std::optional<std::string> target = std::nullopt,
                  std::optional<std::string> message = std::nullopt) {
    return {std::move(action), std::move(target), std::move(message)};
}

}  // namespace

TEST(FriendsRequest, EachActionOnTheWire) {
    struct Case {
        FriendsAction action;
        std::string method, path, query, body;
    };
    // Each case uses a fresh world, so the registration always answers token-1. lookup and
    // messages carry the target in the query, while POST actions send a JSON body. An empty target
    // still counts as present: lookup with "" is sent as name=.
    const std::vector<Case> cases = {
        {act("list"), "GET", "/api/friends", "", ""},
        {act("lookup", "Alex_1"), "GET", "/api/friends/lookup", "name=Alex_1", ""},
        {act("lookup", ""), "GET", "/api/friends/lookup", "name=", ""},
        {act("messages", "u-2"), "GET", "/api/friends/messages", "peer=u-2", ""},
        {act("request", "u-2"), "POST", "/api/friends/action", "",
         R"({"action":"request","target":"u-2","message":null})"},
        {act("message", "u-2", "hi \"there\""), "POST", "/api/friends/action", "",
         R"({"action":"message","target":"u-2","message":"hi \"there\""})"},
        {act("reject"), "POST", "/api/friends/action", "", R"({"action":"reject","target":null,"message":null})"},
        {act("presence"), "POST", "/api/friends/presence", "", R"({"server":null,"publicServer":false})"},
        {act("capes"), "GET", "/api/cosmetics", "", ""},
        {act("cape_claim", "winter-2025"), "POST", "/api/cosmetics/claim", "", R"({"capeId":"winter-2025"})"},
        {act("cape_select", "hidden"), "POST", "/api/cosmetics/selection", "", R"({"selection":"hidden"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action.action);
        FriendsWorld w(steve());
        w.serve_identity();
        w.friends.on(c.method, c.path, Reply::json(R"({"answer":1})"));
        EXPECT_EQ(outcome(friends_request_blocking(w.context, c.action)), R"({"answer":1})");
        auto reqs = w.friends.requests(c.method, c.path);
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].query, c.query);
        EXPECT_EQ(reqs[0].body, c.body);
        EXPECT_EQ(reqs[0].header("Authorization"), "Bearer token-1");
        // Content-Type is set only when a body is sent.
        EXPECT_EQ(reqs[0].header("Content-Type"),
                  c.body.empty() ? std::nullopt : std::optional<std::string>("application/json"));
    }
}

TEST(FriendsRequest, ArgumentChecksAfterConnect) {
    struct Case {
        FriendsAction action;
        std::string expect;
    };
    // This is four bytes in UTF-8 but one character. A thousand of them make 4000 bytes and still
    // pass, so message length is counted in characters.
    const std::string four_byte = "\xF0\x9F\x98\x80";
    std::string thousand_wide;
    for (int i = 0; i < 1000; ++i) thousand_wide += four_byte;
    // Targets of letters, digits, underscore and hyphen pass up to 64 characters; a space, a dot,
    // a non-ASCII letter or 65 characters fail. The target is checked even for list, which sends
    // none. A message may not be empty or only white space. A message of 1001 characters fails
    // even though trimming would leave 999, so white space counts toward the limit. An unknown
    // action is reported only after its target has passed.
    const std::vector<Case> cases = {
        {act("lookup"), "ERR INVALID_TARGET"},
        {act("messages"), "ERR INVALID_TARGET"},
        {act("cape_claim"), "ERR INVALID_TARGET"},
        {act("cape_select"), "ERR INVALID_TARGET"},
        {act("list", std::string(65, 'a')), "ERR INVALID_TARGET"},
        {act("list", "a b"), "ERR INVALID_TARGET"},
        {act("list", "a.b"), "ERR INVALID_TARGET"},
        {act("list", "Zo\xC3\xAB"), "ERR INVALID_TARGET"},
        {act("list", std::string(64, 'a')), "{}"},
        {act("list", "069a79f4-44e9-4726-a5be-fca90e38aaf5"), "{}"},
        {act("message", "u", " \t "), "ERR INVALID_MESSAGE"},
        {act("message", "u", ""), "ERR INVALID_MESSAGE"},
        {act("message", "u", thousand_wide), "{}"},
        {act("message", "u", " " + std::string(999, 'x') + " "), "ERR INVALID_MESSAGE"},
        {act("dance"), "ERR INVALID_ACTION"},
        {act("dance", "a b"), "ERR INVALID_TARGET"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action.action + " " + c.action.target.value_or("-"));
        FriendsWorld w(steve());
        w.serve_identity();
        w.friends.on("GET", "/api/friends", Reply::json("{}"));
        w.friends.on("POST", "/api/friends/action", Reply::json("{}"));
        EXPECT_EQ(outcome(friends_request_blocking(w.context, c.action)), c.expect);
        EXPECT_EQ(w.count("POST", "/api/friends/identity"), 1u) << "the connect step comes first";
        if (c.expect.starts_with("ERR")) {
            EXPECT_EQ(w.friends.requests().size(), 1u) << "nothing sent past the registration";
        }
    }
}

TEST(FriendsRequest, LoginRequiredClearsOnlyTheTokenItUsed) {
    FriendsWorld w(steve());
    w.serve_identity();
    // The first list is refused with LOGIN_REQUIRED, which drops the stored token; the second list
    // connects again and gets token-2.
    w.friends.on_sequence(
        "GET", "/api/friends",
        {Reply::json(R"({"error":{"code":"LOGIN_REQUIRED"}})", 401), Reply::json(R"({"friends":[]})")});
    EXPECT_EQ(outcome(friends_request_blocking(w.context, act("list"))), "ERR LOGIN_REQUIRED");
    EXPECT_EQ(w.token(), std::nullopt);
    EXPECT_EQ(outcome(friends_request_blocking(w.context, act("list"))), R"({"friends":[]})");
    EXPECT_EQ(w.count("POST", "/api/friends/identity"), 2u);
    EXPECT_EQ(w.token(), "token-2");

    // A token stored by another connect meanwhile stays.
    w.friends.on("GET", "/api/friends", Reply::json(R"({"error":{"code":"LOGIN_REQUIRED"}})", 401));
    // Called directly with token-1 while token-2 is stored, to show that tokens are compared
    // before one is cleared.
    EXPECT_EQ(outcome(cloud_api_request(w.context, "token-1", act("list"))), "ERR LOGIN_REQUIRED");
    EXPECT_EQ(w.token(), "token-2");
}

TEST(FriendsRequest, CapesWithoutSessionUseTheAnonymousRead) {
    FriendsWorld w(steve());
    fs::create_directories(w.context.home_dir);
    // An identity file holding {} cannot yield a secret, so no session can be made. capes still
    // reads without a token, while list fails with the identity error.
    std::ofstream(w.context.home_dir / "social-identity.json") << "{}";
    w.friends.on_sequence(
        "GET", "/api/cosmetics",
        {Reply::json(R"({"now":1,"capes":[]})"), Reply::json(R"({"error":{"code":"FRIENDS_UNAVAILABLE"}})", 503)});
    EXPECT_EQ(outcome(friends_request_blocking(w.context, act("capes"))), R"({"now":1,"capes":[]})");
    // The anonymous read passes the service's own error code through.
    EXPECT_EQ(outcome(friends_request_blocking(w.context, act("capes"))), "ERR FRIENDS_UNAVAILABLE");
    EXPECT_EQ(outcome(friends_request_blocking(w.context, act("list"))), "ERR SOCIAL_IDENTITY_INVALID");
    auto reqs = w.friends.requests("GET", "/api/cosmetics");
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_FALSE(reqs[0].header("Authorization"));
    // None of the three calls attempts a registration.
    EXPECT_EQ(w.count("POST", "/api/friends/identity"), 0u);
}
