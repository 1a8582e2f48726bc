#include "ProxySettings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace retrieval;

struct ProxyCase {
    const char* name;
    std::string settings;
    std::string libcurl;
};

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

const InternetSettings manualAndScript{true, "http://wpad.corp/proxy.pac", "manual.corp:3128", "intranet;*.corp"};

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

class NoProxyMatches : public ::testing::TestWithParam<BypassCase> {};

TEST_P(NoProxyMatches, AsLibcurlReadsTheList) {
    EXPECT_EQ(noProxyMatches(GetParam().host, GetParam().noProxy), GetParam().straight);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoProxyMatches,
    ::testing::Values(BypassCase{"Empty", "xml.corvanta.example", "", false},
                      BypassCase{"Everything", "xml.corvanta.example", "*", true},
                      BypassCase{"StarAmongOthersIsNoWildcard", "xml.corvanta.example", "a,*", false},
                      BypassCase{"TheNameItself", "xml.corvanta.example", "xml.corvanta.example", true},
                      BypassCase{"ADomainAbove", "xml.corvanta.example", "corvanta.example", true},
                      BypassCase{"ADomainWithItsDot", "xml.corvanta.example", ".corvanta.example", true},
                      BypassCase{"OnlyOnADotBoundary", "xml.corvanta.example", "vanta.example", false},
                      BypassCase{"CaseIgnored", "XML.Corvanta.Example", "corvanta.EXAMPLE", true},
                      BypassCase{"TrailingDots", "xml.corvanta.example.", "corvanta.example.", true},
                      BypassCase{"BlanksAndCommas", "xml.corvanta.example", " intranet ,, corvanta.example ", true},
                      BypassCase{"ASemicolonIsNoSeparator", "xml.corvanta.example", "intranet;corvanta.example", false},
                      BypassCase{"AnotherName", "xml.corvanta.example", "intranet,localhost", false},
                      BypassCase{"AnAddress", "127.0.0.1", "127.0.0.1", true},
                      BypassCase{"ANetwork", "10.1.2.3", "10.0.0.0/8", true},
                      BypassCase{"OutsideTheNetwork", "11.1.2.3", "10.0.0.0/8", false},
                      BypassCase{"AnAddressIsNoName", "127.0.0.1", "0.0.1", false},
                      BypassCase{"IPv6InBrackets", "[::1]", "::1", true}),
    [](const auto& info) { return std::string(info.param.name); });
