/*
 * Checks how the system's certificate verifier on Windows or Wine is made to judge a TLS server,
 * from single status bits up to whole runs. Two tables feed chainVerdict and refusalOf with chain
 * status bits and need no network. The other tests put a throwaway CA among the user's trusted
 * roots, start a local TLS server with a certificate made for the case, and make real downloads
 * and queries against it. The fixtures share TrustedTestRoot, whose small HTTP server hands out
 * the revocation list and the intermediate certificate. A certificate has to be issued before the
 * list that names its serial, and the list has to be set before the connection it is to influence.
 */
#include "DistQuery.h"
#include "Download.h"
#include "Run.h"
#include "SystemTrust_win.h"
#include "TransferShare.h"

#include "HttpServer.h"
#include "RecordingView.h"
#include "TempDir.h"
#include "TestPki.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <vector>

#include <openssl/x509_vfy.h>

#include <wincrypt.h>
#include <windows.h>

namespace {

using retrieval::ChainVerdict;

// One row: a status as the chain engine would report it, and the verdict it must give. The name
// becomes the test's suffix, so it may hold only letters, digits and underscores.
struct VerdictCase {
    const char* name;
    DWORD errorStatus;
    ChainVerdict verdict;
};

class ChainVerdictTest : public testing::TestWithParam<VerdictCase> {};

// No chain is built here; the bits go straight in. Rows that join two bits fix which one wins:
// revoked together with an untrusted root gives refused, while an untrusted root together with
// unknown revocation stays untrustedRoot.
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

// The inputs of refusalOf and the OpenSSL code expected of it. The two flags split statuses that
// one bit cannot: an untrusted root reads as a self-signed certificate when selfSignedLeaf is set
// and as a self-signed root in the chain when it is not, and notYetValid turns the same time bit
// from expired into not yet valid.
struct RefusalCase {
    const char* name;
    DWORD errorStatus;
    DWORD policyError;
    bool selfSignedLeaf;
    bool notYetValid;
    int verifyError;
};

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

// Rows with several bits fix the order of precedence: revoked with a bad date is named as revoked,
// and a bad date with an untrusted root is named as expired. The rows with a policy error have a
// clean chain status, so there the policy alone decides.
TEST_P(RefusalTest, NamesTheFailingCheck) {
    const RefusalCase& row = GetParam();
    EXPECT_EQ(retrieval::refusalOf(row.errorStatus, row.policyError, row.selfSignedLeaf, row.notYetValid),
              row.verifyError);
}

// The chain engine's status as the check a person reads of it; revocation that could not be learnt names none.
INSTANTIATE_TEST_SUITE_P(
    Bits, RefusalTest,
    testing::Values(
        RefusalCase{"Revoked", CERT_TRUST_IS_REVOKED | CERT_TRUST_IS_NOT_TIME_VALID, 0, false, false,
                    X509_V_ERR_CERT_REVOKED},
        RefusalCase{"Expired", CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_UNTRUSTED_ROOT, 0, false, false,
                    X509_V_ERR_CERT_HAS_EXPIRED},
        RefusalCase{"NotYetValid", CERT_TRUST_IS_NOT_TIME_VALID, 0, false, true, X509_V_ERR_CERT_NOT_YET_VALID},
        RefusalCase{"BadSignature", CERT_TRUST_IS_NOT_SIGNATURE_VALID, 0, false, false,
                    X509_V_ERR_CERT_SIGNATURE_FAILURE},
        RefusalCase{"NotForServers", CERT_TRUST_IS_NOT_VALID_FOR_USAGE, 0, false, false, X509_V_ERR_INVALID_PURPOSE},
        RefusalCase{"DistrustedByPolicy", CERT_TRUST_IS_EXPLICIT_DISTRUST, 0, false, false, X509_V_ERR_CERT_REJECTED},
        RefusalCase{"SelfSigned", CERT_TRUST_IS_UNTRUSTED_ROOT, 0, true, false, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
        RefusalCase{"IssuerNotFound", CERT_TRUST_IS_PARTIAL_CHAIN, 0, false, false,
                    X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        RefusalCase{"RootNotTrusted", CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_REVOCATION_STATUS_UNKNOWN, 0, false,
                    false, X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN},
        RefusalCase{"ForAnotherName", 0, static_cast<DWORD>(CERT_E_CN_NO_MATCH), false, false,
                    X509_V_ERR_HOSTNAME_MISMATCH},
        RefusalCase{"PolicyOtherwise", 0, static_cast<DWORD>(CERT_E_CRITICAL), false, false,
                    X509_V_ERR_CERT_UNTRUSTED},
        RefusalCase{"CycleInTheChain", CERT_TRUST_IS_CYCLIC, 0, false, false, X509_V_ERR_CERT_UNTRUSTED}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

using namespace retrieval;
using namespace testing_support;

// The document of the whole road's key (below), which names it; a download of its own names none.
const std::string document = "<?xml version=\"1.0\"?><nfeProc versao=\"4.00\"><NFe><infNFe "
                             "Id=\"NFe35261211222333000181550010000001241876543211\"/></NFe></nfeProc>";

// A root among the current user's trusted roots for one test's process, where the system's verifier reads them
// (as a company's policy or an administrator puts one there); taken out again afterwards.
class UserRoot {
public:
    // Decodes the PEM to DER, adds it to the store and commits. A failure at one of these steps
    // throws, so a test does not go on with a CA that the verifier does not know.
    explicit UserRoot(const std::string& pem) {
        // Base64 text is longer than the bytes it stands for, so a buffer of the PEM's length is
        // large enough. The decoder then sets size to the true length, which is what the store is
        // given.
        std::vector<BYTE> der(pem.size());
        DWORD size = static_cast<DWORD>(der.size());
        m_store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        // The order matters, as the conditions stop at the first failure: the store must be open
        // and the DER decoded before the certificate can be added. CERT_STORE_ADD_NEW fails if the
        // same certificate is there already, so the one deleted later is one this object added.
        if (!m_store ||
            !CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr) ||
            !CertAddEncodedCertificateToStore(m_store, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_NEW,
                                              &m_added) ||
            !CertControlStore(m_store, 0, CERT_STORE_CTRL_COMMIT, nullptr)) // the verifier reads it afresh
            throw std::runtime_error("the test CA could not be made a trusted root");
    }
    // Deletes the certificate while the store is still open, and then closes the store. Without
    // this the test CA would stay trusted for the user after the test.
    ~UserRoot() {
        CertDeleteCertificateFromStore(m_added); // frees it too
        CertCloseStore(m_store, 0);
    }
    // A copy would delete the same certificate context and close the same store a second time.
    UserRoot(const UserRoot&) = delete;
    UserRoot& operator=(const UserRoot&) = delete;

private:
    HCERTSTORE m_store = nullptr;
    // The context of the certificate in the store, kept because the destructor deletes by it.
    PCCERT_CONTEXT m_added = nullptr;
};

// The two ways a document's server is contacted. Each chain is tried with both, as they report
// failure differently.
enum class Transfer { download, query };

// How the server's certificate relates to what the system trusts. JudgesTheServersChain turns each
// value into a certificate, and for some into a CA file or a revocation list as well.
enum class Chain {
    fromTrustedRoot,
    withSentIntermediate,
    intermediateNotSent,
    intermediateFetchable,
    intermediateAddressDead,
    expired,
    forAnotherName,
    selfSigned,
    fromExtraRootOnly,
    revoked,
    notRevoked,
    revocationListUnreachable,
    revocationListSilent,
};

// One chain with its expected outcome. The two texts keep their empty defaults in the accepted
// rows, since they are compared only after a refusal.
struct TrustCase {
    const char* name;
    Chain chain;
    bool accepted;
    const char* cause = ""; // what the cause of a refusal says of the failing check
    const char* causeClass = ""; // and its class, as on the other systems
};

IssueOptions expiredOptions() {
    IssueOptions options;
    options.expired = true;
    return options;
}

// The address goes into the certificate when it is issued, so it must be known by then; the list
// itself may be set later.
IssueOptions revocationListAt(const std::string& url) {
    IssueOptions options;
    options.crlUrl = url;
    return options;
}

// Gives the certificate the address where its issuer's own certificate can be fetched, for a
// server that does not send the intermediate.
IssueOptions issuerAt(const std::string& url) {
    IssueOptions options;
    options.issuerUrl = url;
    return options;
}

// GoogleTest finds this by argument lookup and prints the row's name in a failure instead of its
// raw bytes.
void PrintTo(const TrustCase& row, std::ostream* out) {
    *out << row.name;
}

void PrintTo(Transfer transfer, std::ostream* out) {
    *out << (transfer == Transfer::download ? "download" : "query");
}

// A test CA among the user's trusted roots, with an intermediate under it, and the server that hands out the
// revocation list and the intermediate's certificate where the certificates say they are.
class TrustedTestRoot {
    // Before the server that reads them, which is stopped first.
    std::mutex m_mutex;
    // Guarded by m_mutex, as the test sets it while the server's handler may be reading it. Empty
    // means that no list has been set.
    std::string m_revocationList;

protected:
    // Until one is set, the revocation list is not found there (404).
    void setRevocationList(const std::string& der) {
        std::lock_guard lock(m_mutex);
        m_revocationList = der;
    }
    // Must end as the request that the revocation tests look for does. It can be put into a
    // certificate before a list exists.
    std::string revocationListUrl() const { return distributionPoint.url(unique + "/root.crl"); }

    // The order of these members matters: trusted and intermediate are built from root, and the
    // handler of distributionPoint uses intermediate. As members are destroyed in reverse, the
    // server goes before what it reads.
    TestPki root;
    UserRoot trusted{root.caPem()};
    // Issued by root but not put in a store, so the verifier knows it only if the server sends it
    // or it is fetched from its address.
    TestPki intermediate{root, "baixar-xml test intermediate CA"};
    // Wine keeps what it fetched in the prefix's URL cache, where a later test's server may have the same port:
    // a path of this test's own makes each address new.
    const std::string unique = "/" + std::to_string(std::random_device{}()) + std::to_string(std::random_device{}());
    HttpServer distributionPoint{[this](const std::string& request) {
        // Answered before the lock is taken, as this branch does not touch the revocation list. A
        // request for something else falls through to the list, whatever its path.
        if (requestTarget(request).ends_with("/intermediate.crt"))
            return Reply::http(200, intermediate.caDer(), "Content-Type: application/pkix-cert\r\n");
        std::lock_guard lock(m_mutex);
        if (m_revocationList.empty()) return Reply::http(404, "");
        return Reply::http(200, m_revocationList, "Content-Type: application/pkix-crl\r\n");
    }};
};

// Runs each chain once as a download and once as a query. Both have to agree on whether the server
// is accepted and on the cause when it is not.
class SystemVerifierTest : public testing::TestWithParam<std::tuple<TrustCase, Transfer>>, protected TrustedTestRoot {
protected:
    // Whether the transfer went through; cause, what its failure said.
    bool transferAccepted(const TlsServer& server, const std::string& caBundle, std::string& cause,
                          Cause& causeClass) {
        // The first value is the connect time-out in seconds and the last the largest body,
        // 1,048,576 bytes. The verifier's own fetches have to end inside the first, or the silent
        // revocation server would look like a failed connection.
        const TransferLimits limits{5, 5, 1024 * 1024};
        // The two transfers fail in different ways: the download returns false and fills in a
        // fault, the query throws. Both are brought to the same result here, so that the test can
        // compare them with one row.
        if (std::get<Transfer>(GetParam()) == Transfer::download) {
            DownloadFault fault;
            const bool saved = BaixarArquivo("https://" + server.host() + "/doc/K.xml", folder.folderText() + "K.xml",
                                             caBundle, limits, nullptr, &fault);
            cause = fault.cause;
            causeClass = fault.causeClass;
            return saved;
        }
        // A status other than 200 also gives false, but leaves cause as it was. A refusal row
        // would then fail on its text, so an HTTP error cannot pass for a refused certificate.
        try {
            return consultaDistDFe("https://" + server.host() + "/ConsultaDistDFe.php?cnpj=1&chave=2", caBundle, limits)
                       .status == 200;
        } catch (const QueryError& error) {
            cause = error.cause();
            causeClass = error.causeClass();
            return false;
        }
    }

    TestPki stranger; // known to no system store
    // Kept apart so that the CA file does not land among the downloads.
    TempDir folder, caFolder;
};

// Builds the certificate for the row, starts a server with it, makes one transfer and compares
// outcome, cause and class. It then checks from the servers' side that the verdict was reached in
// the expected way.
TEST_P(SystemVerifierTest, JudgesTheServersChain) {
    const TrustCase& row = std::get<TrustCase>(GetParam());
    TestCertificate certificate;
    std::string caBundle;
    // Declared outside the switch because it has to be listening until the transfer is over;
    // inside the case it would be gone before the verifier tried it.
    SilentListener silent;
    switch (row.chain) {
    case Chain::fromTrustedRoot:
        certificate = root.issue({"localhost"});
        break;
    case Chain::withSentIntermediate:
        certificate = intermediate.issue({"localhost"});
        break;
    case Chain::intermediateNotSent:
        certificate = intermediate.issue({"localhost"});
        // With the chain cleared the server sends its own certificate alone, so the verifier
        // cannot link it to the trusted root.
        certificate.chainPem.clear();
        break;
    case Chain::intermediateFetchable:
        certificate =
            intermediate.issue({"localhost"}, {}, issuerAt(distributionPoint.url(unique + "/intermediate.crt")));
        // Cleared as in the case before. What makes this one succeed is the issuer address in the
        // certificate, from which the verifier can fetch the intermediate.
        certificate.chainPem.clear();
        break;
    case Chain::intermediateAddressDead:
        // The address is there but nothing listens at it. The refusal reads as for a missing
        // intermediate, while the class differs: cadeia_incompleta instead of
        // certificado_nao_confiavel.
        certificate = intermediate.issue({"localhost"}, {},
                                         issuerAt("http://127.0.0.1:" + std::to_string(closedPort()) + "/i.crt"));
        certificate.chainPem.clear();
        break;
    case Chain::expired:
        certificate = root.issue({"localhost"}, {}, expiredOptions());
        break;
    case Chain::forAnotherName:
        certificate = root.issue({"other.example"});
        break;
    case Chain::selfSigned:
        certificate = TestPki::selfSigned({"localhost"});
        break;
    case Chain::fromExtraRootOnly:
        // The issuer is in no system store but is passed as the CA bundle. This is the
        // untrustedRoot verdict put to use: a chain faulty only in its root gets a second chance
        // against the extra roots.
        certificate = stranger.issue({"localhost"});
        caBundle = stranger.writeCaFile(caFolder.path()).string();
        break;
    case Chain::revoked:
    case Chain::notRevoked:
        // The two cases share all but the serial on the list. The certificate comes first, since
        // the list is made from its serial.
        certificate = root.issue({"localhost"}, {}, revocationListAt(revocationListUrl()));
        // Flipping one bit gives a serial that is sure to differ: 5 becomes 7, and 7 becomes 5.
        // The list for notRevoked thus has an entry, just not this certificate's, so acceptance
        // depends on the serials being compared.
        setRevocationList(
            root.revocationList(row.chain == Chain::revoked ? std::vector<std::int64_t>{certificate.serial}
                                                            : std::vector<std::int64_t>{certificate.serial ^ 2}));
        break;
    case Chain::revocationListUnreachable:
        certificate = root.issue({"localhost"}, {},
                                 revocationListAt("http://127.0.0.1:" + std::to_string(closedPort()) + "/root.crl"));
        break;
    case Chain::revocationListSilent:
        certificate = root.issue({"localhost"}, {}, revocationListAt("http://" + silent.host() + "/root.crl"));
        break;
    }
    // The download's path gets the document and other paths get a plain word, which is enough for
    // the query, as the test looks only at its status.
    TlsServer server(certificate, [](const std::string& request) {
        return Reply::http(200, requestTarget(request).starts_with("/doc/") ? document : "success");
    });
    std::string cause;
    Cause causeClass = Cause::none;
    EXPECT_EQ(transferAccepted(server, caBundle, cause, causeClass), row.accepted);
    // Which of the system's checks refused it, in OpenSSL's words as on the other systems.
    if (!row.accepted) {
        EXPECT_TRUE(cause.starts_with("TLS: certificado do servidor recusado em 127.0.0.1:")) << cause;
        EXPECT_NE(cause.find(std::string("(SSL certificate problem: ") + row.cause + ")"), std::string::npos) << cause;
        EXPECT_EQ(causeWord(causeClass), row.causeClass) << cause;
    }
    // A refusal must come during the handshake, before the request is sent. An accepted transfer
    // sends exactly one, so a hidden retry would show here.
    EXPECT_EQ(server.requests().size(), row.accepted ? 1u : 0u);
    // Without this the notRevoked row would prove little, since a list that was not fetched leaves
    // the status unknown and is accepted too. The assertion on the count also guards the index in
    // the line after it.
    if (row.chain == Chain::revoked || row.chain == Chain::notRevoked) {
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
                                     TrustCase{"IntermediateNotSent", Chain::intermediateNotSent, false,
                                               "unable to get local issuer certificate", "certificado_nao_confiavel"},
                                     TrustCase{"IntermediateFetchedFromItsAddress", Chain::intermediateFetchable, true},
                                     // The certificate names where its issuer is, and it is not there: the server's
                                     // operator is to send the chain whole.
                                     TrustCase{"IntermediateAddressDead", Chain::intermediateAddressDead, false,
                                               "unable to get local issuer certificate", "cadeia_incompleta"},
                                     TrustCase{"Expired", Chain::expired, false, "certificate has expired",
                                               "certificado_expirado"},
                                     TrustCase{"ForAnotherName", Chain::forAnotherName, false, "hostname mismatch",
                                               "certificado_outro_nome"},
                                     TrustCase{"SelfSigned", Chain::selfSigned, false, "self-signed certificate",
                                               "certificado_nao_confiavel"},
                                     TrustCase{"FromAnExtraRootOnly", Chain::fromExtraRootOnly, true},
                                     TrustCase{"Revoked", Chain::revoked, false, "certificate revoked",
                                               "certificado_revogado"},
                                     TrustCase{"NotRevoked", Chain::notRevoked, true},
                                     TrustCase{"RevocationListUnreachable", Chain::revocationListUnreachable, true},
                                     TrustCase{"RevocationListNeverAnswers", Chain::revocationListSilent, true}),
                     testing::Values(Transfer::download, Transfer::query)),
    [](const auto& info) {
        // Gives names such as Revoked_Download and Revoked_Query, so that the two transfers of one
        // chain stay unique.
        return std::string(std::get<TrustCase>(info.param).name) +
               (std::get<Transfer>(info.param) == Transfer::download ? "_Download" : "_Query");
    });

} // namespace

namespace {

using namespace retrieval;
using namespace testing_support;

// Must be the same digits as the Id inside document: the road refuses a body that belongs to
// another key.
const std::string key = "35261211222333000181550010000001241876543211";

// No CA bundle is set, so acceptance has to come from the system's own trust. The connected check
// is replaced by one that says yes, which keeps the result independent of the machine's network
// state.
RetrievalSettings settingsFor(const TlsServer& server) {
    RetrievalSettings settings;
    settings.serverHost = server.host();
    settings.download = {5, 5, 1024 * 1024};
    settings.query = {3, 5, 64 * 1024};
    settings.connected = [] { return true; };
    return settings;
}

// Takes only lines that end in a newline: "a\nb\n" gives a and b, while a last piece without one
// is dropped. Empty text gives no lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// What a run did to the main window when run_child, beside this test's program, ran it in a new process.
std::vector<std::string> runInNewProcess(const TlsServer& server, const TempDir& folder) {
    std::wstring program(MAX_PATH, L'\0');
    // The call returns the length written, and the buffer is cut to it so that the zeros after the
    // path do not end up in the middle of the new one.
    program.resize(GetModuleFileNameW(nullptr, program.data(), MAX_PATH));
    program = program.substr(0, program.find_last_of(L'\\') + 1) + L"run_child.exe";
    // The events file gets a folder of its own, because the caller checks that the download folder
    // is empty after a refusal.
    TempDir scratch;
    const std::filesystem::path events = scratch.path() / "events.txt";
    auto quoted = [](const std::wstring& text) { return L"\"" + text + L"\""; };
    // The child reads its arguments by position: host, folder, key, events file. They are quoted
    // so that a path with spaces stays one argument.
    std::wstring commandLine = quoted(program) + L" " + quoted(pathOf(server.host()).wstring()) + L" " +
                               quoted(folder.path().wstring()) + L" " + quoted(pathOf(key).wstring()) + L" " +
                               quoted(events.wstring());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    // CreateProcessW may write into the command line, hence the mutable buffer from data() and not
    // a literal.
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &child))
        throw std::runtime_error("run_child could not be started");
    // Waits for at most 60 seconds. A child still running then is ended, so that it cannot hold up
    // the tests or outlive them.
    const bool ended = WaitForSingleObject(child.hProcess, 60000) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(child.hProcess, 1);
    // Starts as a failure, so that an exit code that could not be read is not taken for success.
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    // Both handles are closed before the check that may throw, so a failed child leaks neither.
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    if (!ended || status != 0) throw std::runtime_error("run_child failed");
    return linesOf(readFile(events));
}

enum class Revocation { revoked, notRevoked, listUnreachable };

// One state of the revocation list, and whether both runs are expected to save the document.
struct RoadCase {
    const char* name;
    Revocation revocation;
    bool saved;
};

void PrintTo(const RoadCase& row, std::ostream* out) {
    *out << row.name;
}

class WholeRoadTest : public testing::TestWithParam<RoadCase>, protected TrustedTestRoot {
protected:
    // The unreachable case returns early and leaves the list unset. The others issue first and
    // then publish a list with this serial or with a neighbouring one.
    TestCertificate certificateFor(Revocation revocation) {
        if (revocation == Revocation::listUnreachable)
            return root.issue({"localhost"}, {},
                              revocationListAt("http://127.0.0.1:" + std::to_string(closedPort()) + "/root.crl"));
        TestCertificate certificate = root.issue({"localhost"}, {}, revocationListAt(revocationListUrl()));
        setRevocationList(root.revocationList({revocation == Revocation::revoked ? certificate.serial
                                                                                 : certificate.serial ^ 2}));
        return certificate;
    }
};

// Every connection of the fallback road (download, query, second download) is judged as the first one is, and
// so is the next run's first connection, in a new process of the same prefix; revocation that cannot be learnt
// stays no error throughout.
TEST_P(WholeRoadTest, EveryConnectionOfARunAndOfTheNextRunIsJudgedAlike) {
    const RoadCase& row = GetParam();
    // Declared before the server, whose handler holds a reference to it. It is atomic because the
    // handler may run on another thread.
    std::atomic<bool> published{false};
    TlsServer server(certificateFor(row.revocation), [&published](const std::string& request) {
        // The query is what makes the document appear: downloads get 404 until it has come. The
        // flag is not reset, so the next run finds the document at its first download.
        if (requestTarget(request).starts_with("/ConsultaDistDFe.php")) {
            published = true;
            return Reply::http(200, "{\"status\":\"success\"}");
        }
        return published ? Reply::http(200, document) : Reply::http(404, "not yet");
    });
    TempDir firstFolder, secondFolder;
    RecordingView view;
    view.given = {"11222333000181", key, firstFolder.folderText()};
    runRetrieval(view, settingsFor(server));
    const std::vector<std::string> nextRun = runInNewProcess(server, secondFolder);

    if (row.saved) {
        // The three transfers are the download that gets 404, the query, and the second download.
        // The next run needs just one, as the document is published by then.
        EXPECT_EQ(view.events,
                  (std::vector<std::string>{"Aguarde 0", "transfer", "transfer", "transfer", "Sair", "Aguarde 2"}));
        EXPECT_EQ(nextRun, (std::vector<std::string>{"Aguarde 0", "transfer", "Sair", "Aguarde 2"}));
        EXPECT_EQ(readFile(firstFolder.path() / (key + ".xml")), document);
        EXPECT_EQ(readFile(secondFolder.path() / (key + ".xml")), document);
        return;
    }
    // Two transfers, not three: the download and the query are both refused, and without a
    // successful query there is no second download. Both processes talk to the same server, so one
    // list serves for both.
    const std::vector<std::string> refused{"Aguarde 0", "transfer", "transfer", "Aguarde 2",
                                           "message Erro retorno: Connect to " + server.host() + " failed.",
                                           "Aguarde 2"};
    EXPECT_EQ(view.events, refused);
    EXPECT_EQ(nextRun, refused);
    // The text after << is evaluated only when the check fails, that is when there is a first
    // request to show.
    EXPECT_TRUE(server.requests().empty()) << "a request reached the server: " << server.requests()[0];
    EXPECT_TRUE(firstFolder.entries().empty());
    EXPECT_TRUE(secondFolder.entries().empty());
}

INSTANTIATE_TEST_SUITE_P(Revocation, WholeRoadTest,
                         testing::Values(RoadCase{"Revoked", Revocation::revoked, false},
                                         RoadCase{"NotRevoked", Revocation::notRevoked, true},
                                         RoadCase{"RevocationListUnreachable", Revocation::listUnreachable, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Shares one TransferShare between transfers, which is what lets a later connection offer the TLS
// session of an earlier one.
class SessionTest : public testing::Test, protected TrustedTestRoot {
protected:
    bool download(const TlsServer& server, const TransferShare& share) {
        return BaixarArquivo("https://" + server.host() + "/doc/K.xml", folder.folderText() + "K.xml", "",
                             {5, 5, 1024 * 1024}, &share);
    }
    TempDir folder;
};

// A session made while the certificate's revocation could not be learnt is not resumed once another connection
// has found the certificate revoked: the resumed handshake, which no chain is built for, is refused too.
TEST_F(SessionTest, IsNotResumedOnceItsCertificateIsFoundRevoked) {
    // No list has been set yet, so its address answers 404 and the status is unknown; that is why
    // the first download is accepted.
    const TestCertificate certificate = root.issue({"localhost"}, {}, revocationListAt(revocationListUrl()));
    auto answer = [](const std::string&) { return Reply::http(200, document); };
    // Two servers with one certificate: the second has no earlier session to resume, so its
    // connection needs a full handshake, in which the chain is judged anew.
    TlsServer first(certificate, answer), second(certificate, answer);
    const TransferShare share;
    EXPECT_TRUE(download(first, share)) << "accepted while the revocation list is not found";
    // The order of these steps is the test: the session with first must exist before the list
    // appears, and second must be refused before first is tried again.
    setRevocationList(root.revocationList({certificate.serial}));
    EXPECT_FALSE(download(second, share));
    EXPECT_FALSE(download(first, share));
    // Still the one request from before the list, so the last attempt was stopped before it sent
    // anything.
    EXPECT_EQ(first.requests().size(), 1u);
    EXPECT_TRUE(second.requests().empty());
}

} // namespace
