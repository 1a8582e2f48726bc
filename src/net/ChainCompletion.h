#pragma once

#include <cstddef>

struct x509_store_ctx_st;

// A chain the server sent without the intermediate that issued its certificate, completed as Windows' verifier and
// browsers complete it: from the caIssuers address the certificate itself names. What is fetched adds no trust: it
// only links the server's certificate to a root this computer already trusts.
namespace retrieval {

// Bounds of one completion: the whole time of its fetches together (within the transfer's own bound, where it has
// one), what each may send, and how many of the certificate's addresses are asked.
inline constexpr long issuerFetchMilliseconds = 2000;
inline constexpr long issuerFetchMaxBytes = 64 * 1024;
inline constexpr size_t maxIssuerAddresses = 8;

// OpenSSL's verification of a server's chain (a TLS context's cert-verify callback), and when it failed only for an
// issuer it did not find, once more with that issuer fetched from the addresses the certificate lacking it names, in
// its order until one completes the chain (http: only, through the download's proxy, no redirect, DER or PKCS#7),
// which the rest of the process keeps; ended by the run's cancel. The TLS context's notes (keepWith) are told what was
// fetched, the road it took and what each address before did.
int verifyCompletingChain(x509_store_ctx_st* context, void*);

} // namespace retrieval
