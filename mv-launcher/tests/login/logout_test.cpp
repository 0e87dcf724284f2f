#include <gtest/gtest.h>

#include "../support/config_of.hpp"

#include "login_fixture.hpp"
#include "mv/auth/account_file.hpp"
#include "mv/common/files.hpp"

using namespace mv::launcher;
using namespace mv::fakes;
using mv::launcher::testing::LoginLauncher;
namespace home = mv::home;
namespace fs = std::filesystem;
using mv::launcher::testing::ConfigOf;

namespace {

// This is the only event logout publishes. No login state is sent.
const std::string kSignedOut = "account://changed null";
const std::string kHostingPath = "/dashboard/api/launcher/v1/session";
// Sign-out ends the friends session through the friends library, on its API.
const std::string kFriendsPath = "/api/friends/session";

// The online premium profile is "last" and an offline one follows, so logout has an offline
// profile to switch to.
home::Config two_profiles() {
    return home::Config(ConfigOf()
                            .profiles({{"Premium - Steve", "", "Steve", true}, {"Alex", "a:1", "Alex", false}})
                            .last("Premium - Steve"));
}

// Writes an account through the launcher's protector, so the test can check that logout deletes
// it.
void store_account(LoginLauncher& l) {
    ASSERT_TRUE(
        mv::auth::save_auth_file(l.data() / "auth.json", {"id", "refresh", "Steve", "uuid"}, *l.protector).has_value());
}

// Throws while the session's lock guard is held. The PoisonedSessionLocks test expects logout to
// report this as a lock error.
template <typename Session>
void poison(Session& session) {
    try {
        auto guard = session.lock();
        throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {}
}

}  // namespace

// "last" moves from the online profile to the offline "Alex". The change is saved and equals the
// in-memory state.
TEST(Logout, RemovesTheAccountAndPointsLastAtAnOfflineProfile) {
    LoginLauncher l(two_profiles());
    store_account(l);
    EXPECT_EQ(l.call_async("logout"), "null");
    EXPECT_FALSE(fs::exists(l.data() / "auth.json"));
    home::Config expected = two_profiles();
    expected.last = "Alex";
    EXPECT_EQ(mv::state::snapshot_config(*l.state), expected);
    EXPECT_EQ(home::load_config(l.data()), expected);
    EXPECT_EQ(l.sink->events(), std::vector<std::string>{kSignedOut});  // no login state

    // Without an account or an offline profile it still succeeds and leaves `last` alone.
    LoginLauncher only_online(home::Config(ConfigOf().profiles({{"P", "", "Steve", true}}).last("P")));
    // With no stored account and no offline profile, logout still answers "null".
    EXPECT_EQ(only_online.call_async("logout"), "null");
    EXPECT_EQ(mv::state::snapshot_config(*only_online.state).last, "P");
}

// Each case sets the hosting and friends replies. A hosting error wins over a friends error. A
// hosting 401 whose code is not taken, here "bad code", maps to HOSTING_LOGIN_REQUIRED. A friends
// 401 LOGIN_REQUIRED counts as already signed out.
TEST(Logout, EndsTheHostingAndFriendsSessions) {
    struct Case {
        const char* what;
        std::optional<Reply> hosting;  // none: the hosting service is unreachable
        Reply friends;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"both accepted", Reply::empty(204), Reply::json("{}"), "null"},
        {"hosting 200 with JSON", Reply::json(R"({"ok":true})"), Reply::empty(204), "null"},
        {"hosting 200 not JSON", Reply::text("<html>"), Reply::empty(204), "ERR HOSTING_INVALID_RESPONSE"},
        {"hosting code", Reply::json(R"({"error":{"code":"SESSION_GONE"}})", 409), Reply::empty(204),
         "ERR SESSION_GONE"},
        {"hosting 401 without code", Reply::json(R"({"error":{"code":"bad code"}})", 401), Reply::empty(204),
         "ERR HOSTING_LOGIN_REQUIRED"},
        {"hosting 500", Reply::json("{}", 500), Reply::empty(204), "ERR HOSTING_REQUEST_FAILED"},
        {"hosting 500 not JSON", Reply::text("oops", 500), Reply::empty(204), "ERR HOSTING_INVALID_RESPONSE"},
        {"hosting unreachable", std::nullopt, Reply::empty(204), "ERR HOSTING_LOGOUT_FAILED"},
        {"friends refused without JSON", Reply::empty(204), Reply::text("no", 500), "ERR FRIENDS_RESPONSE"},
        {"friends refused with JSON", Reply::empty(204), Reply::json("{}", 500), "ERR FRIENDS_REQUEST_FAILED"},
        // The service no longer knowing the session is what signing out wants.
        {"friends session already gone", Reply::empty(204), Reply::json(R"({"error":{"code":"LOGIN_REQUIRED"}})", 401),
         "null"},
        {"friends code", Reply::empty(204), Reply::json(R"({"error":{"code":"RATE_LIMIT"}})", 429), "ERR RATE_LIMIT"},
        {"hosting before friends", Reply::json("{}", 500), Reply::text("no", 500), "ERR HOSTING_REQUEST_FAILED"},
    };
    for (const auto& c : cases) {
        LoginLauncher l(two_profiles());
        store_account(l);
        FakeServer hosting, friends;
        if (c.hosting) hosting.on("DELETE", kHostingPath, *c.hosting);
        friends.on("DELETE", kFriendsPath, c.friends);
        // With no hosting reply, the base points at a closed local port, so the DELETE cannot
        // connect and logout answers HOSTING_LOGOUT_FAILED.
        l.env["MARVOLT_HOSTING_BASE"] = c.hosting ? hosting.base() : fmt::format("http://127.0.0.1:{}", closed_port());
        l.apply_env();
        l.env["MARVOLT_FRIENDS_BASE"] = friends.base();
        l.apply_env();
        **l.hosting->lock() = "hosting-token";
        (*l.friends->lock())->token = "friends-token";
        (*l.friends->lock())->profile = mv::Json::object();

        // The answer is checked first. The checks after it show that each later step still ran.
        EXPECT_EQ(l.call_async("logout"), c.answer) << c.what;
        // Every step ran, whatever failed.
        EXPECT_FALSE(fs::exists(l.data() / "auth.json")) << c.what;
        EXPECT_EQ(mv::state::snapshot_config(*l.state).last, "Alex") << c.what;
        EXPECT_EQ(l.sink->events(), std::vector<std::string>{kSignedOut}) << c.what;
        EXPECT_EQ(**l.hosting->lock(), std::nullopt) << c.what;
        auto f = l.friends->lock();
        EXPECT_EQ((*f)->token, std::nullopt) << c.what;
        // Clearing the friends session raises its generation from 0 to 1.
        EXPECT_EQ((*f)->generation, 1u) << c.what;

        if (c.hosting) {
            auto sent = hosting.requests("DELETE", kHostingPath);
            ASSERT_EQ(sent.size(), 1u) << c.what;
            // The hosting DELETE carries the bearer token and an empty body.
            EXPECT_EQ(sent[0].header("Authorization"), "Bearer hosting-token");
            EXPECT_EQ(sent[0].body, "");
        }
        auto sent = friends.requests("DELETE", kFriendsPath);
        ASSERT_EQ(sent.size(), 1u) << c.what;
        EXPECT_EQ(sent[0].header("Authorization"), "Bearer friends-token");
    }
}

// With no hosting or friends token set, logout sends no request and still answers "null".
TEST(Logout, WithoutTokensNothingIsSent) {
    LoginLauncher l(two_profiles());
    FakeServer hosting, friends;
    l.env["MARVOLT_HOSTING_BASE"] = hosting.base();
    l.apply_env();
    l.env["MARVOLT_FRIENDS_BASE"] = friends.base();
    l.apply_env();
    EXPECT_EQ(l.call_async("logout"), "null");
    EXPECT_TRUE(hosting.requests().empty());
    EXPECT_TRUE(friends.requests().empty());
}

TEST(Logout, PoisonedSessionLocks) {
    {
        LoginLauncher l(two_profiles());
        store_account(l);
        poison(*l.hosting);
        poison(*l.friends);
        // With both locks poisoned, the hosting lock error is the one reported. The account is
        // still removed and the event is still published.
        EXPECT_EQ(l.call_async("logout"), "ERR HOSTING_LOCK");
        EXPECT_FALSE(fs::exists(l.data() / "auth.json"));
        EXPECT_EQ(l.sink->events(), std::vector<std::string>{kSignedOut});
    }
    LoginLauncher l(two_profiles());
    poison(*l.friends);
    // With only the friends lock poisoned, the answer is FRIENDS_LOCK and "last" has still moved
    // to "Alex".
    EXPECT_EQ(l.call_async("logout"), "ERR FRIENDS_LOCK");
    EXPECT_EQ(mv::state::snapshot_config(*l.state).last, "Alex");
}

TEST(Logout, AFailedSaveWinsAndPublishesNothing) {
    LoginLauncher l(two_profiles());
    store_account(l);
    poison(*l.hosting);
    // A directory in place of launcher.json makes the config save fail.
    fs::create_directories(l.data() / "launcher.json");
    const std::string answer = l.call_async("logout");
    // The save error outranks the hosting lock error also caused in this test.
    EXPECT_TRUE(answer.starts_with("ERR saving launcher settings: ")) << answer;
    EXPECT_FALSE(fs::exists(l.data() / "auth.json"));
    // auth.json is already gone, but nothing is published, and the in-memory config keeps its
    // original "last".
    EXPECT_TRUE(l.sink->events().empty());
    EXPECT_EQ(mv::state::snapshot_config(*l.state), two_profiles());
}
