#pragma once

#include "TempDir.h"
#include "TestPki.h"

#include <string>

namespace testing_support {

// One test CA per test process, a certificate it signed for "localhost" and 127.0.0.1, and the CA as a PEM
// file that the program under test trusts.
struct LocalhostIdentity {
    TestPki pki;
    TestCertificate certificate = pki.issue({"localhost"}, {"127.0.0.1"});
    TempDir caFolder;
    std::string caFile = pki.writeCaFile(caFolder.path()).string();
};

const LocalhostIdentity& localhostIdentity();

} // namespace testing_support
