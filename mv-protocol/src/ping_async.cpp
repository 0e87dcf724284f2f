// The status ping as a chain of asynchronous steps on an Asio loop: SRV lookup, address lookup, connect,
// handshake and status request, status response, ping and pong. Every handler of one ping runs on the
// loop's thread, so a ping needs no thread and no lock of its own, and one loop carries any number of
// pings at once.
#include "ping_async.hpp"

#include "dns_async.hpp"
#include "mv/protocol/buf.hpp"
#include "mv/protocol/session.hpp"

namespace mv::protocol {
namespace {

using asio::ip::tcp;

// Shared by the address lookup and the connect attempts, which draw on one deadline.
const std::string kConnectTimeout = "przekroczono czas łączenia";

// One ping's state; every async handler holds a shared pointer to it, so it lives until the last
// handler ran, and `finished_` turns every late handler into a no-op.
class PingOp : public std::enable_shared_from_this<PingOp> {
public:
    PingOp(asio::io_context& io, std::string address, HostPort target, const PingOptions& options, PingDone done)
        : socket_(io),
          step_timer_(io),
          overall_timer_(io),
          io_(io),
          target_(std::move(target)),
          options_(options),
          done_(std::move(done)) {
        result_.address = std::move(address);
    }

    void start() {
        // Every step deadline below is capped at this overall bound.
        overall_ = Clock::now() + options_.limits.total;
        overall_timer_.expires_at(overall_);
        overall_timer_.async_wait([self = shared_from_this()](const std::error_code& ec) {
            // Once the bound has passed nothing of the exchange counts, whatever it had got by then.
            if (!ec) self->finish_with("Timed out");
        });
        async_srv_lookup(io_, target_, options_.dns, std::min(Clock::now() + options_.limits.srv, overall_),
                         [self = shared_from_this()](HostPort resolved) { self->resolve(std::move(resolved)); });
    }

private:
    // Example: a 3 s limit with 1 s left overall gives 1 s.
    Deadline step(std::chrono::milliseconds limit) const { return std::min(Clock::now() + limit, overall_); }

    void resolve(HostPort resolved) {
        if (finished_) return;
        target_ = std::move(resolved);
        // One deadline covers the address lookup and all connect attempts, so many addresses never
        // extend the time.
        connect_deadline_ = step(options_.limits.connect);
        async_resolve_host(io_, target_, options_.dns, connect_deadline_, kConnectTimeout,
                           [self = shared_from_this()](AddressesResult r) {
                               if (self->finished_) return;
                               if (!r) return self->fail(ProtocolError::io(std::move(r.error())));
                               self->addresses_ = std::move(*r);
                               // This fallback error is used only if the address list is empty.
                               self->connect(0, {"could not resolve to any address", false});
                           });
    }

    // Tries the addresses in order; a time-out ends the tries, any other failure moves to the next.
    void connect(std::size_t i, IoError last) {
        if (finished_) return;
        if (i >= addresses_.size()) return fail(ProtocolError::io(std::move(last)));
        std::error_code ec;
        const auto ip = asio::ip::make_address(addresses_[i].ip, ec);
        // Unparsable address text is skipped like a failed connect.
        if (ec) return connect(i + 1, {fmt::format("invalid address {}", addresses_[i].ip), false});
        // Drops the socket of the previous attempt; async_connect opens a fresh one.
        socket_.close(ec);
        const auto guard = arm_step(connect_deadline_);
        socket_.async_connect(tcp::endpoint(ip, addresses_[i].port),
                              [self = shared_from_this(), i, guard](const std::error_code& ec) {
                                  if (self->finished_) return;
                                  // The deadline is shared, so after a time-out no further address
                                  // is tried.
                                  if (self->step_expired(guard, ec))
                                      return self->fail(ProtocolError::io({kConnectTimeout, true}));
                                  if (ec) {
                                      std::error_code ignored;
                                      self->socket_.close(ignored);
                                      return self->connect(i + 1, io_error_from(ec));
                                  }
                                  std::error_code ignored;
                                  // Small frames go out at once; failure to set this is ignored.
                                  self->socket_.set_option(tcp::no_delay(true), ignored);
                                  self->send_requests();
                              });
    }

    void send_requests() {
        Bytes handshake{0x00};
        // Next state 1 asks for status; the leading 0x00 is the handshake packet id.
        encode_handshake({kPingProtocolVersion, target_.host, target_.port, 1}, handshake);
        const Bytes status_request{0x00};
        // Threshold -1: plain frames without the compression field.
        auto first = encode_packet(-1, handshake);
        auto second = encode_packet(-1, status_request);
        if (!first) return fail(first.error());
        if (!second) return fail(second.error());
        // Both frames leave in one write: a server reads frames, not writes.
        out_ = std::move(*first);
        out_.insert(out_.end(), second->begin(), second->end());
        write(overall_, [](PingOp& self) {
            self.read_frame(self.step(self.options_.limits.status),
                            [](PingOp& me, ProtoResult<Bytes> frame) { me.on_status(std::move(frame)); });
        });
    }

    void on_status(ProtoResult<Bytes> frame) {
        if (!frame) return fail(frame.error());
        ByteCursor cur(*frame);
        auto id = read_varint(cur);
        if (!id) return fail(id.error());
        // The status response must carry packet id 0.
        if (*id != 0) return fail(ProtocolError::invalid_data("oczekiwano status_response"));
        auto json = read_string(cur, kStatusJsonMaxChars);
        if (!json) return fail(json.error());
        status_json_ = std::move(*json);

        // Latency counts from before the ping frame is built and written until the reply is
        // handled.
        ping_sent_ = Clock::now();
        Bytes ping{0x01};
        write_i64(ping, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ping_sent_).count());
        auto frame_bytes = encode_packet(-1, ping);
        if (!frame_bytes) return fail(frame_bytes.error());
        out_ = std::move(*frame_bytes);
        write(overall_, [](PingOp& self) {
            // Whatever comes back (or nothing) ends the wait: the pong only measures the latency.
            self.read_frame(self.step(self.options_.limits.pong),
                            [](PingOp& me, ProtoResult<Bytes>) { me.finish_online(); });
        });
    }

    template <typename Next>
    void write(Deadline deadline, Next next) {
        // A new step timer wait replaces any earlier one, whose handler then sees a stale step
        // number.
        const auto guard = arm_step(deadline);
        asio::async_write(socket_, asio::buffer(out_),
                          [self = shared_from_this(), guard, next](const std::error_code& ec, std::size_t) mutable {
                              if (self->finished_) return;
                              if (self->step_expired(guard, ec))
                                  return self->fail(ProtocolError::io({"timed out", true}));
                              if (ec) return self->fail(ProtocolError::io(io_error_from(ec)));
                              next(*self);
                          });
    }

    template <typename Next>
    void read_frame(Deadline deadline, Next next) {
        // A frame already buffered, such as a pong that came with the status, is used before
        // reading the socket.
        auto frame = take_frame(reader_);
        if (!frame) return next(*this, std::unexpected(std::move(frame.error())));
        if (*frame) return next(*this, std::move(**frame));
        if (!scratch_) scratch_ = std::make_unique_for_overwrite<std::uint8_t[]>(kReadChunk);
        const auto guard = arm_step(deadline);
        socket_.async_read_some(
            asio::buffer(scratch_.get(), kReadChunk),
            [self = shared_from_this(), deadline, guard, next](const std::error_code& ec, std::size_t n) mutable {
                if (self->finished_) return;
                // A cancel caused by this step's timer is reported as a time-out, not as an
                // aborted operation.
                if (self->step_expired(guard, ec))
                    return next(*self, std::unexpected(ProtocolError::io({"timed out", true})));
                // End of stream, or a zero-byte read, ends the exchange.
                if (ec == asio::error::eof || (!ec && n == 0))
                    return next(*self, std::unexpected(ProtocolError::io({"unexpected end of file", false})));
                if (ec) return next(*self, std::unexpected(ProtocolError::io(io_error_from(ec))));
                append_received(self->reader_, std::span<std::uint8_t>(self->scratch_.get(), n));
                // Reads repeat with the same deadline until a whole frame is buffered or an error
                // occurs.
                self->read_frame(deadline, std::move(next));
            });
    }

    // One step timer serves every wait: arming it returns the wait's number, and an expiry cancels the
    // socket's operation, which then completes with operation_aborted.
    std::uint64_t arm_step(Deadline deadline) {
        // The timer handler acts only while its number is still current.
        const std::uint64_t n = ++step_number_;
        // Reset so an expiry of an earlier step never matches this one.
        expired_step_ = 0;
        step_timer_.expires_at(deadline);
        step_timer_.async_wait([self = shared_from_this(), n](const std::error_code& ec) {
            if (ec || self->step_number_ != n) return;
            self->expired_step_ = n;
            std::error_code ignored;
            self->socket_.cancel(ignored);
        });
        return n;
    }

    bool step_expired(std::uint64_t guard, const std::error_code& ec) {
        step_timer_.cancel();
        // True only for an abort whose cause was this step's timer expiring.
        return ec == asio::error::operation_aborted && expired_step_ == guard;
    }

    void finish_online() {
        if (finished_) return;
        // Past the overall bound even a complete exchange is reported as timed out.
        if (Clock::now() >= overall_) return finish_with("Timed out");
        // Clamped so a clock oddity never yields a negative latency.
        const auto latency = std::max(Clock::now() - ping_sent_, Clock::duration::zero());
        auto status =
            parse_status_json(std::move(status_json_), std::chrono::duration_cast<std::chrono::nanoseconds>(latency));
        if (!status) return fail(status.error());
        result_.online = true;
        result_.motd = component_to_plain_text(status->description, TextResolver{});
        result_.players = status->online;
        result_.max = status->max;
        result_.latency_ms =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(status->latency).count());
        result_.version = status->version_name;
        result_.icon = ping_icon(std::move(status->favicon));
        finish();
    }

    void fail(const ProtocolError& e) {
        // Any failure after the overall bound reads as a time-out, like the overall timer's own
        // result.
        if (Clock::now() >= overall_) return finish_with("Timed out");
        finish_with(e.display());
    }

    void finish_with(std::string error) {
        // The first outcome wins; later failures and time-outs are ignored.
        if (finished_) return;
        result_.error = std::move(error);
        finish();
    }

    void finish() {
        // Set first so the handlers woken by the cancels below return at once.
        finished_ = true;
        std::error_code ignored;
        step_timer_.cancel();
        overall_timer_.cancel();
        // The sending side is shut before the socket closes, as the blocking exchange does.
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        socket_.close(ignored);
        // Moved out before the call, so `done` runs once and its captures are released afterwards.
        auto done = std::move(done_);
        done(std::move(result_));
    }

    tcp::socket socket_;
    asio::steady_timer step_timer_;
    asio::steady_timer overall_timer_;
    asio::io_context& io_;
    HostPort target_;
    PingOptions options_;
    PingDone done_;
    PingResult result_;

    Deadline overall_{};
    Deadline connect_deadline_{};
    std::vector<SocketAddress> addresses_;
    ConnReader reader_;
    std::unique_ptr<std::uint8_t[]> scratch_;
    Bytes out_;
    std::string status_json_;
    Clock::time_point ping_sent_{};
    std::uint64_t step_number_ = 0;
    std::uint64_t expired_step_ = 0;
    bool finished_ = false;
};

}  // namespace

void start_ping(asio::io_context& io, std::string address, std::optional<HostPort> target, const PingOptions& options,
                PingDone done) {
    // No target: the result is delivered at once, on the caller's thread, without touching the
    // loop.
    if (!target) {
        PingResult r;
        r.address = std::move(address);
        r.error = "Invalid address";
        return done(std::move(r));
    }
    // The object outlives this call through the shared pointers its pending handlers hold.
    std::make_shared<PingOp>(io, std::move(address), std::move(*target), options, std::move(done))->start();
}

}  // namespace mv::protocol
