// One libpq connection on the reactor: its socket's waits, the reading and dropping of what an exchange
// left, the protocol's cancel requests. The session above decides when each is used.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <libpq-fe.h>
#include <asio.hpp>

#include "async.hpp"
#include "postgres.hpp"

namespace sondrel {

/// A descriptor of our own for the reactor: a duplicate of libpq's socket, closed by us alone. libpq
/// closes its socket by itself when it finds the connection dead; had the reactor registered that
/// number, releasing it later would deregister whatever socket reused the number meanwhile (another
/// session's), whose waits would then never wake. Null when no descriptor is left.
[[nodiscard]] std::unique_ptr<asio::posix::stream_descriptor> own_descriptor(
    const asio::any_io_executor& executor, PGconn* conn);

/// A wait on the socket that ended without its event (the descriptor was closed or the wait cancelled).
[[nodiscard]] Err aborted();

/// The socket side of one open libpq connection, which it owns. Used on one strand only.
class Wire {
public:
    using WaitType = asio::posix::stream_descriptor::wait_type;

    Wire(const asio::any_io_executor& executor, PGconn* conn);
    ~Wire();
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    /// The connection; null once finished.
    [[nodiscard]] PGconn* conn() const { return conn_; }
    /// The server (or the network) ended the connection.
    [[nodiscard]] bool dead() const { return dead_; }
    /// The server's reason for ending the connection, from its last fatal message; empty without one.
    [[nodiscard]] const std::string& fatal_text() const { return fatal_text_; }

    /// Waits until the socket is ready for `type`.
    asio::awaitable<asio::error_code> wait(WaitType type);
    /// Wakes every wait on the socket with operation_aborted.
    void cancel_waits();

    /// Hands the notices that arrive from now on to `sink` (none: they are dropped). libpq reports them
    /// from within the calls that read the socket, so on this strand too.
    void route_notices(NoticeSink* sink) { notices_to_ = sink; }

    /// An exchange is open from its sending until all its results are read; one abandoned or lost
    /// stays open, and what is left of it is drained before the next.
    void begin_exchange() { exchange_open_ = true; }
    void end_exchange() { exchange_open_ = false; }

    /// Sends what libpq still buffers.
    asio::awaitable<std::optional<Err>> flush();
    /// Waits until a whole result is buffered.
    asio::awaitable<std::optional<Err>> await_result();
    /// One prepare or describe exchange of the statement `sql`, sent already; each answers with exactly
    /// one result.
    asio::awaitable<Result<std::shared_ptr<PGresult>>> exchange_one(std::string_view sql);
    /// Reads and drops the rest of an exchange left open, if there is one.
    asio::awaitable<std::optional<Err>> drain();
    /// A COPY the user started cannot be served through this interface: end it cleanly.
    asio::awaitable<std::optional<Err>> leave_copy(ExecStatusType status);

    /// The failure of a libpq call that found the connection broken (marks it dead when it is).
    [[nodiscard]] Err lost();
    /// Closes a connection given up on (the server stopped answering) and marks it dead for `reason`.
    void drop(const std::string& reason);
    /// The connection ended because the network stopped answering, not because the server closed it.
    [[nodiscard]] bool unanswered() const { return unanswered_; }
    /// Records that the connection is gone and reports it once, with the server's last fatal notice.
    void mark_dead();
    /// Says goodbye to the server and closes both descriptors; a statement still running is cancelled.
    void finish();
    /// As `finish`, at the end of the process: our own descriptor of the socket is handed over (-1 when there
    /// is none) so that the caller can wait for the server to close its side, the sign that the session has
    /// ended there.
    [[nodiscard]] int end();

private:
    static void on_notice(void* arg, const PGresult* res);

    PGconn* conn_;
    std::unique_ptr<asio::posix::stream_descriptor> sock_;
    bool dead_ = false;
    bool unanswered_ = false;
    bool exchange_open_ = false;
    std::string fatal_text_;
    NoticeSink* notices_to_ = nullptr;
};

/// The protocol's cancel requests for one session's statements. PQcancel blocks on a connection of its
/// own, so it never runs on a runtime worker.
class CancelRequests {
public:
    /// Arms a cancel request for the statement now on `conn`, sent once `cancel` is raised; the
    /// subscription to drop afterwards (0 when there is none).
    [[nodiscard]] std::uint64_t arm(PGconn* conn, const std::shared_ptr<CancelSignal>& cancel);
    /// Before a statement: a cancel request still on its way must land first, or it could hit this one.
    /// False when the wait was abandoned; the request then still counts as on its way.
    asio::awaitable<bool> settle();
    /// When the request still on its way was sent; none when none is.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> on_its_way_since() const;
    /// Sends a cancel request for what runs on `conn` now, on a thread of its own, without waiting.
    static void send(PGconn* conn);
    /// The program's end: waits until the requests under way have landed, or `deadline` has passed (the
    /// process may end under a request still unanswered). One that lands afterwards wakes nothing.
    static void end(std::chrono::steady_clock::time_point deadline);

private:
    struct Pending {
        std::mutex mu;
        std::shared_ptr<CancelSignal> done;  // raised once the last request sent has landed
        std::chrono::steady_clock::time_point sent_at;
    };
    std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
};

}  // namespace sondrel
