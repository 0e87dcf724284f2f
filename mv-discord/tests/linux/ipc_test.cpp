/*
 * Tests the frame format and the reader thread over connected Unix sockets, and the search for a
 * listening socket in a temporary folder. A frame is a 4-byte opcode and a 4-byte payload length,
 * both little-endian, then the payload. Reads go through read_ipc_frame, which rejects lengths
 * above kMaxIncomingPayload. pipe_reader_main posts each frame in order, then ConnectionLost, and
 * ends when the stream breaks or nobody listens.
 */
#include "mv/discord/ipc.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "mv/fakes/discord.hpp"

using namespace mv::discord;
using namespace mv::fakes;
using namespace std::chrono_literals;

namespace {

// Two connected ends: what the test writes on `peer` the code under test reads from `ours`.
struct SocketPair {
    IpcHandle ours, peer;
    SocketPair() {
        int fds[2];
        // SOCK_STREAM gives the byte-stream behaviour of the real connection, so partial reads can
        // happen.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
        ours = IpcHandle(fds[0]);
        peer = IpcHandle(fds[1]);
    }
    void write(std::string_view bytes) const {
        // The test writes raw bytes on the peer, bypassing the frame encoder, so it can send
        // malformed frames.
        ASSERT_EQ(::write(peer.fd(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
};

// Builds a header that claims any length: the opcode bytes come from an encoded empty frame, then
// the length is appended low byte first, so 5 gives 05 00 00 00.
std::string header(std::uint32_t opcode, std::uint32_t length) {
    std::string h = encode_ipc_frame(opcode, "");
    h.resize(4);
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>(length >> (8 * i)));
    return h;
}

// Only XDG_RUNTIME_DIR is set, so the connection search looks in the given folder first.
mv::platform::EnvReader env_in(const std::filesystem::path& dir) {
    return mv::platform::fixed_env({{"XDG_RUNTIME_DIR", dir.string()}});
}

// A socket file with nobody listening, as a crashed Discord leaves behind.
void leave_stale_socket(const std::filesystem::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    // The socket is bound but never listens, so after close the file stays and connecting to it is
    // refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
}

}  // namespace

TEST(Ipc, FrameHeaderIsOpcodeAndLengthLittleEndian) {
    // Opcode 0x01020304 is written as 04 03 02 01, and length 2 as 02 00 00 00; the explicit size
    // 10 keeps the zero bytes.
    EXPECT_EQ(encode_ipc_frame(0x01020304, "ab"), std::string("\x04\x03\x02\x01\x02\x00\x00\x00"
                                                              "ab",
                                                              10));
    EXPECT_EQ(encode_ipc_frame(kOpClose, "{}"), std::string("\x02\0\0\0\x02\0\0\0{}", 10));
}

TEST(Ipc, ReadsWholeFramesAndRefusesOversizedOnes) {
    const std::string big(kMaxIncomingPayload, 'x');
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        std::uint32_t opcode;
        std::string payload;  // or the error text
    } cases[] = {
        {"empty payload", header(1, 0), true, 1, ""},
        {"largest payload", header(3, kMaxIncomingPayload) + big, true, 3, big},
        {"unknown opcode, not text", header(77, 3) + std::string("\xff\x00\xfe", 3), true, 77,
         std::string("\xff\x00\xfe", 3)},
        {"one byte too many", header(1, kMaxIncomingPayload + 1) + big + "x", false, 0, std::string(kFrameTooLarge)},
        {"huge length", header(1, 0xFFFFFFFF), false, 0, std::string(kFrameTooLarge)},
        {"short header", std::string("\x01\0\0\0\x05", 5), false, 0, "Discord closed the connection"},
        {"short payload", header(1, 5) + "abc", false, 0, "Discord closed the connection"},
    };
    for (const auto& c : cases) {
        SocketPair s;
        // Writing on a separate thread keeps a payload larger than the socket buffer from blocking
        // before the read starts; closing the write side lets short frames end in an error instead
        // of a hang.
        std::thread writer([&] {
            s.write(c.bytes);
            ::shutdown(s.peer.fd(), SHUT_WR);
        });
        auto frame = read_ipc_frame(s.ours);
        writer.join();
        ASSERT_EQ(frame.has_value(), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(frame->opcode, c.opcode) << c.name;
            EXPECT_EQ(frame->payload, c.payload) << c.name;
        } else {
            EXPECT_EQ(frame.error().display(), c.payload) << c.name;
        }
    }
}

TEST(Ipc, FrameArrivingInPiecesIsReassembled) {
    SocketPair s;
    const std::string bytes = encode_ipc_frame(kOpFrame, R"({"evt":"READY"})");
    std::thread writer([&] {
        // Sending one byte per millisecond forces many partial reads that read_ipc_frame must join
        // into one frame.
        for (char b : bytes) {
            s.write(std::string_view(&b, 1));
            std::this_thread::sleep_for(1ms);
        }
    });
    auto frame = read_ipc_frame(s.ours);
    writer.join();
    ASSERT_TRUE(frame) << frame.error().display();
    EXPECT_EQ(*frame, (IpcFrame{kOpFrame, R"({"evt":"READY"})"}));
}

TEST(Ipc, SocketFolderFollowsTheEnvironment) {
    using Env = std::map<std::string, std::string, std::less<>>;
    struct Case {
        Env env;
        std::string dir;
    } cases[] = {
        {{{"XDG_RUNTIME_DIR", "/run/user/1"}, {"TMPDIR", "/a"}, {"TMP", "/b"}, {"TEMP", "/c"}}, "/run/user/1"},
        {{{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", "/a"}, {"TMP", "/b"}}, "/a"},
        {{{"TMP", "/b"}, {"TEMP", "/c"}}, "/b"},
        {{{"TEMP", "/c"}}, "/c"},
        {{}, "/tmp"},
    };
    // The first non-empty value wins, in the order XDG_RUNTIME_DIR, TMPDIR, TMP, TEMP, with /tmp
    // when none is set.
    for (const auto& c : cases) EXPECT_EQ(ipc_socket_dir(mv::platform::fixed_env(c.env)), c.dir);
}

TEST(Ipc, ConnectTakesTheFirstSocketThatAnswers) {
    SocketDir dir;
    // Names 0 to 2 refuse connections, so the search must move past failures to 3 and stop there,
    // leaving 5 untouched.
    for (int n = 0; n < 3; ++n) leave_stale_socket(dir.path() / fmt::format("discord-ipc-{}", n));
    FakeDiscord three(dir.path() / "discord-ipc-3");
    FakeDiscord five(dir.path() / "discord-ipc-5");

    auto connection = connect_ipc_pipe(env_in(dir.path()));
    ASSERT_TRUE(connection) << connection.error().display();
    ASSERT_TRUE(write_ipc_frame(connection->writer, kOpHandshake, R"({"v":1,"client_id":"9"})"));
    // The READY answer arrives on the duplicate, so both handles are the one connection.
    auto ready = read_ipc_frame(connection->reader);
    ASSERT_TRUE(ready) << ready.error().display();
    EXPECT_EQ(ready->payload, kReadyPayload);
    EXPECT_EQ(three.connections(), 1);
    EXPECT_EQ(five.connections(), 0);
}

TEST(Ipc, ConnectFailsWithTheLastAttemptsError) {
    SocketDir dir;
    // With nothing in the folder every attempt fails; the error names discord-ipc-9, so it comes
    // from that attempt.
    auto connection = connect_ipc_pipe(env_in(dir.path()));
    ASSERT_FALSE(connection);
    EXPECT_NE(connection.error().display().find("discord-ipc-9"), std::string::npos) << connection.error().display();
}

TEST(Ipc, ReaderPostsFramesInOrderThenTheLoss) {
    SocketPair s;
    auto [sender, events] = make_channel<ReaderEvent>();
    std::thread reader([handle = std::move(s.ours), sender = std::move(sender)]() mutable {
        pipe_reader_main(std::move(handle), std::move(sender));
    });
    // The third header claims one byte over the limit, which ends the reader after the two good
    // frames.
    s.write(encode_ipc_frame(kOpFrame, "one") + encode_ipc_frame(kOpPing, "two") + header(1, kMaxIncomingPayload + 1));

    std::vector<ReaderEvent> got;
    for (;;) {
        // The reader drops its sender when it ends, so Disconnected marks the end; the 5-second
        // limit turns a stuck reader into a failure instead of a hang.
        auto event = events.recv_for(5s);
        if (!event) {
            EXPECT_EQ(event.error(), RecvError::Disconnected);
            break;
        }
        got.push_back(*event);
    }
    reader.join();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], ReaderEvent(IpcFrame{kOpFrame, "one"}));
    EXPECT_EQ(got[1], ReaderEvent(IpcFrame{kOpPing, "two"}));
    EXPECT_EQ(got[2], ReaderEvent(ConnectionLost{}));
}

TEST(Ipc, ReaderEndsWhenTheWorkerHasLeft) {
    SocketPair s;
    auto [sender, events] = make_channel<ReaderEvent>();
    std::thread reader([handle = std::move(s.ours), sender = std::move(sender)]() mutable {
        pipe_reader_main(std::move(handle), std::move(sender));
    });
    // Dropping the receiver first leaves the reader a frame it cannot deliver, so it must stop
    // instead of reading on.
    events.reset();
    s.write(encode_ipc_frame(kOpFrame, "late"));
    reader.join();  // hangs if the reader kept reading
    // The reader closed its end: our side now sees the end of the stream.
    char byte;
    EXPECT_EQ(::read(s.peer.fd(), &byte, 1), 0);
}
