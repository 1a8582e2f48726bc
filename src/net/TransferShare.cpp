#include "TransferShare.h"

#include "CurlHandle.h"
#include "CurlLibrary.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <optional>

namespace retrieval {

using Clock = std::chrono::steady_clock;

struct TransferShare::Sessions {
    CURLSH* share = nullptr;
    // One mutex per kind of data, indexed by libcurl's own enum; read and write access both lock
    // it exclusively.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    // The wait of the others for the first share's session.
    std::mutex mutex;
    std::condition_variable changed;
    const void* first = nullptr; // the share that began an exchange first
    bool open = false;           // the others' exchanges may begin
    std::optional<Clock::time_point> handshakeBegun, openBy;

    Sessions() {
        if (!curlLibraryReady()) return;
        CURLSH* made = curl_share_init();
        if (!made) return;
        // Connections stay with each share's own handle: libcurl cannot share them between threads.
        bool ok = curl_share_setopt(made, CURLSHOPT_LOCKFUNC, lock) == CURLSHE_OK &&
                  curl_share_setopt(made, CURLSHOPT_UNLOCKFUNC, unlock) == CURLSHE_OK &&
                  curl_share_setopt(made, CURLSHOPT_USERDATA, this) == CURLSHE_OK;
        for (curl_lock_data data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
            ok = ok && curl_share_setopt(made, CURLSHOPT_SHARE, data) == CURLSHE_OK;
        if (ok)
            share = made;
        else
            curl_share_cleanup(made);
    }
    ~Sessions() {
        if (share) curl_share_cleanup(share); // every handle that used it is gone by now
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Sessions*>(self)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Sessions*>(self)->locks[data].unlock(); }

    void openForAll() {
        open = true;
        changed.notify_all();
    }

    // On the transfer's thread, inside libcurl. A session kept by any connection serves the others. A server sends
    // its tickets ahead of its answer, so once the first connection's answer begins, none is coming. A server that
    // sends none and holds its answer is waited for past the first handshake as long as it took, and at least a
    // second: the bound is there for that server alone, and a ticket sent at once must not miss it on a busy
    // computer.
    void tell(const void* who, TlsMoment moment) {
        std::lock_guard hold(mutex);
        if (open) return;
        if (moment == TlsMoment::sessionKept) return openForAll();
        if (who != first) return;
        if (moment == TlsMoment::answerBegun) return openForAll();
        const Clock::time_point now = Clock::now();
        if (moment == TlsMoment::handshakeBegun) {
            handshakeBegun = now;
        } else if (moment == TlsMoment::handshakeDone && handshakeBegun) {
            openBy = now + std::max<Clock::duration>(now - *handshakeBegun, std::chrono::seconds(1));
            changed.notify_all();
        }
    }

    void begin(const void* who) {
        std::unique_lock hold(mutex);
        if (!first) first = who;
        while (who != first && !open) {
            if (!openBy)
                changed.wait(hold);
            else if (changed.wait_until(hold, *openBy) == std::cv_status::timeout)
                openForAll();
        }
    }

    // However the first exchange ended, nothing more is waited for.
    void ended(const void* who) {
        std::lock_guard hold(mutex);
        if (who == first && !open) openForAll();
    }
};

struct TransferShare::State {
    std::shared_ptr<Sessions> sessions; // declared first: gone after the handle that uses it
    std::optional<CurlHandle> handle;   // made at the first exchange
};

TransferShare::TransferShare(const TransferShare* sessionsOf) : m_state(std::make_unique<State>()) {
    m_state->sessions = sessionsOf ? sessionsOf->m_state->sessions : std::make_shared<Sessions>();
}

TransferShare::~TransferShare() = default;

TransferShare::Use::Use(const TransferShare& share) : m_share(share) {
    State& state = *share.m_state;
    if (!state.handle) {
        state.handle = CurlHandle::create();
        CURLSH* shared = state.sessions->share;
        if (state.handle && shared && curl_easy_setopt(state.handle->get(), CURLOPT_SHARE, shared) != CURLE_OK)
            state.handle.reset();
        if (state.handle)
            state.handle->tellMoments([sessions = state.sessions, who = &state](TlsMoment moment) {
                sessions->tell(who, moment);
            });
    }
    state.sessions->begin(&state);
    m_handle = state.handle ? &*state.handle : nullptr;
}

TransferShare::Use::~Use() {
    State& state = *m_share.m_state;
    state.sessions->ended(&state);
    // Set up afresh, so that nothing of this exchange's (its callbacks, its trace) is reached from the connections
    // the handle keeps; a handle that cannot be is made anew at the next exchange.
    if (m_handle && !m_handle->reset()) state.handle.reset();
}

} // namespace retrieval
