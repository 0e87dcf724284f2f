// The compression transform inside a frame: zlib streams for bodies at or above the threshold.
#include <zlib.h>

#include "mv/protocol/buf.hpp"

namespace mv::protocol {

namespace {

std::string zlib_text(const z_stream& z, int rc) {
    if (z.msg != nullptr) return z.msg;
    return zError(rc);
}

ProtoResult<Bytes> deflate_body(std::span<const std::uint8_t> body) {
    z_stream z{};
    int rc = deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) return std::unexpected(ProtocolError::compression(zlib_text(z, rc)));
    Bytes out;
    out.resize(body.size() / 2 + 16);
    z.next_in = const_cast<Bytef*>(body.data());
    z.avail_in = static_cast<uInt>(body.size());
    std::size_t produced = 0;
    for (;;) {
        if (produced == out.size()) out.resize(out.size() * 2);
        z.next_out = out.data() + produced;
        z.avail_out = static_cast<uInt>(out.size() - produced);
        rc = deflate(&z, Z_FINISH);
        produced = out.size() - z.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            std::string text = zlib_text(z, rc);
            deflateEnd(&z);
            return std::unexpected(ProtocolError::compression(std::move(text)));
        }
    }
    deflateEnd(&z);
    out.resize(produced);
    return out;
}

}  // namespace

ProtoResult<Bytes> encode_packet(std::int32_t threshold, std::span<const std::uint8_t> body) {
    const std::size_t n = body.size();
    Bytes frame;
    frame.reserve(n + 8);
    if (threshold < 0) {
        write_varint(frame, static_cast<std::int32_t>(n));
        frame.insert(frame.end(), body.begin(), body.end());
        return frame;
    }
    // An empty body is never compressed, even at a threshold of 0: its data length would be 0, which the
    // receiving side reads as "not compressed", and the zlib stream would come back as the body.
    if (n > 0 && n >= static_cast<std::size_t>(threshold)) {
        Bytes packed = TRY(deflate_body(body));
        const std::size_t v = varint_size(static_cast<std::uint32_t>(n));
        write_varint(frame, static_cast<std::int32_t>(packed.size() + v));
        write_varint(frame, static_cast<std::int32_t>(n));
        frame.insert(frame.end(), packed.begin(), packed.end());
        return frame;
    }
    write_varint(frame, static_cast<std::int32_t>(n + 1));
    frame.push_back(0x00);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

ProtoResult<Bytes> decompress_packet(std::span<const std::uint8_t> contents, std::int32_t threshold) {
    if (threshold < 0) return Bytes(contents.begin(), contents.end());
    ByteCursor cur(contents);
    const std::int32_t d = TRY(read_varint(cur));
    auto rest = contents.subspan(cur.pos);
    if (d == 0) return Bytes(rest.begin(), rest.end());
    if (d < 0) return std::unexpected(ProtocolError::invalid_data("ujemny rozmiar po dekompresji"));
    const auto expected = static_cast<std::uint64_t>(d);
    if (expected > kMaxPacketSize) return std::unexpected(ProtocolError::packet_too_large(expected));

    // One byte of room beyond the declared size shows a stream that inflates to more, without letting a
    // hostile stream grow the buffer any further.
    Bytes out(expected + 1);
    z_stream z{};
    int rc = inflateInit(&z);
    if (rc != Z_OK) return std::unexpected(ProtocolError::compression(zlib_text(z, rc)));
    z.next_in = const_cast<Bytef*>(rest.data());
    z.avail_in = static_cast<uInt>(rest.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&z, Z_FINISH);
    const std::size_t produced = out.size() - z.avail_out;
    if (rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && z.avail_out == 0)) {
        std::string text = zlib_text(z, rc);
        inflateEnd(&z);
        return std::unexpected(ProtocolError::compression(std::move(text)));
    }
    inflateEnd(&z);
    if (produced != expected) {
        return std::unexpected(
            ProtocolError::compression(fmt::format("rozmiar po dekompresji {} zamiast {}", produced, expected)));
    }
    out.resize(produced);
    return out;
}

}  // namespace mv::protocol
