#include "Connectivity.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int cannotIsolate = 77;

// Runs the steps in a child process inside a new network namespace; returns the child's exit code, or
// cannotIsolate where no namespace can be made here.
int inNewNetworkNamespace(int (*steps)()) {
    pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0) _exit(cannotIsolate);
        _exit(steps());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Exit codes of the children: 0 = as expected, 1 = wrong answer, 2 = could not set up the namespace.
TEST(ConexaoInternet, FalseWithLoopbackOnly) {
    int result = inNewNetworkNamespace([] { return retrieval::ConexaoInternet() ? 1 : 0; });
    if (result == cannotIsolate)
        GTEST_SKIP() << "no network namespace can be made here (needs root or unprivileged user namespaces)";
    EXPECT_EQ(result, 0);
}

TEST(ConexaoInternet, TrueOnceADefaultRouteLeadsThroughAnInterfaceThatIsUp) {
    int result = inNewNetworkNamespace([] {
        if (retrieval::ConexaoInternet()) return 1;
        // Addresses from the documentation range, inside a namespace of this test's own.
        const int setUp = std::system("ip link add veth0 type veth peer name veth1 && "
                                      "ip addr add 192.0.2.1/24 dev veth0 && "
                                      "ip link set veth0 up && ip link set veth1 up && "
                                      "ip route add default via 192.0.2.2 dev veth0");
        if (setUp != 0) return 2;
        return retrieval::ConexaoInternet() ? 0 : 1;
    });
    if (result == cannotIsolate)
        GTEST_SKIP() << "no network namespace can be made here (needs root or unprivileged user namespaces)";
    if (result == 2) GTEST_SKIP() << "veth interfaces cannot be made here";
    EXPECT_EQ(result, 0);
}

TEST(ConexaoInternet, FalseWhenTheOnlyDefaultRouteIsIPv6OnLoopback) {
    int result = inNewNetworkNamespace([] {
        if (std::system("ip -6 route add unreachable default dev lo 2>/dev/null") != 0)
            return 0; // nothing to check where IPv6 is off
        return retrieval::ConexaoInternet() ? 1 : 0;
    });
    if (result == cannotIsolate) GTEST_SKIP() << "no network namespace can be made here";
    EXPECT_EQ(result, 0);
}

} // namespace
