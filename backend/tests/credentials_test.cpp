// The keyring's frame without a keyring: the bound on a blocking call, and the texts the page sees.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "answers.hpp"
#include "async.hpp"
#include "credentials.hpp"

namespace sondrel {
namespace {

using namespace std::chrono_literals;

// Starts the coroutine on the shared runtime and blocks the calling thread until it ends; an
// exception thrown inside comes out of get(). Call it from a test thread, not from a runtime
// worker, which would then be held while it waits.
template <class T>
T run_sync(asio::awaitable<T> aw) {
    return asio::co_spawn(runtime(), std::move(aw), asio::use_future).get();
}

// The bound is 200 ms in every row. The quick rows end before it and return their own value or
// failure; the 3000 ms row passes it, so the answer is "gave up" and the second callback runs.
TEST(Keyring, BoundedCallAnswersItsOutcomeOrGivesUpInTime) {
    struct Case {
        const char* label;
        std::chrono::milliseconds takes;
        bool fails;
        std::string expected;  // the value, or the failure text
        bool gives_up;
    };
    const Case cases[] = {
        {"quick value", 0ms, false, "value", false},
        {"quick failure", 0ms, true, "failure", false},
        {"call outlives the bound", 3000ms, false, "gave up", true},
    };
    for (const Case& c : cases) {
        // The flags are shared and captured by value because, after giving up, the blocking call
        // may still be running when this loop iteration has ended.
        auto released = std::make_shared<std::atomic<bool>>(false);
        auto gave_up = std::make_shared<std::atomic<bool>>(false);
        const auto started = std::chrono::steady_clock::now();
        auto outcome = run_sync(run_bounded<std::string>(
            [c, released]() -> Result<std::string> {
                const auto until = std::chrono::steady_clock::now() + c.takes;
                // Polling every 5 ms lets a call that was given up end soon after `released` is
                // set, instead of sleeping out its 3000 ms.
                while (!released->load() && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(5ms);
                }
                if (c.fails) return Err{"failure"};
                return std::string("value");
            },
            [gave_up, released] {
                gave_up->store(true);
                released->store(true);  // as a cancellable ends the keyring's call
            },
            200ms, "gave up"));
        const auto elapsed = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(outcome.ok() ? outcome.value() : outcome.error(), c.expected) << c.label;
        EXPECT_EQ(outcome.ok(), !c.fails && !c.gives_up) << c.label;
        EXPECT_EQ(gave_up->load(), c.gives_up) << c.label << ": the call is cancelled only when given up";
        // 1500 ms lies well between the 200 ms bound and the 3000 ms call, so a slow machine
        // passes but waiting for the call to finish does not.
        EXPECT_LT(elapsed, 1500ms) << c.label << ": the answer must come within the bound";
    }
}

TEST(Keyring, RuntimeWorkersStayFreeWhileACallBlocks) {
    // More blocked keyring calls than the runtime has threads: a database-free command still answers.
    std::vector<std::future<Result<std::string>>> blocked;
    auto release = std::make_shared<std::atomic<bool>>(false);
    for (int i = 0; i < 64; ++i) {
        // The 5000 ms bound is far longer than the one-second wait below, so these calls are still
        // blocked while the quick coroutine is being timed.
        blocked.push_back(asio::co_spawn(runtime(),
                                         run_bounded<std::string>(
                                             [release]() -> Result<std::string> {
                                                 while (!release->load()) std::this_thread::sleep_for(5ms);
                                                 return std::string("late");
                                             },
                                             nullptr, 5000ms, "gave up"),
                                         asio::use_future));
    }
    auto quick = asio::co_spawn(
        runtime(), []() -> asio::awaitable<int> { co_return 7; }(), asio::use_future);
    // A timed wait reports a starved runtime as a failure instead of hanging, and EXPECT lets the
    // test go on to release the blocked calls.
    EXPECT_EQ(quick.wait_for(1s), std::future_status::ready) << "blocked keyring calls must hold no worker";
    // Must come before the results are collected: without it each call would run into its bound
    // and answer "gave up" rather than "late".
    release->store(true);
    for (auto& f : blocked) EXPECT_EQ(f.get().value(), "late");
}

TEST(Keyring, LabelAndFailureTexts) {
    EXPECT_EQ(credential_label("postgres@db.example:5432/shop"),
              "Sondrel database password for postgres@db.example:5432/shop");
    EXPECT_EQ(keyring_unavailable("Cannot autolaunch D-Bus without X11 $DISPLAY"),
              "Password store unavailable: Cannot autolaunch D-Bus without X11 $DISPLAY");
    // The code is what turns the rejection into an object for the page; the message repeats the
    // service key that was asked for.
    const Err missing = credential_not_found("database:postgres:s-1");
    EXPECT_EQ(missing.code, "NOT_FOUND");
    EXPECT_EQ(rejection_json(missing),
              R"({"code":"NOT_FOUND","message":"No password stored for database:postgres:s-1"})");
}

}  // namespace
}  // namespace sondrel
