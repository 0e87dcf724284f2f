#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

#include "mv/fakes/test_env.hpp"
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

// A raw socket on the abstract name of lock `name` as user `uid` holds it: what another user's program can do,
// listening there or not.
int abstract_socket(const std::string& name, unsigned uid, bool bind_it, bool listen_there = true) {
    std::string full = instance_socket_name(name, uid);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, full.data(), full.size());
    auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + full.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    int r = bind_it ? ::bind(fd, reinterpret_cast<sockaddr*>(&addr), size)
                    : ::connect(fd, reinterpret_cast<sockaddr*>(&addr), size);
    if (r != 0 || (bind_it && listen_there && ::listen(fd, 4) != 0)) return -1;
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
    if (action == "folder-lock") {
        const auto bar = name.find('|');
        auto r = SocketSingleInstance(name.substr(0, bar)).attempt(name.substr(bar + 1), kShowMessage, nullptr);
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
    if (action == "squat" || action == "squat-quiet") {
        char ok = abstract_socket(name, 0, true, action == "squat") >= 0 ? 'y' : 'n';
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
    for (const char* action : {"squat", "squat-quiet"}) {
        SCOPED_TRACE(action);
        const auto name = lock_name(action);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t pid = start_helper(std::string(action) + ":" + name, As::OtherUser, ready[1]);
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
        EXPECT_NE(r.error().display().find("XDG_RUNTIME_DIR"), std::string::npos) << r.error().display();
        EXPECT_TRUE(r.error().display().ends_with(".")) << "a sentence: " << r.error().display();
    }
}

// What stands at the lock file's name in the user's own runtime folder (a folder, a link of anyone's) is theirs
// to move or remove: the error says so, with the other way out, and nothing only root could do; once it is gone
// the lock is taken there.
TEST(SingleInstance, WhatStandsAtTheLockFilesNameIsNamedWithWhatTheUserCanDo) {
    const std::filesystem::path folder = fakes::make_temp_dir("mv-instance-in-the-way");
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    const auto name = lock_name("in-the-way");
    const auto lock_file = folder / fmt::format("Local-MarvoltTest-in-the-way-{}.lock", ::getpid());
    const struct {
        const char* what;
        void (*plant)(const std::filesystem::path&);
        const char* why;
    } rows[] = {
        {"a folder", [](const std::filesystem::path& at) { std::filesystem::create_directories(at / "kept"); },
         "Is a directory"},
        {"a link", [](const std::filesystem::path& at) { std::filesystem::create_symlink("/etc/passwd", at); },
         "Too many levels of symbolic links"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        row.plant(lock_file);
        auto refused = SocketSingleInstance(folder).attempt(name, kShowMessage, nullptr);
        ASSERT_FALSE(refused) << "what stands there is not the lock";
        const std::string text = refused.error().display();
        EXPECT_TRUE(
            text.starts_with("something other than its lock file stands at " + lock_file.string() + " (" + row.why))
            << text;
        EXPECT_NE(text.find("; move or remove it, or set XDG_RUNTIME_DIR to another folder of yours that only you "
                            "may write."),
                  std::string::npos)
            << text;
        EXPECT_TRUE(text.ends_with(".")) << text;
        EXPECT_EQ(text.find("chown"), std::string::npos) << text;
        std::filesystem::remove_all(lock_file);
        auto held = SocketSingleInstance(folder).attempt(name, kShowMessage, nullptr);
        ASSERT_TRUE(held && *held) << (held ? "not taken" : held.error().display());
        held->reset();
        std::filesystem::remove(lock_file);
    }
    std::filesystem::remove_all(folder);
}

// A socket's address holds 108 bytes, a runtime folder's path may hold more: the lock is taken there all the
// same, later attempts (this process's and another's) are told to the holder, and its socket goes with it.
TEST(SingleInstance, ARuntimeFolderOfAnyLengthHoldsTheLock) {
    const std::filesystem::path base = fakes::make_temp_dir("mv-instance-long");
    std::filesystem::path folder = base;
    while (folder.native().size() < 200) folder /= std::string(40, 'd');
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    SocketSingleInstance instance(folder);
    const auto name = lock_name("long");
    Inbox inbox;
    auto held = instance.attempt(name, kShowMessage, inbox.handler());
    ASSERT_TRUE(held) << held.error().display();
    ASSERT_NE(*held, nullptr);
    auto second = instance.attempt(name, kShowMessage, nullptr);
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_EQ(*second, nullptr);
    EXPECT_EQ(exit_code_of(start_helper("folder-lock:" + folder.string() + "|" + name, As::ThisUser)), 0)
        << "0: refused, 1: got the lock, 2: error";
    EXPECT_EQ(inbox.wait_for(2), (std::vector<std::string>{"show", "show"}));
    const auto socket = folder / fmt::format("Local-MarvoltTest-long-{}.socket", ::getpid());
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(socket)));
    held->reset();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket)));
    std::filesystem::remove_all(base);
}

// In the user's private runtime folder the locked file decides who holds the lock: a later attempt is told
// to the holder, one without a handler holds it without listening, and a socket a killed holder left at its
// name neither blocks the next holder nor keeps its messages from arriving.
TEST(SingleInstance, InAPrivateFolderTheLockFileDecides) {
    const std::filesystem::path folder = fakes::make_temp_dir("mv-instance");
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    SocketSingleInstance instance(folder);
    const auto name = lock_name("folder");
    const std::filesystem::path socket_path = folder / fmt::format("Local-MarvoltTest-folder-{}.socket", ::getpid());

    // A killed holder's socket, bound and never taken away.
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.native().size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    Inbox inbox;
    auto held = instance.attempt(name, kShowMessage, inbox.handler());
    ASSERT_TRUE(held) << held.error().display();
    ASSERT_NE(*held, nullptr);
    auto second = instance.attempt(name, kShowMessage, nullptr);
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_EQ(*second, nullptr);
    auto quiet = instance.attempt(name, "", nullptr);
    ASSERT_TRUE(quiet);
    EXPECT_EQ(*quiet, nullptr);
    EXPECT_EQ(inbox.wait_for(2), (std::vector<std::string>{"show", ""}));
    EXPECT_EQ(exit_code_of(start_helper("folder-lock:" + folder.string() + "|" + name, As::ThisUser)), 0)
        << "0: refused, 1: got the lock, 2: error";

    // Held without listening: later attempts find it held, and nothing answers them.
    held->reset();
    auto silent = instance.attempt(name, kShowMessage, nullptr);
    ASSERT_TRUE(silent && *silent);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket_path)));
    auto beside = instance.attempt(name, kShowMessage, inbox.handler());
    ASSERT_TRUE(beside) << beside.error().display();
    EXPECT_EQ(*beside, nullptr);
    silent->reset();
    auto after = instance.attempt(name, kShowMessage, inbox.handler());
    ASSERT_TRUE(after && *after) << "released with its holder";
    after->reset();
    std::filesystem::remove_all(folder);
}

// Only a folder of this user's that neither group nor others may write holds the lock; anything else leaves
// the abstract socket.
TEST(SingleInstance, OnlyAFolderOfTheUsersAloneHoldsTheLock) {
    const std::filesystem::path base = fakes::make_temp_dir("mv-runtime");
    const auto folder = [&](const char* name, mode_t mode) {
        const auto path = base / name;
        std::filesystem::create_directory(path);
        ::chmod(path.c_str(), mode);
        return path.string();
    };
    const std::string own = folder("own", 0700);
    std::filesystem::create_directory_symlink(own, base / "link");
    const struct {
        std::string value;
        bool taken;
    } cases[] = {
        {own, true},
        {folder("readable", 0755), true},
        {folder("group-writable", 0770), false},
        {folder("sticky-shared", 01777), false},
        {(base / "link").string(), false},
        {"relative/run", false},
        {(base / "missing").string(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(private_runtime_folder(c.value.c_str()).has_value(), c.taken) << c.value;
    EXPECT_FALSE(private_runtime_folder(nullptr));
    if (::geteuid() == 0) {
        const std::string theirs = folder("theirs", 0700);
        ASSERT_EQ(::chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
        EXPECT_FALSE(private_runtime_folder(theirs.c_str())) << "another user's folder";
    }
    std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace mv::platform
