// The TCP stream under a connection: Asio on a context of its own, run by the calling thread until the
// operation completes or its deadline passes, when the operation is cancelled.
#include <asio.hpp>

#include "mv/protocol/conn.hpp"
#include "ping_async.hpp"

namespace mv::protocol {

// Maps an Asio or OS error to IoError text plus a timed-out flag; only the OS timed_out code sets
// the flag, end of file gets fixed wording, and other categories keep only their message.
IoError io_error_from(const std::error_code& ec) {
    if (ec == asio::error::eof) return {"unexpected end of file", false};
    if (ec.category() == asio::system_category() || ec.category() == std::system_category()) {
        return {fmt::format("{} (os error {})", ec.message(), ec.value()), ec == asio::error::timed_out};
    }
    return {ec.message(), false};
}

namespace {

// Each stream owns a one-thread io_context that only the calling thread runs, so one operation is
// in flight at a time and no handler runs on another thread.
class TcpStream final : public ByteStream {
public:
    TcpStream() : socket_(io_) {}

    // Runs one started operation to its end or to the deadline. True when it completed in time.
    template <typename Start>
    bool run(Start start, Deadline deadline, std::error_code& ec, std::size_t& n) {
        // The handler captures these by reference, so it must have run before run returns; the
        // code after the deadline ensures that.
        bool done = false;
        start([&](const std::error_code& e, std::size_t k) {
            ec = e;
            n = k;
            done = true;
        });
        // A previous run leaves the context stopped, and without restart run_until would return at
        // once.
        io_.restart();
        io_.run_until(deadline);
        if (done) return true;
        std::error_code ignored;
        // Past the deadline, the pending operation is cancelled and the context run to empty, so
        // its handler fires here with operation_aborted rather than later on dangling locals.
        socket_.cancel(ignored);
        io_.restart();
        io_.run();
        return false;
    }

    std::expected<void, IoError> connect(const asio::ip::tcp::endpoint& ep, Deadline deadline,
                                         const std::string& timeout_text) {
        std::error_code ec;
        std::size_t n = 0;
        // The same socket is reused for each address that connect_tcp tries, so a failed earlier
        // attempt is closed first.
        if (socket_.is_open()) socket_.close(ec);
        bool in_time = run(
            [&](auto handler) {
                socket_.async_connect(ep, [handler](const std::error_code& e) mutable { handler(e, 0); });
            },
            deadline, ec, n);
        if (!in_time) {
            socket_.close(ec);
            return std::unexpected(IoError{timeout_text, true});
        }
        if (ec) {
            std::error_code ignored;
            socket_.close(ignored);
            return std::unexpected(io_error_from(ec));
        }
        // Disables Nagle's algorithm so small protocol packets go out without waiting to be
        // batched.
        socket_.set_option(asio::ip::tcp::no_delay(true), ec);
        if (ec) return std::unexpected(io_error_from(ec));
        return {};
    }

    std::expected<std::size_t, IoError> read_some(std::span<std::uint8_t> buf, Deadline deadline) override {
        std::error_code ec;
        std::size_t n = 0;
        bool in_time =
            run([&](auto handler) { socket_.async_read_some(asio::buffer(buf.data(), buf.size()), handler); }, deadline,
                ec, n);
        if (!in_time) return std::unexpected(IoError{"timed out", true});
        // A clean close by the peer is reported as reading 0 bytes, not as an error.
        if (ec == asio::error::eof) return 0;
        if (ec) return std::unexpected(io_error_from(ec));
        return n;
    }

    std::expected<std::size_t, IoError> write_some(std::span<const std::uint8_t> bytes, Deadline deadline) override {
        std::error_code ec;
        std::size_t n = 0;
        bool in_time =
            run([&](auto handler) { socket_.async_write_some(asio::buffer(bytes.data(), bytes.size()), handler); },
                deadline, ec, n);
        if (!in_time) return std::unexpected(IoError{"timed out", true});
        if (ec) return std::unexpected(io_error_from(ec));
        return n;
    }

    void shutdown_send() override {
        std::error_code ignored;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    }

    ~TcpStream() override {
        std::error_code ignored;
        socket_.close(ignored);
    }

private:
    // Declared before socket_ so it is built first and destroyed last, since socket_ is
    // constructed on it.
    asio::io_context io_{1};
    asio::ip::tcp::socket socket_;
};

}  // namespace

// Tries the addresses in order under one shared deadline and returns on the first connection; an
// unparsable IP is skipped, and a timeout stops the loop because later attempts would have no time
// left.
std::expected<std::shared_ptr<ByteStream>, IoError> connect_tcp(const std::vector<SocketAddress>& addresses,
                                                                Deadline deadline, std::string timeout_text) {
    if (addresses.empty()) return std::unexpected(IoError{"could not resolve to any address", false});
    auto stream = std::make_shared<TcpStream>();
    // With at least one address, every iteration overwrites this, so the returned error is always
    // that of the last attempt.
    IoError last;
    for (const auto& a : addresses) {
        std::error_code ec;
        auto ip = asio::ip::make_address(a.ip, ec);
        if (ec) {
            last = {fmt::format("invalid address {}", a.ip), false};
            continue;
        }
        auto r = stream->connect({ip, a.port}, deadline, timeout_text);
        if (r) return std::shared_ptr<ByteStream>(stream);
        last = r.error();
        if (last.timed_out) break;
    }
    return std::unexpected(last);
}

}  // namespace mv::protocol
