/*
 * Lets libcurl handles reuse one another's DNS lookups, TLS sessions and connections, under a
 * separate lock for each kind of data. Setup is all or nothing: if a step fails, m_share stays
 * null and transfers run unshared.
 */
#include "TransferShare.h"

#include "CurlHandle.h"

namespace retrieval {

TransferShare::TransferShare() {
    if (!curlLibraryReady()) return;
    m_share = curl_share_init();
    if (!m_share) return;
    // The callbacks get this address back as their user data, so the object must not move while
    // handles use the share.
    bool ok = curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, lock) == CURLSHE_OK &&
              curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, unlock) == CURLSHE_OK &&
              curl_share_setopt(m_share, CURLSHOPT_USERDATA, this) == CURLSHE_OK;
    for (curl_lock_data data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_CONNECT})
        ok = ok && curl_share_setopt(m_share, CURLSHOPT_SHARE, data) == CURLSHE_OK;
    if (!ok) {
        curl_share_cleanup(m_share);
        m_share = nullptr;
    }
}

TransferShare::~TransferShare() {
    // Closes the connections still open; every handle that used the share is gone by now.
    if (m_share) curl_share_cleanup(m_share);
}

bool TransferShare::attach(CURL* handle) const {
    // Having no share counts as success; false means libcurl refused the option.
    return !m_share || curl_easy_setopt(handle, CURLOPT_SHARE, m_share) == CURLE_OK;
}

void TransferShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<TransferShare*>(self)->m_locks[data].lock();
}

void TransferShare::unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<TransferShare*>(self)->m_locks[data].unlock();
}

} // namespace retrieval
