// The runtime's FIFO mutex and cancel signal.
#include <chrono>
#include <future>
#include <vector>

#include <gtest/gtest.h>
#include <asio/experimental/awaitable_operators.hpp>

#include "async.hpp"

namespace sondrel {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// Blocks the calling thread until the task has finished on runtime(); get() then returns its value
// or rethrows its exception. Call it from a thread the runtime does not need, or the wait could
// keep the task from running.
template <class T>
T run_sync(asio::awaitable<T> aw) {
    return asio::co_spawn(runtime(), std::move(aw), asio::use_future).get();
}

TEST(AsyncMutex, ServesWaitersInArrivalOrder) {
    AsyncMutex mutex;
    std::mutex order_mu;
    std::vector<int> order;
    std::promise<void> all_done;
    auto first = run_sync(mutex.lock());  // held while the others queue up
    // Starting the waits from this thread fixes their arrival order exactly.
    for (int i = 0; i < 20; ++i) {
        mutex.async_lock(asio::bind_executor(runtime(), [&, i](asio::error_code ec) {
            bool last = false;
            {
                // The handler starts with the lock already granted, so the guard adopts it instead
                // of locking. At the end of the block order_mu is released first and the mutex
                // second, which lets the next waiter in; as the push happens before that, order
                // records the sequence of grants.
                AsyncMutex::Guard adopted(&mutex);
                std::lock_guard lk(order_mu);
                order.push_back(ec ? -1 : i);
                last = order.size() == 20;
            }
            if (last) all_done.set_value();  // nothing of the test's locals is touched after this
        }));
    }
    first.unlock();
    all_done.get_future().wait();
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) expected[i] = i;
    EXPECT_EQ(order, expected) << "waiters must get the lock in the order they asked";
}

TEST(AsyncMutex, FreeLockIsTakenWithoutLeavingTheTask) {
    asio::io_context context;
    AsyncMutex mutex;
    int taken = 0;
    // The lambda takes its references as parameters because the closure is gone by the time
    // run_one() starts the coroutine; captures would dangle.
    asio::co_spawn(
        context,
        [](AsyncMutex& m, int& count) -> asio::awaitable<void> {
            for (int i = 0; i < 3; ++i) {
                // The guard ends with each pass, so the next lock() finds the mutex free again. If
                // lock() resumed through the context, taken would still be 0 after the one
                // handler.
                auto guard = co_await m.lock();
                ++count;
            }
        }(mutex, taken),
        asio::detached);
    context.run_one();  // the task's start: everything after it must need no further turn
    EXPECT_EQ(taken, 3) << "a free lock must be taken in place, not through a posted completion";
}

TEST(AsyncMutex, CancelledWaitLeavesTheQueue) {
    AsyncMutex mutex;
    auto held = run_sync(mutex.lock());
    auto timed_out = run_sync([](AsyncMutex& m) -> asio::awaitable<bool> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
        // The || operator ends both operations: when the timer finishes first it cancels the
        // pending lock() and gives index 1. lock() must therefore honour cancellation, or this
        // line would go on waiting for a lock that held keeps.
        auto r = co_await (m.lock() || timer.async_wait(asio::use_awaitable));
        co_return r.index() == 1;
    }(mutex));
    EXPECT_TRUE(timed_out);
    held.unlock();
    // Waiting on a future with a limit turns a lock stuck with the cancelled waiter into a failure
    // instead of a hang.
    auto again = asio::co_spawn(runtime(), mutex.lock(), asio::use_future);
    ASSERT_EQ(again.wait_for(2s), std::future_status::ready) << "a cancelled waiter must not keep the lock";
    EXPECT_TRUE(again.get().owns());
}

TEST(AsyncMutex, RaisedSignalEndsTheWaitAndTheQueueKeepsItsOrder) {
    AsyncMutex mutex;
    CancelSignal raised_before, raised_while_waiting, never;
    raised_before.raise();
    EXPECT_FALSE(run_sync(mutex.lock_unless(raised_before)).owns()) << "a raised signal must not wait at all";
    EXPECT_TRUE(run_sync(mutex.lock_unless(never)).owns()) << "a free lock must be taken";

    auto held = run_sync(mutex.lock());
    auto cancelled = asio::co_spawn(runtime(), mutex.lock_unless(raised_while_waiting), asio::use_future);
    auto behind = asio::co_spawn(runtime(), mutex.lock_unless(never), asio::use_future);
    EXPECT_EQ(cancelled.wait_for(50ms), std::future_status::timeout) << "it must wait while the lock is held";
    raised_while_waiting.raise();
    ASSERT_EQ(cancelled.wait_for(2s), std::future_status::ready) << "raising must end the wait at once";
    EXPECT_FALSE(cancelled.get().owns());
    EXPECT_EQ(behind.wait_for(50ms), std::future_status::timeout) << "the one behind still waits its turn";
    held.unlock();
    ASSERT_EQ(behind.wait_for(2s), std::future_status::ready) << "the lock must pass to the next in line";
    EXPECT_TRUE(behind.get().owns());
}

TEST(CancelSignal, RaiseOnceWakesWaitersAndRunsCallbacksOnce) {
    CancelSignal signal;
    int calls = 0;
    auto id = signal.subscribe([&] { ++calls; });
    // A callback that should have been dropped adds 100, so a wrong call shows in the total: 1
    // means the kept callback ran once and the second raise() did nothing.
    auto dropped = signal.subscribe([&] { calls += 100; });
    signal.unsubscribe(dropped);
    auto waiter = asio::co_spawn(runtime(), signal.wait(), asio::use_future);
    EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
    signal.raise();
    signal.raise();
    EXPECT_TRUE(waiter.get());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(signal.raised());
    signal.subscribe([&] { ++calls; });  // already raised: runs at once
    EXPECT_EQ(calls, 2);
    (void)id;
}

}  // namespace
}  // namespace sondrel
