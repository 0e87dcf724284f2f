#pragma once
// Digests, hex, Base64 and Ed25519 verification.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"

namespace mv {

// A streamed digest (OpenSSL on Linux, the system's CNG on Windows). `finish` may be called once.
class Digest {
public:
    enum class Kind { Sha1, Sha256 };
    explicit Digest(Kind kind);
    ~Digest();
    Digest(Digest&&) noexcept;
    Digest& operator=(Digest&&) noexcept;

    void update(std::string_view bytes);
    std::string finish();  // raw digest bytes

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::string sha1(std::string_view bytes);    // raw 20 bytes
std::string sha256(std::string_view bytes);  // raw 32 bytes
// Lower-case hex of a file's SHA-256, read in chunks.
Result<std::string> sha256_file(const std::filesystem::path& path);
Result<std::string> sha1_file(const std::filesystem::path& path);

std::string hex_encode(std::string_view bytes);  // lower case
Result<std::string> hex_decode(std::string_view hex);

// Standard alphabet with padding.
std::string base64_encode(std::string_view bytes);
// Strict: standard alphabet, length a multiple of 4, padding only at the end, unused bits zero.
Result<std::string> base64_decode(std::string_view text);

// Ed25519 in the strict form: small-order public keys and R, and non-canonical S, are refused.
bool ed25519_verify(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t, 64> signature,
                    std::string_view message);
bool ed25519_verify(std::string_view public_key, std::string_view signature, std::string_view message);

// Cryptographically random bytes.
std::string random_bytes(std::size_t n);

}  // namespace mv
