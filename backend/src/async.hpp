// The asynchronous runtime and its two waiting primitives: a FIFO mutex and a raise-once signal.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <asio.hpp>

namespace sondrel {

/// The shared multi-threaded runtime that runs every command task and connection; created on first use.
asio::thread_pool& runtime();

/// The runtime's executor for the next steps of work already running on it (a session's statements and
/// its idle watch): posted from a runtime thread, such a step runs on that thread as soon as the current
/// one ends, instead of waking another thread to take over a task that this one is about to leave.
asio::thread_pool::executor_type continuation_executor();

/// Runs `race`, an `||` of awaitable operators, on a strand of its own. As the first operation
/// completes, the race cancels the others; on the multi-threaded runtime that cancellation would
/// otherwise run on one thread while a losing operation completes on another.
template <class T>
asio::awaitable<T> on_own_strand(asio::awaitable<T> race) {
    co_return co_await asio::co_spawn(asio::make_strand(runtime().get_executor()), std::move(race),
                                      asio::use_awaitable);
}

namespace detail {

/// A parked waiter: owns a completion handler and completes it later on the handler's own executor.
class Waiter {
public:
    virtual ~Waiter() = default;
    virtual void complete(asio::error_code ec) = 0;
};

template <class Handler>
class WaiterImpl final : public Waiter {
public:
    explicit WaiterImpl(Handler h) : handler_(std::move(h)) {}

    void complete(asio::error_code ec) override {
        auto ex = asio::get_associated_executor(handler_, runtime().get_executor());
        // Posted, never invoked inline: the caller may hold locks, or be inside a cancellation slot.
        asio::post(ex, [h = std::move(handler_), ec]() mutable {
            asio::get_associated_cancellation_slot(h).clear();
            std::move(h)(ec);
        });
    }

    Handler& handler() { return handler_; }

private:
    Handler handler_;
};

/// A FIFO of waiters whose waits can be cancelled through the waiter's cancellation slot.
class WaiterQueue {
public:
    /// Parks `handler`; `mu` must be held by the caller and is the lock guarding the queue.
    template <class Handler>
    void park(std::mutex& mu, Handler handler) {
        auto w = std::make_shared<WaiterImpl<Handler>>(std::move(handler));
        auto slot = asio::get_associated_cancellation_slot(w->handler());
        queue_.push_back(w);
        if (slot.is_connected()) {
            std::weak_ptr<Waiter> weak = w;
            slot.assign([this, &mu, weak](asio::cancellation_type) {
                std::shared_ptr<Waiter> found;
                {
                    std::lock_guard lk(mu);
                    auto self = weak.lock();
                    for (auto it = queue_.begin(); self && it != queue_.end(); ++it) {
                        if (*it == self) {
                            found = std::move(*it);
                            queue_.erase(it);
                            break;
                        }
                    }
                }
                if (found) found->complete(asio::error::operation_aborted);
            });
        }
    }

    /// Removes the oldest waiter (caller holds the lock); null when none waits.
    std::shared_ptr<Waiter> pop() {
        if (queue_.empty()) return nullptr;
        auto w = std::move(queue_.front());
        queue_.pop_front();
        return w;
    }

    std::deque<std::shared_ptr<Waiter>> take_all() { return std::exchange(queue_, {}); }

private:
    std::deque<std::shared_ptr<Waiter>> queue_;
};

}  // namespace detail

class CancelSignal;

/// An asynchronous mutex whose waiters are served in arrival order. A waiting task is suspended,
/// never blocking a thread; not re-entrant.
class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* m) : m_(m) {}
        Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                unlock();
                m_ = std::exchange(o.m_, nullptr);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { unlock(); }

        /// False when the wait for the lock was cancelled.
        [[nodiscard]] bool owns() const { return m_ != nullptr; }
        void unlock() {
            if (m_) std::exchange(m_, nullptr)->release();
        }

    private:
        AsyncMutex* m_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    /// Completes with success once the lock is held, or operation_aborted when the wait is cancelled.
    template <class Token>
    auto async_lock(Token&& token) {
        return asio::async_initiate<Token, void(asio::error_code)>(
            [this](auto handler) {
                std::unique_lock lk(mu_);
                if (!locked_) {
                    locked_ = true;
                    lk.unlock();
                    detail::WaiterImpl<decltype(handler)>(std::move(handler)).complete({});
                    return;
                }
                waiters_.park(mu_, std::move(handler));
            },
            token);
    }

    /// Waits for the lock; the guard does not own it when the wait was cancelled. A free lock is taken
    /// in place, without leaving the calling thread.
    asio::awaitable<Guard> lock();

    /// Waits for the lock unless `signal` is raised first: then the wait ends at once, the guard owns
    /// nothing, and the waiters behind keep their order. A lock handed over as the signal is raised may
    /// still be held: the caller looks at the signal before using it.
    asio::awaitable<Guard> lock_unless(CancelSignal& signal);

private:
    /// Takes the lock when nobody holds it. Waiters exist only while it is held (release hands it
    /// straight to the oldest), so taking a free lock never passes anyone in the queue.
    bool try_lock();
    void release();

    std::mutex mu_;
    bool locked_ = false;
    detail::WaiterQueue waiters_;
};

/// A value behind its own asynchronous mutex, shared by reference count.
template <class T>
struct Locked {
    AsyncMutex mutex;
    T value{};
};

/// A signal that one task raises (once; raising again changes nothing) and others await.
/// Callbacks subscribed while unraised run once, on the raising thread, when it is raised.
class CancelSignal {
public:
    CancelSignal() = default;
    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;

    void raise();
    [[nodiscard]] bool raised() const;

    /// Completes once raised (at once when it already is), or operation_aborted when cancelled.
    template <class Token>
    auto async_wait(Token&& token) {
        return asio::async_initiate<Token, void(asio::error_code)>(
            [this](auto handler) {
                std::unique_lock lk(mu_);
                if (raised_) {
                    lk.unlock();
                    detail::WaiterImpl<decltype(handler)>(std::move(handler)).complete({});
                    return;
                }
                waiters_.park(mu_, std::move(handler));
            },
            token);
    }

    /// Waits until raised. Returns false when the wait itself was cancelled.
    asio::awaitable<bool> wait();

    /// Runs `fn` when the signal is raised (at once, on this thread, if it already is).
    /// Returns an id for `unsubscribe`.
    std::uint64_t subscribe(std::function<void()> fn);
    void unsubscribe(std::uint64_t id);

private:
    mutable std::mutex mu_;
    bool raised_ = false;
    detail::WaiterQueue waiters_;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, std::function<void()>> callbacks_;
};

}  // namespace sondrel
