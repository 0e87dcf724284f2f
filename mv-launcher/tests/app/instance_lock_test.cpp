// The single-instance lock as the real program takes it, run by a player who is not the test's user: in a
// runtime folder however long its path, and, without a runtime folder of the player's own, at a name another
// user took first, which the start shows rather than end as if another launcher of the player's ran.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/player_process.hpp"

namespace mv::launcher::testing::instance_lock {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using player_process::kPlayer;
using player_process::make_folder;

constexpr std::string_view kLockFile = "Local-MarvoltLauncherSingleInstanceMutex.lock";

struct Machine : player_process::PlayerMachine {
    Machine() : PlayerMachine("mv-instance") {}
    // The console with `args`, or the window with none.
    player_process::Outcome launcher(const std::vector<std::string>& args) {
        return launcher_at(MV_LAUNCHER_EXE, args);
    }
};

// A socket address holds 108 bytes; the player's runtime folder may be longer than that by itself.
TEST(InstanceLock, ARuntimeFolderOfAnyLengthHoldsTheConsolesLock) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    Machine m;
    fs::path runtime = m.base / "run";
    while (runtime.native().size() < 200) runtime /= std::string(30, 'r');
    make_folder(runtime, kPlayer, 0700);
    m.env["XDG_RUNTIME_DIR"] = runtime.string();
    // A first start makes the launcher's folders, which only the start that holds the lock may do.
    const auto listed = m.launcher({"list"});
    EXPECT_EQ(listed.code, 0) << listed.output;
    EXPECT_TRUE(fs::exists(runtime / kLockFile)) << listed.output;
}

// Without a runtime folder of the player's own the lock is an abstract socket whose name any user may bind first.
// Whether they listen there or not, the window says why in its dialog (whose text goes to standard error too)
// and ends with 1, the console says why and ends with 2; nothing ends as if it had handed over.
TEST(InstanceLock, ALockNameAnotherUserTookIsShownNotPassedOver) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    for (const bool listens : {true, false}) {
        SCOPED_TRACE(listens ? "they listen" : "they only bind");
        Machine m;
        m.env["XDG_RUNTIME_DIR"] = "";
        // The test's user is the other user here: the name the player's launcher binds, taken first.
        const std::string name = std::to_string(kPlayer) + "/Local\\MarvoltLauncherSingleInstanceMutex";
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path + 1, name.data(), name.size());
        const int squat = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::bind(squat, reinterpret_cast<sockaddr*>(&addr),
                         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
                  0)
            << "the player's lock name is taken already: " << std::strerror(errno);
        if (listens) ASSERT_EQ(::listen(squat, 4), 0);
        const auto window = m.launcher({});
        const auto console = m.launcher({"list"});
        ::close(squat);
        EXPECT_EQ(window.code, 1) << window.output;
        EXPECT_EQ(console.code, 2) << console.output;
        for (const auto& run : {window, console}) {
            EXPECT_NE(run.output.find("could not take its single-instance lock"), std::string::npos) << run.output;
            EXPECT_NE(run.output.find("set XDG_RUNTIME_DIR to a folder of yours that only you may write.\n"),
                      std::string::npos)
                << "the advice ends as a sentence: " << run.output;
            EXPECT_EQ(run.output.find("chown"), std::string::npos) << run.output;
        }
        EXPECT_FALSE(fs::exists(m.home)) << "nothing is made by a start that cannot tell whether another one runs";
    }
}

}  // namespace
}  // namespace mv::launcher::testing::instance_lock
