#include "mv/discord/ipc.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace mv::discord {
namespace {

Error os_failure(std::string_view action, int err) {
    return Error::format("{}: {}", action, std::strerror(err)).with_code(err);
}

void put_u32le(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t get_u32le(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Exactly `size` bytes, repeating short reads; an end of stream before that is an error.
Status read_exact(int fd, char* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, out + got, size - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return std::unexpected(Error("Discord closed the connection").with_code(ECONNRESET));
        } else if (errno != EINTR) {
            return std::unexpected(os_failure("reading from Discord", errno));
        }
    }
    return {};
}

Result<IpcConnection> connect_one(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& native = path.native();
    if (native.size() >= sizeof(addr.sun_path))
        return std::unexpected(Error::format("connecting {}: path too long", native).with_code(ENAMETOOLONG));
    std::memcpy(addr.sun_path, native.c_str(), native.size() + 1);

    IpcHandle writer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!writer) return std::unexpected(os_failure(fmt::format("connecting {}", native), errno));
    int rc;
    do {
        rc = ::connect(writer.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(os_failure(fmt::format("connecting {}", native), errno));

    IpcHandle reader(::fcntl(writer.fd(), F_DUPFD_CLOEXEC, 0));
    if (!reader) return std::unexpected(os_failure(fmt::format("duplicating {}", native), errno));
    return IpcConnection{std::move(writer), std::move(reader)};
}

}  // namespace

IpcHandle& IpcHandle::operator=(IpcHandle&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

void IpcHandle::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void IpcHandle::shut_down() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

std::filesystem::path ipc_socket_dir(const platform::EnvReader& env) {
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"})
        if (auto value = platform::env_if_set(env, name)) return *value;
    return "/tmp";
}

Result<IpcConnection> connect_ipc_pipe(const platform::EnvReader& env) {
    const std::filesystem::path dir = ipc_socket_dir(env);
    Error last("no Discord socket tried");
    for (int n = 0; n < kIpcSocketCount; ++n) {
        auto connection = connect_one(dir / fmt::format("discord-ipc-{}", n));
        if (connection) return connection;
        last = std::move(connection).error();
    }
    return std::unexpected(std::move(last));
}

std::string encode_ipc_frame(std::uint32_t opcode, std::string_view payload) {
    std::string frame;
    frame.reserve(kIpcHeaderSize + payload.size());
    put_u32le(frame, opcode);
    put_u32le(frame, static_cast<std::uint32_t>(payload.size()));
    frame.append(payload);
    return frame;
}

Status write_ipc_frame(const IpcHandle& writer, std::uint32_t opcode, std::string_view payload) {
    if (payload.size() > UINT32_MAX) return fail("writing to Discord: the payload does not fit a frame");
    const std::string frame = encode_ipc_frame(opcode, payload);
    std::size_t sent = 0;
    while (sent < frame.size()) {
        // MSG_NOSIGNAL: a Discord that went away must fail the write, not raise SIGPIPE in the launcher.
        const ssize_t n = ::send(writer.fd(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
        } else if (errno != EINTR) {
            return std::unexpected(os_failure("writing to Discord", errno));
        }
    }
    return {};
}

Result<IpcFrame> read_ipc_frame(const IpcHandle& reader) {
    unsigned char header[kIpcHeaderSize];
    TRY(read_exact(reader.fd(), reinterpret_cast<char*>(header), sizeof(header)));
    IpcFrame frame;
    frame.opcode = get_u32le(header);
    const std::uint32_t length = get_u32le(header + 4);
    if (length > kMaxIncomingPayload) return std::unexpected(Error(std::string(kFrameTooLarge)).with_code(EINVAL));
    frame.payload.resize(length);
    TRY(read_exact(reader.fd(), frame.payload.data(), length));
    return frame;
}

void pipe_reader_main(IpcHandle reader, Sender<ReaderEvent> events) {
    for (;;) {
        auto frame = read_ipc_frame(reader);
        if (!frame) {
            (void)events.send(ConnectionLost{});
            break;
        }
        if (!events.send(std::move(*frame))) break;  // the worker gave this connection up
    }
    reader.close();
    events.reset();
}

}  // namespace mv::discord
