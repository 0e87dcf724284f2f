// The protocol's framing and primitives: frames arriving in pieces of any size, with or without the
// compression transform and the stream cipher, then the fields read from each body.
//
// Input: one control byte (bits 0-1 threshold choice, bit 2 cipher), one byte of piece size, then
// the bytes the server sends.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "mv/protocol/buf.hpp"
#include "mv/protocol/conn.hpp"

namespace {

using namespace mv::protocol;

// Serves the input in pieces, the way a socket hands out whatever has arrived.
class InputStream final : public ByteStream {
public:
    InputStream(std::span<const std::uint8_t> bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}

    std::expected<std::size_t, IoError> read_some(std::span<std::uint8_t> buf, Deadline) override {
        std::size_t n = std::min({buf.size(), bytes_.size() - pos_, piece_});
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
        pos_ += n;
        return n;
    }
    std::expected<std::size_t, IoError> write_some(std::span<const std::uint8_t> bytes, Deadline) override {
        return bytes.size();
    }
    void shutdown_send() override {}

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t piece_;
    std::size_t pos_ = 0;
};

// The fields a body may hold, in an order its own bytes choose, until one read fails.
void read_fields(const Bytes& body) {
    ByteCursor cur(body);
    auto id = read_varint(cur);
    if (!id) return;
    for (unsigned choice = static_cast<unsigned>(*id);; choice = choice / 5 + 7) {
        const std::uint64_t before = cur.pos;
        bool ok = false;
        switch (choice % 5) {
            case 0: ok = read_string(cur, 32767).has_value(); break;
            case 1: ok = read_varlong(cur).has_value(); break;
            case 2: ok = read_u16(cur).has_value(); break;
            case 3: ok = read_i64(cur).has_value(); break;
            default: ok = read_varint(cur).has_value(); break;
        }
        if (cur.pos > cur.bytes.size()) std::abort();
        if (!ok || cur.pos == before) return;
    }
}

// What the sending side frames must come back unchanged through the receiving side.
void check_round_trip(std::int32_t threshold, const Bytes& body) {
    auto frame = encode_packet(threshold, body);
    if (!frame) return;
    ByteCursor cur{std::span<const std::uint8_t>(*frame)};
    auto length = read_varint(cur);
    if (!length || static_cast<std::uint64_t>(*length) != cur.left()) std::abort();
    auto again = decompress_packet(std::span<const std::uint8_t>(*frame).subspan(cur.pos), threshold);
    if (!again || *again != body) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    constexpr std::array<std::int32_t, 4> kThresholds{-1, 0, 64, 256};
    const std::int32_t threshold = kThresholds[data[0] & 3];
    const bool encrypted = (data[0] & 4) != 0;
    // Tiny pieces test frames split anywhere; most inputs take large ones, since every read clears a
    // 32 KiB buffer and byte-sized pieces would slow the fuzzer to a crawl.
    const std::size_t piece = data[1] < 8 ? data[1] + 1u : std::size_t(data[1]) * 64;

    ConnReader reader = conn_reader_new(std::make_shared<InputStream>(std::span(data + 2, size - 2), piece));
    reader.threshold = threshold;
    if (encrypted) {
        const std::array<std::uint8_t, 16> key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        auto cipher = StreamCipher::create(key, key, StreamCipher::Direction::Decrypt);
        if (!cipher) std::abort();
        reader.cipher = std::move(*cipher);
    }
    const Deadline never = Clock::time_point::max();
    for (int packets = 0; packets < 64; ++packets) {
        auto body = read_packet(reader, never);
        if (!body) break;
        if (body->size() > kMaxPacketSize) std::abort();
        read_fields(*body);
        check_round_trip(threshold, *body);
    }
    return 0;
}
