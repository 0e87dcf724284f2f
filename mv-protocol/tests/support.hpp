#pragma once
// Loopback fakes for the protocol tests: a scripted TCP server and a small DNS server that answers
// SRV and A queries from a table.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mv/protocol/buf.hpp"

namespace mv::protocol::test {

inline Bytes bytes(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
    return b;
}

inline std::string hex(const Bytes& b) {
    std::string s;
    for (auto x : b) s += fmt::format("{:02X} ", x);
    if (!s.empty()) s.pop_back();
    return s;
}

// A connected peer socket as the scripted server sees it.
class Peer {
public:
    explicit Peer(int fd) : fd_(fd) {}

    // Waits up to 3 s for bytes; an empty result when the client closed or nothing came.
    Bytes read_some() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 3000) <= 0) return {};
        std::uint8_t buf[65536];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return {};
        return Bytes(buf, buf + n);
    }

    // One whole frame (length prefix included), or none when the stream ended first.
    std::optional<Bytes> read_frame() {
        for (;;) {
            ByteCursor cur{std::span<const std::uint8_t>(pending_)};
            auto len = read_varint(cur);
            if (len && cur.left() >= static_cast<std::uint64_t>(*len)) {
                Bytes frame(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(cur.pos + *len));
                pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(frame.size()));
                return frame;
            }
            Bytes more = read_some();
            if (more.empty()) return std::nullopt;
            pending_.insert(pending_.end(), more.begin(), more.end());
        }
    }

    void write(const Bytes& b) {
        std::size_t off = 0;
        while (off < b.size()) {
            ssize_t n = ::send(fd_, b.data() + off, b.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<std::size_t>(n);
        }
    }

    // Sends one packet with a plain frame: the body's length, then the body.
    void send_packet(const Bytes& body) {
        Bytes frame;
        write_varint(frame, static_cast<std::int32_t>(body.size()));
        frame.insert(frame.end(), body.begin(), body.end());
        write(frame);
    }

    // Blocks until the client closes (or 10 s pass), for servers that never answer.
    void wait_closed() {
        pollfd p{fd_, POLLIN, 0};
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (poll(&p, 1, 100) > 0) {
                std::uint8_t buf[4096];
                if (::recv(fd_, buf, sizeof buf, 0) <= 0) return;
            }
        }
    }

private:
    int fd_;
    Bytes pending_;
};

// A TCP server on 127.0.0.1 with a port of its own; each connection runs the handler on the server's
// thread, one at a time.
class ScriptedServer {
public:
    explicit ScriptedServer(std::function<void(Peer&)> handler) : handler_(std::move(handler)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    int connections() const { return connections_; }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            ++connections_;
            Peer peer(c);
            handler_(peer);
            ::close(c);
        }
    }

    std::function<void(Peer&)> handler_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// A DNS server on 127.0.0.1 (UDP) that answers from a table of records by name; an unknown name is
// NXDOMAIN. With `silent` it never answers.
class FakeDns {
public:
    struct Record {
        std::uint16_t type;
        Bytes rdata;
    };

    static void put_name(Bytes& out, std::string_view name) {
        while (!name.empty()) {
            auto dot = name.find('.');
            auto label = name.substr(0, dot);
            out.push_back(static_cast<std::uint8_t>(label.size()));
            out.insert(out.end(), label.begin(), label.end());
            if (dot == std::string_view::npos) break;
            name.remove_prefix(dot + 1);
        }
        out.push_back(0);
    }
    static Record srv(std::uint16_t priority, std::uint16_t weight, std::uint16_t port, std::string_view target) {
        Bytes r;
        write_u16(r, priority);
        write_u16(r, weight);
        write_u16(r, port);
        put_name(r, target);
        return {33, r};
    }
    static Record a(std::string_view ip) {
        in_addr addr{};
        inet_pton(AF_INET, std::string(ip).c_str(), &addr);
        const auto* p = reinterpret_cast<const std::uint8_t*>(&addr);
        return {1, Bytes(p, p + 4)};
    }
    static Record txt(std::string_view text) {
        Bytes r{static_cast<std::uint8_t>(text.size())};
        r.insert(r.end(), text.begin(), text.end());
        return {16, r};
    }

    FakeDns() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeDns() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    // Name without the final dot, as written in the query.
    void add(const std::string& name, Record r) {
        std::lock_guard lock(mu_);
        records_[name].push_back(std::move(r));
    }
    void set_silent(bool s) { silent_ = s; }
    std::string server() const { return fmt::format("127.0.0.1:{}", port_); }
    std::vector<std::string> queries() const {
        std::lock_guard lock(mu_);
        return queries_;
    }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            std::uint8_t buf[1500];
            sockaddr_in from{};
            socklen_t flen = sizeof from;
            ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
            if (n < 12) continue;
            // Question: labels from byte 12, then type and class.
            std::size_t pos = 12;
            std::string name;
            while (pos < static_cast<std::size_t>(n) && buf[pos] != 0) {
                std::size_t l = buf[pos++];
                if (!name.empty()) name += '.';
                name.append(reinterpret_cast<const char*>(buf + pos), l);
                pos += l;
            }
            ++pos;
            if (pos + 4 > static_cast<std::size_t>(n)) continue;
            const std::uint16_t qtype = static_cast<std::uint16_t>((buf[pos] << 8) | buf[pos + 1]);
            const std::size_t question_end = pos + 4;
            std::vector<Record> answers;
            bool known = false;
            {
                std::lock_guard lock(mu_);
                queries_.push_back(fmt::format("{} {}", name, qtype));
                auto it = records_.find(name);
                if (it != records_.end()) {
                    known = true;
                    for (const auto& r : it->second) {
                        // SRV queries may carry other records in the answer too, which must be skipped.
                        if (r.type == qtype || (qtype == 33 && r.type == 16)) answers.push_back(r);
                    }
                }
            }
            if (silent_) continue;
            Bytes out(buf, buf + question_end);
            out[2] = 0x81;                 // QR, RD
            out[3] = known ? 0x80 : 0x83;  // RA, NOERROR or NXDOMAIN
            out[6] = 0;
            out[7] = static_cast<std::uint8_t>(answers.size());
            out[8] = out[9] = out[10] = out[11] = 0;
            for (const auto& r : answers) {
                out.push_back(0xC0);
                out.push_back(0x0C);
                write_u16(out, r.type);
                write_u16(out, 1);
                out.insert(out.end(), {0, 0, 0, 60});
                write_u16(out, static_cast<std::uint16_t>(r.rdata.size()));
                out.insert(out.end(), r.rdata.begin(), r.rdata.end());
            }
            sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), flen);
        }
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> silent_{false};
    mutable std::mutex mu_;
    std::map<std::string, std::vector<Record>> records_;
    std::vector<std::string> queries_;
    std::thread thread_;
};

}  // namespace mv::protocol::test
