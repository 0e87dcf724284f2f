/*
 * Implements the Linux side of the Discord connection. connect_one opens a Unix stream socket and
 * duplicates its descriptor, so the reader and the writer each own one. read_exact and write_all
 * loop over partial transfers and EINTR. The socket folder is the first temporary-folder variable
 * that is set. Errors carry the system's error text, with errno attached as detail.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "../ipc_io.hpp"

namespace mv::discord {
namespace {

Error os_failure(std::string_view action, int err) {
    // The message joins the action with strerror's text, and errno is kept as the error's detail.
    return Error::format("{}: {}", action, std::strerror(err)).with_detail(err);
}

}  // namespace

namespace detail {

Status read_exact(const IpcHandle& reader, char* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(reader.fd(), out + got, size - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return std::unexpected(Error("Discord closed the connection").with_detail(ECONNRESET));
        } else if (errno != EINTR) {
            return std::unexpected(os_failure("reading from Discord", errno));
        }
    }
    return {};
}

Status write_all(const IpcHandle& writer, std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL: a Discord that went away must fail the write, not raise SIGPIPE in the launcher.
        const ssize_t n = ::send(writer.fd(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
        } else if (errno != EINTR) {
            return std::unexpected(os_failure("writing to Discord", errno));
        }
    }
    return {};
}

Result<IpcConnection> connect_one(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& native = path.native();
    // sun_path needs room for the terminating NUL, so a path whose length equals the field size is
    // already rejected.
    if (native.size() >= sizeof(addr.sun_path))
        return std::unexpected(Error::format("connecting {}: path too long", native).with_detail(ENAMETOOLONG));
    // The copy includes the NUL terminator, which the size check above left room for.
    std::memcpy(addr.sun_path, native.c_str(), native.size() + 1);

    // SOCK_CLOEXEC keeps the descriptor from passing to programs started with exec.
    IpcHandle writer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!writer) return std::unexpected(os_failure(fmt::format("connecting {}", native), errno));
    int rc;
    // connect is retried when interrupted by a signal.
    do {
        rc = ::connect(writer.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(os_failure(fmt::format("connecting {}", native), errno));

    // Both descriptors refer to the same socket, so a shutdown through one ends a read blocked on
    // the other. If duplication fails, the writer's destructor closes the socket.
    IpcHandle reader(::fcntl(writer.fd(), F_DUPFD_CLOEXEC, 0));
    if (!reader) return std::unexpected(os_failure(fmt::format("duplicating {}", native), errno));
    return IpcConnection{std::move(writer), std::move(reader)};
}

}  // namespace detail

void IpcHandle::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void IpcHandle::shut_down() {
    // Unlike close, shutdown acts on the socket itself, so a read blocked on the duplicate
    // descriptor returns.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

std::filesystem::path ipc_socket_dir(const platform::EnvReader& env) {
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"})
        if (auto value = platform::env_if_set(env, name)) return *value;
    return "/tmp";
}

}  // namespace mv::discord
