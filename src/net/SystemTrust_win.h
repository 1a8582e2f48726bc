#pragma once

#include <curl/curl.h>

#include <windows.h>
#include <wincrypt.h>

// Windows: a server's chain is judged by the system's own certificate verifier, as the system's downloads judge
// it, instead of by OpenSSL against a copy of the root store.
namespace retrieval {

// What the system's chain engine said of a chain, from its trust-status bits (CERT_TRUST_*). A revocation
// status that could not be learnt (no answer from the revocation server) is no error; a revoked certificate is.
enum class ChainVerdict { trusted, untrustedRoot, refused };
ChainVerdict chainVerdict(DWORD errorStatus);

// Which of the system's checks refused a chain, as OpenSSL's verify error, so that libcurl's message names it
// ("SSL certificate problem: certificate has expired") as it does on the other systems: from the chain's
// trust-status bits, or the policy's error when the chain itself was sound. selfSignedLeaf: the chain is one
// certificate that signed itself; notYetValid: the server's certificate's validity has not begun.
int refusalOf(DWORD chainErrors, DWORD policyError, bool selfSignedLeaf, bool notYetValid);

// libcurl's TLS-context callback: hands the server's chain to the system's verifier. tls points at the handle's
// TlsNotes, whose extra roots (a PEM file, or empty) accept a chain the system finds sound but for its unknown
// root, and which note the chain and the verdict.
CURLcode useSystemVerifier(CURL* curl, void* sslContext, void* tls);

// Builds one chain, of the first certificate in roots and without fetching anything, so that the chain engine
// and the stores it reads are ready before the first server's chain is judged.
void prepareChainEngine(HCERTSTORE roots);

} // namespace retrieval
