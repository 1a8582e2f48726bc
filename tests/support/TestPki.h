#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

struct TestCertificate {
    std::string certificatePem;
    std::string keyPem;
};

// A certificate authority made afresh for one test run; nothing of it is ever written to the repository.
class TestPki {
public:
    TestPki();
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    // A server certificate for the given DNS names and IP addresses, signed by this authority.
    TestCertificate issue(const std::vector<std::string>& dnsNames,
                          const std::vector<std::string>& ipAddresses = {}) const;
    const std::string& caPem() const { return m_caPem; }
    // Writes the authority's certificate as a PEM file and returns its path.
    std::filesystem::path writeCaFile(const std::filesystem::path& folder) const;

private:
    struct Keys;
    std::unique_ptr<Keys> m_keys;
    std::string m_caPem;
};

} // namespace testing_support
