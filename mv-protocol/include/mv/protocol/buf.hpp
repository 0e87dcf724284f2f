#pragma once
// Primitive codecs of the Minecraft protocol and the per-packet compression transform.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mv/protocol/error.hpp"

namespace mv::protocol {

using Bytes = std::vector<std::uint8_t>;

// Largest frame and largest inflated body a peer may declare.
inline constexpr std::uint64_t kMaxPacketSize = 8'388'608;

// A read position over borrowed bytes. A failed read leaves the position after what it consumed.
struct ByteCursor {
    std::span<const std::uint8_t> bytes;
    std::uint64_t pos = 0;

    ByteCursor() = default;
    explicit ByteCursor(std::span<const std::uint8_t> b) : bytes(b) {}
    explicit ByteCursor(std::string_view s) : bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()) {}

    std::uint64_t left() const { return bytes.size() - pos; }
};

ProtoResult<std::int32_t> read_varint(ByteCursor& cur);
void write_varint(Bytes& out, std::int32_t value);
// Number of bytes write_varint appends for `value` taken as unsigned.
std::size_t varint_size(std::uint32_t value);

ProtoResult<std::int64_t> read_varlong(ByteCursor& cur);
void write_varlong(Bytes& out, std::int64_t value);

// A VarInt byte length, then UTF-8. At most max_chars * 3 + 3 bytes are accepted.
ProtoResult<std::string> read_string(ByteCursor& cur, std::uint64_t max_chars);
void write_string(Bytes& out, std::string_view bytes);

ProtoResult<std::uint16_t> read_u16(ByteCursor& cur);
void write_u16(Bytes& out, std::uint16_t value);
ProtoResult<std::int64_t> read_i64(ByteCursor& cur);
void write_i64(Bytes& out, std::int64_t value);

struct Handshake {
    std::int32_t protocol_version = 0;
    std::string host;
    std::uint16_t port = 0;
    std::uint8_t next_state = 1;  // 1 = status
};

// Appends the handshake fields; the caller has written the packet id.
void encode_handshake(const Handshake& h, Bytes& out);

// The whole frame of a body: length prefix, and with a threshold of 0 or more the data length and,
// for bodies of at least the threshold, the zlib stream.
ProtoResult<Bytes> encode_packet(std::int32_t threshold, std::span<const std::uint8_t> body);
// The body held by one frame's contents (its length prefix already removed).
ProtoResult<Bytes> decompress_packet(std::span<const std::uint8_t> contents, std::int32_t threshold);

}  // namespace mv::protocol
