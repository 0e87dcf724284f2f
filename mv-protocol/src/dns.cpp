/*
 * Turns a server host into connectable addresses with c-ares: an optional SRV lookup that may
 * replace the host and port with the record's target, then an address lookup that yields IPv4 and
 * IPv6 text addresses with the port attached. Each lookup owns its own channel inside a Lookup
 * object, whose c-ares callback fills a small State struct and sets its done flag. The Lookup
 * drives c-ares through Asio waits on c-ares' sockets plus one timer, and hands the state to the
 * completion once, on the loop, when the answer came or the deadline passed. The blocking forms
 * build a private io_context, start the async form on it and run it dry.
 */
#include "mv/protocol/dns.hpp"

#include <arpa/inet.h>
#include <ares.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "dns_async.hpp"

namespace mv::protocol {

namespace {

// A name c-ares sends as written: ASCII labels of 1 to 63 bytes, at most 253 bytes, no escapes.
bool is_valid_query_name(std::string_view name) {
    // Only one trailing dot is dropped, so "a.b." is checked as "a.b".
    if (name.ends_with('.')) name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return false;
    std::size_t label = 0;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '.') {
            // An empty label means a leading dot or two dots in a row.
            if (label == 0) return false;
            label = 0;
            continue;
        }
        // Control bytes, space, DEL, non-ASCII bytes and backslashes are refused, so the name
        // never needs escaping.
        if (u <= 0x20 || u >= 0x7F || c == '\\') return false;
        if (++label > 63) return false;
    }
    // Catches a second trailing dot: "a.." becomes "a." above, and its last label is empty.
    return label > 0;
}

// Written by on_srv; an empty `found` makes the caller fall back to the original target.
struct SrvState {
    bool done = false;
    std::optional<HostPort> found;
};

void on_srv(void* arg, int status, int, unsigned char* abuf, int alen) {
    auto* st = static_cast<SrvState*>(arg);
    // Set before any early return, so a failed or empty answer still ends the wait.
    st->done = true;
    if (status != ARES_SUCCESS || abuf == nullptr) return;
    ares_srv_reply* replies = nullptr;
    if (ares_parse_srv_reply(abuf, alen, &replies) != ARES_SUCCESS) return;
    // Lowest priority, then highest weight, then the first in the answer; no weighted random choice, so
    // the same answer always leads to the same server.
    const ares_srv_reply* best = nullptr;
    // Example: (priority 10, weight 5), (10, 20), (20, 100) picks the second; a later tie on both
    // values never replaces the earlier record.
    for (const ares_srv_reply* r = replies; r != nullptr; r = r->next) {
        if (best == nullptr || r->priority < best->priority ||
            (r->priority == best->priority && r->weight > best->weight)) {
            best = r;
        }
    }
    if (best != nullptr && best->host != nullptr) {
        std::string host = best->host;
        while (host.ends_with('.')) host.pop_back();
        // A target of only dots, the root, becomes empty and is ignored, leaving `found` unset.
        if (!host.empty()) st->found = HostPort{std::move(host), best->port};
    }
    // Only reached after a successful parse; the early returns have nothing to free.
    ares_free_data(replies);
}

// `port` is set by the caller before the query and copied into every address; `status` lets the
// completion tell errors from an empty answer.
struct AddrState {
    bool done = false;
    int status = ARES_SUCCESS;
    std::vector<SocketAddress> addresses;
    std::uint16_t port = 0;
};

void on_addrinfo(void* arg, int status, int, ares_addrinfo* result) {
    auto* st = static_cast<AddrState*>(arg);
    st->done = true;
    st->status = status;
    // No result list: the stored status alone reports the outcome.
    if (result == nullptr) return;
    for (const ares_addrinfo_node* n = result->nodes; n != nullptr; n = n->ai_next) {
        // Sized for the longest IPv6 text form, which also fits any IPv4 text.
        char text[INET6_ADDRSTRLEN] = {};
        if (n->ai_family == AF_INET) {
            const auto* sa = reinterpret_cast<const sockaddr_in*>(n->ai_addr);
            inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text);
        } else if (n->ai_family == AF_INET6) {
            const auto* sa = reinterpret_cast<const sockaddr_in6*>(n->ai_addr);
            inet_ntop(AF_INET6, &sa->sin6_addr, text, sizeof text);
        } else {
            continue;
        }
        // Addresses keep c-ares' order, which is the order the connect step tries them in.
        st->addresses.push_back({text, st->port});
    }
    ares_freeaddrinfo(result);
}

// One c-ares channel per lookup (nothing is cached between pings), driven by an Asio loop: c-ares tells
// which of its sockets want reading or writing, the loop waits on them without owning them, and a timer
// covers c-ares' own retry times and the lookup's deadline. Many lookups share one loop thread.
template <typename State>
class Lookup : public std::enable_shared_from_this<Lookup<State>> {
public:
    using Done = std::move_only_function<void(State&, bool in_time)>;

    // The timer lives on the same loop as the socket waits, so all handlers of one lookup share a
    // thread.
    Lookup(asio::io_context& io, Deadline deadline) : io_(io), timer_(io), deadline_(deadline) {}

    // Null once `finish` destroyed the channel or when init failed.
    ~Lookup() {
        if (channel_ != nullptr) ares_destroy(channel_);
    }

    // Creates the channel; false when the configuration cannot be read.
    bool open(const DnsSettings& dns) {
        // Global c-ares setup runs once per process, on whichever thread opens the first lookup.
        init_library();
        ares_options options{};
        options.sock_state_cb = &Lookup::on_socket_state;
        // A raw pointer is enough: the channel, the only caller, is destroyed in `finish` or the
        // destructor before this object goes.
        options.sock_state_cb_data = this;
        if (ares_init_options(&channel_, &options, ARES_OPT_SOCK_STATE_CB) != ARES_SUCCESS) {
            channel_ = nullptr;
            return false;
        }
        // A configured server list, in c-ares' comma-separated form, replaces the system's; on
        // failure the channel stays set and the destructor frees it.
        if (dns.server && ares_set_servers_ports_csv(channel_, dns.server->c_str()) != ARES_SUCCESS) return false;
        return true;
    }

    ares_channel channel() const { return channel_; }
    // Public because the query call passes `&state` as the callback's argument.
    State state;

    // Call once the query is sent: waits for what c-ares asked for, then answers `done` on the loop.
    void start(Done done) {
        done_ = std::move(done);
        pump();
    }

private:
    void pump() {
        // Handlers already queued may call pump after the lookup finished.
        if (finished_) return;
        // The answer is checked before the clock, so an answer that arrived together with the
        // deadline still counts.
        if (state.done) return finish(true);
        if (Clock::now() >= deadline_) return finish(false);
        for (auto& [fd, watch] : watches_) arm(fd, watch);
        // The wait c-ares asks for is capped at the time left; a past deadline gives zero.
        timeval max_tv = to_timeval(deadline_ - Clock::now());
        timeval tv{};
        const timeval* t = ares_timeout(channel_, &max_tv, &tv);
        // ares_timeout returns the smaller of its next retry and the cap; the extra millisecond
        // makes the timer fire just after that point. Example: retry due in 1 s, 2.5 s left, so
        // the timer waits 1.001 s.
        timer_.expires_after(std::chrono::seconds(t->tv_sec) + std::chrono::microseconds(t->tv_usec) +
                             std::chrono::milliseconds(1));
        timer_.async_wait([self = this->shared_from_this()](const std::error_code& ec) {
            if (ec || self->finished_) return;
            // Passing no socket lets c-ares run its retries and time-outs without reading.
            ares_process_fd(self->channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            self->pump();
        });
    }

    // `reading`/`writing` mark a wait already outstanding so `arm` never stacks a second;
    // `generation` tells apart registrations that reuse one descriptor number.
    struct Watch {
        std::unique_ptr<asio::posix::stream_descriptor> descriptor;
        bool want_read = false, want_write = false, reading = false, writing = false;
        std::uint64_t generation = 0;
    };

    static void init_library() {
        static std::once_flag once;
        std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
    }

    static timeval to_timeval(Clock::duration d) {
        const auto us = std::max<long long>(0, std::chrono::duration_cast<std::chrono::microseconds>(d).count());
        // Negative durations clamp to zero; 1'234'567 us gives {1, 234567}.
        return {static_cast<time_t>(us / 1'000'000), static_cast<suseconds_t>(us % 1'000'000)};
    }

    // Called by c-ares, also when it is about to close a socket (neither direction wanted): the loop lets
    // go of the socket first, so a reused descriptor number never meets a stale wait.
    static void on_socket_state(void* data, ares_socket_t fd, int readable, int writable) {
        auto* self = static_cast<Lookup*>(data);
        if (!readable && !writable) {
            if (auto it = self->watches_.find(fd); it != self->watches_.end()) {
                std::error_code ignored;
                // The wait is cancelled and the descriptor released, not closed, because c-ares
                // owns the socket and closes it itself.
                it->second.descriptor->cancel(ignored);
                (void)it->second.descriptor->release();
                self->watches_.erase(it);
            }
            return;
        }
        Watch& w = self->watches_[fd];
        if (!w.descriptor) {
            w.descriptor = std::make_unique<asio::posix::stream_descriptor>(self->io_, fd);
            // Each new registration gets a fresh number, which stale completions fail to match.
            w.generation = ++self->generations_;
        }
        w.want_read = readable != 0;
        w.want_write = writable != 0;
    }

    void arm(ares_socket_t fd, Watch& w) {
        auto wait = [this, fd, generation = w.generation](asio::posix::descriptor_base::wait_type type, bool& busy) {
            busy = true;
            // `busy` refers to the watch's `reading` or `writing` flag, set before the wait
            // starts.
            watches_[fd].descriptor->async_wait(
                type, [self = this->shared_from_this(), fd, generation, type](const std::error_code& ec) {
                    auto it = self->watches_.find(fd);
                    // A completion for a removed watch or an earlier registration of the same
                    // number is dropped.
                    if (it == self->watches_.end() || it->second.generation != generation) return;
                    const bool read = type == asio::posix::descriptor_base::wait_read;
                    (read ? it->second.reading : it->second.writing) = false;
                    if (ec || self->finished_) return;
                    // Only the direction that became ready is passed to c-ares.
                    ares_process_fd(self->channel_, read ? fd : ARES_SOCKET_BAD, read ? ARES_SOCKET_BAD : fd);
                    self->pump();
                });
        };
        if (w.want_read && !w.reading) wait(asio::posix::descriptor_base::wait_read, w.reading);
        if (w.want_write && !w.writing) wait(asio::posix::descriptor_base::wait_write, w.writing);
    }

    void finish(bool in_time) {
        finished_ = true;
        std::error_code ignored;
        // The pending timer handler then gets operation_aborted or sees `finished_` and returns.
        timer_.cancel();
        for (auto& [fd, watch] : watches_) {
            watch.descriptor->cancel(ignored);
            (void)watch.descriptor->release();
        }
        watches_.clear();
        // Outside any c-ares callback here, so the channel may go; its pending query (if any) is
        // answered with a destruction status into `state`, which nobody reads any more.
        ares_destroy(channel_);
        channel_ = nullptr;
        // Moved out first so the completion runs once and its captures are released after the
        // call.
        auto done = std::move(done_);
        done(state, in_time);
    }

    asio::io_context& io_;
    asio::steady_timer timer_;
    Deadline deadline_;
    Done done_;
    ares_channel channel_ = nullptr;
    std::map<ares_socket_t, Watch> watches_;
    std::uint64_t generations_ = 0;
    bool finished_ = false;
};

// Runs `start` on a loop of the calling thread's own until it is done.
template <typename T, typename Start>
T run_here(Start start) {
    // Concurrency hint 1: only this thread runs the loop.
    asio::io_context io(1);
    std::optional<T> out;
    // Early returns in the async forms fill `out` before `run` starts; otherwise the completion
    // fills it during `run`.
    start(io, [&out](T value) { out.emplace(std::move(value)); });
    io.run();
    return std::move(*out);
}

}  // namespace

bool is_ip_literal(const std::string& host) {
    // Sized for the larger, IPv6, binary address.
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

void async_srv_lookup(asio::io_context& io, const HostPort& target, const DnsSettings& dns, Deadline deadline,
                      std::move_only_function<void(HostPort)> done) {
    // The trailing dot makes the name absolute, so resolver search domains are not appended.
    const std::string name = fmt::format("_minecraft._tcp.{}.", target.host);
    // SRV is asked only for the default port and a dotted name that is not an IP literal;
    // "localhost" or any other port returns the target unchanged.
    if (target.port != kDefaultPort || is_ip_literal(target.host) || target.host.find('.') == std::string::npos ||
        !is_valid_query_name(name))
        return done(target);
    auto lookup = std::make_shared<Lookup<SrvState>>(io, deadline);
    if (!lookup->open(dns)) return done(target);
    ares_query(lookup->channel(), name.c_str(), 1 /* IN */, 33 /* SRV */, on_srv, &lookup->state);
    lookup->start([target, done = std::move(done)](SrvState& st, bool in_time) mutable {
        // A time-out or no usable record gives back the original target, so a failed SRV lookup
        // never fails the caller.
        done(in_time && st.found ? *st.found : target);
    });
}

void async_resolve_host(asio::io_context& io, const HostPort& target, const DnsSettings& dns, Deadline deadline,
                        const std::string& timeout_text, std::move_only_function<void(AddressesResult)> done) {
    // IP literals skip DNS and come back as the only address.
    if (is_ip_literal(target.host)) return done(std::vector<SocketAddress>{{target.host, target.port}});
    // An embedded NUL would cut the name short in `c_str`.
    if (target.host.empty() || target.host.find('\0') != std::string::npos)
        return done(std::unexpected(IoError{"could not resolve to any address", false}));
    auto lookup = std::make_shared<Lookup<AddrState>>(io, deadline);
    if (!lookup->open(dns)) return done(std::unexpected(IoError{"the DNS configuration could not be read", false}));
    lookup->state.port = target.port;
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ares_getaddrinfo(lookup->channel(), target.host.c_str(), nullptr, &hints, on_addrinfo, &lookup->state);
    // The time-out text is the caller's, so the error reads like the step it belongs to.
    lookup->start([timeout_text, done = std::move(done)](AddrState& st, bool in_time) mutable {
        if (!in_time) return done(std::unexpected(IoError{timeout_text, true}));
        // ENODATA (the name exists but has no addresses) falls through to the empty-list error
        // below.
        if (st.status != ARES_SUCCESS && st.status != ARES_ENODATA)
            return done(std::unexpected(IoError{ares_strerror(st.status), false}));
        if (st.addresses.empty()) return done(std::unexpected(IoError{"could not resolve to any address", false}));
        done(std::move(st.addresses));
    });
}

// Blocking form: returns once the lookup completed on a private loop.
HostPort srv_lookup_step(const HostPort& target, const DnsSettings& dns, Deadline deadline) {
    return run_here<HostPort>(
        [&](asio::io_context& io, auto done) { async_srv_lookup(io, target, dns, deadline, done); });
}

AddressesResult resolve_host(const HostPort& target, const DnsSettings& dns, Deadline deadline,
                             const std::string& timeout_text) {
    return run_here<AddressesResult>(
        [&](asio::io_context& io, auto done) { async_resolve_host(io, target, dns, deadline, timeout_text, done); });
}

}  // namespace mv::protocol
