#include "mv/protocol/conn.hpp"

namespace mv::protocol {

ConnReader conn_reader_new(std::shared_ptr<ByteStream> stream) {
    ConnReader r;
    r.stream = std::move(stream);
    r.buffer.reserve(kReceiveBufferStart);
    return r;
}

ConnWriter::~ConnWriter() {
    if (stream_) stream_->shutdown_send();
}

ProtoResult<std::optional<std::pair<std::size_t, std::size_t>>> split_frame(const ConnReader& reader) {
    auto unconsumed = std::span<const std::uint8_t>(reader.buffer).subspan(reader.consumed);
    ByteCursor cur(unconsumed);
    auto length = read_varint(cur);
    if (!length) {
        if (length.error().kind == ProtocolError::Kind::UnexpectedEnd) return std::nullopt;
        return std::unexpected(length.error());
    }
    if (*length < 0) return std::unexpected(ProtocolError::invalid_data("ujemna długość ramki"));
    const auto n = static_cast<std::uint64_t>(*length);
    // Refused from the prefix alone, before any byte of the frame is awaited or stored.
    if (n > kMaxPacketSize) return std::unexpected(ProtocolError::packet_too_large(n));
    if (cur.left() < n) return std::nullopt;
    return std::pair<std::size_t, std::size_t>(reader.consumed + cur.pos, n);
}

ProtoStatus send_packet(ConnWriter& writer, std::span<const std::uint8_t> body, Deadline deadline) {
    Bytes frame = TRY(encode_packet(writer.threshold, body));
    if (writer.cipher) writer.cipher->apply(frame);
    std::size_t sent = 0;
    while (sent < frame.size()) {
        auto n = writer.stream().write_some(std::span<const std::uint8_t>(frame).subspan(sent), deadline);
        if (!n) return std::unexpected(ProtocolError::io(n.error()));
        if (*n == 0) return std::unexpected(ProtocolError::io({"write zero", false}));
        sent += *n;
    }
    return {};
}

ProtoResult<std::optional<Bytes>> take_frame(ConnReader& reader) {
    auto frame = TRY(split_frame(reader));
    if (!frame) return std::optional<Bytes>();
    reader.consumed = frame->first + frame->second;
    auto contents = std::span<const std::uint8_t>(reader.buffer).subspan(frame->first, frame->second);
    return TRY(decompress_packet(contents, reader.threshold));
}

void append_received(ConnReader& reader, std::span<std::uint8_t> got) {
    if (reader.cipher) reader.cipher->apply(got);
    // Small frames are handed out without moving the rest; the buffer is compacted only when all of it
    // was consumed or the consumed head has grown large.
    if (reader.consumed != 0 && reader.consumed == reader.buffer.size()) {
        reader.buffer.clear();
        reader.consumed = 0;
    } else if (reader.consumed > kCompactAfter) {
        reader.buffer.erase(reader.buffer.begin(),
                            reader.buffer.begin() + static_cast<std::ptrdiff_t>(reader.consumed));
        reader.consumed = 0;
    }
    reader.buffer.insert(reader.buffer.end(), got.begin(), got.end());
}

ProtoResult<Bytes> read_packet(ConnReader& reader, Deadline deadline) {
    for (;;) {
        if (auto frame = TRY(take_frame(reader))) return std::move(*frame);
        // Received bytes land in a scratch area made once per connection, left uninitialised: every
        // byte read is written by the read before it is looked at.
        if (!reader.scratch) reader.scratch = std::make_unique_for_overwrite<std::uint8_t[]>(kReadChunk);
        auto n = reader.stream->read_some(std::span<std::uint8_t>(reader.scratch.get(), kReadChunk), deadline);
        if (!n) return std::unexpected(ProtocolError::io(n.error()));
        if (*n == 0) return std::unexpected(ProtocolError::io({"unexpected end of file", false}));
        append_received(reader, std::span<std::uint8_t>(reader.scratch.get(), *n));
    }
}

}  // namespace mv::protocol
