// A start with an account, as the pages run it: the skin import, the friends account link and the hosting
// session each want a fresh Minecraft session at the same moment, through the program's own composition.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "../hosting/hosting_fixture.hpp"
#include "login_fixture.hpp"
#include "mv/auth/account_file.hpp"
#include "mv/common/files.hpp"

using namespace mv::launcher;
using mv::commands::testing::Recorder;
using mv::commands::testing::seen;
using mv::fakes::RecordedRequest;
using mv::fakes::Reply;
using mv::launcher::testing::HostingLauncher;
using mv::launcher::testing::SignInServices;

namespace {

constexpr const char* kLegacyClient = "16851121210d3779";
constexpr const char* kPlayerUuid = "069a79f444e94726a5befca90e38aaf5";

// Microsoft's token endpoint with refresh-token rotation: only the newest refresh token is accepted and
// each refresh replaces it. The first refresh is held until the other callers have come, either to wait
// for it or (were the refresh not shared) with token requests of their own.
struct RotatingTokens {
    std::mutex mutex;
    int current = 1;
    int requests = 0;

    void serve(SignInServices& services, const std::function<bool()>& others_arrived, int callers) {
        services.microsoft.server().on(
            "POST", services.microsoft.token_path(), [this, others_arrived, callers](const RecordedRequest& r) {
                int n = 0;
                {
                    std::lock_guard lock(mutex);
                    n = ++requests;
                }
                if (n == 1) {
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                    while (!others_arrived() && count() < callers && std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                std::lock_guard lock(mutex);
                const std::string expected = "refresh_token=refresh-" + std::to_string(current) + "&";
                if (r.body.find(expected) == std::string::npos)
                    return mv::fakes::FakeMicrosoftSignIn::oauth_error("invalid_grant",
                                                                       "The refresh token was replaced.");
                ++current;
                return mv::fakes::FakeMicrosoftSignIn::token("ms-access", "refresh-" + std::to_string(current));
            });
    }
    int count() {
        std::lock_guard lock(mutex);
        return requests;
    }
};

}  // namespace

TEST(SharedRefresh, TheStartsCallersShareOneRefreshAndKeepTheNewestToken) {
    HostingLauncher l;
    SignInServices auth;
    auth.script_chain("Steve");
    mv::fakes::FakeServer mojang;  // session server (joins), player lookups and textures
    mojang.on("POST", "/session/minecraft/join", Reply::empty(204));
    mv::fakes::FakeServer friends;
    friends.on("POST", "/api/friends/identity",
               Reply::json(R"({"ok":true,"sessionToken":"token-1","profile":{"uuid":"u-1","name":"Steve"}})"));
    friends.on("POST", "/api/friends/challenge", Reply::json(R"({"challenge":"ch-1"})"));
    friends.on("POST", "/api/friends/session", Reply::json(R"({"sessionToken":"link-1"})"));
    friends.on("POST", "/api/friends/avatar", Reply::json(R"({"ok":true})"));
    friends.on("DELETE", "/api/friends/session", Reply::empty(204));
    l.server.on("POST", l.api("session"), Reply::json(R"({"sessionToken":"hs-1"})"));

    l.env["MARVOLT_MS_LIVE_BASE"] = auth.microsoft.base();
    l.env["MARVOLT_XBL_USER_BASE"] = auth.user.base();
    l.env["MARVOLT_XBL_XSTS_BASE"] = auth.xsts.base();
    l.env["MARVOLT_MC_SERVICES_BASE"] = auth.mc.base();
    for (const char* name : {"MARVOLT_MC_SESSION_BASE", "MARVOLT_MOJANG_API_BASE", "MARVOLT_TEXTURES_BASE"})
        l.env[name] = mojang.base();
    l.env["MARVOLT_FRIENDS_BASE"] = friends.base();
    l.env["MARVOLT_CONTENT_BASE"] = friends.base();
    l.env["MARVOLT_HOSTING_BASE"] = l.server.base();
    l.apply_env();  // the contexts as a start with these variables makes them, the hosting renewal included

    ASSERT_TRUE(mv::state::update_app_config(*l.state, *l.log, [](mv::home::Config& c) -> mv::Status {
        c.profiles = {{"Premium - Steve", "", "Steve", true}};
        c.last = "Premium - Steve";
        return {};
    }));
    const auto auth_path = mv::auth::auth_file_path(l.data());
    ASSERT_TRUE(mv::auth::save_auth_file(auth_path, {kLegacyClient, "refresh-1", "Steve", kPlayerUuid}, *l.protector));
    l.sign_in_dashboard();

    constexpr int kCallers = 3;
    RotatingTokens tokens;
    tokens.serve(
        auth, [&] { return l.world.sessions->waiting(auth_path) >= kCallers - 1; }, kCallers);

    Recorder skins, link, hosting;
    auto send = [&](const char* name, const std::string& args, Recorder& rec) {
        mv::webview::deliver_command(mv::commands::dispatch_command,
                                     l.request(name, mv::parse_json(args).value(), rec));
    };
    send("skin_import_current", R"({"name":"Steve","uuid":")" + std::string(kPlayerUuid) + R"(","online":true})",
         skins);
    send("friends_connect", "{}", link);
    send("hosting_connect", "{}", hosting);

    // The answers, and the account link's last step (its link token revoked) on its own thread; a link
    // whose refresh was refused never gets there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto done = [&] {
        return !skins.all().empty() && !link.all().empty() && !hosting.all().empty() &&
               (!friends.requests("DELETE", "/api/friends/session").empty() || tokens.count() > 1);
    };
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(done());

    EXPECT_EQ(tokens.count(), 1) << "one refresh for the three callers";
    EXPECT_EQ(auth.mc.count("POST", "/authentication/login_with_xbox"), 1u);
    auth.expect_no_problems();

    // Every caller got the session.
    EXPECT_EQ(seen(skins.all().at(0)), "[]");
    EXPECT_EQ(seen(hosting.all().at(0)), "{}");
    EXPECT_EQ(l.token(), "hs-1");
    const auto exchanged = l.server.requests("POST", l.api("session"));
    ASSERT_EQ(exchanged.size(), 1u);
    EXPECT_EQ(exchanged[0].body, R"({"minecraftAccessToken":"mc-access"})");
    const auto joins = mojang.requests("POST", "/session/minecraft/join");
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_NE(joins[0].body.find(R"("accessToken":"mc-access")"), std::string::npos) << joins[0].body;
    EXPECT_EQ(friends.requests("POST", "/api/friends/avatar").size(), 1u);
    EXPECT_EQ(auth.mc.count("GET", "/minecraft/profile"), 2u) << "the chain's, and the import's own";

    // The account written back is the one of the newest (the only) refresh, and no access token is on disk.
    const auto stored = mv::auth::load_auth_file(auth_path, *l.protector);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, (mv::auth::StoredAccount{kLegacyClient, "refresh-2", "Steve", kPlayerUuid}));
    EXPECT_EQ(mv::read_file(auth_path).value().find("mc-access"), std::string::npos);
}
