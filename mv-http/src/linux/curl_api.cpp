#include "../curl_api.hpp"

#include <dlfcn.h>

namespace mv::http::detail {

// The library of the same major version as the headers we were built with, found as the dynamic loader
// finds any library the program links.
constexpr const char* kCurlLibrary = "libcurl.so.4";

Result<CurlApi> load_curl_api() {
    // Kept for the life of the process: handles and connections live in it until the very end.
    void* lib = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return fail("the HTTP client could not start: {}", ::dlerror());
    CurlApi api;
    // A dlsym on the handle also searches what the library itself loaded, which holds its TLS library.
#define MV_CURL_RESOLVE(name)                                             \
    api.name = reinterpret_cast<decltype(api.name)>(::dlsym(lib, #name)); \
    if (!api.name) return fail("the HTTP client could not start: {} has no {}", kCurlLibrary, #name);
    MV_CURL_FUNCTIONS(MV_CURL_RESOLVE)
#undef MV_CURL_RESOLVE
    if (const CURLcode rc = api.curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
        return fail("the HTTP client could not start: libcurl initialisation failed ({})", static_cast<int>(rc));
    return api;
}

}  // namespace mv::http::detail
