#pragma once
// A stand-in for the Discord desktop client: a Unix socket server on "<dir>/discord-ipc-N" that records
// every frame it receives (with its raw bytes and arrival time), answers the handshake as told, and can
// push any bytes to the newest connection.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mv/discord/ipc.hpp"

namespace mv::fakes {

inline constexpr std::string_view kReadyPayload =
    R"({"cmd":"DISPATCH","data":{"v":1,"config":{"cdn_host":"cdn.discordapp.com"},"user":{"id":"1","username":"p"}},"evt":"READY","nonce":null})";
inline constexpr std::string_view kErrorPayload =
    R"({"cmd":"DISPATCH","data":{"code":4000,"message":"Invalid Client ID"},"evt":"ERROR","nonce":null})";

// A short folder of its own under /tmp (socket paths are limited to 107 bytes), removed at the end.
class SocketDir {
public:
    SocketDir() {
        char tmpl[] = "/tmp/mvd-XXXXXX";
        if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~SocketDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct FakeFrame {
    int connection = 0;  // 1 for the first accepted connection
    std::uint32_t opcode = 0;
    std::string payload;
    std::string raw;  // header and payload as they arrived
    std::chrono::steady_clock::time_point at;
};

enum class HandshakeReply { Ready, Error, Silent };

struct FakeDiscordOptions {
    HandshakeReply reply = HandshakeReply::Ready;
    std::vector<std::string> before_reply;  // raw bytes sent after the handshake, before the reply
};

class FakeDiscord {
public:
    explicit FakeDiscord(std::filesystem::path socket_path, FakeDiscordOptions options = {})
        : path_(std::move(socket_path)), options_(std::move(options)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(listener_, 8) != 0)
            throw std::runtime_error("fake Discord cannot listen on " + path_.string());
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeDiscord() { stop(); }

    // Like a Discord that quits: every connection ends and the socket file goes away.
    void stop() {
        if (!thread_.joinable()) return;
        stopping_ = true;
        thread_.join();
        std::lock_guard lk(mutex_);
        for (auto& c : conns_)
            if (c.fd >= 0) ::close(c.fd);
        ::close(listener_);
        ::unlink(path_.c_str());
    }

    std::vector<FakeFrame> frames() const {
        std::lock_guard lk(mutex_);
        return frames_;
    }
    // Frames with this opcode, in arrival order.
    std::vector<FakeFrame> frames(std::uint32_t opcode) const {
        std::vector<FakeFrame> out;
        for (auto& f : frames())
            if (f.opcode == opcode) out.push_back(f);
        return out;
    }
    int connections() const {
        std::lock_guard lk(mutex_);
        return static_cast<int>(conns_.size());
    }
    // Connections that the client side has ended.
    int ended() const {
        std::lock_guard lk(mutex_);
        int n = 0;
        for (auto& c : conns_) n += c.fd < 0 ? 1 : 0;
        return n;
    }
    std::vector<std::chrono::steady_clock::time_point> accept_times() const {
        std::lock_guard lk(mutex_);
        std::vector<std::chrono::steady_clock::time_point> out;
        for (auto& c : conns_) out.push_back(c.accepted);
        return out;
    }

    // Writes raw bytes to the newest connection.
    void send_raw(std::string_view bytes) {
        std::lock_guard lk(mutex_);
        if (!conns_.empty() && conns_.back().fd >= 0) write_all(conns_.back().fd, bytes);
    }

private:
    struct Conn {
        int fd = -1;
        std::string buffer;
        std::chrono::steady_clock::time_point accepted;
    };

    static void write_all(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    void serve() {
        while (!stopping_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            {
                std::lock_guard lk(mutex_);
                for (auto& c : conns_) fds.push_back({c.fd, static_cast<short>(c.fd >= 0 ? POLLIN : 0), 0});
            }
            if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
            std::lock_guard lk(mutex_);
            if (fds[0].revents & POLLIN) {
                int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) conns_.push_back({fd, {}, std::chrono::steady_clock::now()});
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                Conn& c = conns_[i - 1];
                char buf[4096];
                ssize_t n = ::read(c.fd, buf, sizeof buf);
                if (n <= 0) {
                    ::close(c.fd);
                    c.fd = -1;
                    continue;
                }
                c.buffer.append(buf, static_cast<std::size_t>(n));
                take_frames(static_cast<int>(i), c);
            }
        }
    }

    void take_frames(int connection, Conn& c) {
        while (c.buffer.size() >= 8) {
            auto u32 = [&](std::size_t at) {
                std::uint32_t v = 0;
                for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(c.buffer[at + k]);
                return v;
            };
            const std::uint32_t length = u32(4);
            if (c.buffer.size() < 8 + std::size_t{length}) return;
            FakeFrame f{connection, u32(0), c.buffer.substr(8, length), c.buffer.substr(0, 8 + length),
                        std::chrono::steady_clock::now()};
            c.buffer.erase(0, 8 + length);
            frames_.push_back(f);
            if (f.opcode == discord::kOpHandshake) answer_handshake(c.fd);
        }
    }

    void answer_handshake(int fd) {
        for (auto& bytes : options_.before_reply) write_all(fd, bytes);
        using discord::encode_ipc_frame, discord::kOpFrame;
        if (options_.reply == HandshakeReply::Ready) write_all(fd, encode_ipc_frame(kOpFrame, kReadyPayload));
        if (options_.reply == HandshakeReply::Error) write_all(fd, encode_ipc_frame(kOpFrame, kErrorPayload));
    }

    std::filesystem::path path_;
    FakeDiscordOptions options_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Conn> conns_;
    std::vector<FakeFrame> frames_;
    std::thread thread_;
};

// Polls until the condition holds or the time is up. The default limit is there for a hang only: far more
// than a busy machine needs for what the tests wait for.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

}  // namespace mv::fakes
