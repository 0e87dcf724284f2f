#pragma once
// libcurl's functions, reached through one table. On Linux the library is opened when the first HTTP
// agent is made rather than when the program starts: libcurl brings two dozen libraries of its own (TLS,
// Kerberos, LDAP, SSH, IDN, ...), several with start-up work, and most runs of the console tool never make
// a call, so loading them all up front cost those runs more than everything else they do. On Windows curl
// is linked statically and the table holds its own functions.

#include <curl/curl.h>
#if !defined(_WIN32)
#include <openssl/ssl.h>
#endif

#include "mv/common/error.hpp"

namespace mv::http::detail {

// The functions used, each by the name of libcurl's own; on Linux also one of its TLS library's, for the
// extra authority a test hands in.
#if defined(_WIN32)
#define MV_CURL_TLS_FUNCTIONS(X)
#else
#define MV_CURL_TLS_FUNCTIONS(X) X(SSL_CTX_get_cert_store)
#endif
// clang-format off
#define MV_CURL_FUNCTIONS(X)                                                                              \
    X(curl_global_init) X(curl_easy_init) X(curl_easy_cleanup) X(curl_easy_reset) X(curl_easy_setopt)      \
    X(curl_easy_getinfo) X(curl_easy_strerror) X(curl_multi_init) X(curl_multi_cleanup)                    \
    X(curl_multi_setopt) X(curl_multi_add_handle) X(curl_multi_remove_handle) X(curl_multi_perform)       \
    X(curl_multi_poll) X(curl_multi_wakeup) X(curl_multi_info_read) X(curl_share_init)                    \
    X(curl_share_setopt) X(curl_share_cleanup) X(curl_url) X(curl_url_set) X(curl_url_get)                \
    X(curl_url_cleanup) X(curl_free) X(curl_slist_append) X(curl_slist_free_all) MV_CURL_TLS_FUNCTIONS(X)
// clang-format on

struct CurlApi {
#define MV_CURL_MEMBER(name) decltype(&::name) name = nullptr;
    MV_CURL_FUNCTIONS(MV_CURL_MEMBER)
#undef MV_CURL_MEMBER
};

// The library, loaded (where it is opened at run time) and initialised once per process; an error when it
// cannot be.
Result<const CurlApi*> curl_api();

// Each system's way to fill the table (src/linux, src/windows); curl_api() calls it once.
Result<CurlApi> load_curl_api();

}  // namespace mv::http::detail
