/*
 * Loads and initialises the libcurl table once per process, caching success or failure.
 */
#include "curl_api.hpp"

namespace mv::http::detail {

Result<const CurlApi*> curl_api() {
    static const Result<CurlApi> loaded = load_curl_api();
    if (!loaded) return std::unexpected(loaded.error());
    return &*loaded;
}

}  // namespace mv::http::detail
