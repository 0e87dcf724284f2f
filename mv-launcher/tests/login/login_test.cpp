/*
 * Tests login_start and login_cancel, which answer "null" at once and leave a worker to run the
 * device-code poll and the sign-in chain against loopback fakes. They also test
 * select_premium_profile. Each test waits with wait_for_workers and then compares the full list of
 * published events. A test steps into a running worker in two places: the setup's clock.wait,
 * called between token polls, and the sink's after hook, called after each published event. From
 * there it issues a cancel or a new start. Success stores the account in auth.json through the
 * protector and adds or selects a premium profile in launcher.json.
 */
#include <gtest/gtest.h>

#include "../support/config_of.hpp"

#include "login_fixture.hpp"
#include "mv/auth/account_file.hpp"
#include "mv/common/files.hpp"

using namespace mv::launcher;
using namespace mv::fakes;
using mv::launcher::testing::LoginLauncher;
using mv::launcher::testing::SignInServices;
namespace home = mv::home;
namespace fs = std::filesystem;
using mv::launcher::testing::ConfigOf;

namespace {

// The same id is answered by script_chain's profile call and expected in the stored account and
// the account event.
constexpr const char* kUuid = "069a79f444e94726a5befca90e38aaf5";
// "idle" is published when a sign-in begins and again by every cancel, including a cancel with
// nothing running.
const std::string kIdle = R"(login://state {"state":"idle"})";
const std::string kStarting = R"(login://state {"state":"starting"})";
// This is published once the device code is obtained, and it carries the code that script_code
// scripts.
const std::string kWaiting =
    R"(login://state {"state":"waiting","code":"ABCD-1234","uri":"https://www.microsoft.com/link"})";
// There is one "completing" message per chain step, in the order the worker runs them. A cancel
// stops the list partway.
const std::vector<std::string> kChain = {
    "login://state {\"state\":\"completing\",\"message\":\"Microsoft approved. Signing in to Xbox Live\u2026\"}",
    "login://state {\"state\":\"completing\",\"message\":\"Authorizing Minecraft with Xbox\u2026\"}",
    "login://state {\"state\":\"completing\",\"message\":\"Creating your Minecraft session\u2026\"}",
    "login://state {\"state\":\"completing\",\"message\":\"Checking your Minecraft Java profile\u2026\"}",
};
const std::string kAccountSteve = std::string(R"(account://changed {"name":"Steve","uuid":")") + kUuid + "\"}";
const std::string kSuccess = R"(login://state {"state":"success","name":"Steve"})";

// Concatenates the parts in order, so expected event lists read as phases.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The device-code reply comes first. Each token reply then answers one poll in turn, so {pending,
// token} means two polls with one clock.wait between them.
void script_code(SignInServices& s, std::vector<mv::fakes::Reply> token_replies) {
    s.microsoft.device_code({FakeMicrosoftSignIn::code("ABCD-1234", "device-1")});
    s.microsoft.device_token("device-1", std::move(token_replies));
}

}  // namespace

TEST(LoginStart, SignsInStoresTheAccountAndAddsThePremiumProfile) {
    // The existing offline profile is "last" before the sign-in, so the test shows that "last"
    // moves to the added premium profile.
    LoginLauncher l(home::Config(ConfigOf().profiles({{"Offline", "a:1", "Alex", false}}).last("Offline")));
    SignInServices s;
    l.point_at(s);
    script_code(s, {FakeMicrosoftSignIn::pending(), FakeMicrosoftSignIn::token("ms-access", "ms-refresh")});
    s.script_chain();

    EXPECT_EQ(l.call("login_start"), "null");
    ASSERT_TRUE(l.wait_for_workers());
    s.expect_no_problems();
    // The expected events are idle, starting, waiting, the four chain steps, the account change
    // and then success.
    EXPECT_EQ(l.sink->events(), join({{kIdle, kStarting, kWaiting}, kChain, {kAccountSteve, kSuccess}}));
    EXPECT_EQ(*mv::state::lock_member(l.state->login, "login"),
              mv::state::LoginState(mv::state::LoginSuccess{"Steve"}));
    EXPECT_TRUE(l.sign_in_slot_empty());

    // The file can only be read back through the launcher's protector. It holds the client id, the
    // refresh token, the name and the uuid, and no access token.
    auto account = mv::auth::load_auth_file(l.data() / "auth.json", *l.protector);
    ASSERT_TRUE(account);
    EXPECT_EQ(*account, (mv::auth::StoredAccount{"16851121210d3779", "ms-refresh", "Steve", kUuid}));
    const home::Config expected =
        ConfigOf()
            .profiles({{"Offline", "a:1", "Alex", false}, {"Premium - Steve", "", "Steve", true}})
            .last("Premium - Steve");
    // The in-memory config and the one saved to disk must both match.
    EXPECT_EQ(mv::state::snapshot_config(*l.state), expected);
    EXPECT_EQ(home::load_config(l.data()), expected);

    const std::string log = mv::read_file(l.data() / "logs" / "launcher.log").value_or("");
    EXPECT_NE(log.find("signed in as Steve"), std::string::npos);
    // None of these values may appear in the log or in any event payload.
    for (const char* secret : {"ms-refresh", "ms-access", "mc-access", "device-1", "xsts-token"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        for (const auto& e : l.sink->events()) EXPECT_EQ(e.find(secret), std::string::npos) << secret;
    }
}

TEST(LoginStart, ClientIdComesFromTheConfiguration) {
    const std::string guid = "c36a9fb6-4f2a-41ff-90bd-ae7cc92031eb";
    // A client id in the configuration moves the device-code flow to the identity-platform fake.
    // That fake answers only for this guid.
    LoginLauncher l(home::Config(ConfigOf().client_id(guid)));
    SignInServices s;
    l.point_at(s);
    FakeMicrosoftSignIn platform(MicrosoftKind::IdentityPlatform, guid);
    l.env["MARVOLT_MS_LOGIN_BASE"] = platform.base();
    l.apply_env();
    platform.device_code({FakeMicrosoftSignIn::code("ABCD-1234", "device-1")});
    platform.device_token("device-1", {FakeMicrosoftSignIn::token("ms-access", "ms-refresh")});
    // For this kind, the user authentication is scripted for the access token with a "d=" prefix,
    // unlike the chain that script_chain sets up.
    s.user.authenticate("d=ms-access", {FakeXboxUser::token("xbl-user-token", "uhs-1")});
    s.xsts.authorize("xbl-user-token", {FakeXsts::token("xsts-token", "uhs-1")});
    s.mc.login_with_xbox("uhs-1", "xsts-token", {FakeMinecraftServices::login("mc-access")});
    s.mc.profile("mc-access", {FakeMinecraftServices::profile_answer(kUuid, "Steve")});

    EXPECT_EQ(l.call("login_start"), "null");
    ASSERT_TRUE(l.wait_for_workers());
    EXPECT_EQ(platform.problems(), std::vector<std::string>{});
    EXPECT_EQ(l.sink->events().back(), kSuccess);
    // The stored account keeps the configured client id.
    EXPECT_EQ(mv::auth::load_auth_file(l.data() / "auth.json", *l.protector)->client_id, guid);
}

// A declined poll ends in an error event with the service's message, and neither auth.json nor
// launcher.json is written.
TEST(LoginStart, AFailedSignInEndsInErrorAndStoresNothing) {
    LoginLauncher l;
    SignInServices s;
    l.point_at(s);
    script_code(s, {FakeMicrosoftSignIn::declined()});
    EXPECT_EQ(l.call("login_start"), "null");
    ASSERT_TRUE(l.wait_for_workers());
    EXPECT_EQ(l.sink->events(),
              (std::vector<std::string>{kIdle, kStarting, kWaiting,
                                        R"(login://state {"state":"error","message":"Sign-in was declined."})"}));
    EXPECT_TRUE(l.sign_in_slot_empty());
    EXPECT_FALSE(fs::exists(l.data() / "auth.json"));
    EXPECT_FALSE(fs::exists(l.data() / "launcher.json"));
}

// Where the account would not stay the player's (a file system that keeps no modes, see NoModes.*), the window's
// sign-in ends in that error before it asks anything of a service.
TEST(LoginStart, ASignInTheNextStartWouldRefuseEndsInErrorBeforeAnyRequest) {
    LoginLauncher l;
    SignInServices s;
    l.point_at(s);
    script_code(s, {FakeMicrosoftSignIn::token("ms-access", "ms-refresh")});
    s.script_chain();
    // The message of the before_sign_in failure becomes the error event's message.
    l.setup->before_sign_in = []() -> mv::Status { return mv::fail("Not signed in: others could read it"); };
    EXPECT_EQ(l.call("login_start"), "null");
    ASSERT_TRUE(l.wait_for_workers());
    EXPECT_EQ(
        l.sink->events(),
        (std::vector<std::string>{
            kIdle, kStarting, R"(login://state {"state":"error","message":"Not signed in: others could read it"})"}));
    EXPECT_TRUE(l.sign_in_slot_empty());
    // No request at all reaches the sign-in fake, not even the device-code request.
    EXPECT_EQ(s.microsoft.server().requests().size(), 0u);
    EXPECT_FALSE(fs::exists(l.data() / "auth.json"));
}

TEST(LoginStart, AnAccountThatCannotBeSavedEndsInError) {
    LoginLauncher l;
    SignInServices s;
    l.point_at(s);
    script_code(s, {FakeMicrosoftSignIn::token("ms-access", "ms-refresh")});
    s.script_chain();
    // A directory in place of auth.json makes the account save fail after the chain has completed.
    fs::create_directories(l.data() / "auth.json");
    EXPECT_EQ(l.call("login_start"), "null");
    ASSERT_TRUE(l.wait_for_workers());
    auto events = l.sink->events();
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events.back().starts_with(R"(login://state {"state":"error","message":"Could not save your account: )"))
        << events.back();
    // The account is saved before it is published and before the profile is added. So a failed
    // save publishes no account change and writes no launcher.json.
    for (const auto& e : events) EXPECT_FALSE(e.starts_with("account://changed")) << e;
    EXPECT_FALSE(fs::exists(l.data() / "launcher.json"));
}

TEST(LoginStart, ALauncherJsonThatCannotBeSavedIsOnlyLogged) {
    LoginLauncher l;
    SignInServices s;
    l.point_at(s);
    script_code(s, {FakeMicrosoftSignIn::token("ms-access", "ms-refresh")});
    s.script_chain();
    // A directory in place of launcher.json makes only the profile save fail.
    fs::create_directories(l.data() / "launcher.json");
    EXPECT_EQ(l.call("login_start"), "null");
    ASSERT_TRUE(l.wait_for_workers());
    EXPECT_EQ(l.sink->events().back(), kSuccess);
    // The sign-in still succeeds, yet the in-memory config is left at its default and the failure
    // appears only in the log.
    EXPECT_EQ(mv::state::snapshot_config(*l.state), home::Config{});
    const std::string log = mv::read_file(l.data() / "logs" / "launcher.log").value_or("");
    EXPECT_NE(log.find("could not save the account profile: "), std::string::npos) << log;
}

// A cancel with no worker running still publishes "idle".
TEST(LoginCancel, WithNothingRunningPublishesIdle) {
    LoginLauncher l;
    EXPECT_EQ(l.call("login_cancel"), "null");
    EXPECT_EQ(l.sink->events(), std::vector<std::string>{kIdle});
}

TEST(LoginCancel, DuringTheWaitTheWorkerEndsSilently) {
    LoginLauncher l;
    SignInServices s;
    l.point_at(s);
    script_code(s, {FakeMicrosoftSignIn::pending(), FakeMicrosoftSignIn::token("ms-access", "ms-refresh")});
    s.script_chain();
    // The cancel runs inside the worker's first wait, between the pending poll and the poll that
    // would return the token.
    l.setup->clock.wait = [&l](std::chrono::seconds) { EXPECT_EQ(l.call("login_cancel"), "null"); };

    EXPECT_EQ(l.call("login_start"), "null");
    ASSERT_TRUE(l.wait_for_workers());
    // The final idle comes from the cancel. The worker publishes nothing after it and stores no
    // account.
    EXPECT_EQ(l.sink->events(), (std::vector<std::string>{kIdle, kStarting, kWaiting, kIdle}));
    // The flag is looked at before the next poll: no request after the cancel.
    EXPECT_EQ(s.microsoft.count("POST", s.microsoft.token_path()), 1u);
    EXPECT_TRUE(l.sign_in_slot_empty());
    EXPECT_FALSE(fs::exists(l.data() / "auth.json"));
}

TEST(LoginCancel, DuringTheChainTheWorkerStoresAndPublishesNothing) {
    LoginLauncher l;
    SignInServices s;
    l.point_at(s);
    script_code(s, {FakeMicrosoftSignIn::token("ms-access", "ms-refresh")});
    s.script_chain();
    bool cancelled = false;
    // The cancel fires after the first "completing" event, so exactly one chain step reaches the
    // sink.
    l.sink->after = [&](std::string_view, std::string_view payload) {
        if (!cancelled && payload.find("completing") != std::string_view::npos) {
            cancelled = true;
            EXPECT_EQ(l.call("login_cancel"), "null");
        }
    };
    EXPECT_EQ(l.call("login_start"), "null");
    ASSERT_TRUE(l.wait_for_workers());
    EXPECT_EQ(l.sink->events(), (std::vector<std::string>{kIdle, kStarting, kWaiting, kChain[0], kIdle}));
    EXPECT_FALSE(fs::exists(l.data() / "auth.json"));
    EXPECT_FALSE(fs::exists(l.data() / "launcher.json"));
}

TEST(LoginCancel, TooLateToStopTheWorker) {
    LoginLauncher l;
    SignInServices s;
    l.point_at(s);
    script_code(s, {FakeMicrosoftSignIn::token("ms-access", "ms-refresh")});
    s.script_chain();
    // The cancel arrives after the account has been published. The worker goes on to publish
    // success after the cancel's idle, and auth.json stays.
    l.sink->after = [&](std::string_view name, std::string_view) {
        if (name == "account://changed") {
            EXPECT_EQ(l.call("login_cancel"), "null");
        }
    };
    EXPECT_EQ(l.call("login_start"), "null");
    ASSERT_TRUE(l.wait_for_workers());
    EXPECT_EQ(l.sink->events(), join({{kIdle, kStarting, kWaiting}, kChain, {kAccountSteve, kIdle, kSuccess}}));
    EXPECT_TRUE(fs::exists(l.data() / "auth.json"));
}

TEST(LoginStart, ANewSignInAbandonsTheWaitingOne) {
    LoginLauncher l;
    SignInServices s;
    l.point_at(s);
    script_code(s, {FakeMicrosoftSignIn::pending(), FakeMicrosoftSignIn::token("ms-access", "ms-refresh")});
    s.script_chain();
    std::atomic<int> waits = 0;
    // The second start happens inside the first worker's first wait. The second worker then takes
    // the token reply, and the first worker ends when its wait returns.
    l.setup->clock.wait = [&](std::chrono::seconds) {
        if (waits++ == 0) {
            EXPECT_EQ(l.call("login_start"), "null");
        }
    };
    EXPECT_EQ(l.call("login_start"), "null");
    ASSERT_TRUE(l.wait_for_workers());
    // The idle between the two attempts is published by the second start abandoning the first.
    // Only one chain and one success follow.
    EXPECT_EQ(l.sink->events(),
              join({{kIdle, kStarting, kWaiting, kIdle, kStarting, kWaiting}, kChain, {kAccountSteve, kSuccess}}));
    EXPECT_TRUE(l.sign_in_slot_empty());
}

TEST(LoginStart, ALateFinisherLeavesTheNewerSignInCancellable) {
    LoginLauncher l;
    SignInServices s;
    l.point_at(s);
    // The first sign-in finishes; while it publishes the account a cancel and a new sign-in arrive. The
    // new one waits for the player until cancelled.
    s.microsoft.device_code({FakeMicrosoftSignIn::code("ABCD-1234", "device-1")});
    // The first poll returns the token, so the first sign-in finishes without waiting. The pending
    // reply is left for the second sign-in.
    s.microsoft.device_token("device-1",
                             {FakeMicrosoftSignIn::token("ms-access", "ms-refresh"), FakeMicrosoftSignIn::pending()});
    s.script_chain();
    std::atomic<bool> second_started = false;
    l.sink->after = [&](std::string_view name, std::string_view) {
        if (name == "account://changed" && !second_started.exchange(true)) {
            EXPECT_EQ(l.call("login_cancel"), "null");
            EXPECT_EQ(l.call("login_start"), "null");
        }
    };
    std::atomic<int> waits = 0;
    l.setup->clock.wait = [&](std::chrono::seconds) {
        // The second sign-in polls "pending"; once the first has finished, cancel the second.
        if (waits++ == 0) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // The test waits until the setup's holder count drops to 3, which it treats as the
            // first worker having released the setup while the second is still waiting.
            while (l.setup.use_count() > 3 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_EQ(l.call("login_cancel"), "null");
        }
    };
    EXPECT_EQ(l.call("login_start"), "null");
    // If the first worker's finish had cleared the second's cancel slot, the cancel could not
    // reach the second worker, and the wait would time out.
    ASSERT_TRUE(l.wait_for_workers()) << "the newer sign-in could not be cancelled";
    EXPECT_TRUE(l.sign_in_slot_empty());
}

// Select an online profile whose name matches exactly. Otherwise add "Premium - <name>" with the
// first free counter, comparing names without regard to case. For example, "premium - steve" and
// "Premium - Steve (2)" are taken, so (3) is used. "(2) (3)" is not "(2)", so (2) is free.
TEST(PremiumProfile, SelectedOrAdded) {
    struct Case {
        const char* what;
        std::vector<home::Profile> profiles;
        std::string last;
        std::size_t count;
    };
    const std::vector<Case> cases = {
        {"none", {}, "Premium - Steve", 1},
        {"taken names ignoring case",
         {{"premium - steve", "", "x", false}, {"Premium - Steve (2)", "", "y", false}},
         "Premium - Steve (3)",
         3},
        {"online profile with the name", {{"Mine", "", "Alex", false}, {"Main", "s", "Steve", true}}, "Main", 2},
        {"online, other case", {{"Main", "s", "steve", true}}, "Premium - Steve", 2},
        {"offline with the name", {{"Main", "s", "Steve", false}}, "Premium - Steve", 2},
        {"counter restarts from the base",
         {{"Premium - Steve", "", "a", false}, {"Premium - Steve (2) (3)", "", "b", false}},
         "Premium - Steve (2)",
         3},
    };
    for (const auto& c : cases) {
        home::Config config = ConfigOf().profiles(c.profiles);
        mv::commands::select_premium_profile(config, "Steve");
        EXPECT_EQ(config.last, c.last) << c.what;
        ASSERT_EQ(config.profiles.size(), c.count) << c.what;
        // An added profile goes at the end, with an empty second field, the player's name and the
        // online flag set.
        if (c.count > c.profiles.size()) {
            EXPECT_EQ(config.profiles.back(), (home::Profile{c.last, "", "Steve", true})) << c.what;
        }
    }
}
