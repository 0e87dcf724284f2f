// The registration request on the wire and the reading of every kind of answer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mv/fakes/server.hpp"
#include "mv/friends/identity.hpp"

using namespace mv::friends;
using mv::fakes::FakeServer;
using mv::fakes::Reply;

namespace {

const std::string kSecret(64, 'b');

mv::Result<mv::Json> register_at(FakeServer& s, std::string_view name = "Steve") {
    // Points the request at the fake's /api/friends base with no CA file. Every test registers the
    // same 64-character secret.
    return register_identity({.friends_base = s.url("/api/friends"), .ca_file = {}}, kSecret, name);
}

std::string outcome(const mv::Result<mv::Json>& r) {
    return r ? mv::to_compact_json(*r) : "ERR " + r.error().display();
}

}  // namespace

TEST(RegisterIdentity, SendsSecretAndNameWithoutAuthorization) {
    FakeServer s;
    s.on("POST", "/api/friends/identity", Reply::json(R"({"sessionToken":"t1","profile":{"name":"Steve"}})"));
    EXPECT_EQ(outcome(register_at(s)), R"({"sessionToken":"t1","profile":{"name":"Steve"}})");
    auto reqs = s.requests("POST", "/api/friends/identity");
    ASSERT_EQ(reqs.size(), 1u);
    // The secret comes before the name in the compact body. No Authorization header is sent, since
    // no session exists yet.
    EXPECT_EQ(reqs[0].body, R"({"secret":")" + kSecret + R"(","name":"Steve"})");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(reqs[0].header("Authorization"));
}

TEST(RegisterIdentity, NameRule) {
    // Names made of letters, digits and underscore, up to 16 characters, pass unchanged. An empty
    // name, 17 characters, a hyphen or a non-ASCII letter all fall back to Player.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Abc_09", "Abc_09"},   {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
        {"", "Player"},         {"ABCDEFGHIJKLMNOPQ", "Player"},
        {"Jean-Luc", "Player"}, {"Zo\xC3\xAB", "Player"},
    };
    for (const auto& [given, sent] : cases) EXPECT_EQ(registration_name(given), sent) << given;
}

TEST(RegisterIdentity, AnswerTable) {
    struct Case {
        Reply reply;
        std::string expect;
    };
    // An error object's code is reported as given. An error that is a plain string becomes
    // FRIENDS_REQUEST_FAILED. A body that is not JSON becomes FRIENDS_RESPONSE whatever its
    // status. The 70000-character answer is valid JSON but is still refused, so its size alone
    // decides.
    const std::vector<Case> cases = {
        {Reply::json(R"({"error":{"code":"RATE_LIMIT"}})", 429), "ERR RATE_LIMIT"},
        // Unlike the other friends requests, the code is passed through whatever it holds.
        {Reply::json(R"({"error":{"code":"odd-code 1"}})", 400), "ERR odd-code 1"},
        {Reply::json(R"({"error":"RATE_LIMIT"})", 500), "ERR FRIENDS_REQUEST_FAILED"},
        {Reply::text("<html>Bad Gateway</html>", 502), "ERR FRIENDS_RESPONSE"},
        {Reply::text("not json", 200), "ERR FRIENDS_RESPONSE"},
        {Reply::json("[] \n", 200), "[]"},
        {Reply::json("{\"a\":\"" + std::string(70000, 'x') + "\"}", 200), "ERR FRIENDS_RESPONSE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expect);
        FakeServer s;
        s.on("POST", "/api/friends/identity", c.reply);
        EXPECT_EQ(outcome(register_at(s)), c.expect);
    }
}

TEST(RegisterIdentity, NoServerIsNetworkError) {
    // closed_port names a loopback port where the connection is expected to fail, which surfaces
    // as FRIENDS_NETWORK.
    const std::string base = "http://127.0.0.1:" + std::to_string(mv::fakes::closed_port()) + "/api/friends";
    auto r = register_identity({.friends_base = base, .ca_file = {}}, kSecret, "Steve");
    EXPECT_EQ(outcome(r), "ERR FRIENDS_NETWORK");
}
