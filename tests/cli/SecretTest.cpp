// A proxy's user and password reach the proxy and nothing else: not the JSON line, the tab line, standard error or
// the trace, whatever form the environment's address takes and whatever the proxy answers.
#include "Unattended.h"
#include "UnattendedSupport.h"

#include "ConnectProxy.h"
#include "Environment.h"
#include "LocalhostIdentity.h"
#include "TempDir.h"
#include "TlsServer.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

using namespace testing_support;

namespace {

const std::string key = "35261211222333000181550010000001241876543211";
const std::string user = "maria-do-proxy";
const std::string password = "s3gr3do-do-proxy";

std::string base64(const std::string& text) {
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<size_t>(length));
    return out;
}

struct AddressCase {
    const char* name;
    std::string scheme;   // "" for none
    std::string userInfo; // as written in the address
    std::string signedInAs; // the "user:password" the proxy must receive, decoded; empty where it speaks no Basic
};

void PrintTo(const AddressCase& row, std::ostream* out) {
    *out << row.name;
}

class ProxySecrets : public testing::TestWithParam<AddressCase> {};

TEST_P(ProxySecrets, ReachNoOutput) {
#ifdef _WIN32
    GTEST_SKIP() << "the proxy there is the Internet settings', tested in the system proxy tests";
#endif
    const AddressCase& row = GetParam();
    ConnectProxy proxy({"Basic realm=\"corp\""}); // refuses every sign-in: the run fails through it
    TlsServer server(localhostIdentity().certificate, [](const std::string&) { return Reply::http(404, "não"); });
    const std::string address = row.scheme + row.userInfo + "@" + proxy.hostPort();
    ScopedEnvironment environment({{"https_proxy", address}, {"HTTPS_PROXY", ""}, {"all_proxy", ""},
                                   {"ALL_PROXY", ""}, {"no_proxy", ""}, {"NO_PROXY", ""}});
    retrieval::RetrievalSettings settings = settingsFor(server);
    settings.download.connectTimeoutSeconds = 1; // a proxy that speaks no TLS or SOCKS answers nothing
    TempDir folder, traces;
    std::string everything;
    for (const bool json : {true, false}) {
        const std::string traceFile = utf8Of(traces.path() / (json ? "json.log" : "text.log"));
        std::vector<std::string> arguments{"--unattended", "--trace", traceFile, "1", key, folder.folderText()};
        if (json) arguments.insert(arguments.begin() + 1, "--json");
        std::string out, err;
        EXPECT_NE(cli::runWithOptions(cli::parseOptions(arguments), settings, captured(out, err)), 0);
        everything += out + err + readFile(traces.path() / (json ? "json.log" : "text.log"));
    }
    // Each part of the credentials, as written and as decoded, and the header that carries them.
    std::vector<std::string> secrets{row.userInfo, user, password};
    if (!row.signedInAs.empty()) secrets.push_back(base64(row.signedInAs));
    for (const std::string& secret : secrets)
        EXPECT_EQ(everything.find(secret), std::string::npos) << "\"" << secret << "\" in:\n" << everything;
    // The proxy's address itself is told, without them.
    EXPECT_NE(everything.find(proxy.hostPort()), std::string::npos) << everything;
    if (!row.signedInAs.empty()) {
        ASSERT_FALSE(proxy.authorizations().empty()) << "the proxy was not signed in to";
        EXPECT_EQ(proxy.authorizations().back(), "Basic " + base64(row.signedInAs));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ProxySecrets,
    testing::Values(
        AddressCase{"NoScheme", "", user + ":" + password, user + ":" + password},
        AddressCase{"Http", "http://", user + ":" + password, user + ":" + password},
        AddressCase{"QuotesInUserAndPassword", "http://", "ma'ria\"-do-proxy:s3g'r3\"do-do-proxy",
                    "ma'ria\"-do-proxy:s3g'r3\"do-do-proxy"},
        AddressCase{"PercentEncoded", "http://", "maria%2Ddo%2Dproxy:s3gr3do%2Ddo%2Dproxy", user + ":" + password},
        AddressCase{"AnAtAndASlashInThePassword", "http://", user + ":s3gr/3d@o-do-proxy",
                    user + ":s3gr/3d@o-do-proxy"},
        AddressCase{"UserOnly", "http://", user, ""},
        // The proxy speaks no TLS and no SOCKS: each fails in its own way, and tells none of it.
        AddressCase{"Https", "https://", user + ":" + password, ""},
        AddressCase{"Socks4", "socks4://", user + ":" + password, ""},
        AddressCase{"Socks5", "socks5://", user + ":" + password, ""},
        AddressCase{"Socks5h", "socks5h://", user + ":" + password, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
