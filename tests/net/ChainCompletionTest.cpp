// A server that does not send the intermediate that issued its certificate: the chain completed from the address
// the certificate names, as Windows' verifier and browsers complete it, and otherwise the server's operator told.
#include "DistQuery.h"
#include "Download.h"
#include "Exchange.h"

#include "HttpServer.h"
#include "LoopbackAcceptor.h"
#include "Sockets.h"
#include "TempDir.h"
#include "TestPki.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

using namespace retrieval;
using namespace testing_support;

namespace {

// The same key goes into the document's Id and, for a download, to BaixarArquivo as the key asked
// for; change one without the other and the two no longer agree.
const std::string key = "35261211222333000181550010000001241876543211";
const std::string document =
    "<?xml version=\"1.0\"?><nfeProc versao=\"4.00\"><NFe><infNFe Id=\"NFe" + key + "\"/></NFe></nfeProc>";

enum class Transfer { download, query };

// What the intermediate's address does.
enum class Address {
    none,
    der,
    pkcs7,
    strangersIntermediate,
    notACa,
    noCertificateSigning,
    notFound,
    redirect,
    html,
    tooLarge,
    closed,
    silent,
    ldap
};

// The last two fields are read only for a refused row: causeClass is compared whole with
// causeWord's text, says is looked for anywhere in the cause.
struct CompletionCase {
    const char* name;
    Address address;
    bool accepted;
    const char* causeClass = "";
    const char* says = ""; // what the cause says of the fetch
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure,
// instead of the struct's raw bytes.
void PrintTo(const CompletionCase& row, std::ostream* out) {
    *out << row.name;
}

// Each test builds its own authorities, trusted root file and servers. Members are built in the
// order declared and destroyed in reverse, so what a later one uses must stand above it: root
// before the intermediates it signs, caFolder before caFile, served and unique before
// distributionPoint.
class ChainCompletion : public testing::TestWithParam<std::tuple<CompletionCase, Transfer>> {
protected:
    // Whether the transfer went through; cause, what its failure said.
    bool transferAccepted(const TlsServer& server, std::string& cause, Cause& causeClass) {
        const TransferLimits limits{5, 5, 1024 * 1024};
        // The two transfers report failure differently, the download through a DownloadFault it
        // fills and the query by throwing QueryError. Both are brought down to one verdict, one
        // cause and one class, so that a single test body can judge either.
        if (std::get<Transfer>(GetParam()) == Transfer::download) {
            DownloadFault fault;
            const bool saved = BaixarArquivo("https://" + server.host() + "/doc/K.xml", folder.folderText() + "K.xml",
                                             caFile, limits, nullptr, &fault, key);
            cause = fault.cause;
            causeClass = fault.causeClass;
            return saved;
        }
        try {
            return consultaDistDFe("https://" + server.host() + "/ConsultaDistDFe.php?cnpj=1&chave=2", caFile, limits)
                       .status == 200;
        } catch (const QueryError& error) {
            cause = error.cause();
            causeClass = error.causeClass();
            return false;
        }
    }

    // Only the cases that never reach distributionPoint get an address of their own. The others
    // share one path there, and served alone decides what that path answers.
    std::string addressFor(Address address) {
        switch (address) {
        case Address::none:
            return "";
        case Address::closed:
            return "http://127.0.0.1:" + std::to_string(closedPort()) + "/i.crt";
        case Address::silent:
            return "http://" + silent.host() + "/i.crt";
        case Address::ldap:
            return "ldap://127.0.0.1/cn=intermediate";
        default:
            return distributionPoint.url(unique + "/i.crt");
        }
    }

    // Only root is written to caFile, so a chain that ends at stranger has no trusted end, however
    // well formed it is.
    TestPki root, stranger;
    TestPki intermediate{root, "baixar-xml test intermediate CA"};
    TestPki strangersIntermediate{stranger, "baixar-xml stranger's intermediate CA"};
    // This and the next are signed by the trusted root, so what refuses their chains is the
    // intermediate's own unfitness, not a missing root.
    TestPki notACa{root, "baixar-xml intermediate that is no CA", TestPki::Unfit::notACa};
    TestPki noCertificateSigning{root, "baixar-xml intermediate that signs no certificates",
                                 TestPki::Unfit::noCertificateSigning};
    TempDir folder, caFolder;
    std::string caFile = root.writeCaFile(caFolder.path()).string();
    // The process keeps what each address gave: a path of each test's own makes its address new.
    const std::string unique = "/" + std::to_string(std::random_device{}()) + std::to_string(std::random_device{}());
    // Set at the start of the test, before a transfer can make the handler below read it.
    Address served = Address::none;
    HttpServer distributionPoint{[this](const std::string&) {
        switch (served) {
        case Address::der:
            return Reply::http(200, intermediate.caDer(), "Content-Type: application/pkix-cert\r\n");
        case Address::pkcs7:
            return Reply::http(200, intermediate.caPkcs7(), "Content-Type: application/pkcs7-mime\r\n");
        case Address::strangersIntermediate:
            return Reply::http(200, strangersIntermediate.caDer(), "Content-Type: application/pkix-cert\r\n");
        case Address::notACa:
            return Reply::http(200, notACa.caDer(), "Content-Type: application/pkix-cert\r\n");
        case Address::noCertificateSigning:
            return Reply::http(200, noCertificateSigning.caDer(), "Content-Type: application/pkix-cert\r\n");
        case Address::redirect:
            // The handler does not look at the path, so a client that followed this would be
            // redirected again and leave more than the one request the test allows.
            return Reply::http(302, "", "Location: " + distributionPoint.url(unique + "/other.crt") + "\r\n");
        case Address::html:
            return Reply::http(200, "<html><body>Not here</body></html>", "Content-Type: text/html\r\n");
        case Address::tooLarge:
            // The padding alone, 70 KiB, is past the 64 KiB bound. The reply begins with the right
            // certificate, so it is its size that has to refuse it.
            return Reply::http(200, intermediate.caDer() + std::string(70 * 1024, '\0'));
        default:
            return Reply::http(404, "");
        }
    }};
    SilentListener silent;
};

// The address is written into the server's certificate, the server sends that certificate alone,
// and the transfer must find the issuer or say why it could not. The counts at the end show which
// side was really asked.
TEST_P(ChainCompletion, CompletesFromTheCertificatesAddressOrNamesTheServer) {
    const CompletionCase& row = std::get<CompletionCase>(GetParam());
    served = row.address;
    IssueOptions options;
    options.issuerUrl = addressFor(row.address);
    // The certificate must be signed by the very intermediate its address gives; otherwise an
    // unfit one would be refused for not matching, and the case would prove nothing. Cases that
    // give no certificate use the good intermediate, so only the fetch stands in their way.
    const TestPki& issuer = row.address == Address::strangersIntermediate ? strangersIntermediate
                            : row.address == Address::notACa              ? notACa
                            : row.address == Address::noCertificateSigning ? noCertificateSigning
                                                                            : intermediate;
    TestCertificate certificate = issuer.issue({"localhost"}, {}, options);
    certificate.chainPem.clear(); // the server sends its own certificate alone
    TlsServer server(certificate, [](const std::string& request) {
        // One server serves both transfers: a path under /doc/ is the download's and gets the XML,
        // any other is the query's.
        return Reply::http(200, requestTarget(request).starts_with("/doc/") ? document : "success");
    });
    server.keepNoSessions(); // each connection's chain judged anew
    // The second attempt runs on what the first left in the process, so it must end the same way
    // without a second request to the address.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        std::string cause;
        Cause causeClass = Cause::none;
        EXPECT_EQ(transferAccepted(server, cause, causeClass), row.accepted) << cause;
        if (!row.accepted) {
            EXPECT_EQ(causeWord(causeClass), row.causeClass) << cause;
            EXPECT_NE(cause.find(row.says), std::string::npos) << cause;
            // The names of all four intermediates begin with "baixar-xml", so this one prefix fits
            // whichever of them signed the certificate.
            EXPECT_NE(cause.find("emitido por /CN=baixar-xml"), std::string::npos) << cause;
        }
    }
    // An accepted row leaves one request per attempt, so 2. A refused one leaves 0: the client
    // gives up in the handshake, before it sends its request.
    EXPECT_EQ(server.requests().size(), row.accepted ? 2u : 0u);
    // What an address gave is kept for the rest of the process: a good one and a failing one are asked once.
    const bool asked = row.address != Address::none && row.address != Address::closed &&
                       row.address != Address::silent && row.address != Address::ldap;
    // It stops the test on a wrong count, since the next check reads the first request and there
    // must be one.
    ASSERT_EQ(distributionPoint.requests().size(), asked ? 1u : 0u);
    if (asked) {
        EXPECT_EQ(requestTarget(distributionPoint.requests()[0]), unique + "/i.crt");
    }
}

// Thirteen addresses times two transfers make 26 tests. In the refused rows, cadeia_incompleta
// stands where the certificate named an address that gave no usable issuer;
// certificado_nao_confiavel stands where no address was named or where the completed chain ends at
// an untrusted root.
INSTANTIATE_TEST_SUITE_P(
    Addresses, ChainCompletion,
    testing::Combine(
        testing::Values(
            CompletionCase{"AnIntermediateInDer", Address::der, true},
            CompletionCase{"AnIntermediateInPkcs7", Address::pkcs7, true},
            // The address gives a certificate, and it leads to no root this computer trusts: no trust is added.
            CompletionCase{"AnIntermediateOfAnUntrustedRoot", Address::strangersIntermediate, false,
                           "certificado_nao_confiavel", "veio, e a cadeia completada foi recusada"},
            // The address gives an intermediate that cannot issue the server's certificate: the server's hierarchy.
            CompletionCase{"AnIntermediateThatIsNoCa", Address::notACa, false, "cadeia_incompleta",
                           "veio, e a cadeia completada foi recusada"},
            CompletionCase{"AnIntermediateThatSignsNoCertificates", Address::noCertificateSigning, false,
                           "cadeia_incompleta", "veio, e a cadeia completada foi recusada"},
            // No address: an authority this computer does not know (an inspecting antivirus's, a private one).
            CompletionCase{"NoAddress", Address::none, false, "certificado_nao_confiavel",
                           "unable to get local issuer certificate"},
            CompletionCase{"NotFound", Address::notFound, false, "cadeia_incompleta", ": HTTP 404"},
            CompletionCase{"ARedirectNotFollowed", Address::redirect, false, "cadeia_incompleta", ": HTTP 302"},
            CompletionCase{"AnHtmlPage", Address::html, false, "cadeia_incompleta",
                           ": a resposta não é um certificado (DER ou PKCS#7)"},
            CompletionCase{"PastItsBound", Address::tooLarge, false, "cadeia_incompleta",
                           ": resposta de mais de 64 KiB"},
            CompletionCase{"NothingListens", Address::closed, false, "cadeia_incompleta", ": a busca falhou ("},
            CompletionCase{"NeverAnswers", Address::silent, false, "cadeia_incompleta", ": sem resposta em 2 s"},
            CompletionCase{"NotHttp", Address::ldap, false, "cadeia_incompleta",
                           "buscado pelo AIA em ldap://127.0.0.1/cn=intermediate: só endereços http: são buscados"}),
        testing::Values(Transfer::download, Transfer::query)),
    [](const auto& info) {
        // GoogleTest needs each name in a suite to be unique, and each row runs twice: NotFound
        // becomes NotFound_Download and NotFound_Query.
        return std::string(std::get<CompletionCase>(info.param).name) +
               (std::get<Transfer>(info.param) == Transfer::download ? "_Download" : "_Query");
    });

// A certificate that names several addresses for its issuer: each asked in its order, within one bound for them all,
// until one gives an issuer that completes the chain; what each before did is told.
class IssuerAddresses : public testing::Test {
protected:
    // A server whose certificate names these addresses and which sends it alone.
    std::unique_ptr<TlsServer> serverNaming(const std::vector<std::string>& addresses) {
        IssueOptions options;
        options.moreIssuerUrls = addresses;
        TestCertificate certificate = intermediate.issue({"localhost"}, {}, options);
        certificate.chainPem.clear();
        auto server =
            std::make_unique<TlsServer>(certificate, [](const std::string&) { return Reply::http(200, "success"); });
        // A resumed TLS session would skip the certificate, and a second exchange with the same
        // server would then show nothing about its chain.
        server->keepNoSessions();
        return server;
    }

    // Calls exchange directly, beneath the download and the query, so that the tests can read
    // issuerFetch and end themselves. A cancelled flag passed here is kept by pointer in the
    // limits and must outlive the call.
    ExchangeResult exchangeWith(const TlsServer& server, const std::atomic<bool>* cancelled = nullptr) {
        TransferLimits limits{5, 5, 1024 * 1024};
        limits.cancelled = cancelled;
        ExchangeRequest request("https://" + server.host() + "/", caFile, limits, nullptr);
        // The servers are on loopback, so a proxy set on the computer must not come between.
        request.systemProxy = false;
        return exchange(request);
    }

    TestPki root;
    TestPki intermediate{root, "baixar-xml test intermediate CA"};
    TempDir caFolder;
    std::string caFile = root.writeCaFile(caFolder.path()).string();
    // Part of the good, closed, missing and silent addresses alike, because failures are kept too:
    // a shared path could bring one test's outcome into the next.
    const std::string unique = "/" + std::to_string(std::random_device{}()) + std::to_string(std::random_device{}());
    // Only a path ending in /missing.crt fails; any other gives the right issuer.
    HttpServer distributionPoint{[this](const std::string& request) {
        if (requestTarget(request).ends_with("/missing.crt")) return Reply::http(404, "");
        return Reply::http(200, intermediate.caDer(), "Content-Type: application/pkix-cert\r\n");
    }};
    const std::string good = distributionPoint.url(unique + "/i.crt");
    const std::string ldap = "ldap://127.0.0.1/cn=intermediate";
    const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort()) + unique + "/i.crt";
};

TEST_F(IssuerAddresses, EachInTurnUntilOneGivesTheIssuer) {
    // The two that cannot work come first, so the chain is completed only if both failures are
    // passed over.
    const auto server = serverNaming({ldap, closed, good});
    const ExchangeResult result = exchangeWith(*server);
    EXPECT_EQ(result.end, ExchangeEnd::complete) << causeOf(result);
    // On success the address that worked is named first and the failed ones follow in brackets, in
    // the order asked. The comparison stops at the open bracket because the reason after it is not
    // fixed here.
    EXPECT_TRUE(result.issuerFetch.starts_with("cadeia completada pelo AIA: " + good + " (antes, buscado em " + ldap +
                                               ": só endereços http: são buscados; em " + closed +
                                               ": a busca falhou ("))
        << result.issuerFetch;
    ASSERT_EQ(distributionPoint.requests().size(), 1u);
    EXPECT_EQ(requestTarget(distributionPoint.requests()[0]), unique + "/i.crt");
}

TEST_F(IssuerAddresses, NoneGivesItAndEachSaysWhatItDid) {
    const auto server = serverNaming({ldap, closed, distributionPoint.url(unique + "/missing.crt")});
    // The same three steps, but the last address answers 404, so nothing completes the chain. The
    // start of the report is checked in the cause and its end in issuerFetch, on either side of
    // the unfixed reason.
    const ExchangeResult result = exchangeWith(*server);
    EXPECT_EQ(result.end, ExchangeEnd::certificateRefused);
    EXPECT_EQ(causeWord(causeClassOf(result)), "cadeia_incompleta") << causeOf(result);
    EXPECT_NE(causeOf(result).find("o emissor que o servidor não enviou, buscado pelo AIA em " + ldap +
                                   ": só endereços http: são buscados; em " + closed + ": a busca falhou ("),
              std::string::npos)
        << causeOf(result);
    EXPECT_TRUE(result.issuerFetch.ends_with("/missing.crt: HTTP 404")) << result.issuerFetch;
}

// A silent address takes the whole bound, and the document fails; its failure is kept, and the next document asks
// the address after it at once.
TEST_F(IssuerAddresses, OneBoundForThemAll) {
    SilentListener silent;
    const std::string silentAddress = "http://" + silent.host() + unique + "/i.crt";
    const auto server = serverNaming({silentAddress, good});
    const ExchangeResult first = exchangeWith(*server);
    EXPECT_EQ(first.end, ExchangeEnd::certificateRefused);
    // The silent address uses up the 2 s, so good is reported as not fetched. That is no failure
    // of its own and must not be kept as one, or the second exchange could not use it.
    EXPECT_TRUE(first.issuerFetch.ends_with("em " + silentAddress + ": sem resposta em 2 s; em " + good +
                                            ": não buscado: o prazo acabou"))
        << first.issuerFetch;
    EXPECT_TRUE(distributionPoint.requests().empty());
    const ExchangeResult second = exchangeWith(*server);
    EXPECT_EQ(second.end, ExchangeEnd::complete) << causeOf(second);
    // The silent address still appears here with the failure it had the first time, while good is
    // now fetched, for the first and only time.
    EXPECT_EQ(second.issuerFetch, "cadeia completada pelo AIA: " + good + " (antes, buscado em " + silentAddress +
                                      ": sem resposta em 2 s)");
    EXPECT_EQ(distributionPoint.requests().size(), 1u);
}

// The run's cancel, given once the address has the fetch's connection, ends the fetch there: not its bound. What was
// cut is no answer of the address's, which the next document asks again.
TEST_F(IssuerAddresses, ACancelEndsTheFetch) {
    // Both are declared before holding because its handler writes to them, and are atomic because
    // it runs while the test is still inside exchange.
    std::atomic<bool> cancelled{false};
    std::atomic<int> connections{0};
    LoopbackAcceptor holding([&](Socket connection, const WakePair& stopping) {
        ++connections;
        // Set only once the connection is accepted, so the cancel cannot come before the fetch has
        // begun.
        cancelled = true;
        char request[512]; // read, never answered, until the client closes
        while (waitReadable(connection, stopping) && receiveSome(connection, request, sizeof request) > 0) {
        }
    });
    const std::string address = "http://127.0.0.1:" + std::to_string(holding.port()) + unique + "/i.crt";
    // The good address stands second to show that a cancel also stops the turn from passing on; it
    // must get no request at all.
    const auto server = serverNaming({address, good});
    for (int document = 1; document <= 2; ++document) {
        SCOPED_TRACE("document " + std::to_string(document));
        // The handler left it true in the round before; without this the second exchange would
        // start out cancelled and might never connect.
        cancelled = false;
        const ExchangeResult result = exchangeWith(*server, &cancelled);
        EXPECT_NE(result.end, ExchangeEnd::complete);
        // Compared whole, so that any word of the second address would fail it.
        EXPECT_EQ(result.issuerFetch, "o emissor que o servidor não enviou, buscado pelo AIA em " + address +
                                          ": interrompida: a execução foi cancelada");
        // One more connection for each document, 1 and then 2: had the cut fetch been kept as a
        // failure, the count would stay at 1.
        EXPECT_EQ(connections, document);
    }
    EXPECT_TRUE(distributionPoint.requests().empty());
}

} // namespace
