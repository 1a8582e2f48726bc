/*
 * Table-driven checks of the text work behind choosing a proxy: system settings and bypass lists
 * turned into libcurl's form, automatic configuration weighed against the manual proxy, a host
 * matched against a no_proxy list, and the sign-ins and host read from a proxy's own values. Each
 * suite feeds rows to one function and compares its answer with the row's expectation. The bypass
 * table serves two suites: one holds noProxyMatches to it, the other holds libcurl itself to it
 * over loopback connections, so that a difference between the two shows as a failing row. The
 * other suites open no connection.
 */
#include "ProxySettings.h"
#include "ProxySignIn.h"

#include "ConnectProxy.h"
#include "LoopbackAcceptor.h"
#include "Sockets.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace retrieval;
using namespace testing_support;

// Shared by HttpsProxyOf and NoProxyOf: settings is the system's text, libcurl the text expected
// from it. The name ends up in the test's own name, where gtest takes letters, digits and
// underscores, and no name twice in a suite.
struct ProxyCase {
    const char* name;
    std::string settings;
    std::string libcurl;
};

// gtest finds this by the argument's type, so it has to stay in the namespace of ProxyCase.
// Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const ProxyCase& c, std::ostream* out) {
    *out << c.name;
}

class HttpsProxyOf : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(HttpsProxyOf, TakesTheHttpsEntryOrTheOneForAll) {
    EXPECT_EQ(httpsProxyOf(GetParam().settings), GetParam().libcurl);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpsProxyOf,
    ::testing::Values(ProxyCase{"None", "", ""}, ProxyCase{"OneForAll", "proxy.corp:8080", "http://proxy.corp:8080"},
                      ProxyCase{"PerScheme", "http=p1:80;https=p2:8443;ftp=p3:21", "http://p2:8443"},
                      ProxyCase{"SchemeInCapitals", "HTTPS=p2:8443", "http://p2:8443"},
                      ProxyCase{"OnlyHttpEntry", "http=p1:80", ""},
                      ProxyCase{"HttpsBeforeForAll", "p0:3128 https=p2:8443", "http://p2:8443"},
                      ProxyCase{"WithScheme", "https=http://p2:8443", "http://p2:8443"}),
    [](const auto& info) { return std::string(info.param.name); });

class NoProxyOf : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(NoProxyOf, BecomesLibcurlsList) {
    EXPECT_EQ(noProxyOf(GetParam().settings), GetParam().libcurl);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoProxyOf,
    ::testing::Values(ProxyCase{"None", "", ""}, ProxyCase{"Hosts", "intranet;docs.corp", "intranet,docs.corp"},
                      ProxyCase{"Subdomains", "*.corp.example", ".corp.example"},
                      ProxyCase{"Networks", "10.*; 192.168.* ;192.168.1.*", "10.0.0.0/8,192.168.0.0/16,192.168.1.0/24"},
                      ProxyCase{"Everything", "*", "*"}, ProxyCase{"LocalLeftOut", "<local>;a", "a"},
                      ProxyCase{"OtherWildcardsLeftOut", "*corp*;a*b;300.*;x.*", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct ChoiceCase {
    const char* name;
    InternetSettings settings;
    // Two kinds of nothing: nullopt means automatic configuration gave no answer, and the manual
    // proxy gets its turn; an empty string is an answer, go direct, and the manual proxy is not
    // used.
    std::optional<std::string> automaticAnswer;
    ProxyChoice choice;
};

void PrintTo(const ChoiceCase& c, std::ostream* out) {
    *out << c.name;
}

class ProxyChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ProxyChoiceTest, FollowsAutomaticConfigurationThenTheManualProxy) {
    EXPECT_EQ(proxyChoice(GetParam().settings, GetParam().automaticAnswer), GetParam().choice);
}

// Has both a script and a manual proxy, so that the rows sharing it differ in the automatic answer
// alone and show which of the two wins.
const InternetSettings manualAndScript{true, "http://wpad.corp/proxy.pac", "manual.corp:3128", "intranet;*.corp"};

// The bypass list belongs to the manual proxy: a proxy named by the script comes with an empty
// list, although manualAndScript has one. Of "pac1.corp:8080; pac2.corp:8080" the first is taken
// and the second is not kept as a fallback. When the manual proxy is chosen, its list arrives
// already converted, "intranet;*.corp" as "intranet,.corp".
INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyChoiceTest,
    ::testing::Values(
        ChoiceCase{"NothingSet", {}, std::nullopt, {"", ""}},
        ChoiceCase{"ManualOnly",
                   {false, "", "manual.corp:3128", "intranet"},
                   std::nullopt,
                   {"http://manual.corp:3128", "intranet"}},
        ChoiceCase{"ScriptNamesAProxy", manualAndScript, "pac.corp:8080", {"http://pac.corp:8080", ""}},
        ChoiceCase{
            "ScriptNamesSeveral", manualAndScript, "pac1.corp:8080; pac2.corp:8080", {"http://pac1.corp:8080", ""}},
        ChoiceCase{"ScriptSaysDirect", manualAndScript, "", {"", ""}},
        ChoiceCase{"ScriptFailedOrLate", manualAndScript, std::nullopt, {"http://manual.corp:3128", "intranet,.corp"}},
        ChoiceCase{"ScriptFailedNoManualProxy", {true, "http://wpad.corp/proxy.pac", "", ""}, std::nullopt, {"", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

struct BypassCase {
    const char* name;
    std::string host;
    std::string noProxy;
    bool straight;
};

void PrintTo(const BypassCase& c, std::ostream* out) {
    *out << c.name;
}

namespace {

// Must stay above bypassCases: both are built at start-up in the order they are defined, and the
// rows copy this string.
const std::string server = "xml.corvanta.example";

// Each row (host, no_proxy) → straight or through the proxy, as libcurl decides it; the rows below are checked
// against libcurl itself too.
const BypassCase bypassCases[] = {
    {"Empty", server, "", false},
    {"Everything", server, "*", true},
    {"StarAmongOthersIsNoWildcard", server, "a,*", false},
    // Nothing is trimmed: beside a blank, a newline or a comma the star is an entry like any other.
    {"StarThenABlank", server, "* ", false},
    {"ABlankThenStar", server, " *", false},
    {"StarThenANewline", server, "*\n", false},
    {"StarThenAComma", server, "*,", false},
    {"TheNameItself", server, server, true},
    {"ADomainAbove", server, "corvanta.example", true},
    {"ADomainWithItsDot", server, ".corvanta.example", true},
    {"ATopDomainWithItsDot", server, ".example", true},
    {"OnlyOnADotBoundary", server, "vanta.example", false},
    {"ANameBelowIsNoMatch", "corvanta.example", server, false},
    {"CaseIgnored", "XML.Corvanta.Example", "corvanta.EXAMPLE", true},
    {"TrailingDots", "xml.corvanta.example.", "corvanta.example.", true},
    {"TheHostsTrailingDot", "xml.corvanta.example.", server, true},
    {"BothDotsOfTheEntry", server, ".corvanta.example.", true},
    {"ADotAloneIsNoDomain", server, ".", false},
    {"BlanksAndCommas", server, " intranet ,, corvanta.example ", true},
    {"ACommaAndABlank", "b.example", "a.example, b.example", true},
    {"TheFirstOfTwo", "a.example", "a.example, b.example", true},
    {"NeitherOfTwo", "c.example", "a.example, b.example", false},
    {"ABlankAlone", "b.example", "a.example b.example", true},
    {"ATab", "b.example", "a.example\tb.example", true},
    {"ANewlineIsNoSeparator", "b.example", "a.example\nb.example", false},
    {"ANewlineEndsNoEntry", server, "corvanta.example\n", false},
    {"ASemicolonIsNoSeparator", server, "intranet;corvanta.example", false},
    {"AnEmptyEntry", "b.example", "a.example,,b.example", true},
    {"OnlyCommas", server, ",,", false},
    {"AnotherName", server, "intranet,localhost", false},
    {"AnAddress", "127.0.0.1", "127.0.0.1", true},
    {"AnAddressAmongNames", "127.0.0.1", "localhost, 127.0.0.1", true},
    {"AnAddressIsNoName", "127.0.0.1", "0.0.1", false},
    {"ANameForAnAddress", "127.0.0.1", "localhost", false},
    {"AnAddressWithADot", "127.0.0.1", "127.0.0.1.", false},
    {"AnAddressWithLeadingZeros", "127.0.0.1", "127.000.000.001", false},
    {"ANetwork", "10.1.2.3", "10.0.0.0/8", true},
    {"TheLoopbackNetwork", "127.0.0.1", "127.0.0.0/8", true},
    {"ANarrowNetwork", "192.168.1.77", "192.168.1.0/24", true},
    {"OutsideTheNetwork", "11.1.2.3", "10.0.0.0/8", false},
    {"OutsideANarrowNetwork", "192.168.2.77", "192.168.1.0/24", false},
    {"ThirtyTwoBitsIsTheAddress", "10.1.2.3", "10.1.2.3/32", true},
    // 0 bits, or none after the slash, asks for the address itself, not for every address.
    {"ZeroBitsIsTheAddress", "10.1.2.3", "10.1.2.3/0", true},
    {"ZeroBitsIsNoWildcard", "11.1.2.3", "10.0.0.0/0", false},
    {"NoBitsIsNoWildcard", "10.1.2.3", "10.0.0.0/", false},
    {"TooManyBits", "10.1.2.3", "10.1.2.3/33", false},
    {"BitsAsAtoiReadsThem", "10.1.2.3", "10.0.0.0/8x", true},
    {"ANetworkIsNoName", "ten.example", "10.0.0.0/8", false},
    {"AnAddressOfAnotherCase", "10.1.2.3", "10.0.0.0/8, xml.corvanta.EXAMPLE", true},
    {"IPv6InBrackets", "[::1]", "::1", true},
    // Its brackets cut, an IPv6 address is compared as a name: the entry's own text.
    {"IPv6WithBracketsInTheList", "[::1]", "[::1]", false},
    {"IPv6NetworkIsNoMatch", "[::1]", "::1/128", false},
    {"IPv6CaseIgnored", "[fd00::ab]", "FD00::AB", true},
    {"IPv6AnotherAddress", "[::1]", "::2", false},
};

class NoProxyMatches : public ::testing::TestWithParam<BypassCase> {};

TEST_P(NoProxyMatches, AsLibcurlReadsTheList) {
    EXPECT_EQ(noProxyMatches(GetParam().host, GetParam().noProxy), GetParam().straight);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoProxyMatches, ::testing::ValuesIn(bypassCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One deleter for both libcurl types; the pointer's type picks the overload.
struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The same rows, decided by libcurl itself: a transfer given the list as its own option (CURLOPT_NOPROXY) and a
// proxy on loopback, which goes through the proxy or straight. Whatever the host, both roads end at one listener on
// loopback, so that nothing is looked up and nothing leaves this computer.
class LibcurlNoProxy : public ::testing::TestWithParam<BypassCase> {};

TEST_P(LibcurlNoProxy, DecidesAsTheTable) {
    ConnectProxy proxy;
    // The listener sends nothing back. An accepted connection is enough, since the transfer below
    // stops once it is connected.
    LoopbackAcceptor listener([](Socket connection, const WakePair& stopping) { waitReadable(connection, stopping); });
    const std::unique_ptr<curl_slist, CurlFree> connectTo(
        curl_slist_append(nullptr, ("::127.0.0.1:" + std::to_string(listener.port())).c_str()));
    // Declared after connectTo so that it is destroyed first: libcurl keeps a pointer to that list
    // and does not copy it.
    const std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    ASSERT_TRUE(curl && connectTo);
    const std::string url = "http://" + GetParam().host + "/";
    ASSERT_EQ(curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str()), CURLE_OK);
    ASSERT_EQ(curl_easy_setopt(curl.get(), CURLOPT_PROXY, proxy.url().c_str()), CURLE_OK);
    // Set even when the row's list is empty: an explicit empty list keeps libcurl from reading
    // no_proxy from the environment, which would change the answer.
    ASSERT_EQ(curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, GetParam().noProxy.c_str()), CURLE_OK);
    ASSERT_EQ(curl_easy_setopt(curl.get(), CURLOPT_HTTPPROXYTUNNEL, 1L), CURLE_OK);
    // Ends the transfer once the connection, and the tunnel if there is one, stands. No HTTP
    // request follows, so neither road needs a server that answers.
    ASSERT_EQ(curl_easy_setopt(curl.get(), CURLOPT_CONNECT_ONLY, 1L), CURLE_OK);
    ASSERT_EQ(curl_easy_setopt(curl.get(), CURLOPT_CONNECT_TO, connectTo.get()), CURLE_OK);
    ASSERT_EQ(curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 10L), CURLE_OK);
    // Has to succeed before the verdict is read: a transfer that failed early would also leave no
    // CONNECT behind, and would pass for one that went straight.
    ASSERT_EQ(curl_easy_perform(curl.get()), CURLE_OK);
    EXPECT_EQ(proxy.connects().empty(), GetParam().straight) << testing::PrintToString(proxy.connects());
}

// A row failing here means that libcurl disagrees with the table; one failing under NoProxyMatches
// alone means that noProxyMatches does.
INSTANTIATE_TEST_SUITE_P(Cases, LibcurlNoProxy, ::testing::ValuesIn(bypassCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The sign-ins a proxy's Proxy-Authenticate values offer, named as libcurl answers them, each once, in its order.
struct OfferedCase {
    const char* name;
    // One string for each Proxy-Authenticate header, with whatever parameters or token follow the
    // scheme.
    std::vector<std::string> values;
    std::vector<std::string> schemes;
};

void PrintTo(const OfferedCase& row, std::ostream* out) {
    *out << row.name;
}

class SchemesOffered : public testing::TestWithParam<OfferedCase> {};

TEST_P(SchemesOffered, AreNamedOnceInTheProxysOrder) {
    EXPECT_EQ(retrieval::schemesOffered(GetParam().values), GetParam().schemes);
}

// The first word of each value is compared without regard to case and given in libcurl's spelling,
// so "  negotiate" becomes "Negotiate" and "ntlm" becomes "NTLM". A scheme offered for two realms
// is named once, an unfamiliar one such as Bearer is still reported, and a blank value adds
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Values, SchemesOffered,
    testing::Values(OfferedCase{"NegotiateThenBasic", {"Negotiate", "Basic realm=\"corp\""}, {"Negotiate", "Basic"}},
                    OfferedCase{"CaseAndBlanks",
                                {"  negotiate", "ntlm", "DIGEST realm=\"x\", nonce=\"y\""},
                                {"Negotiate", "NTLM", "Digest"}},
                    OfferedCase{"NegotiateWithAToken", {"Negotiate oYG3MIG0oAMKAQ"}, {"Negotiate"}},
                    OfferedCase{"Twice", {"Basic realm=\"a\"", "Basic realm=\"b\""}, {"Basic"}},
                    OfferedCase{"AnotherScheme", {"Bearer realm=\"x\""}, {"Bearer"}},
                    OfferedCase{"Empty", {"", "   "}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct HostCase {
    const char* name;
    std::string address;
    std::string host;
};

void PrintTo(const HostCase& row, std::ostream* out) {
    *out << row.name;
}

class ProxyHost : public testing::TestWithParam<HostCase> {};

TEST_P(ProxyHost, IsWhatItsKerberosServiceIsNamedFor) {
    EXPECT_EQ(retrieval::proxyHostOf(GetParam().address), GetParam().host);
}

INSTANTIATE_TEST_SUITE_P(Values, ProxyHost,
                         testing::Values(HostCase{"NameAndPort", "http://proxy.empresa.example:3128",
                                                  "proxy.empresa.example"},
                                         HostCase{"Address", "http://127.0.0.1:3128", "127.0.0.1"},
                                         HostCase{"NoScheme", "proxy:8080", "proxy"},
                                         HostCase{"NoPort", "https://proxy.corp/", "proxy.corp"},
                                         HostCase{"Ipv6", "http://[::1]:3128", "::1"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
