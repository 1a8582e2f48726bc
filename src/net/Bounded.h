#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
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
// with the shared state. meanwhile, if given, runs on the calling thread once the work has begun, inside the bound.
template <typename Work>
auto finishedWithin(std::chrono::milliseconds bound, Work work, const std::function<void()>& meanwhile = {})
    -> std::optional<std::invoke_result_t<Work&>> {
    using Result = std::invoke_result_t<Work&>;
    const auto deadline = std::chrono::steady_clock::now() + bound;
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
    if (meanwhile) meanwhile();
    std::unique_lock lock(state->mutex);
    if (!state->finished.wait_until(lock, deadline, [&] { return state->result.has_value(); })) return std::nullopt;
    return std::move(state->result);
}

} // namespace retrieval
