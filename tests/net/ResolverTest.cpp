// A resolver that never answers: its lookup counts as no answer of the server's (a list's silence rule sees it),
// and a bound shorter than the resolver's own time-outs still holds, since nothing waits for the lookup to end; so
// does the bound of the fetch of an issuer a server did not send, whose address names a host nobody answers for,
// and the check-up's bound of each check made over it.
// The test's process gets a mount namespace of its own, whose /etc/resolv.conf names a nameserver on loopback that
// reads every question and answers none.
#include "Checkup.h"
#include "Exchange.h"

#include "LocalhostIdentity.h"
#include "Sockets.h"
#include "TempDir.h"
#include "TestPki.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <random>
#include <sched.h>
#include <string_view>
#include <sys/mount.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace retrieval;
using namespace testing_support;

namespace {

// The namespace and the nameserver, once a process and before any thread (a threaded process cannot leave its mount
// namespace); each test then writes the options it wants, which glibc reads again when the file changes.
// Tests run at once in one network namespace: each process takes a loopback address of its own for its nameserver.
struct Namespace {
    TempDir folder;
    int socket = -1;
    std::string nameserver;
    bool ready = false;
    Namespace() {
        socket = ::socket(AF_INET, SOCK_DGRAM, 0);
        for (int last = 53; socket >= 0 && last < 253 && nameserver.empty(); ++last) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(53);
            address.sin_addr.s_addr = htonl((127u << 24) | (0u << 16) | (53u << 8) | static_cast<unsigned>(last));
            if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                nameserver = "127.0.53." + std::to_string(last);
        }
        if (nameserver.empty()) return;
        writeFile(folder.path() / "resolv.conf", "nameserver " + nameserver + "\n");
        ready = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                ::mount((folder.path() / "resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    }
};

class SilentResolver : public testing::Test {
protected:
    // resolverOptions: resolv.conf's "options" line (how long glibc waits, how often it asks).
    static bool useSilentResolver(const std::string& resolverOptions) {
        if (space().ready)
            writeFile(space().folder.path() / "resolv.conf",
                      "nameserver " + space().nameserver + "\noptions " + resolverOptions + "\n");
        return space().ready;
    }
    static Namespace& space() {
        static Namespace made;
        return made;
    }

    static ExchangeResult exchangeWith(long connectTimeoutSeconds) {
        ExchangeRequest request("https://nome-que-ninguem-responde.example/x.xml", localhostIdentity().caFile,
                                {connectTimeoutSeconds, 30, 1024}, nullptr);
        request.systemProxy = false;
        return exchange(request);
    }
};

TEST_F(SilentResolver, ALookupNeverAnsweredIsNoAnswer) {
    if (!useSilentResolver("timeout:2 attempts:1"))
        GTEST_SKIP() << "no mount namespace or nameserver port here (needs root, or a user namespace)";
    const ExchangeResult result = exchangeWith(30);
    EXPECT_EQ(result.end, ExchangeEnd::unresolved) << result.errorText;
    EXPECT_TRUE(unanswered(result));
}

// glibc waits 5 s twice for each of two questions; the exchange's 2 s bound ends it, and clean-up does not wait.
TEST_F(SilentResolver, TheBoundHoldsWhateverTheResolverWaits) {
    if (!useSilentResolver("timeout:5 attempts:2"))
        GTEST_SKIP() << "no mount namespace or nameserver port here (needs root, or a user namespace)";
    const auto start = std::chrono::steady_clock::now();
    const ExchangeResult result = exchangeWith(2);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.end, ExchangeEnd::timedOut) << result.errorText;
    EXPECT_TRUE(unanswered(result));
    EXPECT_LT(took, std::chrono::seconds(6)) << "waited for the resolver";
}

// A server that sends its certificate without the intermediate that issued it, whose one address for it names a
// host of a name of this test's own.
class IssuerNameUnanswered : public SilentResolver {
protected:
    IssuerNameUnanswered() {
        IssueOptions options;
        options.issuerUrl = issuerAddress;
        TestCertificate certificate = intermediate.issue({"localhost"}, {}, options);
        certificate.chainPem.clear();
        server = std::make_unique<TlsServer>(certificate, [](const std::string&) { return Reply::http(404, ""); });
        server->keepNoSessions();
    }

    TestPki root;
    TestPki intermediate{root, "baixar-xml test intermediate CA"};
    TempDir caFolder;
    const std::string caFile = root.writeCaFile(caFolder.path()).string();
    const std::string issuerAddress =
        "http://emissor-" + std::to_string(std::random_device{}()) + ".nome-que-ninguem-responde.example/i.crt";
    std::unique_ptr<TlsServer> server;
};

// glibc would wait 5 s four times for each of two questions: the fetch ends at its 2 s, the look-up left to end on
// its own, and says it was the name.
TEST_F(IssuerNameUnanswered, TheFetchKeepsItsBound) {
    if (!useSilentResolver("timeout:5 attempts:4"))
        GTEST_SKIP() << "no mount namespace or nameserver port here (needs root, or a user namespace)";
    ExchangeRequest request("https://" + server->host() + "/", caFile, {30, 30, 1024}, nullptr);
    request.systemProxy = false;
    const auto start = std::chrono::steady_clock::now();
    const ExchangeResult result = exchange(request);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.end, ExchangeEnd::certificateRefused) << result.errorText;
    EXPECT_EQ(result.issuerFetch, "o emissor que o servidor não enviou, buscado pelo AIA em " + issuerAddress +
                                      ": o nome não resolveu em 2 s");
    EXPECT_LT(took, std::chrono::seconds(6)) << "waited for the resolver";
}

// The run's cancel, given once the nameserver has the question for the issuer's host, ends the fetch there: not its
// bound.
TEST_F(IssuerNameUnanswered, ACancelEndsTheLookup) {
    if (!useSilentResolver("timeout:5 attempts:4"))
        GTEST_SKIP() << "no mount namespace or nameserver port here (needs root, or a user namespace)";
    // Questions of earlier tests' look-ups, still asked again, are not this one's: only one naming its host is.
    const std::string host = issuerAddress.substr(7, issuerAddress.find('.') - 7);
    std::atomic<bool> cancelled{false};
    const WakePair stopping = makeWakePair();
    std::thread nameserver([&] {
        char question[512];
        while (!cancelled && waitReadable(space().socket, stopping)) {
            const ssize_t size = ::recv(space().socket, question, sizeof question, 0);
            if (size > 0 && std::string_view(question, static_cast<size_t>(size)).find(host) != std::string_view::npos)
                cancelled = true;
        }
    });
    TransferLimits limits{30, 30, 1024};
    limits.cancelled = &cancelled;
    ExchangeRequest request("https://" + server->host() + "/", caFile, limits, nullptr);
    request.systemProxy = false;
    const ExchangeResult result = exchange(request);
    wake(stopping);
    nameserver.join();
    closeWakePair(stopping);
    EXPECT_NE(result.end, ExchangeEnd::complete);
    EXPECT_EQ(result.issuerFetch, "o emissor que o servidor não enviou, buscado pelo AIA em " + issuerAddress +
                                      ": interrompida: a execução foi cancelada");
}

// Each check within the 10 s the check-up prints for it, the one whose handshake fetched the issuer too.
TEST_F(IssuerNameUnanswered, EachCheckOfTheCheckupWithinItsBound) {
    if (!useSilentResolver("timeout:5 attempts:4"))
        GTEST_SKIP() << "no mount namespace or nameserver port here (needs root, or a user namespace)";
    RetrievalSettings settings;
    settings.serverHost = server->host();
    settings.caBundle = caFile;
    settings.connected = [] { return true; };
    TempDir folder;
    const std::vector<Check> checks = runCheckup(settings, folder.folderText(), "", {});
    bool certificateTold = false;
    for (const Check& check : checks) {
        EXPECT_LE(check.ms, 10000) << check.etapa << " (" << check.caminho << "): " << check.achado;
        if (check.etapa == "certificado" && check.caminho == "download") {
            certificateTold = true;
            EXPECT_EQ(causeWord(check.causa), "cadeia_incompleta") << check.achado;
            EXPECT_NE(check.achado.find("buscado pelo AIA em " + issuerAddress + ": o nome não resolveu em 2 s"),
                      std::string::npos)
                << check.achado;
        }
    }
    EXPECT_TRUE(certificateTold);
}

TEST(NameLookup, ANameRefusedAtOnceIsAnAnswer) {
    ExchangeResult result;
    result.end = ExchangeEnd::unresolved;
    EXPECT_FALSE(unanswered(result));
    result.lookupUnanswered = true;
    EXPECT_TRUE(unanswered(result));
}

} // namespace
