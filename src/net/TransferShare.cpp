/*
 * Lets easy handles use one libcurl share, guarded by mutexes that libcurl takes through
 * callbacks. If a set-up step fails, the share stays null and attach() reports success without
 * joining the handle.
 */
#include "TransferShare.h"

#include "CurlLibrary.h"

#include <curl/curl.h>

#include <array>

namespace retrieval {

struct TransferShare::State {
    CURLSH* share = nullptr;
    // One mutex per kind of data, indexed by libcurl's own enum; read and write access both lock
    // it exclusively.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<State*>(self)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<State*>(self)->locks[data].unlock(); }
};

TransferShare::TransferShare() : m_state(std::make_unique<State>()) {
    if (!curlLibraryReady()) return;
    CURLSH* share = curl_share_init();
    if (!share) return;
    // The callbacks come before any data is shared. They receive the State, which lives on the
    // heap and so keeps its address.
    bool ok = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, State::lock) == CURLSHE_OK &&
              curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, State::unlock) == CURLSHE_OK &&
              curl_share_setopt(share, CURLSHOPT_USERDATA, m_state.get()) == CURLSHE_OK;
    for (curl_lock_data data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_CONNECT})
        ok = ok && curl_share_setopt(share, CURLSHOPT_SHARE, data) == CURLSHE_OK;
    if (ok)
        m_state->share = share;
    else
        curl_share_cleanup(share);
}

TransferShare::~TransferShare() {
    // Closes the connections still open; every handle that used the share is gone by now.
    if (m_state->share) curl_share_cleanup(m_state->share);
}

bool TransferShare::attach(void* curlHandle) const {
    return !m_state->share || curl_easy_setopt(curlHandle, CURLOPT_SHARE, m_state->share) == CURLE_OK;
}

} // namespace retrieval
