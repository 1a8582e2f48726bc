/*
 * Checks that waiting for work with a time limit hands back the result when the work ends in time,
 * and otherwise returns empty without cancelling the work.
 */
#include "Bounded.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

using retrieval::finishedWithin;

namespace {

TEST(FinishedWithin, GivesTheResultOfWorkThatComesBack) {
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
    // From here only the running work owns the string, so watch staying alive shows that late work
    // keeps its input. This must be checked before release lets the work finish.
    input.reset();
    EXPECT_FALSE(result.has_value());
    EXPECT_FALSE(watch.expired());
    release->set_value();
    endedFuture.wait();
}

} // namespace
