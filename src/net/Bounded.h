#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>

namespace retrieval {

// Runs work, which may wait on the network with no bound of its own (a system call), on a thread of its own and
// waits for it at most bound: its result, or nullopt when it is late (or no thread could be made). A late thread
// is left to finish alone, so the work must own everything it uses (capture by value); its result is then freed
// with the shared state.
template <typename Work>
auto finishedWithin(std::chrono::milliseconds bound, Work work) -> std::optional<std::invoke_result_t<Work&>> {
    using Result = std::invoke_result_t<Work&>;
    struct State {
        std::mutex mutex;
        std::condition_variable finished;
        std::optional<Result> result;
    };
    auto state = std::make_shared<State>();
    try {
        std::thread([state, work = std::move(work)]() mutable {
            Result result = work();
            std::lock_guard lock(state->mutex);
            state->result.emplace(std::move(result));
            state->finished.notify_one();
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    std::unique_lock lock(state->mutex);
    if (!state->finished.wait_for(lock, bound, [&] { return state->result.has_value(); })) return std::nullopt;
    return std::move(state->result);
}

} // namespace retrieval
