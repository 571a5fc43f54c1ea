#include "connection.hpp"

#include <atomic>
#include <cstdio>
#include <list>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>
#include <uuid/uuid.h>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

namespace sondrel {

namespace {

using asio::experimental::as_tuple;
constexpr auto kAwait = as_tuple(asio::use_awaitable);

std::atomic<std::chrono::milliseconds::rep> connect_timeout_ms{30'000};

Err aborted() {
    return query_failed("operation aborted");
}

/// A descriptor of our own for the reactor: a duplicate of libpq's socket, closed by us alone. libpq
/// closes its socket by itself when it finds the connection dead; had the reactor registered that
/// number, releasing it later would deregister whatever socket reused the number meanwhile (another
/// session's), whose waits would then never wake. Null when no descriptor is left.
template <class Executor>
std::unique_ptr<asio::posix::stream_descriptor> own_descriptor(const Executor& executor, PGconn* conn) {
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

}  // namespace

void set_connect_timeout(std::chrono::milliseconds limit) {
    connect_timeout_ms = limit.count();
}

std::chrono::milliseconds connect_timeout() {
    return std::chrono::milliseconds(connect_timeout_ms.load());
}

std::string new_uuid_v4() {
    uuid_t raw;
    uuid_generate_random(raw);
    char text[37];
    uuid_unparse_lower(raw, text);
    return text;
}

std::vector<std::pair<std::string, std::string>> connection_parameters(const ConnectRequest& r) {
    return {{"host", r.host},       {"port", std::to_string(r.port)},
            {"user", r.username},   {"password", r.password},
            {"dbname", r.database}, {"sslmode", std::string(ssl_mode_word(r.ssl_mode))}};
}

// ---------------------------------------------------------------------------------------------
// One session: a libpq connection driven on its own strand.

class PgSession;

namespace {

/// Every session alive in the process, so that the end of the process can say goodbye on each before
/// exit tears down what libpq uses (its TLS library cleans up in an exit handler of its own).
struct SessionRegistry {
    std::mutex mu;
    std::list<PgSession*> live;
};

SessionRegistry& sessions() {
    static auto* registry = new SessionRegistry;  // never destroyed: sessions may outlive static objects
    return *registry;
}

}  // namespace

class PgSession : public std::enable_shared_from_this<PgSession> {
public:
    using Strand = asio::strand<asio::thread_pool::executor_type>;

    explicit PgSession(PGconn* conn)
        : strand_(asio::make_strand(continuation_executor())),
          conn_(conn),
          sock_(own_descriptor(strand_, conn)) {
        PQsetNoticeReceiver(conn_, &PgSession::on_notice, this);
        std::lock_guard lk(sessions().mu);
        registered_ = sessions().live.insert(sessions().live.end(), this);
    }
    ~PgSession() {
        {
            std::lock_guard lk(sessions().mu);
            sessions().live.erase(registered_);
        }
        if (conn_) PQfinish(conn_);
    }

    Strand& strand() { return strand_; }
    PGconn* conn() { return conn_; }

    /// Runs one statement. Must run on the strand. `collect`, when given, keeps the whole result.
    static asio::awaitable<Result<std::uint64_t>> run(std::shared_ptr<PgSession> self, std::string sql,
                                                      std::vector<Param> params, std::vector<Oid> types,
                                                      RowSink* sink, PgRows* collect,
                                                      std::shared_ptr<CancelSignal> cancel);

    /// Starts watching the idle session so that a server-side close is noticed and reported.
    void start_watch() {
        if (closed_ || dead_) return;
        asio::co_spawn(strand_, watch(shared_from_this(), ++watch_gen_), asio::detached);
    }

    /// Ends the session; posted so it never races a statement or the watcher.
    void close() {
        asio::post(strand_, [self = shared_from_this()] { self->finish(); });
    }

    /// Says goodbye to the server and closes both descriptors. Only on the strand, or once the runtime
    /// has stopped.
    void finish() {
        closed_ = true;
        ++watch_gen_;
        // A statement still running would keep the server's side busy to its end: cancel it, as a
        // cancelled statement is, so that the server reads the goodbye and ends the session.
        if (conn_ && needs_drain_) {
            std::shared_ptr<PGcancel> handle(PQgetCancel(conn_), &PQfreeCancel);
            if (handle) {
                asio::post(blocking_pool(), [handle] {
                    char err[256];
                    PQcancel(handle.get(), err, sizeof err);
                });
            }
        }
        if (conn_) PQfinish(std::exchange(conn_, nullptr));
        sock_.reset();  // cancels what still waits on it; the socket closes with its last descriptor
    }

private:
    static void on_notice(void* arg, const PGresult* res) {
        auto* self = static_cast<PgSession*>(arg);
        const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED);
        if (severity && (std::string_view(severity) == "FATAL" || std::string_view(severity) == "PANIC")) {
            self->fatal_text_ = server_error_text(res);
        }
    }

    static asio::awaitable<void> watch(std::shared_ptr<PgSession> self, std::uint64_t gen) {
        for (;;) {
            if (auto ec = co_await self->wait(asio::posix::stream_descriptor::wait_read)) co_return;
            if (self->watch_gen_ != gen || self->closed_) co_return;
            if (!PQconsumeInput(self->conn_) || PQstatus(self->conn_) == CONNECTION_BAD) {
                self->mark_dead();
                co_return;
            }
            while (PGnotify* n = PQnotifies(self->conn_)) PQfreemem(n);
        }
    }

    void mark_dead() {
        if (dead_) return;
        dead_ = true;
        sock_.reset();  // libpq has closed its socket; ours is the last descriptor of it
        std::string text = fatal_text_.empty() ? std::string(client_text::kClosed) : fatal_text_;
        std::fprintf(stderr, "Connection error: %s\n", text.c_str());
        std::fflush(stderr);
    }

    /// Stops the idle watcher before a statement uses the socket.
    void stop_watch() {
        ++watch_gen_;
        if (sock_) {
            asio::error_code ignored;
            sock_->cancel(ignored);
        }
    }

    asio::awaitable<asio::error_code> wait(asio::posix::stream_descriptor::wait_type type) {
        if (!sock_) co_return asio::error::bad_descriptor;
        auto [ec] = co_await sock_->async_wait(type, kAwait);
        co_return ec;
    }

    /// Sends what libpq still buffers.
    asio::awaitable<std::optional<Err>> flush() {
        for (;;) {
            int f = PQflush(conn_);
            if (f == 0) co_return std::nullopt;
            if (f < 0) co_return lost();
            if (auto ec = co_await wait(asio::posix::stream_descriptor::wait_write)) co_return aborted();
        }
    }

    /// Waits until a whole result is buffered.
    asio::awaitable<std::optional<Err>> await_result() {
        while (PQisBusy(conn_)) {
            // Take what has already arrived before parking on the socket: a wait through the reactor
            // costs far more than a read that finds nothing.
            if (!PQconsumeInput(conn_)) co_return lost();
            if (!PQisBusy(conn_)) break;
            if (auto ec = co_await wait(asio::posix::stream_descriptor::wait_read)) co_return aborted();
        }
        co_return std::nullopt;
    }

    Err lost() {
        if (PQstatus(conn_) == CONNECTION_BAD) {
            mark_dead();
            return query_failed(client_text::kClosed);
        }
        return query_failed(client_text::kCommunication);
    }

    /// Before a statement: a cancel request still on its way must land first, or it could hit this one;
    /// what an abandoned exchange left is read and dropped.
    asio::awaitable<std::optional<Err>> settle() {
        if (auto pending = take_cancel_done()) {
            if (!co_await pending->wait()) {
                std::lock_guard lk(cancel_mu_);
                if (!cancel_done_) cancel_done_ = pending;
                co_return aborted();
            }
        }
        if (needs_drain_) {
            if (auto e = co_await drain()) co_return e;
            needs_drain_ = false;
        }
        co_return std::nullopt;
    }

    /// Sends the statement. Integers bind only to bigint placeholders, so with one among the values the
    /// statement is prepared and described first, to learn the types the server inferred.
    asio::awaitable<std::optional<Err>> send(const std::string& sql, const EncodedParams& params) {
        const int n = params.count();
        if (!params.has_integer()) {
            if (!PQsendQueryParams(conn_, sql.c_str(), n, n ? params.types() : nullptr,
                                   n ? params.values() : nullptr, nullptr, nullptr, 0)) {
                co_return lost();
            }
            co_return std::nullopt;
        }
        if (!PQsendPrepare(conn_, "", sql.c_str(), n, params.types())) co_return lost();
        auto prepared = co_await exchange_one();
        if (!prepared) co_return std::move(prepared).take_error();
        if (!PQsendDescribePrepared(conn_, "")) co_return lost();
        auto described = co_await exchange_one();
        if (!described) co_return std::move(described).take_error();
        const PGresult* description = described.value().get();
        std::vector<Oid> inferred;
        for (int i = 0; i < PQnparams(description); ++i) inferred.push_back(PQparamtype(description, i));
        if (auto e = params.check_described(PQnparams(description), inferred)) co_return e;
        if (!PQsendQueryPrepared(conn_, "", n, params.values(), nullptr, nullptr, 0)) co_return lost();
        co_return std::nullopt;
    }

    /// One prepare or describe exchange; each answers with exactly one result.
    asio::awaitable<Result<std::shared_ptr<PGresult>>> exchange_one() {
        needs_drain_ = true;
        if (auto e = co_await flush()) co_return *std::move(e);
        std::shared_ptr<PGresult> last;
        for (;;) {
            if (auto e = co_await await_result()) co_return *std::move(e);
            PGresult* r = PQgetResult(conn_);
            if (!r) break;
            last.reset(r, &PQclear);
        }
        needs_drain_ = false;
        if (!last) co_return query_failed(client_text::kUnexpectedMessage);
        if (PQresultStatus(last.get()) == PGRES_FATAL_ERROR)
            co_return query_failed(server_error_text(last.get()));
        co_return last;
    }

    /// Reads the statement's results into `fold`, handing rows on to `sink` and the whole result to
    /// `collect`. An error means the exchange was abandoned or lost.
    asio::awaitable<std::optional<Err>> read_results(StatementFold& fold, RowSink* sink, PgRows* collect) {
        if (auto e = co_await flush()) co_return e;
        for (;;) {
            // Rows already buffered are taken without a wait: most rows of a large result are.
            if (PQisBusy(conn_)) {
                if (sink) sink->on_pause();
                if (auto e = co_await await_result()) co_return e;
            }
            PGresult* raw = PQgetResult(conn_);
            if (!raw) break;
            std::unique_ptr<PGresult, decltype(&PQclear)> res(raw, &PQclear);
            const ExecStatusType status = PQresultStatus(raw);
            const auto step =
                fold.add(status, PQcmdTuples(raw), status == PGRES_FATAL_ERROR ? server_error_text(raw) : "");
            if (step.deliver && sink) {
                if (step.describe) sink->on_columns(raw);
                for (int r = 0, rows = PQntuples(raw); r < rows; ++r) sink->on_row(raw, r);
            }
            if (step.keep && collect) *collect = PgRows(res.release());
            if (step.leave_copy) {
                if (auto e = co_await leave_copy(status)) co_return e;
            }
        }
        if (sink) sink->on_pause();
        co_return std::nullopt;
    }

    /// Reads and drops the rest of an abandoned or failed exchange.
    asio::awaitable<std::optional<Err>> drain() {
        if (auto e = co_await flush()) co_return e;
        for (;;) {
            if (auto e = co_await await_result()) co_return e;
            PGresult* r = PQgetResult(conn_);
            if (!r) co_return std::nullopt;
            auto status = PQresultStatus(r);
            PQclear(r);
            if (auto e = co_await leave_copy(status)) co_return e;
        }
    }

    /// A COPY the user started cannot be served through this interface: end it cleanly.
    asio::awaitable<std::optional<Err>> leave_copy(ExecStatusType status) {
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
                    if (auto ec = co_await wait(asio::posix::stream_descriptor::wait_read))
                        co_return aborted();
                    if (!PQconsumeInput(conn_)) co_return lost();
                    continue;
                }
                break;
            }
        }
        co_return std::nullopt;
    }

    /// Arms the protocol's cancel request for the statement now on the server.
    std::uint64_t arm_cancel(const std::shared_ptr<CancelSignal>& cancel) {
        if (!cancel) return 0;
        std::shared_ptr<PGcancel> handle(PQgetCancel(conn_), &PQfreeCancel);
        if (!handle) return 0;
        std::weak_ptr<PgSession> weak = shared_from_this();
        return cancel->subscribe([weak, handle] {
            auto done = std::make_shared<CancelSignal>();
            if (auto self = weak.lock()) {
                std::lock_guard lk(self->cancel_mu_);
                self->cancel_done_ = done;
            }
            // PQcancel blocks on its own connection, so it never runs on a runtime worker.
            asio::post(blocking_pool(), [handle, done] {
                char err[256];
                PQcancel(handle.get(), err, sizeof err);
                done->raise();
            });
        });
    }

    std::shared_ptr<CancelSignal> take_cancel_done() {
        std::lock_guard lk(cancel_mu_);
        return std::exchange(cancel_done_, nullptr);
    }

    Strand strand_;
    std::list<PgSession*>::iterator registered_;
    PGconn* conn_;
    std::unique_ptr<asio::posix::stream_descriptor> sock_;
    bool closed_ = false;
    bool dead_ = false;
    bool needs_drain_ = false;
    std::uint64_t watch_gen_ = 0;
    std::string fatal_text_;
    std::mutex cancel_mu_;
    std::shared_ptr<CancelSignal> cancel_done_;
};

asio::awaitable<Result<std::uint64_t>> PgSession::run(std::shared_ptr<PgSession> self, std::string sql,
                                                      std::vector<Param> params, std::vector<Oid> types,
                                                      RowSink* sink, PgRows* collect,
                                                      std::shared_ptr<CancelSignal> cancel) {
    co_await asio::this_coro::throw_if_cancelled(false);
    auto encoded = EncodedParams::encode(sql, params, std::move(types));
    if (!encoded) co_return std::move(encoded).take_error();
    if (self->closed_ || !self->conn_ || self->dead_) co_return query_failed(client_text::kClosed);
    self->stop_watch();
    if (auto e = co_await self->settle()) co_return *std::move(e);
    if (auto e = co_await self->send(sql, encoded.value())) co_return *std::move(e);

    if (sink && sink->single_row_mode()) PQsetSingleRowMode(self->conn_);
    self->needs_drain_ = true;
    const std::uint64_t subscription = self->arm_cancel(cancel);
    StatementFold fold;
    auto broken = co_await self->read_results(fold, sink, collect);
    if (cancel && subscription) cancel->unsubscribe(subscription);
    // Abandoned or lost: what is left is drained before the next statement.
    if (broken) co_return *std::move(broken);
    self->needs_drain_ = false;
    self->start_watch();
    co_return fold.outcome();
}

PgClient::~PgClient() {
    if (session_) session_->close();
}

// ---------------------------------------------------------------------------------------------
// The manager

ConnectionManager::ConnectionManager()
    : connections_(std::make_shared<Locked<std::map<std::string, Connection>>>()) {}

namespace {

bool is_numeric_address(const std::string& host) {
    asio::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

/// Drives libpq's non-blocking connect; the socket can change between rounds (TLS fallback).
asio::awaitable<Result<PGconn*>> open_session(const ConnectRequest& request) {
    auto params = connection_parameters(request);
    // Name lookup inside libpq would block a worker: resolve here, hand libpq the addresses.
    if (!request.host.empty() && request.host.front() != '/' && !is_numeric_address(request.host)) {
        asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
        auto [ec, found] =
            co_await resolver.async_resolve(request.host, std::to_string(request.port), kAwait);
        if (ec || found.empty()) co_return connection_failed(client_text::kConnect);
        std::string hosts, addrs;
        for (const auto& entry : found) {
            if (!addrs.empty()) {
                addrs += ',';
                hosts += ',';
            }
            addrs += entry.endpoint().address().to_string();
            hosts += request.host;
        }
        params[0].second = hosts;
        params.emplace_back("hostaddr", addrs);
    } else if (request.host.empty()) {
        co_return connection_failed(client_text::kInvalidConfiguration);
    }
    params.emplace_back("client_encoding", "UTF8");

    std::vector<const char*> keys, values;
    for (auto& [k, v] : params) {
        keys.push_back(k.c_str());
        values.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // expand_dbname = 0: the database name is never read as a connection string.
    PGconn* conn = PQconnectStartParams(keys.data(), values.data(), 0);
    if (!conn) co_return connection_failed(client_text::kCommunication);
    auto fail = [&]() -> Err {
        auto text = classify_connect_error(PQerrorMessage(conn));
        PQfinish(conn);
        return connection_failed(text);
    };
    if (PQstatus(conn) == CONNECTION_BAD) co_return fail();
    PQsetnonblocking(conn, 1);

    auto executor = co_await asio::this_coro::executor;
    PostgresPollingStatusType poll = PGRES_POLLING_WRITING;
    for (;;) {
        if (poll == PGRES_POLLING_OK) break;
        if (poll == PGRES_POLLING_FAILED) co_return fail();
        // A fresh descriptor each round: libpq may have moved to another socket (sslmode=prefer retry).
        auto sock = own_descriptor(executor, conn);
        if (!sock) co_return fail();
        auto [ec] = co_await sock->async_wait(poll == PGRES_POLLING_READING
                                                  ? asio::posix::stream_descriptor::wait_read
                                                  : asio::posix::stream_descriptor::wait_write,
                                              kAwait);
        sock.reset();
        if (ec) {
            PQfinish(conn);
            co_return connection_failed(client_text::kCommunication);
        }
        poll = PQconnectPoll(conn);
    }
    co_return conn;
}

/// Opens the session and reads its version: everything a connection attempt waits for.
asio::awaitable<Result<Connection>> open_connection(const ConnectRequest& request) {
    // Cut short by the attempt's deadline, it must still reach its own clean-up.
    co_await asio::this_coro::throw_if_cancelled(false);
    auto opened = co_await open_session(request);
    if (!opened.ok()) co_return std::move(opened).take_error();
    auto session = std::make_shared<PgSession>(opened.value());
    PgClient client(session);

    PgRows rows;
    auto ran = co_await asio::co_spawn(
        session->strand(), PgSession::run(session, "SELECT version()", {}, {}, nullptr, &rows, nullptr),
        asio::use_awaitable);
    if (!ran.ok()) co_return std::move(ran).take_error();
    if (rows.size() != 1) co_return query_failed(client_text::kUnexpectedRowCount);
    auto version = rows.text(0, 0);
    if (!version.ok()) co_return std::move(version).take_error();
    co_return Connection{std::move(version.value()), std::move(client)};
}

}  // namespace

asio::awaitable<Result<std::string>> ConnectionManager::connect(const ConnectRequest& request) {
    using namespace asio::experimental::awaitable_operators;
    // A server that accepts the connection but never answers (stopped, or not a server at all) would
    // hold the attempt, and with it the connection manager, for as long as it stays so.
    asio::steady_timer deadline(co_await asio::this_coro::executor, connect_timeout());
    auto raced = co_await (open_connection(request) || deadline.async_wait(asio::use_awaitable));
    if (raced.index() == 1) co_return connection_failed(client_text::kTimeout);
    auto& opened = std::get<0>(raced);
    if (!opened.ok()) co_return std::move(opened).take_error();

    auto id = new_uuid_v4();
    auto guard = co_await connections_->mutex.lock();
    connections_->value.emplace(id, std::move(opened.value()));
    co_return id;
}

asio::awaitable<Result<std::monostate>> ConnectionManager::disconnect(const std::string& id) {
    auto guard = co_await connections_->mutex.lock();
    auto it = connections_->value.find(id);
    if (it == connections_->value.end()) co_return connection_not_found(id);
    connections_->value.erase(it);  // dropping the client closes the session
    co_return std::monostate{};
}

asio::awaitable<Result<PgRows>> ConnectionManager::query(const std::string& id, const std::string& sql) {
    co_return co_await query_params(id, sql, {}, {});
}

asio::awaitable<Result<std::uint64_t>> ConnectionManager::run_statement(
    const std::string& id, std::string sql, std::vector<Param> params, std::vector<Oid> types, RowSink* sink,
    PgRows* collect, std::shared_ptr<CancelSignal> cancel) {
    auto guard = co_await connections_->mutex.lock();
    if (!guard.owns()) co_return aborted();
    auto it = connections_->value.find(id);
    if (it == connections_->value.end()) co_return connection_not_found(id);
    auto session = it->second.client.session();
    co_return co_await asio::co_spawn(session->strand(),
                                      PgSession::run(session, std::move(sql), std::move(params),
                                                     std::move(types), sink, collect, std::move(cancel)),
                                      asio::use_awaitable);
}

asio::awaitable<Result<PgRows>> ConnectionManager::query_params(const std::string& id, const std::string& sql,
                                                                std::vector<Param> params,
                                                                std::vector<Oid> types) {
    PgRows rows;
    auto ran = co_await run_statement(id, sql, std::move(params), std::move(types), nullptr, &rows, nullptr);
    if (!ran.ok()) co_return std::move(ran).take_error();
    co_return rows;
}

asio::awaitable<Result<std::uint64_t>> ConnectionManager::execute(const std::string& id,
                                                                  const std::string& sql,
                                                                  std::vector<Param> params) {
    co_return co_await run_statement(id, sql, std::move(params), {}, nullptr, nullptr, nullptr);
}

asio::awaitable<Result<std::uint64_t>> ConnectionManager::stream(const std::string& id,
                                                                 const std::string& sql,
                                                                 std::vector<Param> params, RowSink& sink,
                                                                 std::shared_ptr<CancelSignal> cancel) {
    co_return co_await run_statement(id, sql, std::move(params), {}, &sink, nullptr, std::move(cancel));
}

asio::awaitable<std::optional<std::string>> ConnectionManager::get_server_version(const std::string& id) {
    auto guard = co_await connections_->mutex.lock();
    auto it = connections_->value.find(id);
    if (it == connections_->value.end()) co_return std::nullopt;
    co_return it->second.server_version;
}

void finish_all_sessions() {
    std::lock_guard lk(sessions().mu);
    for (PgSession* session : sessions().live) session->finish();
}

}  // namespace sondrel
