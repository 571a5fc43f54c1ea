// Saved passwords, kept in the desktop's keyring (the Secret Service on the session bus) and nowhere
// else: one item per server, found by its service key. The keyring's calls block and may wait on a
// prompt, so each runs on a thread of its own and is given up after a bound.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "async.hpp"
#include "types.hpp"

namespace sondrel {

/// How long one keyring call may take before it is given up.
inline constexpr std::chrono::seconds kKeyringBound{10};

/// The item's label as a keyring manager lists it: the program and the account, never the secret.
[[nodiscard]] std::string credential_label(std::string_view account);

/// "Password store unavailable: " + the reason.
[[nodiscard]] std::string keyring_unavailable(std::string_view reason);

/// The failure of a lookup that found no item under the key: code NOT_FOUND.
[[nodiscard]] Err credential_not_found(std::string_view service_key);

/// Stores the secret under the service key with the account as its own attribute; an earlier item of
/// the key is replaced, whatever its account.
asio::awaitable<Result<StoreCredentialResponse>> store_credential(std::string service_key,
                                                                  std::string account, std::string secret);

/// The secret stored under the key, or the NOT_FOUND failure.
asio::awaitable<Result<GetCredentialResponse>> get_credential(std::string service_key);

/// Removes every item stored under the key; answers whether there was one.
asio::awaitable<Result<DeleteCredentialResponse>> delete_credential(std::string service_key);

/// Runs a blocking `call` on a thread of its own and waits for it at most `bound`, without holding a
/// runtime worker. When the bound runs out, `give_up` is called (to cancel the call) and the answer is
/// `timeout_text`; the call's own outcome is then dropped whenever it comes.
template <class T>
asio::awaitable<Result<T>> run_bounded(std::function<Result<T>()> call, std::function<void()> give_up,
                                       std::chrono::milliseconds bound, std::string timeout_text) {
    struct Shared {
        std::mutex mu;
        std::optional<Result<T>> outcome;
        CancelSignal done;
    };
    auto shared = std::make_shared<Shared>();
    // Not a pool: a call that never returns must hold no thread that the program's end waits for.
    std::thread([shared, call = std::move(call)] {
        auto outcome = call();
        {
            std::lock_guard lk(shared->mu);
            shared->outcome = std::move(outcome);
        }
        shared->done.raise();
    }).detach();

    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer deadline(co_await asio::this_coro::executor, bound);
    co_await (shared->done.wait() || deadline.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    {
        std::lock_guard lk(shared->mu);
        if (shared->outcome) co_return std::move(*shared->outcome);
    }
    if (give_up) give_up();
    co_return Err{std::move(timeout_text)};
}

}  // namespace sondrel
