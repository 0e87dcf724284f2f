#pragma once
// A certificate authority made at test time, and a server certificate it signs for 127.0.0.1 and
// localhost. The authority's certificate is written to a temporary folder so that a client under test
// can trust it through its extra-CA option; nothing is installed in the system's store.

#include <filesystem>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace mv::fakes {

struct TestCertificates {
    X509* ca_cert = nullptr;
    EVP_PKEY* ca_key = nullptr;
    X509* server_cert = nullptr;
    EVP_PKEY* server_key = nullptr;
    std::filesystem::path ca_file;  // PEM of ca_cert
};

// Made once per process, on first use; lives until the process ends (the folder is removed then).
const TestCertificates& test_certificates();

}  // namespace mv::fakes
