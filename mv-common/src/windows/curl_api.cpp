#include "../curl_api.hpp"

namespace mv::http::detail {

namespace {

// The Windows build links curl statically: nothing to open, only the global set-up to run once.
Result<CurlApi> load() {
    CurlApi api;
#define MV_CURL_TAKE(name) api.name = &::name;
    MV_CURL_FUNCTIONS(MV_CURL_TAKE)
#undef MV_CURL_TAKE
    if (const CURLcode rc = api.curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
        return fail("the HTTP client could not start: libcurl initialisation failed ({})", static_cast<int>(rc));
    return api;
}

}  // namespace

Result<const CurlApi*> curl_api() {
    static const Result<CurlApi> loaded = load();
    if (!loaded) return std::unexpected(loaded.error());
    return &*loaded;
}

}  // namespace mv::http::detail
