#include "../curl_api.hpp"

namespace mv::http::detail {

// The Windows build links curl statically: nothing to open, only the global set-up to run once.
Result<CurlApi> load_curl_api() {
    CurlApi api;
#define MV_CURL_TAKE(name) api.name = &::name;
    MV_CURL_FUNCTIONS(MV_CURL_TAKE)
#undef MV_CURL_TAKE
    if (const CURLcode rc = api.curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
        return fail("the HTTP client could not start: libcurl initialisation failed ({})", static_cast<int>(rc));
    return api;
}

}  // namespace mv::http::detail
