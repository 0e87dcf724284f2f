/*
 * Reads and writes the protocol's primitive wire values on a ByteCursor or a growing Bytes buffer.
 * These are little-endian base-128 varints and varlongs, length-prefixed UTF-8 strings, and
 * big-endian u16 and i64 values, with the handshake body built from them. Each reader advances
 * cur.pos past whatever it consumed, including on some failures, so a caller that fails partway
 * should drop the cursor rather than retry from it.
 */
#include "mv/protocol/buf.hpp"

#include "mv/common/utf8.hpp"

namespace mv::protocol {

// Seven bits per byte, lowest group first, and a clear high bit ends the value. For example, 0xAC
// 0x02 reads as 0x2C + (2 << 7) = 300. A fifth byte with its high bit set is VarIntTooLong, and
// running out of bytes is UnexpectedEnd(1, 0), with pos left past the bytes already read.
ProtoResult<std::int32_t> read_varint(ByteCursor& cur) {
    std::uint32_t result = 0;
    for (int k = 0; k < 5; ++k) {
        if (cur.left() == 0) return std::unexpected(ProtocolError::unexpected_end(1, 0));
        std::uint8_t b = cur.bytes[cur.pos++];
        result |= static_cast<std::uint32_t>(b & 0x7F) << (7 * k);
        if ((b & 0x80) == 0) return static_cast<std::int32_t>(result);
    }
    return std::unexpected(ProtocolError::varint_too_long());
}

void write_varint(Bytes& out, std::int32_t value) {
    // Negative values are written through their unsigned form, so -1 always takes five bytes
    // ending in 0x0F.
    auto v = static_cast<std::uint32_t>(value);
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
}

// Must agree with write_varint's byte count: 127 gives 1, 128 gives 2 and 300 gives 2.
std::size_t varint_size(std::uint32_t value) {
    std::size_t n = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++n;
    }
    return n;
}

// Same scheme as read_varint over at most ten bytes into 64 bits.
ProtoResult<std::int64_t> read_varlong(ByteCursor& cur) {
    std::uint64_t result = 0;
    for (int k = 0; k < 10; ++k) {
        if (cur.left() == 0) return std::unexpected(ProtocolError::unexpected_end(1, 0));
        std::uint8_t b = cur.bytes[cur.pos++];
        result |= static_cast<std::uint64_t>(b & 0x7F) << (7 * k);
        if ((b & 0x80) == 0) return static_cast<std::int64_t>(result);
    }
    return std::unexpected(ProtocolError::varint_too_long());
}

void write_varlong(Bytes& out, std::int64_t value) {
    auto v = static_cast<std::uint64_t>(value);
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
}

// The length prefix counts bytes, not characters.
ProtoResult<std::string> read_string(ByteCursor& cur, std::uint64_t max_chars) {
    std::int32_t length = TRY(read_varint(cur));
    if (length < 0) return std::unexpected(ProtocolError::invalid_data(fmt::format("ujemna długość {}", length)));
    // A character takes up to four UTF-8 bytes, so the byte bound is looser than three per character plus
    // one: the check is against the bytes only, before anything is copied.
    std::uint64_t limit = max_chars * 3 + 3;
    auto n = static_cast<std::uint64_t>(length);
    if (n > limit) return std::unexpected(ProtocolError::string_too_long(n, limit));
    // Every check that can fail without consuming runs before pos moves; after this line the bytes
    // are consumed even if the UTF-8 check below fails.
    if (cur.left() < n) return std::unexpected(ProtocolError::unexpected_end(n, cur.left()));
    std::string_view text(reinterpret_cast<const char*>(cur.bytes.data() + cur.pos), n);
    cur.pos += n;
    if (!utf8::is_valid(text)) return std::unexpected(ProtocolError::invalid_utf8());
    return std::string(text);
}

void write_string(Bytes& out, std::string_view bytes) {
    // The prefix is the byte length, the counterpart of read_string.
    write_varint(out, static_cast<std::int32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

ProtoResult<std::uint16_t> read_u16(ByteCursor& cur) {
    if (cur.left() < 2) return std::unexpected(ProtocolError::unexpected_end(2, cur.left()));
    // Big-endian: the bytes 0x63 0xDD give 25565.
    auto v = static_cast<std::uint16_t>((cur.bytes[cur.pos] << 8) | cur.bytes[cur.pos + 1]);
    cur.pos += 2;
    return v;
}

void write_u16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

ProtoResult<std::int64_t> read_i64(ByteCursor& cur) {
    if (cur.left() < 8) return std::unexpected(ProtocolError::unexpected_end(8, cur.left()));
    std::uint64_t v = 0;
    // Big-endian, most significant byte first, matching write_i64.
    for (int i = 0; i < 8; ++i) v = (v << 8) | cur.bytes[cur.pos + i];
    cur.pos += 8;
    return static_cast<std::int64_t>(v);
}

void write_i64(Bytes& out, std::int64_t value) {
    auto v = static_cast<std::uint64_t>(value);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
}

void encode_handshake(const Handshake& h, Bytes& out) {
    // The field order is fixed by the handshake packet: version varint, host string, port u16,
    // then one byte for the next state.
    write_varint(out, h.protocol_version);
    write_string(out, h.host);
    write_u16(out, h.port);
    out.push_back(h.next_state);
}

}  // namespace mv::protocol
