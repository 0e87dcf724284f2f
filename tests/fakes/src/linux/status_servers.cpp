/*
 * Runs loopback TCP listeners that answer a server status ping: the constructor binds `count`
 * acceptors on free ports and runs one io_context on its own thread. Each accepted socket gets a
 * Session that reads length-prefixed frames, skips the handshake, answers a status request with
 * Impl::status() and echoes a ping before closing. The shared `answered` counter both sets the
 * players online and tells tests how many status answers were sent.
 */
#include "mv/fakes/status_servers.hpp"

#include <asio.hpp>
#include <atomic>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace mv::fakes {

namespace {

using asio::ip::tcp;

// Little-endian base-128: seven bits per byte, with the high bit set while more follow. 300
// becomes 0xAC 0x02, and 5 becomes the single byte 0x05.
void put_varint(std::string& out, std::uint32_t v) {
    do {
        char c = static_cast<char>(v & 0x7f);
        v >>= 7;
        if (v) c = static_cast<char>(c | 0x80);
        out += c;
    } while (v);
}

std::string frame(std::string_view body) {
    std::string out;
    put_varint(out, static_cast<std::uint32_t>(body.size()));
    out += body;
    return out;
}

// The frame in front of `in`, removed from it: its packet id and the rest of its body. Nothing while the
// frame is incomplete; a malformed length ends the connection.
enum class Take { Frame, Incomplete, Broken };
Take take_frame(std::string& in, int& id, std::string& body) {
    std::uint32_t length = 0;
    std::size_t at = 0;
    for (int shift = 0;; shift += 7) {
        // A 32-bit length takes at most five bytes (shifts 0 to 28), so a continuation past that
        // is malformed.
        if (shift > 28) return Take::Broken;
        if (at >= in.size()) return Take::Incomplete;
        const auto c = static_cast<unsigned char>(in[at++]);
        length |= static_cast<std::uint32_t>(c & 0x7f) << shift;
        if (!(c & 0x80)) break;
    }
    // A frame needs at least its id byte, and anything over 65536 bytes is treated as broken.
    if (length < 1 || length > 65536) return Take::Broken;
    // Nothing is consumed until the whole frame has arrived, so the next read appends to the same
    // buffer.
    if (in.size() - at < length) return Take::Incomplete;
    std::string packet = in.substr(at, length);
    in.erase(0, at + length);
    id = static_cast<unsigned char>(packet[0]);  // every id of the status exchange fits one byte
    body = packet.substr(1);
    return Take::Frame;
}

// One connection: after the handshake a status request is answered with the status, a ping with its
// pong, and then the connection ends.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, std::function<std::string()> status)
        : socket_(std::move(socket)), status_(std::move(status)) {}

    void start() { read(); }

private:
    void read() {
        // The handler holds a shared pointer, keeping the session alive while an operation is
        // pending. After an error, or a return that starts no new operation, the last reference
        // goes and the socket closes.
        socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](std::error_code ec, std::size_t n) {
            if (ec) return;
            self->in_.append(self->chunk_.data(), n);
            self->frames();
        });
    }

    void frames() {
        for (;;) {
            int id = 0;
            std::string body;
            const Take took = take_frame(in_, id, body);
            // Returning without reading or writing drops the session and closes the connection.
            if (took == Take::Broken) return;
            if (took == Take::Incomplete) return read();
            // The first complete frame is the handshake and gets no reply.
            if (++seen_ == 1) continue;  // the handshake
            // Status reply with packet id 0. More frames may follow, so reading resumes after the
            // write.
            if (id == 0) return write(frame(std::string(1, '\0') + status_()), false);
            // Pong with packet id 1 and the ping's body unchanged; it is the last write, so the
            // connection ends after it.
            if (id == 1) return write(frame(std::string(1, '\1') + body), true);
            // Any other packet id ends the connection.
            return;
        }
    }

    void write(std::string bytes, bool last) {
        // out_ keeps the bytes alive until async_write completes. After a write that is not the
        // last, frames() handles frames already buffered before reading again.
        out_ = std::move(bytes);
        asio::async_write(socket_, asio::buffer(out_),
                          [self = shared_from_this(), last](std::error_code ec, std::size_t) {
                              if (ec || last) return;
                              self->frames();
                          });
    }

    tcp::socket socket_;
    std::function<std::string()> status_;
    std::array<char, 1024> chunk_{};
    std::string in_;
    std::string out_;
    int seen_ = 0;
};

}  // namespace

struct StatusServers::Impl {
    // Concurrency hint 1: all handlers run on the one thread the constructor starts.
    asio::io_context io{1};
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    std::vector<std::string> addresses;
    std::string motd;
    std::atomic<std::size_t> answered{0};
    std::thread thread;

    // The status request's answer, its JSON as a string of the protocol. The players online count the
    // answers so far: every answer differs from the last, as a busy server's do.
    std::string status() {
        // The first answer reports 1 online and the second 2, counting across all listeners.
        const std::size_t n = answered.fetch_add(1) + 1;
        const std::string json =
            nlohmann::json{
                {"version", {{"name", "26.3"}, {"protocol", 775}}},
                {"players", {{"max", 1000000}, {"online", n}}},
                {"description", {{"text", motd}}},
            }
                .dump();
        std::string out;
        // The JSON goes out as a protocol string: its byte length as a varint, then the text.
        put_varint(out, static_cast<std::uint32_t>(json.size()));
        return out + json;
    }

    void accept(tcp::acceptor& acceptor) {
        acceptor.async_accept([this, &acceptor](std::error_code ec, tcp::socket socket) {
            if (!ec) {
                std::error_code ignored;
                socket.set_option(tcp::no_delay(true), ignored);
                std::make_shared<Session>(std::move(socket), [this] { return status(); })->start();
            }
            // Aborted means the acceptor was closed or the context stopped. Any other outcome,
            // including a failed accept, waits for the next connection.
            if (ec != asio::error::operation_aborted) accept(acceptor);
        });
    }
};

StatusServers::StatusServers(std::size_t count, std::string motd) : impl_(std::make_unique<Impl>()) {
    impl_->motd = std::move(motd);
    for (std::size_t i = 0; i < count; ++i) {
        auto acceptor = std::make_unique<tcp::acceptor>(impl_->io);
        // Port 0 lets the system pick a free port; the real one is read back into addresses().
        const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
        acceptor->open(loopback.protocol());
        acceptor->bind(loopback);
        acceptor->listen(64);
        impl_->addresses.push_back(fmt::format("127.0.0.1:{}", acceptor->local_endpoint().port()));
        impl_->acceptors.push_back(std::move(acceptor));
    }
    // All accepts are queued before the thread starts running the context.
    for (auto& acceptor : impl_->acceptors) impl_->accept(*acceptor);
    impl_->thread = std::thread([io = &impl_->io] { io->run(); });
}

StatusServers::~StatusServers() {
    // Stopping the context abandons pending handlers, and the join finishes before impl_ is
    // destroyed, so the thread never touches freed state.
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

const std::vector<std::string>& StatusServers::addresses() const { return impl_->addresses; }

std::size_t StatusServers::answered() const { return impl_->answered.load(); }

}  // namespace mv::fakes
