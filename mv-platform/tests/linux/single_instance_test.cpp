#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "mv/platform/single_instance.hpp"

namespace mv::platform {
namespace {

using namespace std::chrono_literals;

// Each test uses its own lock name: tests of this suite run in parallel processes.
std::string lock_name(const char* test) { return fmt::format("Local\\MarvoltTest-{}-{}", test, ::getpid()); }

class Inbox {
public:
    InstanceMessageHandler handler() {
        return [this](std::string_view m) {
            std::lock_guard lock(mutex_);
            messages_.emplace_back(m);
            changed_.notify_all();
        };
    }
    std::vector<std::string> wait_for(std::size_t count, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return messages_.size() >= count; });
        return messages_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> messages_;
};

// A raw socket on the abstract name of lock `name` as user `uid` holds it: what another user's program can do.
int abstract_socket(const std::string& name, unsigned uid, bool bind_it) {
    std::string full = instance_socket_name(name, uid);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, full.data(), full.size());
    auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + full.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    int r = bind_it ? ::bind(fd, reinterpret_cast<sockaddr*>(&addr), size)
                    : ::connect(fd, reinterpret_cast<sockaddr*>(&addr), size);
    if (r != 0 || (bind_it && ::listen(fd, 4) != 0)) return -1;
    return fd;
}

constexpr unsigned kOtherUser = 65534;
constexpr const char* kOtherUserVar = "MV_TEST_OTHER_USER";

// The other side runs in a fresh copy of this program (a forked copy of a threaded process may not
// allocate): "<action>:<lock name>" in kOtherUserVar picks what it does before any test runs.
int other_user_side(std::string_view task) {
    auto colon = task.find(':');
    auto action = task.substr(0, colon);
    std::string name(task.substr(colon + 1));
    if (action == "lock") {
        auto r = SocketSingleInstance().attempt(name, kShowMessage, nullptr);
        return !r ? 2 : (*r == nullptr ? 0 : 1);
    }
    if (action == "poke") {
        int fd = abstract_socket(name, 0, false);
        if (fd < 0) return 2;
        (void)!::send(fd, "show", 4, MSG_NOSIGNAL);  // the holder may already have hung up
        ::shutdown(fd, SHUT_WR);
        char c;
        (void)!::read(fd, &c, 1);
        return 0;
    }
    if (action == "squat") {
        char ok = abstract_socket(name, 0, true) >= 0 ? 'y' : 'n';
        (void)!::write(STDOUT_FILENO, &ok, 1);
        ::pause();
    }
    return 3;
}

[[maybe_unused]] const bool kRanAsOtherUser = [] {
    if (const char* task = std::getenv(kOtherUserVar)) std::_Exit(other_user_side(task));
    return false;
}();

// Starts this program on `task` as this user or another one, its standard output into `out_fd` when given.
enum class As { ThisUser, OtherUser };
pid_t start_helper(const std::string& task, As as, int out_fd = -1) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string var = std::string(kOtherUserVar) + "=" + task;
    char* argv[] = {self.data(), nullptr};
    char* envp[] = {var.data(), nullptr};
    pid_t pid = ::fork();
    if (pid == 0) {
        if (out_fd >= 0) ::dup2(out_fd, STDOUT_FILENO);
        if (as == As::ThisUser || ::setuid(kOtherUser) == 0) ::execve(self.c_str(), argv, envp);
        ::_exit(90);
    }
    return pid;
}

int exit_code_of(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 91;
}

TEST(SingleInstance, SecondHolderIsRefusedAndItsShowMessageArrives) {
    SocketSingleInstance instance;
    Inbox inbox;
    const auto name = lock_name("second");
    auto first = instance.attempt(name, kShowMessage, inbox.handler());
    ASSERT_TRUE(first) << first.error().display();
    ASSERT_NE(*first, nullptr);

    Inbox unused;
    auto second = instance.attempt(name, kShowMessage, unused.handler());
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_EQ(*second, nullptr);
    auto third = instance.attempt(name, kShowMessage, unused.handler());
    ASSERT_TRUE(third);
    EXPECT_EQ(*third, nullptr);
    EXPECT_EQ(inbox.wait_for(2), (std::vector<std::string>{"show", "show"}));

    // Released with its holder: the next attempt gets it.
    first->reset();
    auto again = instance.attempt(name, kShowMessage, inbox.handler());
    ASSERT_TRUE(again);
    EXPECT_NE(*again, nullptr);
}

TEST(SingleInstance, ASecondProcessIsRefused) {
    SocketSingleInstance instance;
    Inbox inbox;
    const auto name = lock_name("process");
    auto held = instance.attempt(name, kShowMessage, inbox.handler());
    ASSERT_TRUE(held && *held);
    EXPECT_EQ(exit_code_of(start_helper("lock:" + name, As::ThisUser)), 0) << "0: refused, 1: got the lock, 2: error";
    EXPECT_EQ(inbox.wait_for(1), std::vector<std::string>{"show"});
}

TEST(SingleInstance, NamesCarryTheUserId) {
    EXPECT_EQ(instance_socket_name("Local\\MarvoltLauncherSingleInstanceMutex", 1000),
              "1000/Local\\MarvoltLauncherSingleInstanceMutex");
    EXPECT_NE(instance_socket_name("x", 1000), instance_socket_name("x", 1001));
    auto r = SocketSingleInstance().attempt(std::string(200, 'x'), kShowMessage, nullptr);
    EXPECT_FALSE(r);
}

TEST(SingleInstance, OtherUsersNeitherCollideNorGetHeard) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    SocketSingleInstance instance;
    Inbox inbox;
    const auto name = lock_name("foreign");
    auto held = instance.attempt(name, kShowMessage, inbox.handler());
    ASSERT_TRUE(held && *held);

    EXPECT_EQ(exit_code_of(start_helper("lock:" + name, As::OtherUser)), 1)
        << "another user's launcher takes its own lock";
    EXPECT_EQ(exit_code_of(start_helper("poke:" + name, As::OtherUser)), 0) << "it can reach our socket";
    EXPECT_TRUE(inbox.wait_for(1, 300ms).empty()) << "but is not heard";
}

TEST(SingleInstance, ALockSquattedByAnotherUserIsAnError) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    const auto name = lock_name("squat");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = start_helper("squat:" + name, As::OtherUser, ready[1]);
    char ok = 0;
    EXPECT_EQ(::read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    auto r = SocketSingleInstance().attempt(name, kShowMessage, nullptr);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_FALSE(r) << "a foreign holder must not pass for a running launcher";
    EXPECT_NE(r.error().display().find("another user"), std::string::npos) << r.error().display();
}

}  // namespace
}  // namespace mv::platform
