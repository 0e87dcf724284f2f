#include "mv/platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "mv/common/file.hpp"
#include "mv/common/sys_io.hpp"
#include "sys_error.hpp"
#include "unique_fd.hpp"

namespace mv::platform {

namespace {

using detail::sys_error;
using detail::UniqueFd;

// A message is one short word; anything longer is not from a launcher.
constexpr std::size_t kMaxMessage = 256;
// Neither side lets a silent peer hold it up for longer than this.
constexpr timeval kPeerTimeout{.tv_sec = 1, .tv_usec = 0};
// A holder of ours listens as soon as it has bound the abstract name; one that still takes no message after
// these rounds is not one of ours.
constexpr int kAbstractRounds = 10;
constexpr auto kAbstractPause = std::chrono::milliseconds(20);
// What a user with no runtime folder of their own can do about a name that another user took first.
constexpr std::string_view kAbstractAdvice =
    "without a runtime folder of your own the lock is a name any user of this machine may take first; start the "
    "launcher in your desktop session, or set XDG_RUNTIME_DIR to a folder of yours that only you may write.";
// What the user can do about a lock file that cannot be made in their own runtime folder.
constexpr std::string_view kOtherFolderAdvice =
    "set XDG_RUNTIME_DIR to another folder of yours that only you may write.";

// Whether the lock file's open failed on what stands at its name (a link, a folder, a file the user may not
// open) rather than on the disk: the user's own runtime folder lets them move or remove that.
bool something_stands_there(int err) {
    return err == ELOOP || err == EISDIR || err == EACCES || err == EPERM || err == ENXIO || err == ETXTBSY;
}

struct SocketAddress {
    sockaddr_un addr{};
    socklen_t size = 0;
};

Result<SocketAddress> abstract_address(const std::string& name) {
    SocketAddress a;
    // The leading NUL byte puts the name in the abstract namespace: no file, gone with its holder.
    if (name.size() + 1 > sizeof a.addr.sun_path) return fail("the instance lock name {} is too long", name);
    a.addr.sun_family = AF_UNIX;
    std::memcpy(a.addr.sun_path + 1, name.data(), name.size());
    a.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return a;
}

// A socket with a name in the file system: the path itself, ended by a NUL byte.
Result<SocketAddress> path_address(const std::filesystem::path& path) {
    SocketAddress a;
    const std::string& name = path.native();
    if (name.size() + 1 > sizeof a.addr.sun_path) return fail("the instance lock's path {} is too long", name);
    a.addr.sun_family = AF_UNIX;
    std::memcpy(a.addr.sun_path, name.data(), name.size());
    a.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
    return a;
}

// Abstract sockets have no file permissions: anyone on the machine may connect, so each side checks
// that the other runs as this user.
bool peer_is_same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

void set_timeouts(int fd) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kPeerTimeout, sizeof kPeerTimeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kPeerTimeout, sizeof kPeerTimeout);
}

// Reads one message: everything the peer sends before it shuts its side. Empty on a timeout or when it
// sends too much.
std::optional<std::string> read_message(int fd) {
    std::string message;
    char buf[kMaxMessage + 1];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return message;
        message.append(buf, static_cast<std::size_t>(n));
        if (message.size() > kMaxMessage) return std::nullopt;
    }
}

class SocketInstanceLock final : public InstanceLock {
public:
    SocketInstanceLock(UniqueFd listener, UniqueFd stop, InstanceMessageHandler handler, File held = {},
                       UniqueFd folder = {}, std::string socket_path = {})
        : held_(std::move(held)),
          folder_(std::move(folder)),
          socket_path_(std::move(socket_path)),
          listener_(std::move(listener)),
          stop_(std::move(stop)),
          handler_(std::move(handler)) {
        thread_ = std::thread([this] { listen_loop(); });
    }

    ~SocketInstanceLock() override {
        std::uint64_t one = 1;
        (void)!::write(stop_.get(), &one, sizeof one);
        thread_.join();
        // The socket's name goes while the lock file is still held: the next holder binds it only once it
        // holds that file.
        if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
    }

    SocketInstanceLock(const SocketInstanceLock&) = delete;
    SocketInstanceLock& operator=(const SocketInstanceLock&) = delete;

private:
    void listen_loop() {
        ::pthread_setname_np(::pthread_self(), "mv-instance");
        for (;;) {
            pollfd fds[2] = {{.fd = listener_.get(), .events = POLLIN, .revents = 0},
                             {.fd = stop_.get(), .events = POLLIN, .revents = 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            if (fds[0].revents & POLLIN) serve_one();
        }
    }

    void serve_one() {
        UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!conn || !peer_is_same_user(conn.get())) return;
        set_timeouts(conn.get());
        auto message = read_message(conn.get());
        if (!message || !handler_) return;
        // The handler is the caller's code: whatever it throws must not end the process from this thread.
        try {
            handler_(*message);
        } catch (...) {}
        // Closing the connection only now tells the sender that its message was handled.
    }

    File held_;        // the locked file in the private folder, closed (and so let go of) last
    UniqueFd folder_;  // the private folder, which socket_path_ reaches through
    std::string socket_path_;
    UniqueFd listener_;
    UniqueFd stop_;
    InstanceMessageHandler handler_;
    std::thread thread_;
};

// A holder in the private folder that takes no messages: later instances find the lock held and their message
// goes nowhere.
class QuietInstanceLock final : public InstanceLock {
public:
    explicit QuietInstanceLock(File held) : held_(std::move(held)) {}

private:
    File held_;
};

// Binds `address` (which holds the lock where it is abstract) and listens there. Without `on_message` what
// arrives is dropped; the abstract name's holder listens all the same, so that a later instance can tell one
// of this user's from a name another user took.
Result<std::unique_ptr<InstanceLock>> listen_as_holder(const SocketAddress& address, InstanceMessageHandler on_message,
                                                       File held = {}, UniqueFd folder = {},
                                                       std::string socket_path = {}) {
    // Non-blocking, so that a peer that gives up between poll and accept cannot stall the listener.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return std::unexpected(sys_error(errno).context("creating the instance lock"));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address.addr), address.size) != 0)
        return std::unexpected(sys_error(errno).context("creating the instance lock"));
    if (::listen(fd.get(), 8) != 0) return std::unexpected(sys_error(errno).context("creating the instance lock"));
    UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
    if (!stop) return std::unexpected(sys_error(errno).context("creating the instance lock"));
    return std::make_unique<SocketInstanceLock>(std::move(fd), std::move(stop), std::move(on_message), std::move(held),
                                                std::move(folder), std::move(socket_path));
}

enum class Told { Yes, NobodyListens };

Result<Told> tell_holder(const SocketAddress& address, const std::string& name, std::string_view message) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(sys_error(errno).context("reaching the other instance"));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.addr), address.size) != 0) {
        // Refused: a holder gone, or one that has not begun to listen; no socket yet: the same in a folder.
        if (errno == ECONNREFUSED || errno == ENOENT) return Told::NobodyListens;
        return std::unexpected(sys_error(errno).context("reaching the other instance"));
    }
    if (!peer_is_same_user(fd.get()))
        return fail("the instance lock {} is held by another user; {}", name, kAbstractAdvice);
    set_timeouts(fd.get());
    for (std::size_t done = 0; done < message.size();) {
        ssize_t n = ::send(fd.get(), message.data() + done, message.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // The holder is there; a message it does not take is no reason to run a second launcher.
        if (n < 0) return Told::Yes;
        done += static_cast<std::size_t>(n);
    }
    ::shutdown(fd.get(), SHUT_WR);
    // Wait (briefly) until the holder has handled the message and closed its side.
    char ignored[16];
    while (::read(fd.get(), ignored, sizeof ignored) > 0) {}
    return Told::Yes;
}

// In the private folder the locked file decides who holds the lock; the socket beside it only carries the
// messages, and a killed holder's socket is simply replaced by the next holder. Both are reached through the
// folder's descriptor, once it is looked at: the socket's name then fits a socket address (108 bytes) however
// long the folder's path is.
Result<std::unique_ptr<InstanceLock>> attempt_in_folder(const std::filesystem::path& folder, std::string_view name,
                                                        std::string_view message, InstanceMessageHandler on_message) {
    std::string base(name);
    for (char& c : base)
        if (c == '/' || c == '\\') c = '-';
    // not a file: the runtime folder, held so that the lock and its socket are reached through it
    UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return std::unexpected(sys_error(errno).context("opening the runtime folder {}", folder.string()));
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0)
        return std::unexpected(sys_error(errno).context("opening the runtime folder {}", folder.string()));
    if (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
        return fail("the runtime folder {} changed while the launcher looked at it", folder.string());
    const std::string socket_name = base + ".socket";
    const std::string socket_path = fmt::format("/proc/self/fd/{}/{}", dir.get(), socket_name);
    const auto address = TRY(path_address(socket_path));
    const std::string lock_name = base + ".lock";
    File held(sys::open_file_at(dir.get(), lock_name.c_str(), sys::kRead | sys::kWrite | sys::kCreate | sys::kNoFollow,
                                0600));
    if (held.fd() < 0) {
        const int err = errno;
        const std::string path = (folder / lock_name).string();
        if (something_stands_there(err))
            return fail("something other than its lock file stands at {} ({}); move or remove it, or {}", path,
                        sys_error(err).display(), kOtherFolderAdvice);
        return fail("the lock file {} could not be made ({}); {}", path, sys_error(err).display(), kOtherFolderAdvice);
    }
    if (::flock(held.fd(), LOCK_EX | LOCK_NB) == 0) {
        ::unlinkat(dir.get(), socket_name.c_str(), 0);
        if (!on_message) return std::make_unique<QuietInstanceLock>(std::move(held));
        return listen_as_holder(address, std::move(on_message), std::move(held), std::move(dir), socket_path);
    }
    if (errno != EWOULDBLOCK) return std::unexpected(sys_error(errno).context("creating the instance lock"));
    // Held; a holder that is still starting and does not listen yet is held all the same.
    TRY(tell_holder(address, (folder / socket_name).string(), message));
    return nullptr;
}

}  // namespace

std::unique_ptr<SingleInstance> system_single_instance() {
    return std::make_unique<SocketSingleInstance>(private_runtime_folder(std::getenv("XDG_RUNTIME_DIR")));
}

std::optional<std::filesystem::path> private_runtime_folder(const char* value) {
    if (!value || value[0] != '/') return std::nullopt;
    struct stat st {};
    if (::lstat(value, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
        return std::nullopt;
    return std::filesystem::path(value);
}

std::string instance_socket_name(std::string_view name, unsigned uid) { return fmt::format("{}/{}", uid, name); }

Result<std::unique_ptr<InstanceLock>> SocketSingleInstance::attempt(std::string_view name, std::string_view message,
                                                                    InstanceMessageHandler on_message) {
    if (folder_) return attempt_in_folder(*folder_, name, message, std::move(on_message));
    const std::string socket_name = instance_socket_name(name, ::getuid());
    const auto address = TRY(abstract_address(socket_name));
    // A holder that ends between our bind and our connect frees the name: then one more try at binding. One
    // that has bound but does not listen yet does in a moment.
    for (int round = 0; round < kAbstractRounds; ++round) {
        if (round > 0) std::this_thread::sleep_for(kAbstractPause);
        auto held = listen_as_holder(address, on_message);
        if (held) return held;
        if (held.error().detail() != EADDRINUSE) return held;
        if (TRY(tell_holder(address, socket_name, message)) == Told::NobodyListens) continue;
        return nullptr;
    }
    return fail(
        "the instance lock {} is taken by a program that answers no launcher, which may be another "
        "user's; {}",
        socket_name, kAbstractAdvice);
}

}  // namespace mv::platform
