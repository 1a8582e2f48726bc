#include "DistQuery.h"
#include "Download.h"

#include "ConnectProxy.h"
#include "Environment.h"
#include "LocalhostIdentity.h"
#include "TempDir.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

using namespace retrieval;
using namespace testing_support;

// The download uses the system's proxy configuration, which on Linux is the environment; the distribution
// query never uses a proxy. A real CONNECT proxy on loopback stands between them and the server.
namespace {

const std::string document = "<?xml version=\"1.0\"?><nfeProc versao=\"4.00\"><NFe/></nfeProc>";

class ProxyTest : public testing::Test {
protected:
    bool download(const TlsServer& server, const std::string& caFile) {
        return BaixarArquivo("https://" + server.host() + "/doc/K.xml", folder.folderText() + "K.xml", caFile,
                             {5, 5, 1024 * 1024});
    }

    const LocalhostIdentity& identity = localhostIdentity();
    TempDir folder;
    ConnectProxy proxy;
    TlsServer server{identity.certificate, [](const std::string&) { return Reply::http(200, document); }};
};

TEST_F(ProxyTest, TheDownloadGoesThroughTheProxyOfTheEnvironment) {
    ScopedEnvironment environment({{"https_proxy", proxy.url()}});
    ASSERT_TRUE(download(server, identity.caFile));
    EXPECT_EQ(proxy.connects(), std::vector<std::string>{"CONNECT " + server.host() + " HTTP/1.1"});
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(readFile(folder.path() / "K.xml"), document);
}

// A list's download gives its connection up at an answer that is no document; the proxy's answer to the tunnel is
// none of the server's answers, and the download goes on through it.
TEST_F(ProxyTest, AListsDownloadGoesThroughTheProxyToo) {
    ScopedEnvironment environment({{"https_proxy", proxy.url()}});
    TransferLimits limits{5, 5, 1024 * 1024};
    limits.keepConnectionOnError = false;
    ASSERT_TRUE(BaixarArquivo("https://" + server.host() + "/doc/K.xml", folder.folderText() + "K.xml",
                              identity.caFile, limits));
    EXPECT_EQ(proxy.connects().size(), 1u);
    EXPECT_EQ(readFile(folder.path() / "K.xml"), document);
}

TEST_F(ProxyTest, AllProxyServesWhenNoHttpsProxyIsSet) {
    ScopedEnvironment environment({{"all_proxy", proxy.url()}});
    ASSERT_TRUE(download(server, identity.caFile));
    EXPECT_EQ(proxy.connects().size(), 1u);
}

// The tunnel carries TLS end to end: the proxy cannot stand in for the server.
TEST_F(ProxyTest, TheServersCertificateIsStillVerifiedThroughTheProxy) {
    TestPki stranger;
    TlsServer untrusted(stranger.issue({"localhost"}), [](const std::string&) { return Reply::http(200, document); });
    ScopedEnvironment environment({{"https_proxy", proxy.url()}});
    EXPECT_FALSE(download(untrusted, identity.caFile));
    EXPECT_EQ(proxy.connects().size(), 1u);
    EXPECT_TRUE(folder.entries().empty());
}

TEST_F(ProxyTest, NoProxyMatchingTheHostSendsTheDownloadStraight) {
    ScopedEnvironment environment({{"https_proxy", proxy.url()}, {"no_proxy", "localhost"}});
    ASSERT_TRUE(download(server, identity.caFile));
    EXPECT_TRUE(proxy.connects().empty());
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ProxyTest, TheQueryNeverUsesAProxy) {
    ScopedEnvironment environment({{"https_proxy", proxy.url()}, {"HTTPS_PROXY", proxy.url()},
                                   {"all_proxy", proxy.url()}});
    QueryAnswer answer = consultaDistDFe("https://" + server.host() + "/ConsultaDistDFe.php?cnpj=1&chave=2",
                                         identity.caFile, {5, 5, 64 * 1024});
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(proxy.connects().empty());
    EXPECT_EQ(server.requests().size(), 1u);
}

} // namespace
