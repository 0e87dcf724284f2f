#include "../http_tls.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace mv::detail {

namespace {

// Adds the file's authorities to the system store that curl loaded, rather than replacing it.
CURLcode add_ca_file(CURL*, void* ssl_ctx, void* user) {
    const auto* path = static_cast<const std::filesystem::path*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    return X509_STORE_load_file(store, path->c_str()) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

void set_tls_trust(CURL* easy, const std::filesystem::path& ca_file) {
    if (ca_file.empty()) return;
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &add_ca_file);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &ca_file);
}

}  // namespace mv::detail
