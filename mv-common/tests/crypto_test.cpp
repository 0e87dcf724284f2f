/*
 * Tests the digest, hex and base64 helpers against fixed answers, and checks that Ed25519
 * verification accepts a genuine libsodium signature but refuses a changed message, a short key,
 * an S pushed past the group order and a small-order forgery.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include "mv/common/crypto.hpp"

TEST(Crypto, DigestsAndHex) {
    EXPECT_EQ(mv::hex_encode(mv::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(mv::hex_encode(mv::sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Input fed in two pieces must digest the same as in one call.
    mv::Digest d(mv::Digest::Kind::Sha256);
    d.update("a");
    d.update("bc");
    EXPECT_EQ(d.finish(), mv::sha256("abc"));
    // Hex decoding takes either letter case; a non-hex character or an odd count of digits fails.
    EXPECT_EQ(mv::hex_decode("00fFa0").value(), std::string("\x00\xff\xa0", 3));
    EXPECT_FALSE(mv::hex_decode("0g").has_value());
    EXPECT_FALSE(mv::hex_decode("abc").has_value());
}

TEST(Crypto, Base64IsStrict) {
    EXPECT_EQ(mv::base64_encode("hello!?"), "aGVsbG8hPw==");
    EXPECT_EQ(mv::base64_decode("aGVsbG8hPw==").value(), "hello!?");
    EXPECT_EQ(mv::base64_decode("").value(), "");
    // Refused: missing or partial padding, unused bits that are not zero, a space, the URL-safe
    // alphabet, and padding at the start or in the middle.
    for (const char* bad :
         {"aGVsbG8hPw", "aGVsbG8hPw=", "aGVsbG8hPx==", "aGVs bG8=", "aGVsbG8-Pw==", "=aGV", "aG==bG8="})
        EXPECT_FALSE(mv::base64_decode(bad).has_value()) << bad;
}

namespace {
std::string as_string(const unsigned char* p, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}
}  // namespace

TEST(Crypto, Ed25519VerifiesAndRefusesForgeries) {
    // libsodium must be initialised before keys are made.
    ASSERT_GE(sodium_init(), 0);
    unsigned char pk[32], sk[64], sig[64];
    crypto_sign_keypair(pk, sk);
    const std::string msg = "{\"version\":\"1.0.0\"}";
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), sk);
    EXPECT_TRUE(mv::ed25519_verify(as_string(pk, 32), as_string(sig, 64), msg));
    EXPECT_FALSE(mv::ed25519_verify(as_string(pk, 32), as_string(sig, 64), msg + " "));
    // A public key one byte short is refused.
    EXPECT_FALSE(mv::ed25519_verify(as_string(pk, 31), as_string(sig, 64), msg));

    // S + L: the same scalar modulo the group order, which a lax check reduces and accepts.
    static const unsigned char kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                             0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                             0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    unsigned char malleable[64];
    std::copy(sig, sig + 64, malleable);
    // Adds the table to S, the signature's last 32 bytes, byte by byte from the least significant
    // with carry, as the scalar is stored little-endian.
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        unsigned sum = malleable[32 + i] + kOrder[i] + carry;
        malleable[32 + i] = static_cast<unsigned char>(sum);
        carry = sum >> 8;
    }
    EXPECT_FALSE(mv::ed25519_verify(as_string(pk, 32), as_string(malleable, 64), msg));

    // The identity as public key and as R with S = 0 satisfies the cofactorless equation for every
    // message: a verifier that lets small-order points through accepts this forgery.
    unsigned char identity[32] = {1};
    // Only the first byte is 1; the rest of each array is zero.
    unsigned char forged[64] = {1};
    EXPECT_FALSE(mv::ed25519_verify(as_string(identity, 32), as_string(forged, 64), msg));
    EXPECT_FALSE(mv::ed25519_verify(as_string(identity, 32), as_string(forged, 64), "any other text"));
}
