#include "../http_tls.hpp"

namespace mv::http::detail {

void set_tls_trust(const CurlApi& curl, CURL* easy, const std::filesystem::path& ca_file) {
    // Schannel checks revocation; an unreachable revocation server (a captive portal, a firewall) must
    // not fail every sign-in, while a certificate that is known to be revoked still fails.
    curl.curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    // Schannel cannot add to the system's roots for one transfer: the file's authorities replace them,
    // which is what a test that hands in its own authority wants.
    if (!ca_file.empty()) curl.curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.string().c_str());
}

}  // namespace mv::http::detail
