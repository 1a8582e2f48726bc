#pragma once

// What every transfer of the process shares of libcurl, and the set-up a face may start early.
namespace retrieval {

// libcurl's process-wide set-up, done once; false when it failed.
bool curlLibraryReady();

// Starts, beside the caller, the set-up the first transfer would otherwise wait for where it takes long (on
// Windows: the system's root store, its chain engine, libcurl's security packages; Linux: libcurl's and OpenSSL's).
// Called by a face before it starts threads of its own: on Windows the root store is opened on the caller's thread.
void prepareTransfers();
// What prepareTransfers does on the caller's own thread, before it starts its thread; defined per platform.
void setUpTransfersFirst();
// The set-up itself, done on prepareTransfers' thread; defined per platform.
void setUpTransfers();
// What OpenSSL is told before libcurl starts it, per platform: on Windows to read no configuration file (Linux
// keeps the system's, where a company's crypto policy lives).
void prepareOpenSsl();
// Waits, without a bound, for the set-up prepareTransfers began, if it began: for a transfer that needs it.
void awaitTransferSetUp();
// Waits, a few seconds at most, for the set-up prepareTransfers began, so that the process does not end in the
// middle of it. Under Wine, a process that ends while it imports the system's roots leaves every other process
// of the prefix that opens them waiting for good. Called by each face before it returns, never from an exit
// handler (the C runtime then holds a lock the set-up's libraries take).
void awaitTransferPreparation();

} // namespace retrieval
