// The Discord connection on Windows: the named pipe "\\?\pipe\discord-ipc-N", a reader blocked on it
// while the worker writes, and a shut-down that ends the reader's wait.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "mv/discord/ipc.hpp"

namespace {

using namespace mv::discord;
using namespace std::chrono_literals;

// Discord's side: one pipe instance of "discord-ipc-<n>" in the system's pipe namespace.
struct PipeServer {
    HANDLE pipe = INVALID_HANDLE_VALUE;

    explicit PipeServer(int n) {
        const std::wstring name = L"\\\\.\\pipe\\discord-ipc-" + std::to_wstring(n);
        pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                4096, 4096, 0, nullptr);
    }
    ~PipeServer() { close(); }
    void close() {
        if (pipe == INVALID_HANDLE_VALUE) return;
        DisconnectNamedPipe(pipe);
        CloseHandle(pipe);
        pipe = INVALID_HANDLE_VALUE;
    }
    bool accept() const { return ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED; }
    std::string read(std::size_t size) const {
        std::string out(size, '\0');
        std::size_t got = 0;
        while (got < size) {
            DWORD n = 0;
            if (!ReadFile(pipe, out.data() + got, static_cast<DWORD>(size - got), &n, nullptr)) break;
            got += n;
        }
        out.resize(got);
        return out;
    }
    bool write(std::string_view bytes) const {
        DWORD n = 0;
        return WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
    }
};

TEST(IpcPipe, FramesGoBothWaysOverTheNamedPipe) {
    EXPECT_EQ(ipc_socket_dir(mv::platform::fixed_env({})), std::filesystem::path(L"\\\\?\\pipe"));
    // Pipes 0 and 1 are missing: the first that exists answers.
    PipeServer server(2);
    ASSERT_NE(server.pipe, INVALID_HANDLE_VALUE);
    auto connection = connect_ipc_pipe(mv::platform::fixed_env({}));
    ASSERT_TRUE(connection.has_value()) << connection.error().display();
    ASSERT_TRUE(server.accept());

    ASSERT_TRUE(write_ipc_frame(connection->writer, kOpHandshake, R"({"v":1})").has_value());
    const std::string sent = encode_ipc_frame(kOpHandshake, R"({"v":1})");
    EXPECT_EQ(server.read(sent.size()), sent);

    ASSERT_TRUE(server.write(encode_ipc_frame(kOpFrame, "ready")));
    auto frame = read_ipc_frame(connection->reader);
    ASSERT_TRUE(frame.has_value()) << frame.error().display();
    EXPECT_EQ(*frame, (IpcFrame{kOpFrame, "ready"}));

    // Discord going away ends the reader's stream.
    server.close();
    auto lost = read_ipc_frame(connection->reader);
    ASSERT_FALSE(lost.has_value());
    EXPECT_EQ(lost.error().display(), "Discord closed the connection");
}

TEST(IpcPipe, AWaitingReaderHoldsUpNoWriteAndShutDownEndsItsWait) {
    PipeServer server(0);
    ASSERT_NE(server.pipe, INVALID_HANDLE_VALUE);
    auto connection = connect_ipc_pipe(mv::platform::fixed_env({}));
    ASSERT_TRUE(connection.has_value()) << connection.error().display();
    ASSERT_TRUE(server.accept());

    auto reading = std::async(std::launch::async, [&] { return read_ipc_frame(connection->reader); });
    ASSERT_EQ(reading.wait_for(200ms), std::future_status::timeout);
    // A synchronous pipe handle would make this write wait for the read above.
    auto writing = std::async(std::launch::async, [&] { return write_ipc_frame(connection->writer, kOpPing, "x"); });
    ASSERT_EQ(writing.wait_for(10s), std::future_status::ready) << "the write waited for the reader";
    EXPECT_TRUE(writing.get().has_value());

    connection->writer.shut_down();
    ASSERT_EQ(reading.wait_for(10s), std::future_status::ready) << "shut_down left the reader waiting";
    EXPECT_FALSE(reading.get().has_value());
    // Once shut down, no transfer on the connection waits again.
    EXPECT_FALSE(read_ipc_frame(connection->reader).has_value());
}

}  // namespace
