#include "mv/common/libcrypto.hpp"

#include <dlfcn.h>

#include <stdexcept>

namespace mv::detail {

namespace {

// The library of the major version the headers belong to, found as the loader finds any linked library.
constexpr const char* kLibCrypto = "libcrypto.so.3";

Result<LibCrypto> open_libcrypto() {
    // Kept for the life of the process: keys, contexts and curl's TLS live in it until the very end.
    void* lib = ::dlopen(kLibCrypto, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return fail("the cryptography library could not be loaded: {}", ::dlerror());
    LibCrypto api;
#define MV_LIBCRYPTO_RESOLVE(name)                                        \
    api.name = reinterpret_cast<decltype(api.name)>(::dlsym(lib, #name)); \
    if (!api.name) return fail("the cryptography library {} has no {}", kLibCrypto, #name);
    MV_LIBCRYPTO_FUNCTIONS(MV_LIBCRYPTO_RESOLVE)
#undef MV_LIBCRYPTO_RESOLVE
    return api;
}

}  // namespace

Result<const LibCrypto*> libcrypto() {
    static const Result<LibCrypto> loaded = open_libcrypto();
    if (!loaded) return std::unexpected(loaded.error());
    return &*loaded;
}

const LibCrypto& libcrypto_or_throw() {
    auto api = libcrypto();
    if (!api) throw std::runtime_error(api.error().display());
    return **api;
}

}  // namespace mv::detail
