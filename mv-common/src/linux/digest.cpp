// Digests through OpenSSL's EVP interface, the library that the Linux build's TLS uses as well.
#include "mv/common/crypto.hpp"
#include "mv/common/libcrypto.hpp"

namespace mv {

// Keeps the resolved library table and the digest context together, so the context is freed
// through the same table that made it.
struct Digest::Impl {
    // Throws std::runtime_error when the library cannot be loaded, before any context exists.
    const detail::LibCrypto& crypto = detail::libcrypto_or_throw();
    EVP_MD_CTX* ctx = nullptr;
    ~Impl() { crypto.EVP_MD_CTX_free(ctx); }
};

Digest::Digest(Kind kind) : impl_(std::make_unique<Impl>()) {
    const auto& crypto = impl_->crypto;
    impl_->ctx = crypto.EVP_MD_CTX_new();
    // Any kind but Sha1 selects SHA-256.
    crypto.EVP_DigestInit_ex(impl_->ctx, kind == Kind::Sha1 ? crypto.EVP_sha1() : crypto.EVP_sha256(), nullptr);
}
Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::update(std::string_view bytes) { impl_->crypto.EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()); }

std::string Digest::finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    impl_->crypto.EVP_DigestFinal_ex(impl_->ctx, out, &len);
    // Returns the raw digest bytes, not hex: 20 for SHA-1 and 32 for SHA-256, as len reports.
    return std::string(reinterpret_cast<char*>(out), len);
}

}  // namespace mv
