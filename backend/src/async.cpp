#include "async.hpp"

#include <algorithm>
#include <thread>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

namespace sondrel {

asio::thread_pool& runtime() {
    static asio::thread_pool pool(std::max(2U, std::thread::hardware_concurrency()));
    return pool;
}

asio::thread_pool::executor_type continuation_executor() {
    return asio::require(runtime().get_executor(), asio::execution::relationship.continuation);
}

bool AsyncMutex::try_lock() {
    std::lock_guard lk(mu_);
    if (locked_) return false;
    locked_ = true;
    return true;
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    // Most locks are free: handing the acquisition to another thread would cost more than the work.
    if (try_lock()) co_return Guard{this};
    auto [ec] = co_await async_lock(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) co_return Guard{};
    co_return Guard{this};
}

namespace {

asio::awaitable<AsyncMutex::Guard> first_of_lock_and_signal(AsyncMutex& mutex, CancelSignal& signal) {
    using namespace asio::experimental::awaitable_operators;
    auto first = co_await (mutex.lock() || signal.wait());
    // A lock handed over while the signal won is dropped with the loser's result, passing it on.
    if (first.index() == 0) co_return std::move(std::get<0>(first));
    co_return AsyncMutex::Guard{};
}

}  // namespace

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock_unless(CancelSignal& signal) {
    if (signal.raised()) co_return Guard{};
    if (try_lock()) co_return Guard{this};
    // The hand-over of the lock, the raising of the signal and the cancellation of the losing wait
    // must never run at the same time on two threads.
    co_return co_await on_own_strand(first_of_lock_and_signal(*this, signal));
}

void AsyncMutex::release() {
    std::shared_ptr<detail::Waiter> next;
    {
        std::lock_guard lk(mu_);
        next = waiters_.pop();
        // Ownership passes straight to the next waiter, so nobody can slip in between.
        if (!next) locked_ = false;
    }
    if (next) next->complete({});
}

void CancelSignal::raise() {
    std::deque<std::shared_ptr<detail::Waiter>> waiters;
    std::map<std::uint64_t, std::function<void()>> callbacks;
    {
        std::lock_guard lk(mu_);
        if (raised_) return;
        raised_ = true;
        waiters = waiters_.take_all();
        callbacks = std::exchange(callbacks_, {});
    }
    for (auto& [id, fn] : callbacks) fn();
    for (auto& w : waiters) w->complete({});
}

bool CancelSignal::raised() const {
    std::lock_guard lk(mu_);
    return raised_;
}

asio::awaitable<bool> CancelSignal::wait() {
    if (raised()) co_return true;
    auto [ec] = co_await async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    co_return !ec;
}

std::uint64_t CancelSignal::subscribe(std::function<void()> fn) {
    std::unique_lock lk(mu_);
    if (raised_) {
        lk.unlock();
        fn();
        return 0;
    }
    auto id = next_id_++;
    callbacks_.emplace(id, std::move(fn));
    return id;
}

void CancelSignal::unsubscribe(std::uint64_t id) {
    std::lock_guard lk(mu_);
    callbacks_.erase(id);
}

}  // namespace sondrel
