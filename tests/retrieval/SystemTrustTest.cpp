/*
 * Checks how a server's certificate is judged against the Windows certificate store, in two
 * stages. The first hands bare error bits to chainVerdict and compares the verdict. The second
 * runs real transfers: it puts a throwaway root among the user's trusted roots, issues a
 * certificate to suit the row, starts a TLS server with it and lets BaixarArquivo or
 * consultaDistDFe connect. The outcome is read at both ends, as the transfer's result and as the
 * requests the server saw.
 */
#include "DistQuery.h"
#include "Download.h"
#include "SystemTrust_win.h"

#include "HttpServer.h"
#include "TempDir.h"
#include "TestPki.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

#include <wincrypt.h>
#include <windows.h>

namespace {

using retrieval::ChainVerdict;

// errorStatus is a bit mask, so one row can join several faults to show which of them decides:
// revoked together with an untrusted root must give refused, not untrustedRoot.
struct VerdictCase {
    const char* name;
    DWORD errorStatus;
    ChainVerdict verdict;
};

class ChainVerdictTest : public testing::TestWithParam<VerdictCase> {};

TEST_P(ChainVerdictTest, FollowsTheTrustBits) {
    EXPECT_EQ(retrieval::chainVerdict(GetParam().errorStatus), GetParam().verdict);
}

// Revocation that could not be learnt is no error (as browsers judge it); a revoked certificate is. A chain
// sound but for its root may still lead to one of the extra roots; any other fault refuses it.
INSTANTIATE_TEST_SUITE_P(
    Bits, ChainVerdictTest,
    testing::Values(VerdictCase{"NoError", CERT_TRUST_NO_ERROR, ChainVerdict::trusted},
                    VerdictCase{"RevocationUnknown", CERT_TRUST_REVOCATION_STATUS_UNKNOWN, ChainVerdict::trusted},
                    VerdictCase{"RevocationServerOffline",
                                CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION,
                                ChainVerdict::trusted},
                    VerdictCase{"Revoked", CERT_TRUST_IS_REVOKED, ChainVerdict::refused},
                    VerdictCase{"RevokedWithAnUnknownRoot", CERT_TRUST_IS_REVOKED | CERT_TRUST_IS_UNTRUSTED_ROOT,
                                ChainVerdict::refused},
                    VerdictCase{"UnknownRoot", CERT_TRUST_IS_UNTRUSTED_ROOT, ChainVerdict::untrustedRoot},
                    VerdictCase{"UnknownRootRevocationUnknown",
                                CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                                    CERT_TRUST_IS_OFFLINE_REVOCATION,
                                ChainVerdict::untrustedRoot},
                    VerdictCase{"NoRootFound", CERT_TRUST_IS_PARTIAL_CHAIN, ChainVerdict::untrustedRoot},
                    VerdictCase{"Expired", CERT_TRUST_IS_NOT_TIME_VALID, ChainVerdict::refused},
                    VerdictCase{"ExpiredWithAnUnknownRoot", CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_UNTRUSTED_ROOT,
                                ChainVerdict::refused},
                    VerdictCase{"BadSignature", CERT_TRUST_IS_NOT_SIGNATURE_VALID, ChainVerdict::refused},
                    VerdictCase{"NotForServers", CERT_TRUST_IS_NOT_VALID_FOR_USAGE, ChainVerdict::refused},
                    VerdictCase{"DistrustedByPolicy", CERT_TRUST_IS_EXPLICIT_DISTRUST, ChainVerdict::refused},
                    VerdictCase{"CycleInTheChain", CERT_TRUST_IS_CYCLIC, ChainVerdict::refused}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

using namespace retrieval;
using namespace testing_support;

const std::string document = "<?xml version=\"1.0\"?><nfeProc versao=\"4.00\"><NFe/></nfeProc>";

// A root among the current user's trusted roots for one test's process, where the system's verifier reads them
// (as a company's policy or an administrator puts one there); taken out again afterwards.
class UserRoot {
public:
    // Each step runs only if the ones before it succeeded. A buffer as long as the text is enough,
    // since four base64 characters give at most three bytes; the decoder then sets size to the
    // real length. CERT_STORE_ADD_NEW fails if the certificate is there already, so the destructor
    // takes out only what this object put in.
    explicit UserRoot(const std::string& pem) {
        std::vector<BYTE> der(pem.size());
        DWORD size = static_cast<DWORD>(der.size());
        m_store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        if (!m_store ||
            !CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr) ||
            !CertAddEncodedCertificateToStore(m_store, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_NEW,
                                              &m_added) ||
            !CertControlStore(m_store, 0, CERT_STORE_CTRL_COMMIT, nullptr)) // the verifier reads it afresh
            throw std::runtime_error("the test CA could not be made a trusted root");
    }
    // Deletes through the context kept from the add, so the store must still be open here and is
    // closed second.
    ~UserRoot() {
        CertDeleteCertificateFromStore(m_added); // frees it too
        CertCloseStore(m_store, 0);
    }
    UserRoot(const UserRoot&) = delete;
    UserRoot& operator=(const UserRoot&) = delete;

private:
    HCERTSTORE m_store = nullptr;
    PCCERT_CONTEXT m_added = nullptr;
};

enum class Transfer { download, query };

// Each value stands for one way of making the server's certificate in the switch of
// JudgesTheServersChain. A new value needs a branch there as well as a row in the table, or the
// server starts with a certificate nobody issued.
enum class Chain {
    fromTrustedRoot,
    withSentIntermediate,
    intermediateNotSent,
    intermediateFetchable,
    expired,
    forAnotherName,
    selfSigned,
    fromExtraRootOnly,
    revoked,
    notRevoked,
    revocationListUnreachable,
    revocationListSilent,
};

struct TrustCase {
    const char* name;
    Chain chain;
    bool accepted;
};

IssueOptions expiredOptions() {
    IssueOptions options;
    options.expired = true;
    return options;
}

IssueOptions revocationListAt(const std::string& url) {
    IssueOptions options;
    options.crlUrl = url;
    return options;
}

IssueOptions issuerAt(const std::string& url) {
    IssueOptions options;
    options.issuerUrl = url;
    return options;
}

void PrintTo(const TrustCase& row, std::ostream* out) {
    *out << row.name;
}

void PrintTo(Transfer transfer, std::ostream* out) {
    *out << (transfer == Transfer::download ? "download" : "query");
}

// GoogleTest builds a new fixture for every row and transfer, so each test makes and trusts a root
// of its own.
class SystemVerifierTest : public testing::TestWithParam<std::tuple<TrustCase, Transfer>> {
protected:
    // Brings two interfaces to one answer: the download reports by its return value, while the
    // query throws QueryError or returns a status, of which 200 alone counts. Any other exception
    // passes through and fails the test.
    bool transferAccepted(const TlsServer& server, const std::string& caBundle) {
        const TransferLimits limits{5, 5, 1024 * 1024};
        if (std::get<Transfer>(GetParam()) == Transfer::download)
            return BaixarArquivo("https://" + server.host() + "/doc/K.xml", folder.folderText() + "K.xml", caBundle,
                                 limits);
        try {
            return consultaDistDFe("https://" + server.host() + "/ConsultaDistDFe.php?cnpj=1&chave=2", caBundle, limits)
                       .status == 200;
        } catch (const QueryError&) {
            return false;
        }
    }

    // Members are built from top to bottom and destroyed in reverse. root must come before
    // trusted, which installs its certificate, and before intermediate, which is issued under it.
    TestPki root;
    UserRoot trusted{root.caPem()};
    TestPki intermediate{root, "baixar-xml test intermediate CA"};
    TestPki stranger; // known to no system store
    TempDir folder, caFolder;
    std::string revocationList; // set before the server is first reached
    // Wine keeps what it fetched in the prefix's URL cache, where a later test's server may have the same port:
    // a path of this test's own makes each address new.
    const std::string unique = "/" + std::to_string(std::random_device{}()) + std::to_string(std::random_device{}());
    // The revocation list and the intermediate's certificate, where the certificates say they are.
    HttpServer distributionPoint{[this](const std::string& request) {
        // The handler reads the members when a request comes, not when it is built, so the test
        // body can still fill revocationList. Declared last, the server is also destroyed before
        // the members it reads. A path with any other ending gets the revocation list.
        if (requestTarget(request).ends_with("/intermediate.crt"))
            return Reply::http(200, intermediate.caDer(), "Content-Type: application/pkix-cert\r\n");
        return Reply::http(200, revocationList, "Content-Type: application/pkix-crl\r\n");
    }};
};

TEST_P(SystemVerifierTest, JudgesTheServersChain) {
    const TrustCase& row = std::get<TrustCase>(GetParam());
    TestCertificate certificate;
    std::string caBundle;
    // Declared outside the switch so that it still exists while the transfer below runs.
    SilentListener silent;
    switch (row.chain) {
    case Chain::fromTrustedRoot:
        certificate = root.issue({"localhost"});
        break;
    case Chain::withSentIntermediate:
        certificate = intermediate.issue({"localhost"});
        break;
    case Chain::intermediateNotSent:
        // The server will send its own certificate alone, and nothing in it says where to fetch
        // the issuer, so no path to the trusted root can be built. The next case differs in that
        // address only.
        certificate = intermediate.issue({"localhost"});
        certificate.chainPem.clear();
        break;
    case Chain::intermediateFetchable:
        certificate =
            intermediate.issue({"localhost"}, {}, issuerAt(distributionPoint.url(unique + "/intermediate.crt")));
        certificate.chainPem.clear();
        break;
    case Chain::expired:
        certificate = root.issue({"localhost"}, {}, expiredOptions());
        break;
    case Chain::forAnotherName:
        // The chain itself leads to the trusted root; the name is the one thing wrong with it.
        certificate = root.issue({"other.example"});
        break;
    case Chain::selfSigned:
        certificate = TestPki::selfSigned({"localhost"});
        break;
    case Chain::fromExtraRootOnly:
        // The system's verifier does not know this root, so acceptance has to come from the CA
        // file handed over in caBundle. No other branch fills it.
        certificate = stranger.issue({"localhost"});
        caBundle = stranger.writeCaFile(caFolder.path()).string();
        break;
    case Chain::revoked:
    case Chain::notRevoked:
        certificate = root.issue({"localhost"}, {}, revocationListAt(distributionPoint.url(unique + "/root.crl")));
        // The list names a serial, so it can only be made after the issue. serial ^ 2 flips one
        // bit and therefore names a different certificate, 5 becoming 7: the accepted case also
        // has an entry in its list, and the verifier must compare serials.
        revocationList =
            root.revocationList(row.chain == Chain::revoked ? std::vector<std::int64_t>{certificate.serial}
                                                            : std::vector<std::int64_t>{certificate.serial ^ 2});
        break;
    case Chain::revocationListUnreachable:
        certificate = root.issue({"localhost"}, {},
                                 revocationListAt("http://127.0.0.1:" + std::to_string(closedPort()) + "/root.crl"));
        break;
    case Chain::revocationListSilent:
        certificate = root.issue({"localhost"}, {}, revocationListAt("http://" + silent.host() + "/root.crl"));
        break;
    }
    TlsServer server(certificate, [](const std::string& request) {
        // Both answers carry status 200, so a refusal comes from the certificate and not from the
        // reply.
        return Reply::http(200, requestTarget(request).starts_with("/doc/") ? document : "success");
    });
    EXPECT_EQ(transferAccepted(server, caBundle), row.accepted);
    // A refused chain must end the connection before an HTTP request goes out, so the server may
    // not have seen one.
    EXPECT_EQ(server.requests().size(), row.accepted ? 1u : 0u);
    if (row.chain == Chain::revoked || row.chain == Chain::notRevoked) {
        // An unknown revocation status is accepted too, so NotRevoked would pass even if nothing
        // had been fetched; the count rules that out. ASSERT stops the test on a mismatch, before
        // the list is indexed below.
        ASSERT_EQ(distributionPoint.requests().size(), 1u) << "the revocation list was not fetched";
        EXPECT_EQ(requestTarget(distributionPoint.requests()[0]), unique + "/root.crl");
    }
}

// The verifier's own fetches are bounded well inside the transfer's connect time-out, so a revocation server
// that never answers leaves the status unknown and the chain accepted rather than the connection timed out.
INSTANTIATE_TEST_SUITE_P(
    Chains, SystemVerifierTest,
    testing::Combine(testing::Values(TrustCase{"FromATrustedRoot", Chain::fromTrustedRoot, true},
                                     TrustCase{"WithTheIntermediateSent", Chain::withSentIntermediate, true},
                                     TrustCase{"IntermediateNotSent", Chain::intermediateNotSent, false},
                                     TrustCase{"IntermediateFetchedFromItsAddress", Chain::intermediateFetchable, true},
                                     TrustCase{"Expired", Chain::expired, false},
                                     TrustCase{"ForAnotherName", Chain::forAnotherName, false},
                                     TrustCase{"SelfSigned", Chain::selfSigned, false},
                                     TrustCase{"FromAnExtraRootOnly", Chain::fromExtraRootOnly, true},
                                     TrustCase{"Revoked", Chain::revoked, false},
                                     TrustCase{"NotRevoked", Chain::notRevoked, true},
                                     TrustCase{"RevocationListUnreachable", Chain::revocationListUnreachable, true},
                                     TrustCase{"RevocationListNeverAnswers", Chain::revocationListSilent, true}),
                     testing::Values(Transfer::download, Transfer::query)),
    [](const auto& info) {
        return std::string(std::get<TrustCase>(info.param).name) +
               (std::get<Transfer>(info.param) == Transfer::download ? "_Download" : "_Query");
    });

} // namespace
