#include "mv/protocol/dns.hpp"

#include <arpa/inet.h>
#include <ares.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <mutex>

namespace mv::protocol {

namespace {

void init_library() {
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

// One resolver per lookup: nothing is cached between pings.
class Channel {
public:
    static std::optional<Channel> create(const DnsSettings& dns) {
        init_library();
        Channel c;
        ares_options options{};
        int mask = 0;
        if (ares_init_options(&c.channel_, &options, mask) != ARES_SUCCESS) return std::nullopt;
        if (dns.server && ares_set_servers_ports_csv(c.channel_, dns.server->c_str()) != ARES_SUCCESS) {
            return std::nullopt;
        }
        return c;
    }
    Channel(Channel&& o) noexcept : channel_(std::exchange(o.channel_, nullptr)) {}
    Channel& operator=(Channel&&) = delete;
    ~Channel() {
        if (channel_ != nullptr) ares_destroy(channel_);
    }
    ares_channel get() const { return channel_; }

    // Runs the channel's sockets until `done` or the deadline. False when the deadline passed first.
    bool drive(const bool& done, Deadline deadline) {
        while (!done) {
            ares_socket_t socks[ARES_GETSOCK_MAXNUM];
            const int bits = ares_getsock(channel_, socks, ARES_GETSOCK_MAXNUM);
            pollfd fds[ARES_GETSOCK_MAXNUM];
            nfds_t n = 0;
            for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
                short events = 0;
                if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
                if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
                if (events != 0) fds[n++] = pollfd{socks[i], events, 0};
            }
            const auto now = Clock::now();
            if (now >= deadline) return false;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            timeval max_tv{static_cast<time_t>(left.count() / 1000), static_cast<suseconds_t>((left.count() % 1000) * 1000)};
            timeval tv{};
            timeval* t = ares_timeout(channel_, &max_tv, &tv);
            const int wait_ms = static_cast<int>(t->tv_sec * 1000 + t->tv_usec / 1000) + 1;
            const int ready = poll(fds, n, wait_ms);
            if (ready <= 0) {
                ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
                continue;
            }
            for (nfds_t i = 0; i < n; ++i) {
                const bool rd = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
                const bool wr = (fds[i].revents & POLLOUT) != 0;
                if (rd || wr) ares_process_fd(channel_, rd ? fds[i].fd : ARES_SOCKET_BAD, wr ? fds[i].fd : ARES_SOCKET_BAD);
            }
        }
        return true;
    }

private:
    Channel() = default;
    ares_channel channel_ = nullptr;
};

// A name c-ares sends as written: ASCII labels of 1 to 63 bytes, at most 253 bytes, no escapes.
bool is_valid_query_name(std::string_view name) {
    if (name.ends_with('.')) name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return false;
    std::size_t label = 0;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
            continue;
        }
        if (u <= 0x20 || u >= 0x7F || c == '\\') return false;
        if (++label > 63) return false;
    }
    return label > 0;
}

struct SrvState {
    bool done = false;
    std::optional<HostPort> found;
};

void on_srv(void* arg, int status, int, unsigned char* abuf, int alen) {
    auto* st = static_cast<SrvState*>(arg);
    st->done = true;
    if (status != ARES_SUCCESS || abuf == nullptr) return;
    ares_srv_reply* replies = nullptr;
    if (ares_parse_srv_reply(abuf, alen, &replies) != ARES_SUCCESS) return;
    // Lowest priority, then highest weight, then the first in the answer; no weighted random choice, so
    // the same answer always leads to the same server.
    const ares_srv_reply* best = nullptr;
    for (const ares_srv_reply* r = replies; r != nullptr; r = r->next) {
        if (best == nullptr || r->priority < best->priority ||
            (r->priority == best->priority && r->weight > best->weight)) {
            best = r;
        }
    }
    if (best != nullptr && best->host != nullptr) {
        std::string host = best->host;
        while (host.ends_with('.')) host.pop_back();
        if (!host.empty()) st->found = HostPort{std::move(host), best->port};
    }
    ares_free_data(replies);
}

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
    if (result == nullptr) return;
    for (const ares_addrinfo_node* n = result->nodes; n != nullptr; n = n->ai_next) {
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
        st->addresses.push_back({text, st->port});
    }
    ares_freeaddrinfo(result);
}

}  // namespace

bool is_ip_literal(const std::string& host) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

HostPort srv_lookup_step(const HostPort& target, const DnsSettings& dns, Deadline deadline) {
    if (target.port != kDefaultPort) return target;
    if (is_ip_literal(target.host)) return target;
    if (target.host.find('.') == std::string::npos) return target;
    const std::string name = fmt::format("_minecraft._tcp.{}.", target.host);
    if (!is_valid_query_name(name)) return target;

    SrvState state;  // outlives the channel, whose destruction may still call back
    auto channel = Channel::create(dns);
    if (!channel) return target;
    ares_query(channel->get(), name.c_str(), 1 /* IN */, 33 /* SRV */, on_srv, &state);
    if (!channel->drive(state.done, deadline) || !state.found) return target;
    return *state.found;
}

std::expected<std::vector<SocketAddress>, IoError> resolve_host(const HostPort& target, const DnsSettings& dns,
                                                                Deadline deadline, const std::string& timeout_text) {
    if (is_ip_literal(target.host)) return std::vector<SocketAddress>{{target.host, target.port}};
    if (target.host.empty() || target.host.find('\0') != std::string::npos) {
        return std::unexpected(IoError{"could not resolve to any address", false});
    }
    AddrState state;
    state.port = target.port;
    auto channel = Channel::create(dns);
    if (!channel) return std::unexpected(IoError{"the DNS configuration could not be read", false});
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ares_getaddrinfo(channel->get(), target.host.c_str(), nullptr, &hints, on_addrinfo, &state);
    if (!channel->drive(state.done, deadline)) return std::unexpected(IoError{timeout_text, true});
    if (state.status != ARES_SUCCESS && state.status != ARES_ENODATA) {
        return std::unexpected(IoError{ares_strerror(state.status), false});
    }
    if (state.addresses.empty()) return std::unexpected(IoError{"could not resolve to any address", false});
    return state.addresses;
}

}  // namespace mv::protocol
