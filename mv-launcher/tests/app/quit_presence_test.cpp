// Quitting the launcher ends the process right after the event loop (through _Exit), so whatever the
// Discord presence worker is to tell Discord must be on its way before quit_app returns.

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/fake_app.hpp"
#include "mv/discord/activity.hpp"
#include "mv/fakes/discord.hpp"
#include "mv/launcher/app/presence_sender.hpp"
#include "mv/launcher/app/windows.hpp"

namespace mv::launcher::testing {
namespace {

using namespace std::chrono_literals;

TEST(QuitPresence, ClosingTheLauncherClearsTheActivityAndClosesThePipeFirst) {
    for (const bool own_button : {true, false}) {
        const char* how = own_button ? "the page's close button" : "the system's close";
        fakes::SocketDir dir;
        fakes::FakeDiscord discord(dir.path() / "discord-ipc-0");

        home::Config config;
        config.settings.keep_in_background = false;
        Shell shell(config);
        auto main = shell.app->add_window("main");
        // The worker as the windowed launcher starts it, showing the launcher's activity.
        auto sender = start_presence_sender("4242", platform::fixed_env({{"XDG_RUNTIME_DIR", dir.path().string()}}));
        ASSERT_TRUE(sender);
        ASSERT_TRUE(sender->send(state::PresenceUpdate{launcher_presence_activity()}));
        *state::lock_member(shell.state().presence, "presence") = std::move(sender);
        ASSERT_TRUE(fakes::eventually([&] { return discord.frames(discord::kOpFrame).size() == 1; })) << how;

        // Right after the first activity, so a plain change would wait out Discord's send gap.
        if (own_button) {
            EXPECT_EQ(shell.launcher.call("window_close"), "null");
        } else {
            webview::WindowEvent close{webview::WindowEventKind::CloseRequested};
            handle_window_event(*shell.app, *main, close);
            EXPECT_FALSE(close.prevent_close);
        }
        EXPECT_EQ(shell.ops(), std::vector<std::string>{"exit 0"}) << how;

        // Nothing of the worker runs after this point in the real process; what it wrote before arrives.
        EXPECT_TRUE(fakes::eventually([&] { return discord.ended() == 1; }, 3000ms))
            << how << ": the pipe was not closed before the process would end";
        const auto frames = discord.frames();
        ASSERT_GE(frames.size(), 4u) << how;
        const auto pid = static_cast<std::uint32_t>(::getpid());
        EXPECT_EQ(frames[frames.size() - 2].payload,
                  discord::activity_command_document(pid, nullptr, discord::presence_nonce(pid, 2)))
            << how << ": the activity is cleared";
        EXPECT_EQ(frames.back().opcode, discord::kOpClose) << how;
    }
}

}  // namespace
}  // namespace mv::launcher::testing
