#include "mv/fakes/test_ca.hpp"

#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>

namespace mv::fakes {
namespace {

// OpenSSL steps that can fail are checked here, so a failure surfaces as an exception naming the
// step.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

EVP_PKEY* make_key() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key != nullptr, "key generation");
    return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key) {
    X509* cert = X509_new();
    check(cert != nullptr, "certificate");
    // Version value 2 means an X.509 v3 certificate, which extensions require.
    X509_set_version(cert, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 16-byte serial a positive integer.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    // Valid from an hour ago to seven days ahead, so small clock differences don't reject it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // Without an issuer, the certificate names itself as issuer and is signed below with its own
    // key.
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert;
    // The authority gets CA:TRUE and a subject key identifier. The server certificate gets the
    // loopback names and an authority key identifier, which the context takes from the issuer's
    // subject key identifier.
    if (!issuer) {
        add_ext(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_ext(cert, signer, NID_subject_key_identifier, "hash");
    } else {
        add_ext(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(cert, signer, NID_key_usage, "critical,digitalSignature");
        add_ext(cert, signer, NID_ext_key_usage, "serverAuth");
        add_ext(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        add_ext(cert, signer, NID_authority_key_identifier, "keyid:always");
    }
    check(X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signing");
    return cert;
}

struct Holder {
    TestCertificates certs;
    std::filesystem::path folder;
    Holder() {
        certs.ca_key = make_key();
        certs.ca_cert = make_cert(certs.ca_key, "Marvolt test authority", nullptr, nullptr);
        certs.server_key = make_key();
        certs.server_cert = make_cert(certs.server_key, "127.0.0.1", certs.ca_cert, certs.ca_key);

        // The process id plus a random number keeps the folders of concurrent test runs apart.
        std::random_device rd;
        folder = std::filesystem::temp_directory_path() /
                 ("mv-fakes-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(folder);
        certs.ca_file = folder / "test-ca.pem";
        std::FILE* f = std::fopen(certs.ca_file.c_str(), "wb");
        check(f != nullptr, "writing the authority file");
        const bool ok = PEM_write_X509(f, certs.ca_cert) == 1;
        // The file is closed before the check, so a failed write doesn't leave it open.
        std::fclose(f);
        check(ok, "writing the authority file");
    }
    ~Holder() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        X509_free(certs.server_cert);
        EVP_PKEY_free(certs.server_key);
        X509_free(certs.ca_cert);
        EVP_PKEY_free(certs.ca_key);
    }
};

}  // namespace

const TestCertificates& test_certificates() {
    // Initialising a function-local static is thread-safe, so concurrent first calls build one
    // Holder, and later calls return the same certificates.
    static Holder holder;
    return holder.certs;
}

}  // namespace mv::fakes
