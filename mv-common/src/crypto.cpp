/*
 * Hashing, hex and Base64 coding, Ed25519 signature checks and random bytes, the last ones through
 * libsodium. sha1 and sha256 return the raw bytes that Digest::finish gives; the file versions
 * stream the file through the same Digest and hex-encode the result. The Base64 decoder, the
 * verifier and the random draw start libsodium with sodium_init before calling into it.
 */
#include "mv/common/crypto.hpp"

#include <sodium.h>

#include <cstdlib>
#include <mutex>

#include "mv/common/files.hpp"

namespace mv {

std::string sha1(std::string_view bytes) {
    Digest d(Digest::Kind::Sha1);
    d.update(bytes);
    return d.finish();
}

std::string sha256(std::string_view bytes) {
    Digest d(Digest::Kind::Sha256);
    d.update(bytes);
    return d.finish();
}

namespace {
Result<std::string> digest_file(const std::filesystem::path& path, Digest::Kind kind) {
    File file = TRY(open_for_reading(path));
    Digest d(kind);
    // The file is read in 1 MiB (1 << 20 byte) pieces, so a file of any size is hashed without
    // being held whole; a read of 0 marks its end.
    std::string buf(1 << 20, '\0');
    for (;;) {
        const std::size_t n = TRY(file.read_some(buf.data(), buf.size()));
        if (n == 0) break;
        d.update(std::string_view(buf.data(), n));
    }
    return hex_encode(d.finish());
}
}  // namespace

Result<std::string> sha256_file(const std::filesystem::path& path) { return digest_file(path, Digest::Kind::Sha256); }
Result<std::string> sha1_file(const std::filesystem::path& path) { return digest_file(path, Digest::Kind::Sha1); }

std::string hex_encode(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        // Each byte gives two lower-case digits, high nibble first: byte 0xA7 gives "a7", so the
        // output is always twice the input's length.
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

Result<std::string> hex_decode(std::string_view hex) {
    // An odd length fails before any digit is read. Upper- and lower-case digits are both
    // accepted, and an empty text yields an empty string.
    if (hex.size() % 2) return fail("odd number of hex digits");
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return fail("invalid hex digit");
        out.push_back(static_cast<char>(hi << 4 | lo));
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    // The size libsodium asks for counts the terminating NUL that it writes.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // libsodium's size counts the terminating NUL it writes, so one byte comes off to leave only
    // the Base64 characters.
    out.resize(out.size() - 1);
    return out;
}

Result<std::string> base64_decode(std::string_view text) {
    // Only padded text is taken, since its length must be a multiple of four. For example, "QQ=="
    // gets a 3-byte buffer and decodes to len 1.
    if (text.size() % 4) return fail("invalid Base64 length {}", text.size());
    if (sodium_init() < 0) return fail("libsodium failed to start");
    std::string out(text.size() / 4 * 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return fail("invalid Base64 text");
    out.resize(len);
    // libsodium refuses non-zero unused bits; a round trip also pins the padding to its one form.
    if (base64_encode(out) != text) return fail("invalid Base64 text");
    return out;
}

bool ed25519_verify(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t, 64> signature,
                    std::string_view message) {
    if (sodium_init() < 0) return false;
    return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), public_key.data()) == 0;
}

bool ed25519_verify(std::string_view public_key, std::string_view signature, std::string_view message) {
    // Any other length returns false rather than an error, before the fixed-size spans are built
    // over the bytes.
    if (public_key.size() != 32 || signature.size() != 64) return false;
    return ed25519_verify(
        std::span<const std::uint8_t, 32>(reinterpret_cast<const std::uint8_t*>(public_key.data()), 32),
        std::span<const std::uint8_t, 64>(reinterpret_cast<const std::uint8_t*>(signature.data()), 64), message);
}

std::string random_bytes(std::size_t n) {
    // The system's generator (getrandom on Linux, RtlGenRandom on Windows) through libsodium, which
    // cannot fail once started; a libsodium that cannot start leaves nothing to draw from.
    if (sodium_init() < 0) std::abort();
    std::string out(n, '\0');
    randombytes_buf(out.data(), n);
    return out;
}

}  // namespace mv
