/*
 * Tests the connection layer: framing with and without compression, reading frames from a stream,
 * and sending them. ScriptedStream replaces the socket. It hands out prepared chunks one per read
 * and records what is written, so tests control how frames split across reads and how short the
 * writes are. ConnReader keeps its buffer and consumed offset between read_packet calls, and
 * several tests check that leftover bytes serve later frames without another read. The threshold
 * fields on reader and writer decide whether frames carry a data-length field and a zlib body.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <deque>

#include "mv/protocol/conn.hpp"
#include "support.hpp"

namespace mv::protocol {
namespace {

using test::bytes;
using test::hex;
using Kind = ProtocolError::Kind;

// Hands out scripted chunks, one per read; after the last one the peer has closed.
class ScriptedStream : public ByteStream {
public:
    std::deque<Bytes> chunks;
    // Counts every read call, including ones that return 0.
    int reads = 0;
    Bytes written;
    bool shut = false;
    std::size_t write_limit = SIZE_MAX;  // bytes accepted per write

    // Returns 0 once no chunk is left, which the reader sees as the peer closing. Otherwise it
    // copies what fits from the front chunk and keeps the rest for the next call.
    std::expected<std::size_t, IoError> read_some(std::span<std::uint8_t> buf, Deadline) override {
        ++reads;
        if (chunks.empty()) return 0;
        Bytes& front = chunks.front();
        const std::size_t n = std::min(buf.size(), front.size());
        std::copy_n(front.begin(), n, buf.begin());
        front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
        if (front.empty()) chunks.pop_front();
        return n;
    }
    // Takes at most write_limit bytes. A limit of 0 makes every write report zero bytes.
    std::expected<std::size_t, IoError> write_some(std::span<const std::uint8_t> b, Deadline) override {
        const std::size_t n = std::min(write_limit, b.size());
        written.insert(written.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }
    void shutdown_send() override { shut = true; }
};

Deadline soon() { return Clock::now() + std::chrono::seconds(5); }

// Builds an uncompressed frame: a VarInt length n, then n fill bytes. n = 300 gives prefix 0xAC
// 0x02 and 302 bytes in all.
Bytes frame_of(std::size_t n, std::uint8_t fill = 0x42) {
    Bytes f;
    write_varint(f, static_cast<std::int32_t>(n));
    f.insert(f.end(), n, fill);
    return f;
}

TEST(EncodePacket, FramesByThreshold) {
    Bytes ten(10, 0x07);
    // Threshold -1 turns compression off, so the frame is just length and body. At threshold 256 a
    // 10-byte body gets a data length of 0 in front, so the frame length is 11 (0x0B).
    EXPECT_EQ(hex(encode_packet(-1, bytes({0x00})).value()), "01 00");
    EXPECT_EQ(hex(encode_packet(256, ten).value()), "0B 00 07 07 07 07 07 07 07 07 07 07");

    // A body as large as the threshold is compressed; its data length follows the frame length.
    Bytes body(256, 0x07);
    Bytes frame = encode_packet(256, body).value();
    ByteCursor cur(frame);
    const auto frame_len = read_varint(cur).value();
    // The frame length must count every byte after its own prefix.
    EXPECT_EQ(static_cast<std::uint64_t>(frame_len), cur.left());
    // 0x80 0x02 is 256 as a VarInt, the uncompressed data length.
    EXPECT_EQ(frame[cur.pos], 0x80);
    EXPECT_EQ(frame[cur.pos + 1], 0x02);
    auto back = decompress_packet(std::span<const std::uint8_t>(frame).subspan(cur.pos), 256).value();
    EXPECT_EQ(back, body);
}

TEST(EncodePacket, EveryBodyReadsBackAsItself) {
    // Found by the frames fuzz target: an empty body at threshold 0 went out as a zlib stream behind a data
    // length of 0, which reads back as an uncompressed body holding the zlib bytes.
    for (std::int32_t threshold : {-1, 0, 1, 256})
        for (std::size_t size : {0, 1, 255, 256, 300}) {
            const Bytes body(size, 0x2a);
            Bytes frame = encode_packet(threshold, body).value();
            ByteCursor cur(frame);
            const auto frame_len = read_varint(cur).value();
            ASSERT_EQ(static_cast<std::uint64_t>(frame_len), cur.left()) << threshold << "/" << size;
            auto back = decompress_packet(std::span<const std::uint8_t>(frame).subspan(cur.pos), threshold);
            ASSERT_TRUE(back) << threshold << "/" << size;
            EXPECT_EQ(*back, body) << "threshold " << threshold << ", " << size << " bytes";
        }
    // An empty body at threshold 0 goes out as data length 0 and nothing else, not as a zlib
    // stream.
    EXPECT_EQ(hex(encode_packet(0, {}).value()), "01 00");
}

// Compresses with zlib's one-shot API into a buffer sized by compressBound, then trims it to the
// length compress reports.
Bytes zlib_of(const Bytes& data) {
    uLongf len = compressBound(data.size());
    Bytes out(len);
    compress(out.data(), &len, data.data(), data.size());
    out.resize(len);
    return out;
}

TEST(DecompressPacket, ChecksDeclaredSizes) {
    // Data length 0 marks an uncompressed body, which is copied whatever the threshold.
    EXPECT_EQ(hex(decompress_packet(bytes({0x00, 0x01, 0x02}), 0).value()), "01 02");
    EXPECT_EQ(hex(decompress_packet(bytes({0x00, 0x01, 0x02}), 512).value()), "01 02");
    EXPECT_EQ(hex(decompress_packet(bytes({0x05, 0x06}), -1).value()), "05 06") << "compression off copies";

    // 9,000,000 is above kMaxPacketSize (8,388,608, as the 8388609 message later shows), so it is
    // refused before any inflating.
    Bytes huge;
    write_varint(huge, 9'000'000);
    huge.push_back(0x78);
    EXPECT_EQ(decompress_packet(huge, 0).error().display(), "pakiet jest za duży (9000000 B)");

    Bytes negative;
    write_varint(negative, -5);
    EXPECT_EQ(decompress_packet(negative, 0).error().display(), "nieprawidłowe dane: ujemny rozmiar po dekompresji");

    // The stream inflates to 300 bytes, so declaring 299 or 301 is refused with both sizes in the
    // message.
    const Bytes data(300, 0x33);
    const Bytes packed = zlib_of(data);
    for (int declared : {299, 301}) {
        Bytes contents;
        write_varint(contents, declared);
        contents.insert(contents.end(), packed.begin(), packed.end());
        auto r = decompress_packet(contents, 0);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().display(),
                  fmt::format("błąd kompresji: rozmiar po dekompresji {} zamiast {}", 300, declared));
    }
    // Bytes that are no zlib stream give a Compression error.
    Bytes corrupt;
    write_varint(corrupt, 300);
    corrupt.insert(corrupt.end(), {0x12, 0x34, 0x56});
    EXPECT_EQ(decompress_packet(corrupt, 0).error().kind, Kind::Compression);
}

TEST(ReadPacket, ReassemblesSplitFramesAndKeepsFollowingOnes) {
    auto stream = std::make_shared<ScriptedStream>();
    Bytes first = frame_of(300, 0x01);
    Bytes second = frame_of(3, 0x02);
    Bytes third = frame_of(2, 0x03);
    // The first frame arrives in three pieces (the prefix itself split); the next two in one read.
    stream->chunks.push_back(Bytes(first.begin(), first.begin() + 1));
    stream->chunks.push_back(Bytes(first.begin() + 1, first.begin() + 100));
    Bytes tail(first.begin() + 100, first.end());
    tail.insert(tail.end(), second.begin(), second.end());
    tail.insert(tail.end(), third.begin(), third.end());
    stream->chunks.push_back(tail);

    ConnReader reader = conn_reader_new(stream);
    // The 300-byte frame only completes in the third chunk, so it takes all three reads. The tail
    // of that chunk already holds both following frames.
    EXPECT_EQ(read_packet(reader, soon()).value(), Bytes(300, 0x01));
    EXPECT_EQ(stream->reads, 3);
    EXPECT_EQ(read_packet(reader, soon()).value(), Bytes(3, 0x02));
    EXPECT_EQ(read_packet(reader, soon()).value(), Bytes(2, 0x03));
    EXPECT_EQ(stream->reads, 3) << "buffered frames are handed out without another read";

    // With no chunks left the stream returns 0, and the reader reports end of file as an Io error.
    auto end = read_packet(reader, soon());
    ASSERT_FALSE(end.has_value());
    EXPECT_EQ(end.error().display(), "błąd wejścia/wyjścia: unexpected end of file");
}

TEST(ReadPacket, PeerClosingMidFrameIsAnIoError) {
    auto stream = std::make_shared<ScriptedStream>();
    // The frame is 51 bytes, one prefix byte plus 50, and only 20 of them arrive before the stream
    // ends.
    Bytes f = frame_of(50);
    stream->chunks.push_back(Bytes(f.begin(), f.begin() + 20));
    ConnReader reader = conn_reader_new(stream);
    auto r = read_packet(reader, soon());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, Kind::Io);
    EXPECT_EQ(r.error().text, "unexpected end of file");
}

TEST(SplitFrame, AcceptsEightMebibytesAndRefusesMoreFromThePrefixAlone) {
    {
        auto stream = std::make_shared<ScriptedStream>();
        // A frame of exactly kMaxPacketSize bytes is accepted. Its length takes a four-byte
        // prefix.
        stream->chunks.push_back(frame_of(kMaxPacketSize));
        ConnReader reader = conn_reader_new(stream);
        auto r = read_packet(reader, soon());
        ASSERT_TRUE(r.has_value()) << r.error().display();
        EXPECT_EQ(r->size(), kMaxPacketSize);
    }
    {
        auto stream = std::make_shared<ScriptedStream>();
        Bytes prefix;
        write_varint(prefix, static_cast<std::int32_t>(kMaxPacketSize + 1));
        stream->chunks.push_back(prefix);  // no byte of the frame follows
        ConnReader reader = conn_reader_new(stream);
        auto r = read_packet(reader, soon());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().display(), "pakiet jest za duży (8388609 B)");
        EXPECT_EQ(stream->reads, 1);
    }
    {
        // split_frame works on the reader's buffer alone, so a default reader with a filled buffer
        // needs no stream.
        ConnReader reader;
        // 0xFF 0xFF 0xFF 0xFF 0x0F decodes to -1 and is refused as a negative length. Five bytes
        // that all keep the continuation bit are too long. Two such bytes are an incomplete
        // prefix, which yields an empty optional, not an error.
        reader.buffer = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F});
        EXPECT_EQ(split_frame(reader).error().display(), "nieprawidłowe dane: ujemna długość ramki");
        reader.buffer = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        EXPECT_EQ(split_frame(reader).error().kind, Kind::VarIntTooLong);
        reader.buffer = bytes({0xFF, 0xFF});
        EXPECT_FALSE(split_frame(reader).value().has_value()) << "an incomplete prefix waits for more";
    }
}

TEST(ReadPacket, CompressedFramesAreInflatedWithTheReadersThreshold) {
    auto stream = std::make_shared<ScriptedStream>();
    Bytes body(1000, 0x61);
    stream->chunks.push_back(encode_packet(64, body).value());
    stream->chunks.push_back(encode_packet(64, bytes({0x01, 0x02})).value());
    ConnReader reader = conn_reader_new(stream);
    // The threshold is set after creation. From then on every frame is read with its data-length
    // field: the 1000-byte body is inflated, and the 2-byte body, below 64, arrives with data
    // length 0.
    reader.threshold = 64;
    EXPECT_EQ(read_packet(reader, soon()).value(), body);
    EXPECT_EQ(hex(read_packet(reader, soon()).value()), "01 02");
}

TEST(SendPacket, WritesTheWholeFrameThroughShortWrites) {
    auto stream = std::make_shared<ScriptedStream>();
    // Each write takes only 3 bytes, so send_packet has to keep writing until the 10-byte frame is
    // out.
    stream->write_limit = 3;
    {
        ConnWriter writer(stream);
        Bytes ping{0x01};
        // Ping body: id 0x01 and an eight-byte zero, 9 bytes, framed behind prefix 0x09.
        write_i64(ping, 0);
        ASSERT_TRUE(send_packet(writer, ping, soon()).has_value());
        EXPECT_FALSE(stream->shut);
    }
    EXPECT_EQ(hex(stream->written), "09 01 00 00 00 00 00 00 00 00");
    EXPECT_TRUE(stream->shut) << "releasing the writer shuts the sending side";

    auto zero = std::make_shared<ScriptedStream>();
    zero->write_limit = 0;
    ConnWriter writer(zero);
    // A write that accepts 0 bytes ends the send with an Io error instead of being retried.
    EXPECT_EQ(send_packet(writer, bytes({0x00}), soon()).error().display(), "błąd wejścia/wyjścia: write zero");
}

TEST(ReadPacket, CompactsTheBufferOnlyWhenAllOfItWasConsumed) {
    auto stream = std::make_shared<ScriptedStream>();
    Bytes two = frame_of(10, 0x01);
    Bytes second = frame_of(5, 0x02);
    // One chunk holds the 11-byte first frame plus 3 of the 6 bytes of the second. The other 3
    // come in the next read.
    two.insert(two.end(), second.begin(), second.begin() + 3);
    stream->chunks.push_back(two);
    stream->chunks.push_back(Bytes(second.begin() + 3, second.end()));
    ConnReader reader = conn_reader_new(stream);
    ASSERT_TRUE(read_packet(reader, soon()).has_value());
    // After the first frame 3 bytes remain unread, so the buffer is not compacted. The next read
    // appends 3 more, giving 11 + 6 = 17.
    EXPECT_EQ(reader.consumed, 11u);
    EXPECT_EQ(read_packet(reader, soon()).value(), Bytes(5, 0x02));
    EXPECT_EQ(reader.buffer.size(), 17u) << "a partly consumed buffer keeps its head";
}

}  // namespace
}  // namespace mv::protocol
