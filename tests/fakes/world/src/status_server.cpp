// A Minecraft server as the server list sees it: the status exchange (handshake, status request and
// answer, ping and pong) on 127.0.0.1, with a message of the day, players and an icon. Nothing else of
// the game protocol is spoken; a login attempt is simply closed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "mv/common/crypto.hpp"
#include "mv/fakes/png.hpp"
#include "world.hpp"

namespace mv::world {

namespace {

// Runs a local status endpoint for the game's server list. The constructor builds the status JSON
// once, binds a listener on a kernel-chosen loopback port and starts an accept thread. That thread
// hands each connection to a detached thread with its own copy of the status. serve_client
// requires a handshake asking for status, answers each status request with the JSON, echoes a ping
// and then closes. Packets are a varint length, then a varint id, then data. The destructor stops
// and joins the accept thread before closing the listener.
constexpr int kIoTimeoutMs = 5000;

// Reads exactly `n` bytes, each wait bounded so a silent client cannot hold the server.
bool read_exact(int fd, char* out, std::size_t n) {
    // Each poll waits at most kIoTimeoutMs; a timeout, an error or end of stream makes the whole
    // read fail.
    std::size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kIoTimeoutMs) <= 0) return false;
        const ssize_t r = ::read(fd, out + got, n - got);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// Seven bits per byte, low bits first, at most five bytes. Bytes 0xAC 0x02 give 0x2C | 2<<7 = 300;
// a fifth byte that still has its high bit set fails.
std::optional<std::int32_t> read_varint(int fd) {
    std::uint32_t value = 0;
    for (int i = 0; i < 5; ++i) {
        char c;
        if (!read_exact(fd, &c, 1)) return std::nullopt;
        value |= static_cast<std::uint32_t>(c & 0x7f) << (7 * i);
        if (!(c & 0x80)) return static_cast<std::int32_t>(value);
    }
    return std::nullopt;
}

// The inverse of read_varint: 300 is written as 0xAC 0x02. The do-while writes a single 0x00 for
// zero.
void put_varint(std::string& out, std::uint32_t v) {
    do {
        char c = static_cast<char>(v & 0x7f);
        v >>= 7;
        if (v) c = static_cast<char>(c | 0x80);
        out += c;
    } while (v);
}

// One packet: its id and the rest of its data; packets over 64 KiB are refused.
std::optional<std::pair<std::int32_t, std::string>> read_packet(int fd) {
    // Lengths below 1 or above 65536 fail before any buffer is allocated.
    const auto length = read_varint(fd);
    if (!length || *length < 1 || *length > 65536) return std::nullopt;
    std::string data(static_cast<std::size_t>(*length), '\0');
    if (!read_exact(fd, data.data(), data.size())) return std::nullopt;
    std::uint32_t id = 0;
    std::size_t at = 0;
    // The id varint is decoded from the buffer already read. If it runs to the end of the buffer,
    // the remaining data is empty.
    for (int shift = 0; at < data.size(); shift += 7) {
        const auto c = static_cast<unsigned char>(data[at++]);
        id |= static_cast<std::uint32_t>(c & 0x7f) << shift;
        if (!(c & 0x80)) break;
    }
    return std::pair{static_cast<std::int32_t>(id), data.substr(at)};
}

void send_packet(int fd, std::int32_t id, std::string_view data) {
    std::string body;
    put_varint(body, static_cast<std::uint32_t>(id));
    body += data;
    std::string out;
    put_varint(out, static_cast<std::uint32_t>(body.size()));
    out += body;
    for (std::string_view rest = out; !rest.empty();) {
        // Loops over partial sends. MSG_NOSIGNAL turns a closed peer into an error return instead
        // of a signal, and any failure drops the rest without telling the caller.
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

void serve_client(int fd, const std::string& status) {
    const auto handshake = read_packet(fd);
    // The handshake's last byte is its next-state field, and only 1, the status state, is served;
    // anything else ends the connection.
    if (!handshake || handshake->first != 0 || handshake->second.empty() || handshake->second.back() != 1) return;
    while (auto packet = read_packet(fd)) {
        if (packet->first == 0) {
            std::string data;
            // The status reply's data is the JSON string prefixed by its length as a varint.
            put_varint(data, static_cast<std::uint32_t>(status.size()));
            send_packet(fd, 0, data + status);
        } else if (packet->first == 1) {
            // The ping's payload is echoed unchanged, and the exchange ends there.
            send_packet(fd, 1, packet->second);
            return;
        } else {
            return;
        }
    }
}

}  // namespace

// Lives behind a pointer so the accept thread can hold a raw pointer to it; the destructor joins
// that thread before the Impl is destroyed.
struct StatusServer::Impl {
    int listener = -1;
    int port = 0;
    std::string status;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

StatusServer::StatusServer(std::string motd, int max_players) : impl_(std::make_unique<Impl>()) {
    // The icon's seed is the motd's length times 13, truncated to a byte.
    const std::string icon =
        fakes::rgba_png(64, 64, fakes::skin_pixels(64, 64, static_cast<std::uint8_t>(motd.size() * 13)));
    impl_->status = to_compact_json(Json{
        {"version", Json{{"name", std::string(kMinecraftVersion)}, {"protocol", 775}}},
        {"players",
         Json{{"max", max_players},
              {"online", 3},
              {"sample", Json::array({Json{{"name", "Marrow_Fox"}, {"id", "9a3c1e7b-5d2f-4a6c-8e0b-1d3f5a7c9e2b"}}})}}},
        {"description", Json{{"text", std::move(motd)}, {"color", "gold"}}},
        {"favicon", "data:image/png;base64," + base64_encode(icon)}});

    // addr is zeroed, so the bind asks for port 0 and the kernel picks a free one; getsockname
    // reads the chosen port back.
    impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (impl_->listener < 0 || ::bind(impl_->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl_->listener, 16) != 0 ||
        ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("status server: cannot listen");
    impl_->port = ntohs(addr.sin_port);
    impl_->thread = std::thread([impl = impl_.get()] {
        while (!impl->stopping) {
            pollfd p{impl->listener, POLLIN, 0};
            // The 200 ms poll timeout bounds how long the loop takes to notice stopping.
            if (::poll(&p, 1, 200) <= 0) continue;
            const int fd = ::accept4(impl->listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Each client thread is detached and owns its own copy of the status, so it never
            // touches the Impl.
            std::thread([fd, status = impl->status] {
                serve_client(fd, status);
                ::close(fd);
            }).detach();
        }
    });
}

// The listener is closed only after the join, so the accept loop never polls a closed descriptor.
// Client threads still running are not waited for.
StatusServer::~StatusServer() {
    impl_->stopping = true;
    if (impl_->thread.joinable()) impl_->thread.join();
    if (impl_->listener >= 0) ::close(impl_->listener);
}

int StatusServer::port() const { return impl_->port; }

}  // namespace mv::world
