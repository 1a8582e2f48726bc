/*
 * Makes throwaway certificate authorities, server certificates and revocation lists in memory with
 * OpenSSL. A TestPki holds one authority's key and certificate; issue() signs server certificates
 * with them, revocationList() signs lists with the same key, and an intermediate is built from
 * another TestPki whose key signs it. Each certificate is assembled in a fixed order: key, names
 * and dates, then extensions, and the signature last because it covers all the rest. Failures that
 * go through check() surface as exceptions.
 */
#include "TestPki.h"

#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace testing_support {

namespace {

// Frees an OpenSSL object with the function named in the type, so the smart pointer stores no
// deleter. The function must return void, hence BIO_free_all for the BIOs below rather than
// BIO_free, which returns an int.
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

// The context lets OpenSSL work out values such as "hash" and "keyid" from the two certificates.
// So cert needs its public key before this is called, and issuer needs its subject key identifier
// before "keyid" is asked for.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    check(extension != nullptr, "extension");
    X509_add_ext(cert, extension, -1);
    // X509_add_ext adds a copy, so this one is still ours to free.
    X509_EXTENSION_free(extension);
}

// Random, as a public authority's are: a verifier may remember a revocation status by serial number alone, on
// disk, beyond the process (Wine's does).
std::int64_t nextSerial() {
    std::int64_t serial = 0;
    check(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) == 1, "serial number");
    // Clears the sign bit and sets the lowest one, so the serial is positive and not zero. A draw
    // of 0 becomes 1, and a draw of -2 becomes INT64_MAX.
    return (serial & INT64_MAX) | 1;
}

// expired: valid until a day ago; notYetValid: valid from tomorrow; both: never valid.
CertPtr newCertificate(EVP_PKEY* subjectKey, const std::string& commonName, std::int64_t serial, bool expired = false,
                       bool notYetValid = false) {
    // The result is unfinished: the caller sets the issuer's name, adds the extensions and signs,
    // in that order.
    CertPtr cert(X509_new());
    check(cert != nullptr, "certificate");
    // The field counts from zero: 2 means version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set_int64(X509_get_serialNumber(cert.get()), serial);
    // Both: never valid, its end before its start.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), notYetValid ? 24 * 3600 : expired ? -2 * 24 * 3600 : -3600);
    // A plain certificate runs from an hour ago for seven days from now. With expired it runs from
    // two days ago to one day ago, and with notYetValid from tomorrow to the seventh day.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), expired ? -24 * 3600 : 7 * 24 * 3600);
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
    // Copied out here because the bytes belong to the BIO, which is freed on return.
    return std::string(data, static_cast<size_t>(size));
}

std::string pemOf(EVP_PKEY* key) {
    std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> bio(BIO_new(BIO_s_mem()));
    // Without a cipher the key is written unencrypted, so it can be read back with no password.
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

// Wine's certificate verifier joins an ECDSA signature's r and s as they are encoded, without padding either to
// the key's size: a signature in which one of them happens to be shorter (about one in 128) fails there. Such a
// signature is made again, with a fresh nonce, until both have their full length.
bool fullLength(const ASN1_BIT_STRING* signature, EVP_PKEY* key) {
    // d2i_ECDSA_SIG moves the pointer it is given, so it gets a local copy and the signature keeps
    // its own.
    const unsigned char* bytes = signature->data;
    std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>> pair(
        d2i_ECDSA_SIG(nullptr, &bytes, signature->length));
    // For P-256 this is (256 + 7) / 8 = 32 bytes. An r that fits in 31 bytes fails the comparison
    // and has the caller sign again. BN_num_bytes counts the number itself, without the zero byte
    // DER may put before it.
    const int size = (EVP_PKEY_get_bits(key) + 7) / 8;
    return pair && BN_num_bytes(ECDSA_SIG_get0_r(pair.get())) == size &&
           BN_num_bytes(ECDSA_SIG_get0_s(pair.get())) == size;
}

// Call it last: a change to the certificate afterwards would leave the signature not matching. The
// signature pointer belongs to the certificate and is fetched again after each signing.
void sign(X509* cert, EVP_PKEY* key, const char* what) {
    const ASN1_BIT_STRING* signature = nullptr;
    do {
        check(X509_sign(cert, key, EVP_sha256()) > 0, what);
        X509_get0_signature(&signature, nullptr, cert);
    } while (!fullLength(signature, key));
}

void sign(X509_CRL* crl, EVP_PKEY* key) {
    const ASN1_BIT_STRING* signature = nullptr;
    do {
        check(X509_CRL_sign(crl, key, EVP_sha256()) > 0, "signing a revocation list");
        X509_CRL_get0_signature(crl, &signature, nullptr);
    } while (!fullLength(signature, key));
}

// A server certificate for these names, issued by issuer (itself when null) and signed with issuerKey.
CertPtr serverCertificate(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, const std::vector<std::string>& dnsNames,
                          const std::vector<std::string>& ipAddresses, const IssueOptions& options,
                          std::int64_t serial) {
    // With no DNS names the common name is "server", while the IP addresses go into the
    // alternative names alone.
    CertPtr cert =
        newCertificate(key, dnsNames.empty() ? "server" : dnsNames.front(), serial, options.expired, options.notYetValid);
    // Replaces both dates set by newCertificate, whatever expired and notYetValid asked for.
    if (options.endedBeforeItBegan) {
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), -2 * 24 * 3600);
    }
    // From here a self-signed certificate is its own issuer, so the name and extension calls need
    // no case of their own.
    if (!issuer) issuer = cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
    std::string alternativeNames;
    for (const auto& dns : dnsNames)
        alternativeNames += (alternativeNames.empty() ? "DNS:" : ",DNS:") + dns;
    for (const auto& ip : ipAddresses)
        alternativeNames += (alternativeNames.empty() ? "IP:" : ",IP:") + ip;
    addExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), issuer, NID_subject_alt_name, alternativeNames);
    // A self-signed server certificate gets no subject key identifier here, so there would be none
    // to refer to.
    if (issuer != cert.get()) addExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid");
    if (!options.crlUrl.empty()) addExtension(cert.get(), issuer, NID_crl_distribution_points, "URI:" + options.crlUrl);
    // All addresses share one extension, issuerUrl first: with a and b it reads
    // "caIssuers;URI:a,caIssuers;URI:b".
    std::string access = options.issuerUrl.empty() ? "" : "caIssuers;URI:" + options.issuerUrl;
    for (const std::string& url : options.moreIssuerUrls)
        access += (access.empty() ? "" : ",") + std::string("caIssuers;URI:") + url;
    if (!access.empty()) addExtension(cert.get(), issuer, NID_info_access, access);
    sign(cert.get(), issuerKey, "signing a server certificate");
    return cert;
}

// Gives ca the extensions of an authority. Both unfit kinds have a key usage without certificate
// signing; notACa also says CA:FALSE, while noCertificateSigning keeps CA:TRUE, so the key usage
// is its one defect.
void makeAuthority(X509* ca, X509* issuer, TestPki::Unfit unfit = TestPki::Unfit::no) {
    addExtension(ca, issuer, NID_basic_constraints,
                 unfit == TestPki::Unfit::notACa ? "critical,CA:FALSE" : "critical,CA:TRUE");
    addExtension(ca, issuer, NID_key_usage,
                 unfit == TestPki::Unfit::no ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    // Certificates issued later copy this identifier as their authority key identifier, so it has
    // to be there before ca issues any.
    addExtension(ca, ca, NID_subject_key_identifier, "hash");
    if (issuer != ca) addExtension(ca, issuer, NID_authority_key_identifier, "keyid");
}

} // namespace

// Defined here so that the header needs no OpenSSL types.
struct TestPki::Keys {
    KeyPtr caKey;
    CertPtr caCert;
};

TestPki::TestPki() : TestPki(std::string("baixar-xml test CA")) {}

// Makes a self-signed root. m_chainPem stays empty, so certificates it issues directly come with
// no chain: a client is expected to hold the root already.
TestPki::TestPki(const std::string& rootName) : m_keys(std::make_unique<Keys>()) {
    m_keys->caKey = newKey();
    m_keys->caCert = newCertificate(m_keys->caKey.get(), rootName, nextSerial());
    X509* ca = m_keys->caCert.get();
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    makeAuthority(ca, ca);
    sign(ca, m_keys->caKey.get(), "signing the CA");
    m_caPem = pemOf(ca);
}

TestPki::TestPki(const TestPki& issuer, const std::string& name, Unfit unfit) : m_keys(std::make_unique<Keys>()) {
    m_keys->caKey = newKey();
    m_keys->caCert = newCertificate(m_keys->caKey.get(), name, nextSerial());
    X509* ca = m_keys->caCert.get();
    X509_set_issuer_name(ca, X509_get_subject_name(issuer.m_keys->caCert.get()));
    makeAuthority(ca, issuer.m_keys->caCert.get(), unfit);
    // Signed with the issuer's key; the new key serves for what this authority signs itself.
    sign(ca, issuer.m_keys->caKey.get(), "signing an intermediate CA");
    m_caPem = pemOf(ca);
    // Nearest authority first, root left out. If A is signed by the root and B by A, A's chain is
    // A, and B's is B followed by A.
    m_chainPem = m_caPem + issuer.m_chainPem;
}

// Defined here because destroying m_keys needs the complete Keys type.
TestPki::~TestPki() = default;

TestCertificate TestPki::issue(const std::vector<std::string>& dnsNames, const std::vector<std::string>& ipAddresses,
                               const IssueOptions& options) const {
    KeyPtr key = newKey();
    const std::int64_t serial = nextSerial();
    CertPtr cert =
        serverCertificate(key.get(), m_keys->caCert.get(), m_keys->caKey.get(), dnsNames, ipAddresses, options, serial);
    // The serial is returned so that a test can pass it to revocationList() later.
    return {pemOf(cert.get()), pemOf(key.get()), m_chainPem, serial};
}

TestCertificate TestPki::selfSigned(const std::vector<std::string>& dnsNames) {
    KeyPtr key = newKey();
    const std::int64_t serial = nextSerial();
    // A null issuer together with the certificate's own key is what makes it self-signed.
    CertPtr cert = serverCertificate(key.get(), nullptr, key.get(), dnsNames, {}, {}, serial);
    return {pemOf(cert.get()), pemOf(key.get()), "", serial};
}

std::string TestPki::revocationList(const std::vector<std::int64_t>& revokedSerials) const {
    using CrlPtr = std::unique_ptr<X509_CRL, Deleter<X509_CRL, X509_CRL_free>>;
    using TimePtr = std::unique_ptr<ASN1_TIME, Deleter<ASN1_TIME, ASN1_TIME_free>>;
    CrlPtr crl(X509_CRL_new());
    check(crl != nullptr, "revocation list");
    // Counted from zero as well: 1 means version 2.
    X509_CRL_set_version(crl.get(), 1);
    X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(m_keys->caCert.get()));
    TimePtr lastUpdate(X509_gmtime_adj(nullptr, -3600)), nextUpdate(X509_gmtime_adj(nullptr, 7 * 24 * 3600));
    X509_CRL_set1_lastUpdate(crl.get(), lastUpdate.get());
    X509_CRL_set1_nextUpdate(crl.get(), nextUpdate.get());
    // With no serials the list is still valid and signed, and revokes nothing.
    for (std::int64_t serial : revokedSerials) {
        X509_REVOKED* entry = X509_REVOKED_new();
        ASN1_INTEGER* number = ASN1_INTEGER_new();
        ASN1_INTEGER_set_int64(number, serial);
        X509_REVOKED_set_serialNumber(entry, number);
        X509_REVOKED_set_revocationDate(entry, lastUpdate.get());
        // The entry holds its own copy of the number, so this one is freed. The entry itself
        // passes to the list in the next call and must not be freed here.
        ASN1_INTEGER_free(number);
        X509_CRL_add0_revoked(crl.get(), entry);
    }
    // Sorting comes before signing, since the signature covers the entries in their order.
    X509_CRL_sort(crl.get());
    sign(crl.get(), m_keys->caKey.get());
    // Starting from null makes OpenSSL allocate the buffer, which then has to be released with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    const int length = i2d_X509_CRL(crl.get(), &der);
    check(length > 0, "encoding a revocation list");
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

std::string TestPki::caDer() const {
    unsigned char* der = nullptr;
    const int length = i2d_X509(m_keys->caCert.get(), &der);
    check(length > 0, "encoding the CA");
    // Built with an explicit length because DER may contain zero bytes.
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

std::string TestPki::caPkcs7() const {
    using BundlePtr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
    BundlePtr bundle(PKCS7_new());
    // A signed-data structure with no signers and no content serves purely as a container for the
    // certificate. The bundle takes its own reference, so freeing it leaves m_keys' certificate
    // alive.
    check(bundle && PKCS7_set_type(bundle.get(), NID_pkcs7_signed) == 1 &&
              PKCS7_content_new(bundle.get(), NID_pkcs7_data) == 1 &&
              PKCS7_add_certificate(bundle.get(), m_keys->caCert.get()) == 1,
          "a PKCS#7 bundle");
    unsigned char* der = nullptr;
    const int length = i2d_PKCS7(bundle.get(), &der);
    check(length > 0, "encoding a PKCS#7 bundle");
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

std::filesystem::path TestPki::writeCaFile(const std::filesystem::path& folder) const {
    std::filesystem::path path = folder / "test-ca.pem";
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // its path is returned. The name is fixed: a second authority written to the same folder
    // replaces the first.
    std::ofstream(path) << m_caPem;
    return path;
}

} // namespace testing_support
