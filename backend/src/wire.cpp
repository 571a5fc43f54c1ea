#include "wire.hpp"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <asio/experimental/as_tuple.hpp>

namespace sondrel {

namespace {

constexpr auto kAwait = asio::experimental::as_tuple(asio::use_awaitable);

// The cancel requests under way. Their threads can outlive the program's end (a server that never
// answers holds one until the kernel gives up), so this is never destroyed.
struct CancelThreads {
    std::mutex mu;
    std::condition_variable landed;
    int running = 0;
    bool ended = false;
    // What requests that landed after the end still held: kept, since releasing it could tear down tasks
    // of a runtime that exit is destroying.
    std::vector<std::shared_ptr<CancelSignal>> kept;
};

CancelThreads& cancel_threads() {
    static auto* threads = new CancelThreads;
    return *threads;
}

/// Sends one cancel request over `handle`'s own connection, then raises `done` when given. Each request
/// blocks a thread of its own, which nothing joins: a server that does not answer holds that request
/// alone (until the kernel gives up on its connection), never those sent after it.
void post_cancel(std::shared_ptr<PGcancel> handle, std::shared_ptr<CancelSignal> done) {
    auto& threads = cancel_threads();
    {
        std::lock_guard lk(threads.mu);
        ++threads.running;
    }
    std::thread([handle = std::move(handle), done = std::move(done), &threads]() mutable {
        char err[256];
        PQcancel(handle.get(), err, sizeof err);
        std::lock_guard lk(threads.mu);
        if (!threads.ended) {
            if (done) done->raise();
        } else if (done) {
            threads.kept.push_back(std::move(done));
        }
        --threads.running;
        threads.landed.notify_all();
    }).detach();
}

/// Whether the kernel has given up on the connection behind `fd` (a dead path: unanswered keepalive
/// probes, or data unacknowledged past the user timeout). libpq reports such a failed read as a
/// communication error and keeps the connection as if it were usable.
bool tcp_connection_ended(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;  // not TCP
    return info.tcpi_state == TCP_CLOSE;
}

std::shared_ptr<PGcancel> cancel_handle(PGconn* conn) {
    return std::shared_ptr<PGcancel>(PQgetCancel(conn), &PQfreeCancel);
}

}  // namespace

std::unique_ptr<asio::posix::stream_descriptor> own_descriptor(const asio::any_io_executor& executor,
                                                               PGconn* conn) {
    const int fd = ::fcntl(PQsocket(conn), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    auto sock = std::make_unique<asio::posix::stream_descriptor>(executor);
    asio::error_code ec;
    sock->assign(fd, ec);
    if (ec) {
        ::close(fd);
        return nullptr;
    }
    return sock;
}

Err aborted() {
    return query_failed("operation aborted");
}

// ---------------------------------------------------------------------------------------------
// Wire

Wire::Wire(const asio::any_io_executor& executor, PGconn* conn)
    : conn_(conn), sock_(own_descriptor(executor, conn)) {
    PQsetNoticeReceiver(conn_, &Wire::on_notice, this);
}

Wire::~Wire() {
    if (conn_) PQfinish(conn_);
}

void Wire::on_notice(void* arg, const PGresult* res) {
    auto* self = static_cast<Wire*>(arg);
    const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (severity && (std::string_view(severity) == "FATAL" || std::string_view(severity) == "PANIC")) {
        self->fatal_text_ = server_error_text(res);
    }
    if (self->notices_to_) self->notices_to_->on_notice(res);
}

asio::awaitable<asio::error_code> Wire::wait(WaitType type) {
    if (!sock_) co_return asio::error::bad_descriptor;
    auto [ec] = co_await sock_->async_wait(type, kAwait);
    co_return ec;
}

void Wire::cancel_waits() {
    if (sock_) {
        asio::error_code ignored;
        sock_->cancel(ignored);
    }
}

asio::awaitable<std::optional<Err>> Wire::flush() {
    for (;;) {
        int f = PQflush(conn_);
        if (f == 0) co_return std::nullopt;
        if (f < 0) co_return lost();
        if (auto ec = co_await wait(WaitType::wait_write)) co_return aborted();
    }
}

asio::awaitable<std::optional<Err>> Wire::await_result() {
    while (PQisBusy(conn_)) {
        // Take what has already arrived before parking on the socket: a wait through the reactor
        // costs far more than a read that finds nothing.
        if (!PQconsumeInput(conn_)) co_return lost();
        if (!PQisBusy(conn_)) break;
        if (auto ec = co_await wait(WaitType::wait_read)) co_return aborted();
    }
    co_return std::nullopt;
}

asio::awaitable<Result<std::shared_ptr<PGresult>>> Wire::exchange_one(std::string_view sql) {
    begin_exchange();
    if (auto e = co_await flush()) co_return *std::move(e);
    std::shared_ptr<PGresult> last;
    for (;;) {
        if (auto e = co_await await_result()) co_return *std::move(e);
        PGresult* r = PQgetResult(conn_);
        if (!r) break;
        last.reset(r, &PQclear);
    }
    end_exchange();
    if (!last) co_return query_failed(client_text::kUnexpectedMessage);
    if (PQresultStatus(last.get()) == PGRES_FATAL_ERROR) {
        auto failure = query_failed(server_error_text(last.get(), sql));
        // Kept for whoever tells failures apart by it, as for a statement's own results.
        if (const char* sqlstate = PQresultErrorField(last.get(), PG_DIAG_SQLSTATE))
            failure.sqlstate = sqlstate;
        co_return failure;
    }
    co_return last;
}

asio::awaitable<std::optional<Err>> Wire::drain() {
    if (!exchange_open_) co_return std::nullopt;
    if (auto e = co_await flush()) co_return e;
    for (;;) {
        if (auto e = co_await await_result()) co_return e;
        PGresult* r = PQgetResult(conn_);
        if (!r) break;
        auto status = PQresultStatus(r);
        PQclear(r);
        if (auto e = co_await leave_copy(status)) co_return e;
    }
    end_exchange();
    co_return std::nullopt;
}

asio::awaitable<std::optional<Err>> Wire::leave_copy(ExecStatusType status) {
    if (status == PGRES_COPY_IN || status == PGRES_COPY_BOTH) {
        PQputCopyEnd(conn_, "COPY FROM STDIN is not supported");
        if (auto e = co_await flush()) co_return e;
    } else if (status == PGRES_COPY_OUT) {
        for (;;) {
            char* buf = nullptr;
            int n = PQgetCopyData(conn_, &buf, 1);
            if (buf) PQfreemem(buf);
            if (n > 0) continue;
            if (n == 0) {
                if (auto ec = co_await wait(WaitType::wait_read)) co_return aborted();
                if (!PQconsumeInput(conn_)) co_return lost();
                continue;
            }
            break;
        }
    }
    co_return std::nullopt;
}

Err Wire::lost() {
    const bool ended = sock_ && tcp_connection_ended(sock_->native_handle());
    if (PQstatus(conn_) == CONNECTION_BAD) {
        unanswered_ = ended;
        mark_dead();
        return query_failed(client_text::kClosed);
    }
    if (ended) {
        // libpq's own words say why ("could not receive data from server: Connection timed out").
        std::string reason = PQerrorMessage(conn_);
        while (!reason.empty() && reason.back() == '\n') reason.pop_back();
        if (reason.empty()) reason = client_text::kCommunication;
        drop(reason);
        return query_failed(reason);
    }
    return query_failed(client_text::kCommunication);
}

void Wire::drop(const std::string& reason) {
    unanswered_ = true;
    if (fatal_text_.empty()) fatal_text_ = reason;
    mark_dead();
    // Closed at once: the server's side learns of it whenever the path comes back.
    if (conn_) PQfinish(std::exchange(conn_, nullptr));
}

void Wire::mark_dead() {
    if (dead_) return;
    dead_ = true;
    sock_.reset();  // libpq has closed its socket; ours is the last descriptor of it
    std::string text = fatal_text_.empty() ? std::string(client_text::kClosed) : fatal_text_;
    std::fprintf(stderr, "Connection error: %s\n", text.c_str());
    std::fflush(stderr);
}

void Wire::finish() {
    // A statement still running would keep the server's side busy to its end: cancel it, as a
    // cancelled statement is, so that the server reads the goodbye and ends the session.
    if (conn_ && exchange_open_ && !dead_) CancelRequests::send(conn_);
    if (conn_) PQfinish(std::exchange(conn_, nullptr));
    sock_.reset();  // cancels what still waits on it; the socket closes with its last descriptor
}

int Wire::end() {
    if (conn_ && exchange_open_ && !dead_) CancelRequests::send(conn_);
    // libpq closes its descriptor; ours keeps the connection open until the server has read the goodbye.
    if (conn_) PQfinish(std::exchange(conn_, nullptr));
    if (!sock_) return -1;
    const int fd = sock_->release();
    sock_.reset();
    return fd;
}

// ---------------------------------------------------------------------------------------------
// CancelRequests

std::uint64_t CancelRequests::arm(PGconn* conn, const std::shared_ptr<CancelSignal>& cancel) {
    if (!cancel) return 0;
    auto handle = cancel_handle(conn);
    if (!handle) return 0;
    std::weak_ptr<Pending> weak = pending_;
    return cancel->subscribe([weak, handle] {
        auto done = std::make_shared<CancelSignal>();
        if (auto pending = weak.lock()) {
            std::lock_guard lk(pending->mu);
            pending->done = done;
            pending->sent_at = std::chrono::steady_clock::now();
        }
        post_cancel(handle, done);
    });
}

std::optional<std::chrono::steady_clock::time_point> CancelRequests::on_its_way_since() const {
    std::lock_guard lk(pending_->mu);
    if (!pending_->done) return std::nullopt;
    return pending_->sent_at;
}

asio::awaitable<bool> CancelRequests::settle() {
    std::shared_ptr<CancelSignal> on_its_way;
    {
        std::lock_guard lk(pending_->mu);
        on_its_way = std::exchange(pending_->done, nullptr);
    }
    if (!on_its_way) co_return true;
    const bool landed = co_await on_its_way->wait();
    if (landed) co_return true;
    std::lock_guard lk(pending_->mu);
    if (!pending_->done) pending_->done = on_its_way;
    co_return false;
}

void CancelRequests::send(PGconn* conn) {
    if (auto handle = cancel_handle(conn)) post_cancel(std::move(handle), nullptr);
}

void CancelRequests::end(std::chrono::steady_clock::time_point deadline) {
    auto& threads = cancel_threads();
    std::unique_lock lk(threads.mu);
    threads.landed.wait_until(lk, deadline, [&] { return threads.running == 0; });
    threads.ended = true;
}

}  // namespace sondrel
