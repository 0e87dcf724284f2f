// Against a real server: the npm package minecraft-protocol, started with node from tests/peers/minecraft.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "mv/protocol/conn.hpp"
#include "mv/protocol/ping.hpp"
#include "support.hpp"

// Passed to posix_spawn so the child inherits the test's environment.
extern char** environ;

namespace mv::protocol {
namespace {

using namespace std::chrono_literals;

// Filled from the JSON line the server prints: the port it listens on, and the protocol number and
// version name the tests use in the handshake and checks.
struct PeerInfo {
    std::uint16_t port = 0;
    std::int32_t protocol = 0;
    std::string version;
};

// The node server, started in its folder; closing its standard input ends it.
class NodePeer {
public:
    // Taken from MV_TEST_SOURCE_DIR when set, otherwise relative to the working directory.
    static std::filesystem::path folder() {
        const char* src = std::getenv("MV_TEST_SOURCE_DIR");
        return std::filesystem::path(src != nullptr ? src : ".") / "tests" / "peers" / "minecraft";
    }
    // Needs both the installed package and node at a fixed path. Otherwise SetUp skips the test.
    static bool installed() {
        return std::filesystem::exists(folder() / "node_modules" / "minecraft-protocol") &&
               std::filesystem::exists("/usr/bin/node");
    }

    // The pipes are opened close-on-exec, and posix_spawn's dup2 puts copies on fds 0 and 1, which
    // don't carry that flag. So only standard input and output reach the child. If either pipe
    // fails, pid_ and both fds stay -1.
    NodePeer() {
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        const std::string script = (folder() / "server.js").string();
        char* argv[] = {const_cast<char*>("/usr/bin/node"), const_cast<char*>(script.c_str()), nullptr};
        if (posix_spawn(&pid_, "/usr/bin/node", &fa, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        // The child's ends were closed just above, so the parent holds only the write end of stdin
        // and the read end of stdout. Closing stdin_ then gives node end of input.
        stdin_ = in[1];
        stdout_ = out[0];
    }
    // Closing stdin first lets node exit by itself. It gets up to 50 checks 20 ms apart, about one
    // second, before SIGKILL and a blocking waitpid reap it.
    ~NodePeer() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0) {
            // Closing standard input ends it; a stuck one gets a signal.
            for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
            if (waitpid(pid_, nullptr, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
        if (stdout_ >= 0) ::close(stdout_);
    }

    // The line it prints once it listens (loading its version data takes a few seconds).
    std::optional<PeerInfo> wait_ready() {
        std::string line;
        auto until = Clock::now() + 30s;
        // Reads until a newline arrives or 30 s pass. Each poll waits at most 200 ms so the
        // deadline is rechecked, and a read of 0 or an error means node has gone.
        while (Clock::now() < until && line.find('\n') == std::string::npos) {
            pollfd p{stdout_, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[512];
            ssize_t n = ::read(stdout_, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            line.append(buf, static_cast<std::size_t>(n));
        }
        // Only the text before the first newline is parsed. Input that is not JSON gives nullopt.
        auto j = parse_json(line.substr(0, line.find('\n')));
        if (!j) return std::nullopt;
        return PeerInfo{(*j)["port"].get<std::uint16_t>(), (*j)["protocol"].get<std::int32_t>(),
                        (*j)["version"].get<std::string>()};
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

class RealPeer : public ::testing::Test {
protected:
    // Each test starts its own server and waits for its ready line, so every test gets a fresh
    // peer.
    void SetUp() override {
        if (!NodePeer::installed()) {
            GTEST_SKIP() << "the minecraft-protocol peer is not installed: run `npm ci` in "
                         << NodePeer::folder().string() << " (scripts/test does)";
        }
        peer_ = std::make_unique<NodePeer>();
        auto info = peer_->wait_ready();
        ASSERT_TRUE(info.has_value()) << "the node peer did not start";
        info_ = *info;
    }
    std::unique_ptr<NodePeer> peer_;
    PeerInfo info_;
};

TEST_F(RealPeer, AnswersTheStatusPing) {
    PingOptions options;
    options.dns.server = "127.0.0.1:9";  // a literal address needs no lookup
    // The address is an IP literal, so the ping connects straight to the peer's port. The expected
    // motd, counts and icon are the values the peer answers with.
    auto r = server_ping("127.0.0.1", HostPort{"127.0.0.1", info_.port}, options);
    ASSERT_TRUE(r.online) << r.error.value_or("");
    EXPECT_EQ(r.motd, "Marvolt peer");
    EXPECT_EQ(r.max, 42);
    EXPECT_EQ(r.players, 0);
    EXPECT_EQ(r.version, info_.version);
    ASSERT_TRUE(r.latency_ms.has_value());
    EXPECT_LT(*r.latency_ms, 5000u);
    ASSERT_TRUE(r.icon.has_value());
    EXPECT_TRUE(r.icon->starts_with(kIconPrefix));
}

// The status exchange never compresses, so compression is exercised through the login, where the peer
// turns it on (threshold 256) and then sends its large registry data as zlib streams.
TEST_F(RealPeer, SpeaksTheCompressedFraming) {
    // Connects directly and drives the login by hand, with reader and writer sharing the one
    // stream.
    auto stream = connect_tcp({{"127.0.0.1", info_.port}}, Clock::now() + 5s, "connect timed out");
    ASSERT_TRUE(stream.has_value()) << stream.error().text;
    ConnReader reader = conn_reader_new(*stream);
    ConnWriter writer(*stream);
    const Deadline deadline = Clock::now() + 20s;

    Bytes handshake{0x00};
    // Next state 2, unlike the status ping's 1, leads into the login.
    encode_handshake({info_.protocol, "127.0.0.1", info_.port, 2}, handshake);
    ASSERT_TRUE(send_packet(writer, handshake, deadline).has_value());
    Bytes login_start{0x00};
    write_string(login_start, "Marvolt");
    login_start.insert(login_start.end(), 16, 0x00);  // the player's UUID, unused offline
    ASSERT_TRUE(send_packet(writer, login_start, deadline).has_value());

    auto compress = read_packet(reader, deadline);
    ASSERT_TRUE(compress.has_value()) << compress.error().display();
    ByteCursor cur(*compress);
    // The first answer must be packet 0x03, which carries the threshold.
    ASSERT_EQ(read_varint(cur).value(), 0x03) << "set compression";
    const std::int32_t threshold = read_varint(cur).value();
    EXPECT_EQ(threshold, 256);
    // Both sides switch framing only now, because every later frame in either direction carries
    // the data-length field.
    reader.threshold = threshold;
    writer.threshold = threshold;

    auto success = read_packet(reader, deadline);
    ASSERT_TRUE(success.has_value()) << success.error().display();
    ByteCursor sc(*success);
    ASSERT_EQ(read_varint(sc).value(), 0x02) << "login success";
    // Skips the 16-byte UUID that comes before the name.
    sc.pos += 16;
    EXPECT_EQ(read_string(sc, 16).value(), "Marvolt");

    ASSERT_TRUE(send_packet(writer, Bytes{0x03}, deadline).has_value());  // login acknowledged
    // Configuration follows; at least one packet is above the threshold and so came compressed.
    std::size_t largest = 0;
    // Reads at most 40 packets and stops as soon as one of at least 256 bytes has arrived.
    for (int i = 0; i < 40 && largest < 256; ++i) {
        auto p = read_packet(reader, deadline);
        ASSERT_TRUE(p.has_value()) << p.error().display();
        largest = std::max(largest, p->size());
    }
    EXPECT_GE(largest, 256u);
}

}  // namespace
}  // namespace mv::protocol
