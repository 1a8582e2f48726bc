// A resolver that never answers: its lookup counts as no answer of the server's (a list's silence rule sees it),
// and a bound shorter than the resolver's own time-outs still holds, since nothing waits for the lookup to end.
// The test's process gets a mount namespace of its own, whose /etc/resolv.conf names a nameserver on loopback that
// reads every question and answers none.
#include "Exchange.h"

#include "LocalhostIdentity.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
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
        static Namespace space;
        if (space.ready)
            writeFile(space.folder.path() / "resolv.conf",
                      "nameserver " + space.nameserver + "\noptions " + resolverOptions + "\n");
        return space.ready;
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

TEST(NameLookup, ANameRefusedAtOnceIsAnAnswer) {
    ExchangeResult result;
    result.end = ExchangeEnd::unresolved;
    EXPECT_FALSE(unanswered(result));
    result.lookupUnanswered = true;
    EXPECT_TRUE(unanswered(result));
}

} // namespace
