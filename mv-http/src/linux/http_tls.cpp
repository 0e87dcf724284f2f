#include "../http_tls.hpp"

#include "mv/common/libcrypto.hpp"

namespace mv::http::detail {

namespace {

// Adds the file's authorities to the system store that curl loaded, rather than replacing it.
// libssl is reached through curl's table (it is loaded with libcurl, not linked), and libcrypto through
// ours, which opens the very library libssl loaded: the store and the function that fills it are one copy's.
CURLcode add_ca_file(CURL*, void* ssl_ctx, void* user) {
    const auto* path = static_cast<const std::filesystem::path*>(user);
    const auto curl = curl_api();
    const auto crypto = mv::detail::libcrypto();
    if (!curl || !crypto) return CURLE_SSL_CACERT_BADFILE;
    X509_STORE* store = (*curl)->SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    return (*crypto)->X509_STORE_load_file(store, path->c_str()) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

void set_tls_trust(const CurlApi& curl, CURL* easy, const std::filesystem::path& ca_file) {
    if (ca_file.empty()) return;
    curl.curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &add_ca_file);
    curl.curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &ca_file);
}

}  // namespace mv::http::detail
