// The console's sign-in against fakes of every sign-in service, reached through the MARVOLT_*_BASE
// overrides as a real run would be.

#include <gtest/gtest.h>

#include "console_fixture.hpp"
#include "mv/auth/account_file.hpp"
#include "mv/fakes/auth_services.hpp"

using namespace mv::launcher;
using namespace mv::console;
using namespace mv::fakes;
using mv::launcher::testing::ConsoleWorld;

namespace {

// Holds one fake per sign-in service. point sends the console to each fake through its
// MARVOLT_*_BASE variable. script_chain scripts every step after Microsoft, and each step's token
// is the one the next fake is scripted to take: ms-access becomes xbl-user-token with uhs-1, which
// becomes xsts-token, then mc-access, then the Steve profile.
struct SignInWorld {
    FakeMicrosoftSignIn microsoft{MicrosoftKind::Live, "16851121210d3779"};
    FakeXboxUser user;
    FakeXsts xsts;
    FakeMinecraftServices mc;

    // Called before w.run so the run reads these base addresses from its environment.
    void point(ConsoleWorld& w) {
        w.env["MARVOLT_MS_LIVE_BASE"] = microsoft.base();
        w.env["MARVOLT_XBL_USER_BASE"] = user.base();
        w.env["MARVOLT_XBL_XSTS_BASE"] = xsts.base();
        w.env["MARVOLT_MC_SERVICES_BASE"] = mc.base();
    }
    // Leaves the Microsoft device-code step unscripted, because that step is where the tests
    // differ: the declined test never calls this.
    void script_chain() {
        user.authenticate("ms-access", {FakeXboxUser::token("xbl-user-token", "uhs-1")});
        xsts.authorize("xbl-user-token", {FakeXsts::token("xsts-token", "uhs-1")});
        mc.login_with_xbox("uhs-1", "xsts-token", {FakeMinecraftServices::login("mc-access")});
        mc.profile("mc-access", {FakeMinecraftServices::profile_answer("069a79f444e94726a5befca90e38aaf5", "Steve")});
    }
};

void no_waiting(ConsoleWorld& w) {
    // Swaps the sign-in clock's wait for a no-op, so a pending device-token answer is polled again
    // at once instead of sleeping. The edit reaches the run through w.adjust, which receives the
    // composition built for it.
    w.adjust = [](mv::commands::Composition& world) { world.sign_in->clock.wait = [](std::chrono::seconds) {}; };
}

}  // namespace

TEST(ConsoleLogin, SignsInPrintsTheCodeAndStoresTheAccount) {
    ConsoleWorld w;
    SignInWorld s;
    s.point(w);
    s.microsoft.device_code({FakeMicrosoftSignIn::code("ABCD-1234", "device-1")});
    // The first poll answers pending and the second gives the tokens, so the console must keep
    // polling past the pending answer.
    s.microsoft.device_token("device-1",
                             {FakeMicrosoftSignIn::pending(), FakeMicrosoftSignIn::token("ms-access", "ms-refresh")});
    s.script_chain();

    no_waiting(w);
    auto r = w.run({"login"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
              "Open in your browser: https://www.microsoft.com/link\nEnter this code: ABCD-1234\n"
              "Microsoft approved. Signing in to Xbox Live\u2026\n"
              "Authorizing Minecraft with Xbox\u2026\n"
              "Creating your Minecraft session\u2026\n"
              "Checking your Minecraft Java profile\u2026\n"
              "Signed in as Steve\n");
    // An empty problems list from each of the four fakes is the check that the chain sent none of
    // them a request it found wrong.
    for (const CheckedService* svc : {static_cast<CheckedService*>(&s.microsoft), static_cast<CheckedService*>(&s.user),
                                      static_cast<CheckedService*>(&s.xsts), static_cast<CheckedService*>(&s.mc)})
        EXPECT_EQ(svc->problems(), std::vector<std::string>{});

    // The account is read back with the same protector the console used. It holds the client ID,
    // the refresh token and the profile's name and ID, and no access tokens.
    auto account = mv::auth::load_auth_file(w.data() / "auth.json", *w.protector);
    ASSERT_TRUE(account);
    EXPECT_EQ(*account,
              (mv::auth::StoredAccount{"16851121210d3779", "ms-refresh", "Steve", "069a79f444e94726a5befca90e38aaf5"}));
    // The refresh token never reaches the disk in clear text.
    EXPECT_EQ(mv::read_file(w.data() / "auth.json").value().find("ms-refresh"), std::string::npos);
}

TEST(ConsoleLogin, ADeclinedSignInFailsAndStoresNothing) {
    ConsoleWorld w;
    SignInWorld s;
    s.point(w);
    s.microsoft.device_code({FakeMicrosoftSignIn::code("ABCD-1234", "device-1")});
    s.microsoft.device_token("device-1", {FakeMicrosoftSignIn::declined()});
    no_waiting(w);
    auto r = w.run({"login"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "Open in your browser: https://www.microsoft.com/link\nEnter this code: ABCD-1234\n");
    EXPECT_EQ(r.err, "Sign-in failed: Sign-in was declined.\n");
    EXPECT_FALSE(std::filesystem::exists(w.data() / "auth.json"));
}

TEST(ConsoleLogin, AnAccountThatCannotBeSavedFailsWithItsContext) {
    ConsoleWorld w;
    SignInWorld s;
    s.point(w);
    s.microsoft.device_code({FakeMicrosoftSignIn::code("ABCD-1234", "device-1")});
    s.microsoft.device_token("device-1", {FakeMicrosoftSignIn::token("ms-access", "ms-refresh")});
    s.script_chain();
    // Every remote step succeeds, so the failure comes only from the final save. Its message must
    // carry the context prefix without echoing the refresh token.
    std::filesystem::create_directories(w.data() / "auth.json");  // a folder where the file should go
    no_waiting(w);
    auto r = w.run({"login"});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.starts_with("saving the account: ")) << r.err;
    EXPECT_EQ(r.err.find("ms-refresh"), std::string::npos);
}
