#pragma once
// The client end of the Discord desktop client's local socket: finding and opening it, the frame format
// (opcode and payload length as little-endian 32-bit numbers, then the JSON payload) and the reader loop
// that turns the incoming bytes into events for the presence worker. What is said over it is the
// worker's business.
//
// On Windows Discord listens on the named pipe "\\?\pipe\discord-ipc-N"; on Linux it listens on the
// Unix socket "discord-ipc-N" in the first of XDG_RUNTIME_DIR, TMPDIR, TMP, TEMP that is set, else /tmp.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "mv/common/error.hpp"
#include "mv/discord/channel.hpp"
#include "mv/platform/environment.hpp"

namespace mv::discord {

inline constexpr std::uint32_t kOpHandshake = 0;
inline constexpr std::uint32_t kOpFrame = 1;
inline constexpr std::uint32_t kOpClose = 2;
inline constexpr std::uint32_t kOpPing = 3;
inline constexpr std::uint32_t kOpPong = 4;

// Discord's own messages are a few KiB; a peer announcing more is not one we want to buffer for.
inline constexpr std::uint32_t kMaxIncomingPayload = 64 * 1024;
inline constexpr std::size_t kIpcHeaderSize = 8;
inline constexpr int kIpcSocketCount = 10;
inline constexpr std::string_view kFrameTooLarge = "ramka Discorda jest za duża";

// One received frame, taken as it came: the opcode may be unknown and the payload need not be JSON.
struct IpcFrame {
    std::uint32_t opcode = 0;
    std::string payload;
    bool operator==(const IpcFrame&) const = default;
};

// Posted by the reader when a read failed; the connection is over.
struct ConnectionLost {
    bool operator==(const ConnectionLost&) const = default;
};

using ReaderEvent = std::variant<IpcFrame, ConnectionLost>;

// An owned socket descriptor, closed when dropped.
class IpcHandle {
public:
    IpcHandle() = default;
    explicit IpcHandle(int fd) : fd_(fd) {}
    IpcHandle(IpcHandle&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    IpcHandle& operator=(IpcHandle&& o) noexcept;
    IpcHandle(const IpcHandle&) = delete;
    IpcHandle& operator=(const IpcHandle&) = delete;
    ~IpcHandle() { close(); }

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void close();
    // Ends the connection for every descriptor of it, so that a read blocked on a duplicate returns.
    void shut_down();

private:
    int fd_ = -1;
};

// Two descriptors of one connection: the worker writes on `writer` while the reader thread blocks on
// `reader`; a socket serves both directions at once, so neither holds up the other.
struct IpcConnection {
    IpcHandle writer;
    IpcHandle reader;
};

// The folder that holds the sockets.
std::filesystem::path ipc_socket_dir(const platform::EnvReader& env);

// Tries discord-ipc-0 to discord-ipc-9 in order; the first that accepts wins. Fails with the error of
// the last attempt.
Result<IpcConnection> connect_ipc_pipe(const platform::EnvReader& env);

// The whole frame as it goes on the wire.
std::string encode_ipc_frame(std::uint32_t opcode, std::string_view payload);

// Writes the whole frame in one go.
Status write_ipc_frame(const IpcHandle& writer, std::uint32_t opcode, std::string_view payload);

// Blocks until one whole frame has arrived; a payload above kMaxIncomingPayload is refused unread.
Result<IpcFrame> read_ipc_frame(const IpcHandle& reader);

// The reader thread's body: posts every frame in order until a read fails (then posts ConnectionLost)
// or the worker has dropped its receiver; closes the handle on the way out.
void pipe_reader_main(IpcHandle reader, Sender<ReaderEvent> events);

}  // namespace mv::discord
