// The account link against fakes of the sign-in services and the friends service.

#include <gtest/gtest.h>

#include "friends_fixture.hpp"
#include "mv/auth/account_file.hpp"
#include "mv/fakes/auth_services.hpp"
#include "mv/friends/account_link.hpp"

using namespace mv;
using namespace mv::friends;
using namespace mv::friends::testing;
using namespace mv::fakes;

namespace {

// These identifiers are fixed because the fakes expect them and the stored account must end up
// holding them.
constexpr const char* kGuid = "c36a9fb6-4f2a-41ff-90bd-ae7cc92031eb";
constexpr const char* kUuid = "069a79f444e94726a5befca90e38aaf5";

// Scripts one complete sign-in chain, in which each step's output is the next step's input. The
// refresh token "old-refresh" leads to ms-access, then the Xbox user token, XSTS, the Minecraft
// token, profile Notch, and finally a session join on challenge "ch-1".
struct SignIn {
    FakeMicrosoftSignIn microsoft{MicrosoftKind::IdentityPlatform, kGuid};
    FakeXboxUser user;
    FakeXsts xsts;
    FakeMinecraftServices mc;
    FakeSessionServer session;

    SignIn() {
        microsoft.refresh("old-refresh", {FakeMicrosoftSignIn::token("ms-access", "new-refresh")});
        user.authenticate("d=ms-access", {FakeXboxUser::token("xbl-user-token", "uhs-1234")});
        xsts.authorize("xbl-user-token", {FakeXsts::token("xsts-token", "uhs-1234")});
        mc.login_with_xbox("uhs-1234", "xsts-token", {FakeMinecraftServices::login("mc-access-token")});
        mc.profile("mc-access-token", {FakeMinecraftServices::profile_answer(kUuid, "Notch")});
        session.join("mc-access-token", kUuid, "ch-1", {Reply::empty(204)});
    }
    auth::AuthEndpoints endpoints() const {
        // The Microsoft base fills the first two endpoint slots.
        return {microsoft.base(), microsoft.base(), user.base(), xsts.base(), mc.base(), session.base()};
    }
};

struct LinkWorld {
    SignIn sign_in;
    FriendsWorld w{home::Config{}, sign_in.endpoints()};
    fs::path auth_path = auth::auth_file_path(w.data_path);

    LinkWorld() {
        // The saved refresh token "old-refresh" is the one the Microsoft fake is scripted to
        // accept.
        EXPECT_TRUE(auth::save_auth_file(auth_path, {kGuid, "old-refresh", "Old", "old"}, *w.protector));
        w.friends.on("POST", "/api/friends/challenge", Reply::json(R"({"challenge":"ch-1"})"));
        w.friends.on("POST", "/api/friends/session", Reply::json(R"({"sessionToken":"link-1"})"));
        w.friends.on("POST", "/api/friends/avatar", Reply::json(R"({"ok":true})"));
        w.friends.on("DELETE", "/api/friends/session", Reply::empty(204));
    }
    std::optional<auth::StoredAccount> stored() { return auth::load_auth_file(auth_path, *w.protector); }
};

}  // namespace

// Checks the whole link in order: an unauthenticated challenge carrying the name, a link session
// built from that challenge, an avatar call that sends the link token under the caller's token,
// and revocation of the link token.
TEST(AccountLink, LinksAndSavesTheRefreshedAccount) {
    LinkWorld l;
    EXPECT_EQ(outcome(account_link_thread(l.w.context, "token-1", 0)), "ok");
    // The account is rewritten with the rotated refresh token and with the profile's name and
    // UUID.
    EXPECT_EQ(l.stored(), (auth::StoredAccount{kGuid, "new-refresh", "Notch", kUuid}));

    auto challenge = l.w.friends.requests("POST", "/api/friends/challenge");
    ASSERT_EQ(challenge.size(), 1u);
    EXPECT_EQ(challenge[0].body, R"({"name":"Notch"})");
    EXPECT_FALSE(challenge[0].header("Authorization"));
    auto link = l.w.friends.requests("POST", "/api/friends/session");
    ASSERT_EQ(link.size(), 1u);
    EXPECT_EQ(link[0].body, R"({"challenge":"ch-1"})");
    auto avatar = l.w.friends.requests("POST", "/api/friends/avatar");
    ASSERT_EQ(avatar.size(), 1u);
    EXPECT_EQ(avatar[0].body, R"({"minecraftSessionToken":"link-1"})");
    EXPECT_EQ(avatar[0].header("Authorization"), "Bearer token-1");
    auto revoked = l.w.friends.requests("DELETE", "/api/friends/session");
    ASSERT_EQ(revoked.size(), 1u);
    EXPECT_EQ(revoked[0].header("Authorization"), "Bearer link-1");
    EXPECT_EQ(l.sign_in.session.count("POST", "/session/minecraft/join"), 1u);
    EXPECT_EQ(l.sign_in.session.problems(), std::vector<std::string>{});
}

TEST(AccountLink, SignOutDuringRefreshWritesNoAccount) {
    LinkWorld l;
    // The sign-out lands while the refresh is under way: it raises the generation, then removes auth.json.
    l.sign_in.mc.server().on("GET", "/minecraft/profile", [&](const RecordedRequest&) {
        EXPECT_EQ(outcome(end_friends_session(l.w.context)), "ok");
        auth::remove_auth_file(l.auth_path);
        return FakeMinecraftServices::profile_answer(kUuid, "Notch");
    });
    // The link must see the raised generation and stop before writing the account or contacting
    // the friends service.
    EXPECT_EQ(outcome(account_link_thread(l.w.context, "token-1", 0)), "ERR FRIENDS_CANCELLED");
    EXPECT_FALSE(fs::exists(l.auth_path)) << "a late write would bring the signed-out account back";
    EXPECT_EQ(l.w.count("POST", "/api/friends/challenge"), 0u);
}

TEST(AccountLink, StopsEarlyWithoutAccountOrUsableAnswers) {
    {
        LinkWorld l;
        auth::remove_auth_file(l.auth_path);
        // Without a stored account, the link stops before any token refresh is requested.
        EXPECT_EQ(outcome(account_link_thread(l.w.context, "token-1", 0)), "ERR NO_MINECRAFT_ACCOUNT");
        EXPECT_EQ(l.sign_in.microsoft.count("POST", l.sign_in.microsoft.token_path()), 0u);
    }
    {
        LinkWorld l;
        // A non-string challenge stops the link before the avatar call.
        l.w.friends.on("POST", "/api/friends/challenge", Reply::json(R"({"challenge":5})"));
        EXPECT_EQ(outcome(account_link_thread(l.w.context, "token-1", 0)), "ERR FRIENDS_RESPONSE");
        EXPECT_EQ(l.w.count("POST", "/api/friends/avatar"), 0u);
    }
    {
        LinkWorld l;
        // A link answer without sessionToken is refused the same way.
        l.w.friends.on("POST", "/api/friends/session", Reply::json(R"({"token":"x"})"));
        EXPECT_EQ(outcome(account_link_thread(l.w.context, "token-1", 0)), "ERR FRIENDS_RESPONSE");
        EXPECT_EQ(l.w.count("POST", "/api/friends/avatar"), 0u);
    }
    {
        LinkWorld l;
        // A service error code from the avatar call is passed through unchanged.
        l.w.friends.on("POST", "/api/friends/avatar", Reply::json(R"({"error":{"code":"PLAYER_UNAVAILABLE"}})", 409));
        EXPECT_EQ(outcome(account_link_thread(l.w.context, "token-1", 0)), "ERR PLAYER_UNAVAILABLE");
        EXPECT_EQ(l.w.count("DELETE", "/api/friends/session"), 1u) << "the link token is revoked after any answer";
    }
}
