#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

struct TestCertificate {
    std::string certificatePem;
    std::string keyPem;
    std::string chainPem; // the intermediates a server sends after its own certificate
    std::int64_t serial = 0;
};

// How a server certificate differs from a plain one.
struct IssueOptions {
    bool expired = false;
    std::string crlUrl;    // its revocation list's distribution point
    std::string issuerUrl; // where its issuer's certificate can be fetched (authority information access)
    std::vector<std::string> moreIssuerUrls; // after it, in this order
    bool notYetValid = false; // valid from tomorrow on
    bool endedBeforeItBegan = false; // from a day ago until two days ago: both past, its end before its start
};

// A certificate authority made afresh for one test run; nothing of it is ever written to the repository.
class TestPki {
public:
    TestPki();
    // A root of another name ("Squid inspection CA"), as another authority's.
    explicit TestPki(const std::string& rootName);
    // How an intermediate is unfit to issue certificates, as a broken hierarchy's is.
    enum class Unfit { no, notACa, noCertificateSigning };
    // An intermediate authority that issuer signed; the certificates it issues carry it as their chain.
    explicit TestPki(const TestPki& issuer, const std::string& name, Unfit unfit = Unfit::no);
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    // A server certificate for the given DNS names and IP addresses, signed by this authority.
    TestCertificate issue(const std::vector<std::string>& dnsNames, const std::vector<std::string>& ipAddresses = {},
                          const IssueOptions& options = {}) const;
    // A server certificate signed by its own key, no authority behind it.
    static TestCertificate selfSigned(const std::vector<std::string>& dnsNames);
    // This authority's revocation list (DER) naming the given serial numbers.
    std::string revocationList(const std::vector<std::int64_t>& revokedSerials) const;
    const std::string& caPem() const { return m_caPem; }
    // The authority's certificate in DER, as it is served for fetching.
    std::string caDer() const;
    // The same, alone in a PKCS#7 bundle (".p7c"), as some authorities serve it.
    std::string caPkcs7() const;
    // Writes the authority's certificate as a PEM file and returns its path.
    std::filesystem::path writeCaFile(const std::filesystem::path& folder) const;

private:
    struct Keys;
    std::unique_ptr<Keys> m_keys;
    std::string m_caPem;
    std::string m_chainPem; // above this authority, up to the root's child
};

} // namespace testing_support
