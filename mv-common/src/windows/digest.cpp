// Digests through Windows' own cryptography (CNG): the Windows build has no OpenSSL, its TLS being the
// system's as well.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

#include "mv/common/crypto.hpp"

namespace mv {

namespace {

// The algorithm providers are opened once per process and shared by every digest; CNG allows that.
BCRYPT_ALG_HANDLE provider(Digest::Kind kind) {
    auto open = [](LPCWSTR name) {
        BCRYPT_ALG_HANDLE h = nullptr;
        // Without a hash provider nothing of the launcher's checks could work: that is a broken system.
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, name, nullptr, 0))) std::abort();
        return h;
    };
    static const BCRYPT_ALG_HANDLE sha1 = open(BCRYPT_SHA1_ALGORITHM);
    static const BCRYPT_ALG_HANDLE sha256 = open(BCRYPT_SHA256_ALGORITHM);
    return kind == Digest::Kind::Sha1 ? sha1 : sha256;
}

}  // namespace

struct Digest::Impl {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ULONG size = 0;
    ~Impl() {
        if (hash) BCryptDestroyHash(hash);
    }
};

Digest::Digest(Kind kind) : impl_(std::make_unique<Impl>()) {
    impl_->size = kind == Kind::Sha1 ? 20 : 32;
    // The hash object's memory is CNG's own (a null buffer), so nothing here must outlive the handle.
    if (!BCRYPT_SUCCESS(BCryptCreateHash(provider(kind), &impl_->hash, nullptr, 0, nullptr, 0, 0))) std::abort();
}
Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::update(std::string_view bytes) {
    // BCryptHashData takes at most 4 GiB - 1 at a time.
    while (!bytes.empty()) {
        const auto n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
        BCryptHashData(impl_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), n, 0);
        bytes.remove_prefix(n);
    }
}

std::string Digest::finish() {
    std::string out(impl_->size, '\0');
    BCryptFinishHash(impl_->hash, reinterpret_cast<PUCHAR>(out.data()), impl_->size, 0);
    return out;
}

}  // namespace mv
