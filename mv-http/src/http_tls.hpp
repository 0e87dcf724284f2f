#pragma once
// Which certificates a transfer trusts: the system's roots, plus the extra authority a test hands in.

#include <filesystem>

#include "curl_api.hpp"

namespace mv::http::detail {

// `ca_file` (a PEM file; empty for none) must outlive the transfer.
void set_tls_trust(const CurlApi& curl, CURL* easy, const std::filesystem::path& ca_file);

}  // namespace mv::http::detail
