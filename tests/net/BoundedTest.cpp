/*
 * Pins what finishedWithin gives for work that ends in time, for work that ends late, and for a
 * second callable run beside it. Promises and futures decide when the work may go on, so late work
 * is late on a fast or a slow machine. The promises that work sets are held by shared_ptr and
 * captured by value, since work past its bound outlives the call. A test that abandons work
 * releases it and waits for its end before returning.
 */
#include "Bounded.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

using retrieval::finishedWithin;

namespace {

TEST(FinishedWithin, GivesTheResultOfWorkThatComesBack) {
    // A unique_ptr cannot be copied, so this also needs the result to be moved out to the caller.
    // The first star opens the result, the second the pointer.
    auto result = finishedWithin(std::chrono::seconds(60), [] { return std::make_unique<std::string>("chain"); });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(**result, "chain");
}

// The caller goes on without the late work, which keeps what it uses and ends by itself once let go.
TEST(FinishedWithin, GivesUpOnWorkThatDoesNotComeBackInTime) {
    auto release = std::make_shared<std::promise<void>>();
    auto ended = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    std::future<void> endedFuture = ended->get_future();
    auto input = std::make_shared<std::string>("held by the work");
    std::weak_ptr<std::string> watch = input;
    auto result = finishedWithin(std::chrono::milliseconds(20), [released, ended, input] {
        released.wait();
        ended->set_value();
        return *input;
    });
    // Drops the test's own reference: from here the string lives only through the work's captured
    // copy, which is what lets watch tell whether the late work still holds its input.
    input.reset();
    EXPECT_FALSE(result.has_value());
    EXPECT_FALSE(watch.expired());
    release->set_value();
    endedFuture.wait();
}

// What the caller does meanwhile overlaps the work: each waits for the other to have begun. The bound counts from
// the start, so meanwhile's own time is part of it.
TEST(FinishedWithin, RunsMeanwhileBesideTheWorkWithinTheBound) {
    auto workBegan = std::make_shared<std::promise<void>>();
    auto meanwhileBegan = std::make_shared<std::promise<void>>();
    std::shared_future<void> meanwhileSeen = meanwhileBegan->get_future().share();
    std::future<void> workSeen = workBegan->get_future();
    bool overlapped = false;
    auto result = finishedWithin(
        std::chrono::seconds(60),
        [workBegan, meanwhileSeen] {
            workBegan->set_value();
            // Were the two run in turn, the first would wait out its 30 s and report false, still
            // under the 60 s bound: a false flag, not a missing result.
            return meanwhileSeen.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        },
        [&] {
            meanwhileBegan->set_value();
            overlapped = workSeen.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        });
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(*result);
    EXPECT_TRUE(overlapped);

    auto release = std::make_shared<std::promise<void>>();
    auto ended = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    std::future<void> endedFuture = ended->get_future();
    // Here meanwhile sleeps 50 ms against a bound of 20 ms, so the bound is spent before it
    // returns, and the work cannot finish until release is set.
    auto late = finishedWithin(
        std::chrono::milliseconds(20),
        [released, ended] {
            released.wait();
            ended->set_value();
            return 1;
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    EXPECT_FALSE(late.has_value());
    release->set_value();
    endedFuture.wait();
}

} // namespace
