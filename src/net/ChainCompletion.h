#pragma once

struct x509_store_ctx_st;

// A chain the server sent without the intermediate that issued its certificate, completed as Windows' verifier and
// browsers complete it: from the caIssuers address the certificate itself names. What is fetched adds no trust: it
// only links the server's certificate to a root this computer already trusts.
namespace retrieval {

// Bounds of one fetch: its whole time, and what it may send.
inline constexpr long issuerFetchMilliseconds = 2000;
inline constexpr long issuerFetchMaxBytes = 64 * 1024;

// OpenSSL's verification of a server's chain (a TLS context's cert-verify callback), and when it failed only for an
// issuer it did not find, once more with that issuer fetched from the address the certificate lacking it names
// (http:, through the download's proxy, no redirect, DER or PKCS#7), which the rest of the process keeps. The TLS
// context's notes (keepWith) are told what was fetched and the road it took.
int verifyCompletingChain(x509_store_ctx_st* context, void*);

} // namespace retrieval
