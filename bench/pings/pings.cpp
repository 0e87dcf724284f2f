// 64 status pings at once on one ping loop, as the server list sends them, against the slowest of the
// same pings sent one at a time. The servers:
//  - scripted: 64 listeners on one in-process Asio thread that answer as a real server does, each after a
//    fixed delay between 10 and 40 ms standing for its distance on the network (a ping to a real server
//    is dominated by that wait, which is what running pings at once overlaps); they cost almost no CPU;
//  - node: 64 processes of the real status server (npm minecraft-protocol, tests/peers/minecraft) on
//    the same cores as the client.
// Usage: mv-bench-pings [servers] [rounds] [node servers, 0 to skip]

#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <asio.hpp>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "bench.hpp"
#include "mv/protocol/buf.hpp"
#include "mv/protocol/ping_loop.hpp"

using namespace mv;
using namespace mv::bench;
using namespace mv::protocol;
using namespace std::chrono_literals;
using asio::ip::tcp;

namespace {

constexpr std::string_view kStatus =
    R"({"version":{"name":"1.21.4","protocol":769},"players":{"max":100,"online":37},)"
    R"("description":{"text":"A server ","extra":[{"text":"far away","color":"gold"}]}})";

Bytes frame_of(const Bytes& body) {
    Bytes f;
    write_varint(f, static_cast<std::int32_t>(body.size()));
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// One connection of a scripted server: two frames in, the status after the delay, then the pong.
class ScriptedSession : public std::enable_shared_from_this<ScriptedSession> {
public:
    ScriptedSession(tcp::socket socket, std::chrono::milliseconds delay)
        : socket_(std::move(socket)), timer_(socket_.get_executor()), delay_(delay) {}
    void start() { read(); }

private:
    void read() {
        socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](std::error_code ec, std::size_t n) {
            if (ec) return;
            self->in_.insert(self->in_.end(), self->chunk_.begin(), self->chunk_.begin() + static_cast<long>(n));
            self->frames();
        });
    }
    void frames() {
        for (;;) {
            ByteCursor cur{std::span<const std::uint8_t>(in_)};
            auto len = read_varint(cur);
            if (!len || cur.left() < static_cast<std::uint64_t>(*len)) break;
            const std::size_t total = cur.pos + static_cast<std::size_t>(*len);
            Bytes frame(in_.begin(), in_.begin() + static_cast<long>(total));
            in_.erase(in_.begin(), in_.begin() + static_cast<long>(total));
            if (++seen_ == 2) return answer_status();
            if (seen_ == 3) return write(std::move(frame));
        }
        read();
    }
    void answer_status() {
        timer_.expires_after(delay_);
        timer_.async_wait([self = shared_from_this()](std::error_code) {
            Bytes body{0x00};
            write_string(body, kStatus);
            self->write(frame_of(body), true);
        });
    }
    void write(Bytes bytes, bool then_read = false) {
        auto data = std::make_shared<Bytes>(std::move(bytes));
        asio::async_write(socket_, asio::buffer(*data),
                          [self = shared_from_this(), data, then_read](std::error_code ec, std::size_t) {
                              if (!ec && then_read) self->frames();
                          });
    }

    tcp::socket socket_;
    asio::steady_timer timer_;
    std::chrono::milliseconds delay_;
    std::array<std::uint8_t, 4096> chunk_{};
    Bytes in_;
    int seen_ = 0;
};

class ScriptedServers {
public:
    ScriptedServers(std::size_t n, bool delayed) {
        for (std::size_t i = 0; i < n; ++i) {
            auto& a = acceptors_.emplace_back(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
            ports_.push_back(a.local_endpoint().port());
            accept(a, delayed ? std::chrono::milliseconds(10 + (i * 37) % 31) : 0ms);
        }
        thread_ = std::thread([this] { io_.run(); });
    }
    ~ScriptedServers() {
        io_.stop();
        thread_.join();
    }
    const std::vector<std::uint16_t>& ports() const { return ports_; }

private:
    void accept(tcp::acceptor& a, std::chrono::milliseconds delay) {
        a.async_accept([this, &a, delay](std::error_code ec, tcp::socket s) {
            if (!ec) std::make_shared<ScriptedSession>(std::move(s), delay)->start();
            accept(a, delay);
        });
    }
    asio::io_context io_;
    std::list<tcp::acceptor> acceptors_;
    std::vector<std::uint16_t> ports_;
    std::thread thread_;
};

// The real status server on node, one process each.
class NodeServers {
public:
    explicit NodeServers(std::size_t n) {
        const std::string script = std::string(MV_SOURCE_DIR) + "/tests/peers/minecraft/server.js";
        for (std::size_t i = 0; i < n; ++i) {
            int out[2], in[2];
            if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return;
            posix_spawn_file_actions_t fa;
            posix_spawn_file_actions_init(&fa);
            posix_spawn_file_actions_adddup2(&fa, in[0], 0);
            posix_spawn_file_actions_adddup2(&fa, out[1], 1);
            posix_spawn_file_actions_addchdir_np(&fa, (std::string(MV_SOURCE_DIR) + "/tests/peers/minecraft").c_str());
            char* argv[] = {const_cast<char*>("node"), const_cast<char*>(script.c_str()), nullptr};
            pid_t pid = -1;
            posix_spawnp(&pid, "node", &fa, nullptr, argv, environ);
            posix_spawn_file_actions_destroy(&fa);
            ::close(in[0]);
            ::close(out[1]);
            procs_.push_back({pid, in[1], out[0]});
        }
        // Each loads its version data first: many seconds apiece when 64 start on a few cores.
        const auto until = Clock::now() + 300s;
        for (auto& p : procs_) {
            std::string line;
            while (Clock::now() < until && line.find('\n') == std::string::npos) {
                pollfd pf{p.out, POLLIN, 0};
                if (poll(&pf, 1, 200) <= 0) continue;
                char buf[512];
                const ssize_t n = ::read(p.out, buf, sizeof buf);
                if (n <= 0) break;
                line.append(buf, static_cast<std::size_t>(n));
            }
            const auto at = line.find("\"port\":");
            if (at != std::string::npos) ports_.push_back(static_cast<std::uint16_t>(std::stoi(line.substr(at + 7))));
            else std::fprintf(stderr, "a node server said \"%s\"\n", line.c_str());
        }
    }
    ~NodeServers() {
        for (auto& p : procs_) {
            ::close(p.in);
            if (p.pid > 0) kill(p.pid, SIGTERM);
        }
        for (auto& p : procs_) {
            if (p.pid > 0) waitpid(p.pid, nullptr, 0);
            ::close(p.out);
        }
    }
    const std::vector<std::uint16_t>& ports() const { return ports_; }

private:
    struct Proc {
        pid_t pid;
        int in, out;
    };
    std::vector<Proc> procs_;
    std::vector<std::uint16_t> ports_;
};

// Pings every port at once on the loop; the time until the last answer. False when any ping failed.
bool ping_all(PingLoop& loop, const std::vector<std::uint16_t>& ports, double& seconds) {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t left = ports.size();
    bool all_online = true;
    const auto start = Clock::now();
    for (auto port : ports)
        loop.ping("127.0.0.1", HostPort{"127.0.0.1", port}, {}, [&](PingResult r) {
            std::lock_guard lock(mu);
            all_online = all_online && r.online;
            if (--left == 0) cv.notify_one();
        });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return left == 0; });
    seconds = seconds_since(start);
    return all_online;
}

// The slowest of the pings sent one at a time, each on its own.
bool slowest_single(PingLoop& loop, const std::vector<std::uint16_t>& ports, double& seconds) {
    seconds = 0;
    for (auto port : ports) {
        double t = 0;
        if (!ping_all(loop, {port}, t)) return false;
        seconds = std::max(seconds, t);
    }
    return true;
}

bool measure(const std::string& work, std::string_view servers, const std::vector<std::uint16_t>& ports, int rounds,
             double goal) {
    PingLoop loop;
    // Warm-up: servers just started (node compiles its code on the first answers) may miss one.
    for (int i = 0; i < 3; ++i) {
        double warm = 0;
        if (ping_all(loop, ports, warm)) break;
    }
    std::vector<double> single, together;
    int failed = 0;
    while (static_cast<int>(single.size()) < rounds) {
        double a = 0, b = 0;
        if (!slowest_single(loop, ports, a) || !ping_all(loop, ports, b)) {
            if (++failed > rounds) {
                std::fprintf(stderr, "pings to the %.*s servers keep failing\n", static_cast<int>(servers.size()),
                             servers.data());
                return false;
            }
            continue;
        }
        single.push_back(a);
        together.push_back(b);
    }
    if (failed > 0) std::printf("%d rounds with a failed ping were run again\n", failed);
    const double s = median(single), t = median(together);
    std::printf("%.*s: slowest single ping %.1f ms, %zu at once %.1f ms (medians of %d)\n",
                static_cast<int>(servers.size()), servers.data(), s * 1e3, ports.size(), t * 1e3, rounds);
    report(
        work, fmt::format("× slowest single ping ({})", servers), t / s, goal,
        fmt::format("{:.1f} ms vs {:.1f} ms", t * 1e3, s * 1e3),
        fmt::format("both on the launcher's ping loop in the benchmark's process, alternating, median of {}", rounds));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::stoul(argv[1]) : 64;
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 9;
    const std::size_t node_n = argc > 3 ? std::stoul(argv[3]) : n;
    const std::string work = fmt::format("{} concurrent status pings to {} loopback servers", n, n);
    {
        ScriptedServers quick(n, false);
        double single = 0, together = 0;
        PingLoop loop;
        ping_all(loop, quick.ports(), together);
        if (slowest_single(loop, quick.ports(), single) && ping_all(loop, quick.ports(), together))
            std::printf("for reference, servers answering at once: slowest single %.2f ms, %zu at once %.2f ms\n",
                        single * 1e3, n, together * 1e3);
    }
    {
        ScriptedServers scripted(n, true);
        if (!measure(work, "scripted servers, 10-40 ms away", scripted.ports(), rounds, 2.0)) return 1;
    }
    if (node_n > 0) {
        NodeServers node(node_n);
        if (node.ports().size() != node_n) {
            std::fprintf(stderr, "only %zu of %zu node servers started (npm ci in tests/peers/minecraft)\n",
                         node.ports().size(), node_n);
            return 1;
        }
        if (!measure(work, "node minecraft-protocol", node.ports(), rounds, 11.0)) return 1;
    }
    return 0;
}
