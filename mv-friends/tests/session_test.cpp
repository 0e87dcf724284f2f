// The connect procedure: registration, reuse for 900 seconds, name choice, cancellation by sign-out.

#include <gtest/gtest.h>

#include <future>

#include "friends_fixture.hpp"
#include "mv/auth/account_file.hpp"
#include "mv/friends/session.hpp"

using namespace mv;
using namespace mv::friends;
using namespace mv::friends::testing;
using namespace std::chrono_literals;

namespace {

home::Config config_with(std::vector<home::Profile> profiles, std::optional<std::string> last = std::nullopt) {
    home::Config c;
    c.profiles = std::move(profiles);
    c.last = std::move(last);
    return c;
}

// Saves an account file sealed with the world's protector, so a connect can use its name for
// online profiles and for empty user names.
void store_account(FriendsWorld& w, std::string name) {
    ASSERT_TRUE(auth::save_auth_file(auth::auth_file_path(w.data_path),
                                     {"client", "refresh-1", std::move(name), "uuid-1"}, *w.protector));
}

// Returns the name field of the i-th registration body, as the fake recorded it.
std::string registered_name(const FriendsWorld& w, std::size_t i) {
    return parse_json(w.friends.requests("POST", "/api/friends/identity").at(i).body)
        .value()["name"]
        .get<std::string>();
}

}  // namespace

TEST(FriendsConnect, RegistersThenReusesUntil900Seconds) {
    FriendsWorld w(config_with({offline("A", "Steve")}));
    w.serve_identity();
    // The first answer keeps the server's ok member with sessionToken removed; the token itself is
    // stored in the session.
    EXPECT_EQ(outcome(friends_connect_blocking(w.context)), R"({"ok":true,"profile":{"uuid":"u-1","name":"Steve"}})");
    EXPECT_EQ(w.token(), "token-1");
    EXPECT_TRUE(w.links->empty()) << "no account link for an offline profile";

    // 899 seconds after registering, the stored answer is reused and no request is made. The
    // reused answer is the profile alone.
    w.advance(899s);
    EXPECT_EQ(outcome(friends_connect_blocking(w.context)), R"({"profile":{"uuid":"u-1","name":"Steve"}})");
    EXPECT_EQ(w.count("POST", "/api/friends/identity"), 1u);

    // At exactly 900 seconds the session counts as stale, and a new registration runs.
    w.advance(1s);
    EXPECT_EQ(outcome(friends_connect_blocking(w.context)), R"({"ok":true,"profile":{"uuid":"u-1","name":"Steve"}})");
    EXPECT_EQ(w.token(), "token-2");
    auto revoked = w.friends.requests("DELETE", "/api/friends/session");
    ASSERT_EQ(revoked.size(), 1u) << "the replaced token is revoked before the answer";
    EXPECT_EQ(revoked[0].header("Authorization"), "Bearer token-1");
}

TEST(FriendsConnect, ConcurrentCallsRegisterOnce) {
    FriendsWorld w(config_with({offline("A", "Steve")}));
    w.serve_identity();
    auto a = std::async(std::launch::async, [&] { return outcome(friends_connect_blocking(w.context)); });
    auto b = std::async(std::launch::async, [&] { return outcome(friends_connect_blocking(w.context)); });
    std::vector<std::string> answers{a.get(), b.get()};
    // After sorting, the fresh answer with ok comes first, since o sorts before p. The other
    // caller waited and received the stored profile.
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers[0], R"({"ok":true,"profile":{"uuid":"u-1","name":"Steve"}})");
    EXPECT_EQ(answers[1], R"({"profile":{"uuid":"u-1","name":"Steve"}})");
    EXPECT_EQ(w.count("POST", "/api/friends/identity"), 1u);
}

TEST(FriendsConnect, PlayerNameChoice) {
    struct Case {
        std::string trace;
        home::Config config;
        std::optional<std::string> account;
        std::string sent;
    };
    // last selects a profile by exact, case-sensitive name; otherwise the first profile is used.
    // An offline profile's user name wins, then the account name, then Player.
    const std::vector<Case> cases = {
        {"last names an offline profile", config_with({offline("A", "Alex"), offline("B", "Bob")}, "B"), "Acc", "Bob"},
        {"last names nobody: first profile", config_with({offline("A", "Alex"), offline("B", "Bob")}, "Z"), "Acc",
         "Alex"},
        {"last is case-sensitive", config_with({offline("A", "Alex"), offline("b", "Bob")}, "B"), std::nullopt, "Alex"},
        {"offline with empty user name: account", config_with({offline("A", "")}), "Acc", "Acc"},
        {"offline with empty user name, no account", config_with({offline("A", "")}), std::nullopt, "Player"},
        {"online: account name", config_with({online("A")}), "Acc", "Acc"},
        {"online without account", config_with({online("A")}), std::nullopt, "Player"},
        {"no profile, no account", config_with({}), std::nullopt, "Player"},
        // The registration's own rule turns unusable names into "Player".
        {"user name outside the rule", config_with({offline("A", "Jean-Luc")}), std::nullopt, "Player"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trace);
        FriendsWorld w(c.config);
        w.serve_identity();
        if (c.account) store_account(w, *c.account);
        ASSERT_TRUE(friends_connect_blocking(w.context));
        EXPECT_EQ(registered_name(w, 0), c.sent);
    }
}

TEST(FriendsConnect, ChangedProfileRegistersAnew) {
    FriendsWorld w(config_with({offline("A", "Alex"), offline("B", "Bob")}, "A"));
    w.serve_identity();
    ASSERT_TRUE(friends_connect_blocking(w.context));
    // The clock is not moved: the changed config alone, read through the snapshot, makes the
    // stored session unusable.
    w.config->last = "B";
    ASSERT_TRUE(friends_connect_blocking(w.context));
    EXPECT_EQ(w.count("POST", "/api/friends/identity"), 2u);
    EXPECT_EQ(registered_name(w, 1), "Bob");
}

TEST(FriendsConnect, OnlineProfileStartsTheLinkWithItsGeneration) {
    FriendsWorld w(config_with({online("A")}));
    w.serve_identity();
    store_account(w, "Notch");
    ASSERT_TRUE(friends_connect_blocking(w.context));
    // Only online profiles start the link, passing the new token and that connect's session
    // generation.
    ASSERT_EQ(w.links->size(), 1u);
    EXPECT_EQ(w.links->at(0).token, "token-1");
    EXPECT_EQ(w.links->at(0).generation, 1u);
}

TEST(FriendsConnect, AnswerWithoutTokenStoresNothing) {
    FriendsWorld w(config_with({offline("A", "Steve")}));
    // sessionToken is a number rather than a string, so the answer is rejected as FRIENDS_SESSION.
    w.friends.on("POST", "/api/friends/identity", Reply::json(R"({"profile":{"name":"Steve"},"sessionToken":7})"));
    EXPECT_EQ(outcome(friends_connect_blocking(w.context)), "ERR FRIENDS_SESSION");
    EXPECT_EQ(w.token(), std::nullopt);
    // The rejected answer leaves the generation reading 1.
    EXPECT_EQ((*w.session->lock())->generation, 1u);
}

TEST(FriendsConnect, SignOutDuringRegistrationCancelsIt) {
    FriendsWorld w(config_with({online("A")}));
    store_account(w, "Notch");
    w.friends.on("DELETE", "/api/friends/session", Reply::empty(204));
    // Sign-out happens while the registration is in flight. With no token stored yet,
    // end_friends_session sends no revoke, and the connect must then discard and revoke the token
    // that arrives late.
    w.friends.on("POST", "/api/friends/identity", [&](const RecordedRequest&) {
        EXPECT_EQ(outcome(end_friends_session(w.context)), "ok");  // no token yet: nothing sent
        return Reply::json(R"({"sessionToken":"late","profile":{"name":"Notch"}})");
    });
    EXPECT_EQ(outcome(friends_connect_blocking(w.context)), "ERR FRIENDS_CANCELLED");
    EXPECT_EQ(w.token(), std::nullopt);
    EXPECT_TRUE(w.links->empty());
    auto revoked = w.friends.requests("DELETE", "/api/friends/session");
    ASSERT_EQ(revoked.size(), 1u);
    // The only revoke carries the late token, so it came from the cancelled connect.
    EXPECT_EQ(revoked[0].header("Authorization"), "Bearer late");
}

TEST(FriendsConnect, EndSessionRevokesOnceAndPoisonedLocksAnswerFriendsLock) {
    FriendsWorld w(config_with({offline("A", "Steve")}));
    w.serve_identity();
    ASSERT_TRUE(friends_connect_blocking(w.context));
    EXPECT_EQ(outcome(end_friends_session(w.context)), "ok");
    // The second end finds no token and sends nothing, so only one DELETE is recorded.
    EXPECT_EQ(outcome(end_friends_session(w.context)), "ok");
    EXPECT_EQ(w.count("DELETE", "/api/friends/session"), 1u);
    EXPECT_EQ(w.token(), std::nullopt);

    // Throwing while the session guard is held poisons the session lock. Every later end or
    // connect then answers FRIENDS_LOCK.
    try {
        auto g = w.session->lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {}
    EXPECT_EQ(outcome(end_friends_session(w.context)), "ERR FRIENDS_LOCK");
    EXPECT_EQ(outcome(friends_connect_blocking(w.context)), "ERR FRIENDS_LOCK");

    FriendsWorld v(config_with({offline("A", "Steve")}));
    // The connect lock is separate: poisoning it alone stops a connect before any registration
    // request is sent.
    try {
        auto g = v.session->lock_connect();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {}
    EXPECT_EQ(outcome(friends_connect_blocking(v.context)), "ERR FRIENDS_LOCK");
    EXPECT_EQ(v.count("POST", "/api/friends/identity"), 0u);
}
