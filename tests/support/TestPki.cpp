#include "TestPki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace testing_support {

namespace {

template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

KeyPtr newKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    check(extension != nullptr, "extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

CertPtr newCertificate(EVP_PKEY* subjectKey, const std::string& commonName, long serial) {
    CertPtr cert(X509_new());
    check(cert != nullptr, "certificate");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), subjectKey);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    return cert;
}

std::string pemOf(X509* cert) {
    std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

std::string pemOf(EVP_PKEY* key) {
    std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

} // namespace

struct TestPki::Keys {
    KeyPtr caKey;
    CertPtr caCert;
    mutable long nextSerial = 2;
};

TestPki::TestPki() : m_keys(std::make_unique<Keys>()) {
    m_keys->caKey = newKey();
    m_keys->caCert = newCertificate(m_keys->caKey.get(), "baixar-xml test CA", 1);
    X509* ca = m_keys->caCert.get();
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    addExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(ca, ca, NID_subject_key_identifier, "hash");
    check(X509_sign(ca, m_keys->caKey.get(), EVP_sha256()) > 0, "signing the CA");
    m_caPem = pemOf(ca);
}

TestPki::~TestPki() = default;

TestCertificate TestPki::issue(const std::vector<std::string>& dnsNames,
                               const std::vector<std::string>& ipAddresses) const {
    KeyPtr key = newKey();
    CertPtr cert = newCertificate(key.get(), dnsNames.empty() ? "server" : dnsNames.front(), m_keys->nextSerial++);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(m_keys->caCert.get()));
    std::string alternativeNames;
    for (const auto& dns : dnsNames)
        alternativeNames += (alternativeNames.empty() ? "DNS:" : ",DNS:") + dns;
    for (const auto& ip : ipAddresses)
        alternativeNames += (alternativeNames.empty() ? "IP:" : ",IP:") + ip;
    addExtension(cert.get(), m_keys->caCert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), m_keys->caCert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), m_keys->caCert.get(), NID_subject_alt_name, alternativeNames);
    addExtension(cert.get(), m_keys->caCert.get(), NID_authority_key_identifier, "keyid");
    check(X509_sign(cert.get(), m_keys->caKey.get(), EVP_sha256()) > 0, "signing a server certificate");
    return {pemOf(cert.get()), pemOf(key.get())};
}

std::filesystem::path TestPki::writeCaFile(const std::filesystem::path& folder) const {
    std::filesystem::path path = folder / "test-ca.pem";
    std::ofstream(path) << m_caPem;
    return path;
}

} // namespace testing_support
