#pragma once
// The command-test launcher with what the sign-in commands also reach: an event sink that records, the
// friends and hosting session holders and the sign-in setup (its clock), and the sign-in services faked
// on loopback through the MARVOLT_*_BASE overrides.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../commands/fixture.hpp"
#include "mv/fakes/auth_services.hpp"
#include "mv/state/events.hpp"
#include "mv/commands/login/login.hpp"
#include "mv/friends/session_holder.hpp"
#include "mv/hosting/session_holder.hpp"

namespace mv::launcher::testing {

using RecordingSink = commands::testing::RecordedEvents;

struct SignInServices {
    fakes::FakeMicrosoftSignIn microsoft{fakes::MicrosoftKind::Live, "16851121210d3779"};
    fakes::FakeXboxUser user;
    fakes::FakeXsts xsts;
    fakes::FakeMinecraftServices mc;

    void script_chain(std::string_view name = "Steve") {
        user.authenticate("ms-access", {fakes::FakeXboxUser::token("xbl-user-token", "uhs-1")});
        xsts.authorize("xbl-user-token", {fakes::FakeXsts::token("xsts-token", "uhs-1")});
        mc.login_with_xbox("uhs-1", "xsts-token", {fakes::FakeMinecraftServices::login("mc-access")});
        mc.profile("mc-access",
                   {fakes::FakeMinecraftServices::profile_answer("069a79f444e94726a5befca90e38aaf5", name)});
    }
    void expect_no_problems() const {
        for (const fakes::CheckedService* s :
             {static_cast<const fakes::CheckedService*>(&microsoft), static_cast<const fakes::CheckedService*>(&user),
              static_cast<const fakes::CheckedService*>(&xsts), static_cast<const fakes::CheckedService*>(&mc)})
            EXPECT_EQ(s->problems(), std::vector<std::string>{}) << s->base();
    }
};

struct LoginLauncher : Launcher {
    std::shared_ptr<RecordingSink> sink = events;
    std::shared_ptr<hosting::HostingSession> hosting = app->state().try_get<hosting::HostingSession>();
    std::shared_ptr<friends::FriendsSession> friends = app->state().try_get<friends::FriendsSession>();
    std::shared_ptr<commands::SignInSetup> setup = app->state().try_get<commands::SignInSetup>();
    long setup_holders = setup.use_count();

    explicit LoginLauncher(home::Config config = {}) : Launcher(std::move(config)) {
        setup->clock.wait = [](std::chrono::seconds) {};
    }

    void point_at(const SignInServices& s) {
        env["MARVOLT_MS_LIVE_BASE"] = s.microsoft.base();
        env["MARVOLT_XBL_USER_BASE"] = s.user.base();
        env["MARVOLT_XBL_XSTS_BASE"] = s.xsts.base();
        env["MARVOLT_MC_SERVICES_BASE"] = s.mc.base();
        apply_env();
    }

    // Every sign-in worker holds the setup while it runs: back to the holders it had when the fixture
    // was made means every worker has ended.
    bool wait_for_workers() const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (setup.use_count() > setup_holders) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    bool sign_in_slot_empty() { return *state::lock_member(state->sign_in_cancel, "sign_in_cancel") == nullptr; }
};

}  // namespace mv::launcher::testing
