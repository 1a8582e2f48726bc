#include "SystemTrust_win.h"

#include <gtest/gtest.h>

#include <wincrypt.h>

namespace {

using retrieval::ChainVerdict;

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
    testing::Values(
        VerdictCase{"NoError", CERT_TRUST_NO_ERROR, ChainVerdict::trusted},
        VerdictCase{"RevocationUnknown", CERT_TRUST_REVOCATION_STATUS_UNKNOWN, ChainVerdict::trusted},
        VerdictCase{"RevocationServerOffline", CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION,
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
