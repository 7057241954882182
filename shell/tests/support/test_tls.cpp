/*
 * Makes P-256 keys and X.509 certificates with OpenSSL and keeps them as PEM files. Constructing a
 * TestAuthority writes a self-signed certificate and its key. issue_for_loopback reads both back
 * from disk, uses them to sign a certificate for a new key, and writes that pair into the same
 * folder. An OpenSSL call that fails a check throws std::runtime_error naming the step.
 */
#include "support/test_tls.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace cartola::testing {
namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

struct CertificateDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("making a test certificate failed at ") + what);
    }
}

Key make_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EVP_EC_gen");
    return key;
}

// The context tells OpenSSL where to find what a value such as "hash" or "keyid:always" refers to:
// the subject's public key or the issuer's key identifier. X509_add_ext stores a copy, so the
// extension made here is freed afterwards.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "X509V3_EXT_conf_nid");
    check(X509_add_ext(certificate, extension, -1) == 1, "X509_add_ext");
    X509_EXTENSION_free(extension);
}

// A certificate for `key` named `common_name`, valid from an hour ago for a day. With no
// issuer it signs itself.
Certificate make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer,
                             EVP_PKEY* issuer_key) {
    Certificate certificate(X509_new());
    check(certificate != nullptr, "X509_new");
    X509* cert = certificate.get();
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    check(X509_set_version(cert, 2) == 1, "X509_set_version");
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "RAND_bytes");
    // A DER integer is signed. With the top bit clear the serial stays positive in 16 bytes: a
    // first byte of 0x9c becomes 0x1c, where 0x9c would need a zero byte in front.
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    check(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert)) != nullptr,
          "serial number");
    BN_free(number);
    // Both offsets are seconds from now. The start lies in the past so that a clock slightly
    // behind still accepts the certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(common_name.c_str()),
                                     -1, -1, 0) == 1,
          "subject name");
    check(X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1,
          "issuer name");
    check(X509_set_pubkey(cert, key) == 1, "X509_set_pubkey");
    X509* signer = issuer != nullptr ? issuer : cert;
    // The identifier is a hash of the public key, so the key must be set already. An authority
    // gets one too, and the "keyid:always" below fails without it.
    add_extension(cert, signer, NID_subject_key_identifier, "hash");
    if (issuer == nullptr) {
        add_extension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert, signer, NID_authority_key_identifier, "keyid:always");
        add_extension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert, signer, NID_key_usage, "critical,digitalSignature");
        add_extension(cert, signer, NID_ext_key_usage, "serverAuth");
        // Clients that connect to an IP address match it against this entry, not against the
        // common name.
        add_extension(cert, signer, NID_subject_alt_name, "IP:127.0.0.1");
    }
    // Signing comes last because the signature covers every field and extension above. X509_sign
    // returns the signature's length, hence the test for more than 0.
    check(X509_sign(cert, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "X509_sign");
    return certificate;
}

void write_pem(const std::filesystem::path& path, X509* certificate, EVP_PKEY* key) {
    // When fopen fails the pointer is null and unique_ptr doesn't call its deleter, so fclose
    // never gets a null file.
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "w"));
    check(file != nullptr, "opening a PEM file");
    if (certificate != nullptr) {
        check(PEM_write_X509(file.get(), certificate) == 1, "PEM_write_X509");
    }
    if (key != nullptr) {
        check(PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
              "PEM_write_PrivateKey");
    }
}

Key read_key(const std::filesystem::path& path) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "r"));
    check(file != nullptr, "opening the authority's key");
    Key key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    check(key != nullptr, "PEM_read_PrivateKey");
    return key;
}

Certificate read_certificate(const std::filesystem::path& path) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "r"));
    check(file != nullptr, "opening the authority's certificate");
    Certificate certificate(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
    check(certificate != nullptr, "PEM_read_X509");
    return certificate;
}

}  // namespace

TestAuthority::TestAuthority(const std::filesystem::path& folder, const std::string& name)
    : m_folder(folder), m_name(name) {
    std::filesystem::create_directories(folder);
    Key key = make_key();
    Certificate certificate = make_certificate(key.get(), name, nullptr, nullptr);
    m_files.certificate = folder / (name + ".crt");
    m_files.key = folder / (name + ".key");
    write_pem(m_files.certificate, certificate.get(), nullptr);
    write_pem(m_files.key, nullptr, key.get());
}

CertificateFiles TestAuthority::issue_for_loopback(const std::string& stem) const {
    Key issuer_key = read_key(m_files.key);
    Certificate issuer = read_certificate(m_files.certificate);
    Key key = make_key();
    Certificate certificate =
        make_certificate(key.get(), "127.0.0.1", issuer.get(), issuer_key.get());
    // The stem must differ from the authority's own name, or these files would replace the
    // authority's.
    CertificateFiles files{m_folder / (stem + ".crt"), m_folder / (stem + ".key")};
    write_pem(files.certificate, certificate.get(), nullptr);
    write_pem(files.key, nullptr, key.get());
    return files;
}

}  // namespace cartola::testing
