/*
 * Wraps one libcrypto cipher context configured for AES-128 in CFB-8 mode. create loads the
 * library table, allocates the context and initialises it with the key, IV and direction. apply
 * then transforms bytes in place through that same context, so calls on one object form one
 * continuous stream. Impl owns the context and frees it when destroyed.
 */
#include <algorithm>

#include "mv/common/libcrypto.hpp"
#include "mv/protocol/conn.hpp"

namespace mv::protocol {

struct StreamCipher::Impl {
    // The loaded library table; every EVP call goes through it, including the free in the
    // destructor.
    const mv::detail::LibCrypto* crypto = nullptr;
    EVP_CIPHER_CTX* ctx = nullptr;
    ~Impl() {
        if (ctx) crypto->EVP_CIPHER_CTX_free(ctx);
    }
};

mv::Result<StreamCipher> StreamCipher::create(std::span<const std::uint8_t, 16> key,
                                              std::span<const std::uint8_t, 16> iv, Direction direction) {
    const mv::detail::LibCrypto* crypto = TRY(mv::detail::libcrypto());
    StreamCipher c;
    c.impl_ = std::make_unique<Impl>();
    c.impl_->crypto = crypto;
    c.impl_->ctx = crypto->EVP_CIPHER_CTX_new();
    // On this or the next failure, c is destroyed on return, and Impl frees any context already
    // made.
    if (c.impl_->ctx == nullptr) return mv::fail("błąd szyfrowania: brak pamięci");
    const int enc = direction == Direction::Encrypt ? 1 : 0;
    if (crypto->EVP_CipherInit_ex(c.impl_->ctx, crypto->EVP_aes_128_cfb8(), nullptr, key.data(), iv.data(), enc) != 1) {
        return mv::fail("błąd szyfrowania: nie udało się przygotować AES-128-CFB8");
    }
    return c;
}

StreamCipher::~StreamCipher() = default;
StreamCipher::StreamCipher(StreamCipher&&) noexcept = default;
StreamCipher& StreamCipher::operator=(StreamCipher&&) noexcept = default;

// Requires an object returned by create and not moved from, since impl_ is dereferenced without a
// check.
void StreamCipher::apply(std::span<std::uint8_t> bytes) {
    // CFB-8 is a stream mode: output length equals input length and works in place; EVP keeps the
    // register between calls. Chunks are bounded so that the length fits EVP's int.
    constexpr std::size_t kStep = 1 << 30;
    for (std::size_t off = 0; off < bytes.size(); off += kStep) {
        const std::size_t n = std::min(kStep, bytes.size() - off);
        int out_len = 0;
        impl_->crypto->EVP_CipherUpdate(impl_->ctx, bytes.data() + off, &out_len, bytes.data() + off,
                                        static_cast<int>(n));
    }
}

}  // namespace mv::protocol
