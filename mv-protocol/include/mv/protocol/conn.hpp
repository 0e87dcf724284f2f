#pragma once
// The two halves of a protocol connection: framing, the optional stream cipher, and the TCP stream
// beneath them with a time limit on every wait.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "mv/common/error.hpp"
#include "mv/protocol/buf.hpp"
#include "mv/protocol/error.hpp"

namespace mv::protocol {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// AES-128 in CFB-8 over one direction of a stream. The register carries over between calls, so a
// direction may be processed in chunks of any size.
class StreamCipher {
public:
    enum class Direction { Encrypt, Decrypt };
    static mv::Result<StreamCipher> create(std::span<const std::uint8_t, 16> key, std::span<const std::uint8_t, 16> iv,
                                           Direction direction);
    ~StreamCipher();
    StreamCipher(StreamCipher&&) noexcept;
    StreamCipher& operator=(StreamCipher&&) noexcept;

    void apply(std::span<std::uint8_t> bytes);

private:
    StreamCipher() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

inline void apply_stream_cipher(StreamCipher& cipher, std::span<std::uint8_t> bytes) { cipher.apply(bytes); }

// A connected byte stream. Every wait ends at its deadline with an Io error whose text is "timed out".
// One thread at a time: the one that holds the connection, which runs the waits itself; its reading and
// writing halves are never used at once.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Some bytes, at most buf.size(); 0 when the peer closed its side.
    virtual std::expected<std::size_t, IoError> read_some(std::span<std::uint8_t> buf, Deadline deadline) = 0;
    virtual std::expected<std::size_t, IoError> write_some(std::span<const std::uint8_t> bytes, Deadline deadline) = 0;
    virtual void shutdown_send() = 0;
};

// An address to connect to, taken apart so that callers need no socket headers.
struct SocketAddress {
    std::string ip;  // a literal, IPv4 or IPv6
    std::uint16_t port = 0;
};

// Tries the addresses in order; the first that accepts is used, else the last failure is the error.
// `timeout_text` is the description of an expired deadline.
std::expected<std::shared_ptr<ByteStream>, IoError> connect_tcp(const std::vector<SocketAddress>& addresses,
                                                                Deadline deadline, std::string timeout_text);

inline constexpr std::size_t kReceiveBufferStart = 65'536;
inline constexpr std::size_t kReadChunk = 32'768;
inline constexpr std::size_t kCompactAfter = 1'048'576;

struct ConnReader {
    std::optional<StreamCipher> cipher;
    std::uint64_t consumed = 0;
    std::shared_ptr<ByteStream> stream;
    Bytes buffer;
    std::int32_t threshold = -1;
    std::unique_ptr<std::uint8_t[]> scratch;  // kReadChunk bytes, made on the first read
};

ConnReader conn_reader_new(std::shared_ptr<ByteStream> stream);

// The writing half; releasing it shuts the sending direction down.
class ConnWriter {
public:
    explicit ConnWriter(std::shared_ptr<ByteStream> stream) : stream_(std::move(stream)) {}
    ~ConnWriter();
    ConnWriter(ConnWriter&&) = default;
    ConnWriter& operator=(ConnWriter&&) = delete;

    std::optional<StreamCipher> cipher;
    std::int32_t threshold = -1;

    ByteStream& stream() { return *stream_; }

private:
    std::shared_ptr<ByteStream> stream_;
};

// Range (offset, length) of the next complete frame's contents in the reader's buffer; none while the
// frame is still incomplete.
ProtoResult<std::optional<std::pair<std::size_t, std::size_t>>> split_frame(const ConnReader& reader);

ProtoStatus send_packet(ConnWriter& writer, std::span<const std::uint8_t> body, Deadline deadline);
ProtoResult<Bytes> read_packet(ConnReader& reader, Deadline deadline);

// The next complete packet in the reader's buffer (consumed and decompressed); none while incomplete.
ProtoResult<std::optional<Bytes>> take_frame(ConnReader& reader);
// Adds received bytes to the reader's buffer, deciphering them first when a cipher is set.
void append_received(ConnReader& reader, std::span<std::uint8_t> got);

}  // namespace mv::protocol
