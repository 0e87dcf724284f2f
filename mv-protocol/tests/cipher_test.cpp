/*
 * Checks StreamCipher against a standard CFB8-AES128 vector, encrypting through
 * apply_stream_cipher and decrypting through the object's apply method. The cipher keeps its state
 * between calls, so feeding the 18 bytes in chunks of 1, 5, 16 or all at once must give the same
 * output each time.
 */
#include <gtest/gtest.h>

#include "mv/common/crypto.hpp"
#include "mv/protocol/conn.hpp"

namespace mv::protocol {
namespace {

// hex_decode yields a string whose bytes are copied into Bytes. value() throws if the hex is
// malformed.
Bytes from_hex(std::string_view h) {
    auto s = hex_decode(h).value();
    return Bytes(s.begin(), s.end());
}

struct Vector {
    Bytes key;
    Bytes iv;
    Bytes plain;
    Bytes cipher;
};

// NIST SP 800-38A, CFB8-AES128 (F.3.7 / F.3.8).
Vector nist() {
    return {from_hex("2b7e151628aed2a6abf7158809cf4f3c"), from_hex("000102030405060708090a0b0c0d0e0f"),
            from_hex("6bc1bee22e409f96e93d7e117393172aae2d"), from_hex("3b79424c9c0dd436bace9e0ed4586a4f32b9")};
}

// The fixed-extent spans take the first 16 bytes of key and IV, so both vectors must hold at least
// that many.
StreamCipher make(const Vector& v, StreamCipher::Direction d) {
    return StreamCipher::create(std::span<const std::uint8_t, 16>(v.key.data(), 16),
                                std::span<const std::uint8_t, 16>(v.iv.data(), 16), d)
        .value();
}

TEST(StreamCipher, MatchesTheStandardVectorInAnyChunking) {
    const Vector v = nist();
    for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{16}, v.plain.size()}) {
        auto enc = make(v, StreamCipher::Direction::Encrypt);
        Bytes data = v.plain;
        // The last chunk shrinks to what remains. With chunk 5 the 18 bytes go as 5, 5, 5 and 3.
        for (std::size_t off = 0; off < data.size(); off += chunk) {
            apply_stream_cipher(enc, std::span<std::uint8_t>(data).subspan(off, std::min(chunk, data.size() - off)));
        }
        EXPECT_EQ(data, v.cipher) << "chunk " << chunk;

        // A fresh decrypting cipher starts again from the same IV and turns the ciphertext back in
        // place.
        auto dec = make(v, StreamCipher::Direction::Decrypt);
        for (std::size_t off = 0; off < data.size(); off += chunk) {
            dec.apply(std::span<std::uint8_t>(data).subspan(off, std::min(chunk, data.size() - off)));
        }
        EXPECT_EQ(data, v.plain) << "chunk " << chunk;
    }
}

}  // namespace
}  // namespace mv::protocol
