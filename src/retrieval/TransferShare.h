#pragma once

#include <curl/curl.h>

#include <array>
#include <mutex>

namespace retrieval {

// What the transfers of one run share, as far as the protocol allows: name look-ups, TLS sessions (a second
// connection resumes the first one's session) and connections the server kept open. The transfers may run on
// different threads, one after the other.
class TransferShare {
public:
    TransferShare();
    ~TransferShare();
    TransferShare(const TransferShare&) = delete;
    TransferShare& operator=(const TransferShare&) = delete;

    // Joins the handle to the share; a share libcurl could not set up leaves the handle on its own.
    bool attach(CURL* handle) const;

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlock(CURL*, curl_lock_data data, void* self);

    CURLSH* m_share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> m_locks;
};

} // namespace retrieval
