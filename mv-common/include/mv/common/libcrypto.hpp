#pragma once
// OpenSSL's libcrypto (Linux), reached through one table of its functions and opened by the first digest,
// cipher or random number rather than linked. Loading it at start costs more than a console command's own
// work (it is big and carries thousands of relocations), and most console runs never use it. The table
// opens the same library (by its versioned name) that libcurl's TLS loads, so an object curl hands us, such
// as its TLS context's certificate store, and the functions we call on it always come from one copy.

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509_vfy.h>

#include "mv/common/error.hpp"

namespace mv::detail {

// clang-format off
#define MV_LIBCRYPTO_FUNCTIONS(X)                                                                          \
    X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) X(EVP_DigestInit_ex) X(EVP_DigestUpdate) X(EVP_DigestFinal_ex)     \
    X(EVP_sha1) X(EVP_sha256) X(EVP_CIPHER_CTX_new) X(EVP_CIPHER_CTX_free) X(EVP_CIPHER_CTX_ctrl)          \
    X(EVP_CipherInit_ex) X(EVP_CipherUpdate) X(EVP_EncryptInit_ex) X(EVP_EncryptUpdate)                   \
    X(EVP_EncryptFinal_ex) X(EVP_DecryptInit_ex) X(EVP_DecryptUpdate) X(EVP_DecryptFinal_ex)               \
    X(EVP_aes_128_cfb8) X(EVP_aes_256_gcm) X(RAND_bytes) X(X509_STORE_load_file)
// clang-format on

// Each member is named after libcrypto's own function.
struct LibCrypto {
#define MV_LIBCRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
    MV_LIBCRYPTO_FUNCTIONS(MV_LIBCRYPTO_MEMBER)
#undef MV_LIBCRYPTO_MEMBER
};

// The library, opened once per process; an error when it or one of its functions is missing.
Result<const LibCrypto*> libcrypto();

// For the callers that have no error to return (a digest): the table, or a std::runtime_error that names
// what is missing. Only a broken installation lacks the library the HTTP client's TLS needs as well.
const LibCrypto& libcrypto_or_throw();

}  // namespace mv::detail
