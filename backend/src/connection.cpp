#include "connection.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <list>
#include <mutex>

#include <poll.h>
#include <unistd.h>

#include <uuid/uuid.h>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "connect.hpp"
#include "wire.hpp"

namespace sondrel {

namespace {

std::atomic<std::chrono::milliseconds::rep> connect_timeout_ms{30'000};

using Clock = std::chrono::steady_clock;

/// How long after a cancel (or an abandoned read) the rest of that statement's answer is awaited before
/// the next statement: a live server ends a cancelled statement at once, so a session still silent by
/// then stands on a path that stopped forwarding, and is closed as lost.
constexpr auto kSettleBound = std::chrono::seconds(4);
/// A call that comes later than that still gets this long to read what has arrived meanwhile.
constexpr auto kSettleGrace = std::chrono::seconds(1);
/// The attempt to open a session again right after the network stopped answering: a path that is still
/// down must not hold the manager, and with it every server's calls, for a whole connect timeout. The
/// calls after it try again with the full one.
constexpr auto kReopenAfterUnanswered = std::chrono::seconds(3);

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

/// Routes the wire's notices to a sink for as long as it lives (none for a null sink).
class NoticeRoute {
public:
    NoticeRoute(Wire& wire, NoticeSink* sink) : wire_(wire) { wire_.route_notices(sink); }
    ~NoticeRoute() { wire_.route_notices(nullptr); }
    NoticeRoute(const NoticeRoute&) = delete;
    NoticeRoute& operator=(const NoticeRoute&) = delete;

private:
    Wire& wire_;
};

}  // namespace

class PgSession : public std::enable_shared_from_this<PgSession> {
public:
    using Strand = asio::strand<asio::thread_pool::executor_type>;

    explicit PgSession(PGconn* conn)
        : strand_(asio::make_strand(continuation_executor())), wire_(strand_, conn) {
        std::lock_guard lk(sessions().mu);
        registered_ = sessions().live.insert(sessions().live.end(), this);
    }
    ~PgSession() {
        std::lock_guard lk(sessions().mu);
        sessions().live.erase(registered_);
    }

    Strand& strand() { return strand_; }

    /// Runs one statement. Must run on the strand. `collect`, when given, keeps the whole result.
    /// `simple`: sent as a simple query, which may hold several statements and no parameters.
    static asio::awaitable<Result<std::uint64_t>> run(std::shared_ptr<PgSession> self, std::string sql,
                                                      std::vector<Param> params, std::vector<Oid> types,
                                                      RowSink* sink, PgRows* collect,
                                                      std::shared_ptr<CancelSignal> cancel, bool simple);

    /// Where the session stands towards a transaction block once what an earlier exchange left has been
    /// read; unknown for a session that is gone. Must run on the strand.
    static asio::awaitable<PGTransactionStatusType> transaction_status(std::shared_ptr<PgSession> self) {
        co_await asio::this_coro::throw_if_cancelled(false);
        if (self->gone()) co_return PQTRANS_UNKNOWN;
        self->stop_watch();
        // A failure here is met again, and reported, by the statement that follows.
        if (auto e = co_await self->settle()) co_return PQTRANS_UNKNOWN;
        const auto status = self->note_status();
        self->start_watch();
        co_return status;
    }

    /// Starts watching the idle session so that a server-side close is noticed and reported.
    void start_watch() {
        if (closed_ || wire_.dead()) return;
        asio::co_spawn(strand_, watch(shared_from_this(), ++watch_gen_), asio::detached);
    }

    /// Ends the session; posted so it never races a statement or the watcher.
    void close() {
        asio::post(strand_, [self = shared_from_this()] { self->finish(); });
    }

    /// Says goodbye to the server and closes both descriptors. Only on the strand.
    void finish() {
        closed_ = true;
        ++watch_gen_;
        wire_.finish();
    }

    /// The session ended because the network stopped answering (see `Wire::unanswered`).
    [[nodiscard]] bool unanswered() const { return wire_.unanswered(); }

    /// Ends the session at the end of the process, once the runtime has stopped; our descriptor of its
    /// socket, to wait on for the server's close (see `Wire::end`).
    [[nodiscard]] int end() {
        closed_ = true;
        return wire_.end();
    }

private:
    static asio::awaitable<void> watch(std::shared_ptr<PgSession> self, std::uint64_t gen) {
        Wire& wire = self->wire_;
        for (;;) {
            if (auto ec = co_await wire.wait(Wire::WaitType::wait_read)) co_return;
            if (self->watch_gen_ != gen || self->closed_) co_return;
            if (!PQconsumeInput(wire.conn()) || PQstatus(wire.conn()) == CONNECTION_BAD) {
                (void)wire.lost();  // tells a path that stopped answering apart from a close
                wire.mark_dead();
                co_return;
            }
            while (PGnotify* n = PQnotifies(wire.conn())) PQfreemem(n);
        }
    }

    /// The server or the network ended the session (or it was finished here).
    [[nodiscard]] bool gone() const { return closed_ || !wire_.conn() || wire_.dead(); }

    /// A statement's failure, marked as the session's loss when the session did not survive it: a
    /// session can end mid-statement without a failed libpq call (a FATAL result, then the close). A
    /// loss carries the server's reason, and whether a transaction block was open on the session.
    Err checked(Err failure) {
        if (!gone() && PQstatus(wire_.conn()) == CONNECTION_BAD) wire_.mark_dead();
        if (!gone()) return failure;
        failure.code = kSessionLostCode;
        failure.transaction_lost = block_open_;
        const std::string& reason = wire_.fatal_text();
        if (!reason.empty() && failure.text.find(reason) == std::string::npos) failure.text += ": " + reason;
        return failure;
    }

    /// Where the session stands towards a transaction block, kept for when it is gone: a dead
    /// connection no longer says whether it was inside one.
    PGTransactionStatusType note_status() {
        const auto status = PQtransactionStatus(wire_.conn());
        if (status == PQTRANS_IDLE || status == PQTRANS_INTRANS || status == PQTRANS_INERROR) {
            block_open_ = status != PQTRANS_IDLE;
        }
        return status;
    }

    /// Stops the idle watcher before a statement uses the socket.
    void stop_watch() {
        ++watch_gen_;
        wire_.cancel_waits();
    }

    /// Before a statement: a cancel request still on its way must land first, or it could hit this one;
    /// what an abandoned exchange left is read and dropped. Both within `kSettleBound` of the cancel or
    /// the abandonment; past it the session is closed and the statement fails as the session's loss.
    /// A raised `cancel` (the waiting statement's own) ends the wait: the statement is then never sent.
    asio::awaitable<std::optional<Err>> settle(CancelSignal* cancel = nullptr) {
        using namespace asio::experimental::awaitable_operators;
        auto since = cancels_.on_its_way_since();
        if (left_at_ && (!since || *left_at_ < *since)) since = left_at_;
        if (!since) co_return co_await settle_unbounded();
        const auto deadline = std::max(*since + kSettleBound, Clock::now() + kSettleGrace);
        asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
        CancelSignal never;
        auto raced = co_await (settle_unbounded() ||
                               timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)) ||
                               (cancel ? cancel : &never)->wait());
        if (raced.index() == 0) {
            auto settled = std::move(std::get<0>(raced));
            if (!settled) left_at_.reset();
            co_return settled;
        }
        if (raced.index() == 2) co_return aborted();
        wire_.drop(std::string(client_text::kStalled));
        co_return query_failed(client_text::kStalled);
    }

    asio::awaitable<std::optional<Err>> settle_unbounded() {
        const bool landed = co_await cancels_.settle();
        if (!landed) co_return aborted();
        auto left = co_await wire_.drain();
        co_return left;
    }

    /// Waits for the next result, or until `cancel` is raised. The caller's cancellation alone could be
    /// missed: it reaches only a wait already under way, not one begun just after, and on a path that
    /// stopped forwarding that wait would never end.
    asio::awaitable<std::optional<Err>> await_result_unless(CancelSignal* cancel) {
        using namespace asio::experimental::awaitable_operators;
        if (!cancel) co_return co_await wire_.await_result();
        auto raced = co_await (wire_.await_result() || cancel->wait());
        if (raced.index() == 1) co_return aborted();
        co_return std::get<0>(std::move(raced));
    }

    /// A statement's failure that leaves its exchange open: from now its rest is awaited for a bound.
    Err left_open(Err failure) {
        if (!gone() && !left_at_) left_at_ = Clock::now();
        return checked(std::move(failure));
    }

    /// Sets the client encoding back to UTF-8 when a statement changed it; the encoding it had then.
    asio::awaitable<Result<std::optional<std::string>>> restore_client_encoding();

    asio::awaitable<std::optional<Err>> send(const std::string& sql, const EncodedParams& params,
                                             bool simple);
    asio::awaitable<std::optional<Err>> read_results(std::string_view sql, StatementFold& fold, RowSink* sink,
                                                     PgRows* collect, CancelSignal* cancel = nullptr);

    Strand strand_;
    std::list<PgSession*>::iterator registered_;
    Wire wire_;
    CancelRequests cancels_;
    /// When an exchange was last left open (abandoned by a cancel, or failed part-way); none once drained.
    std::optional<Clock::time_point> left_at_;
    bool closed_ = false;
    bool block_open_ = false;
    std::uint64_t watch_gen_ = 0;
};

asio::awaitable<Result<std::optional<std::string>>> PgSession::restore_client_encoding() {
    // libpq keeps the value the server last reported, which it does before it says it is ready.
    const char* now = PQparameterStatus(wire_.conn(), "client_encoding");
    if (!now || now == kClientEncoding) co_return std::optional<std::string>();
    std::string changed = now;
    const std::string sql(kClientEncodingStatement);
    if (!PQsendQuery(wire_.conn(), sql.c_str())) co_return wire_.lost();
    wire_.begin_exchange();
    StatementFold fold;
    if (auto broken = co_await read_results(sql, fold, nullptr, nullptr)) co_return *std::move(broken);
    wire_.end_exchange();
    if (auto outcome = fold.outcome(); !outcome.ok()) {
        co_return query_failed("the client encoding was changed to " + changed +
                               " and could not be set back to UTF8: " + outcome.error());
    }
    co_return changed;
}

/// Sends the statement. Integers bind only to bigint placeholders, so with one among the values the
/// statement is prepared and described first, to learn the types the server inferred.
asio::awaitable<std::optional<Err>> PgSession::send(const std::string& sql, const EncodedParams& params,
                                                    bool simple) {
    PGconn* conn = wire_.conn();
    if (simple) {
        if (!PQsendQuery(conn, sql.c_str())) co_return wire_.lost();
        co_return std::nullopt;
    }
    const int n = params.count();
    if (!params.has_integer()) {
        if (!PQsendQueryParams(conn, sql.c_str(), n, n ? params.types() : nullptr,
                               n ? params.values() : nullptr, nullptr, nullptr, 0)) {
            co_return wire_.lost();
        }
        co_return std::nullopt;
    }
    if (!PQsendPrepare(conn, "", sql.c_str(), n, params.types())) co_return wire_.lost();
    auto prepared = co_await wire_.exchange_one(sql);
    if (!prepared) co_return std::move(prepared).take_error();
    if (!PQsendDescribePrepared(conn, "")) co_return wire_.lost();
    auto described = co_await wire_.exchange_one(sql);
    if (!described) co_return std::move(described).take_error();
    const PGresult* description = described.value().get();
    std::vector<Oid> inferred;
    for (int i = 0; i < PQnparams(description); ++i) inferred.push_back(PQparamtype(description, i));
    if (auto e = params.check_described(inferred)) co_return e;
    if (!PQsendQueryPrepared(conn, "", n, params.values(), nullptr, nullptr, 0)) co_return wire_.lost();
    co_return std::nullopt;
}

/// Reads the results of the statement `sql` into `fold`, handing rows on to `sink` and the whole result
/// to `collect`. An error means the exchange was abandoned or lost.
asio::awaitable<std::optional<Err>> PgSession::read_results(std::string_view sql, StatementFold& fold,
                                                            RowSink* sink, PgRows* collect,
                                                            CancelSignal* cancel) {
    if (auto e = co_await wire_.flush()) co_return e;
    PGconn* conn = wire_.conn();
    for (;;) {
        // Rows already buffered are taken without a wait: most rows of a large result are.
        if (PQisBusy(conn)) {
            if (sink) sink->on_pause();
            if (auto e = co_await await_result_unless(cancel)) co_return e;
        }
        PGresult* raw = PQgetResult(conn);
        if (!raw) break;
        std::unique_ptr<PGresult, decltype(&PQclear)> res(raw, &PQclear);
        const ExecStatusType status = PQresultStatus(raw);
        const bool failed = status == PGRES_FATAL_ERROR;
        const char* sqlstate = failed ? PQresultErrorField(raw, PG_DIAG_SQLSTATE) : nullptr;
        const auto step = fold.add(status, PQcmdTuples(raw), failed ? server_error_text(raw, sql) : "",
                                   sqlstate ? sqlstate : "");
        if (step.deliver && sink) {
            if (step.describe) sink->on_columns(raw);
            for (int r = 0, rows = PQntuples(raw); r < rows; ++r) sink->on_row(raw, r);
            if (status != PGRES_SINGLE_TUPLE) sink->on_complete(raw);
        }
        if (step.keep && collect) *collect = PgRows(res.release());
        if (step.leave_copy) {
            if (auto e = co_await wire_.leave_copy(status)) co_return e;
        }
    }
    if (sink) sink->on_pause();
    co_return std::nullopt;
}

asio::awaitable<Result<std::uint64_t>> PgSession::run(std::shared_ptr<PgSession> self, std::string sql,
                                                      std::vector<Param> params, std::vector<Oid> types,
                                                      RowSink* sink, PgRows* collect,
                                                      std::shared_ptr<CancelSignal> cancel, bool simple) {
    co_await asio::this_coro::throw_if_cancelled(false);
    auto encoded = EncodedParams::encode(sql, params, std::move(types));
    if (!encoded) co_return std::move(encoded).take_error();
    Wire& wire = self->wire_;
    if (self->gone()) co_return self->checked(query_failed(client_text::kClosed));
    self->stop_watch();
    if (auto e = co_await self->settle(cancel.get())) co_return self->checked(*std::move(e));
    // Cancelled while it waited: never sent, so it cannot have run.
    if (cancel && cancel->raised()) co_return aborted();
    self->note_status();
    // A statement abandoned after it changed the client encoding has left it so.
    if (auto before = co_await self->restore_client_encoding(); !before.ok()) {
        co_return self->left_open(std::move(before).take_error());
    }
    if (auto e = co_await self->send(sql, encoded.value(), simple)) co_return self->left_open(*std::move(e));

    if (sink && sink->single_row_mode()) PQsetSingleRowMode(wire.conn());
    wire.begin_exchange();
    const std::uint64_t subscription = self->cancels_.arm(wire.conn(), cancel);
    StatementFold fold;
    std::optional<Err> broken;
    {
        // Only this statement's notices reach its sink: what an abandoned exchange left was read by
        // `settle` before, and the program's own statements have no sink, so theirs are dropped.
        NoticeRoute route(wire, sink);
        broken = co_await self->read_results(sql, fold, sink, collect, cancel.get());
    }
    if (cancel && subscription) cancel->unsubscribe(subscription);
    // Abandoned or lost: what is left is drained before the next statement.
    if (broken) co_return self->left_open(*std::move(broken));
    wire.end_exchange();
    auto outcome = fold.outcome();
    // Set back before anything else runs, the program's own reads and the user's next statement alike.
    auto restored = co_await self->restore_client_encoding();
    if (!restored.ok()) co_return self->checked(std::move(restored).take_error());
    if (*restored && sink) sink->on_client_encoding_restored(**restored);
    if (!outcome.ok()) outcome = self->checked(std::move(outcome).take_error());
    if (!self->gone()) self->note_status();
    self->start_watch();
    co_return outcome;
}

PgClient::~PgClient() {
    if (session_) session_->close();
}

// ---------------------------------------------------------------------------------------------
// The manager

namespace {

/// Opens the session and reads its version and the settings it starts with: everything a connection
/// attempt waits for.
asio::awaitable<Result<Connection>> open_connection(ConnectRequest request) {
    // Cut short by the attempt's deadline, it must still reach its own clean-up.
    co_await asio::this_coro::throw_if_cancelled(false);
    auto opened = co_await open_pg_connection(request);
    if (!opened.ok()) co_return std::move(opened).take_error();
    const char* server_encoding = PQparameterStatus(opened.value(), "server_encoding");
    std::string encoding = server_encoding ? server_encoding : "";
    auto session = std::make_shared<PgSession>(opened.value());
    PgClient client(session);

    PgRows rows;
    auto ran = co_await asio::co_spawn(
        session->strand(),
        PgSession::run(session, opening_statement(), {}, {}, nullptr, &rows, nullptr, false),
        asio::use_awaitable);
    if (!ran.ok()) co_return std::move(ran).take_error();
    if (rows.size() != 1) co_return query_failed(client_text::kUnexpectedRowCount);
    auto version = rows.text(0, 0);
    if (!version.ok()) co_return std::move(version).take_error();
    std::vector<std::string> settings;
    for (int col = 1; col < rows.columns(); ++col) {
        auto value = rows.text(0, col);
        if (!value.ok()) co_return std::move(value).take_error();
        settings.push_back(std::move(value.value()));
    }
    co_return Connection{std::move(version.value()), std::move(encoding), std::move(client),
                         std::move(request), own_settings_statement(settings)};
}

asio::awaitable<Result<Connection>> open_or_time_out(ConnectRequest request, std::chrono::milliseconds limit,
                                                     CancelSignal* cancel) {
    using namespace asio::experimental::awaitable_operators;
    // A server that accepts the connection but never answers (stopped, or not a server at all) would
    // hold the attempt, and with it the connection manager, for as long as it stays so.
    asio::steady_timer deadline(co_await asio::this_coro::executor, limit);
    CancelSignal never;
    auto raced = co_await (open_connection(request) || deadline.async_wait(asio::use_awaitable) ||
                           (cancel ? cancel : &never)->wait());
    if (raced.index() == 0) co_return std::move(std::get<0>(raced));
    if (raced.index() == 2) co_return aborted();
    co_return connection_failed(client_text::kTimeout);
}

/// `open_connection` within `limit`, or until `cancel` is raised.
asio::awaitable<Result<Connection>> open_within_limit(const ConnectRequest& request,
                                                      std::chrono::milliseconds limit,
                                                      CancelSignal* cancel = nullptr) {
    // An attempt that fails at once (a server that is down) would otherwise cancel the deadline's wait
    // on one thread while the race still sets that wait up on another.
    co_return co_await on_own_strand(open_or_time_out(request, limit, cancel));
}

}  // namespace

asio::awaitable<Result<std::string>> ConnectionManager::connect(const ConnectRequest& request) {
    auto opened = co_await open_within_limit(request, connect_timeout());
    if (!opened.ok()) co_return std::move(opened).take_error();

    auto id = new_uuid_v4();
    connections_.emplace(id, std::move(opened.value()));
    co_return id;
}

asio::awaitable<Result<std::monostate>> ConnectionManager::disconnect(const std::string& id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) co_return connection_not_found(id);
    connections_.erase(it);  // dropping the client closes the session
    co_return std::monostate{};
}

asio::awaitable<Result<PgRows>> ConnectionManager::query(const std::string& id, const std::string& sql) {
    co_return co_await query_params(id, sql, {}, {});
}

asio::awaitable<std::optional<Err>> ConnectionManager::reopen(Connection& connection,
                                                              std::chrono::milliseconds limit,
                                                              CancelSignal* cancel) {
    auto opened = co_await open_within_limit(connection.request, limit, cancel);
    if (!opened.ok()) {
        auto failure = std::move(opened).take_error();
        co_return Err{failure.text, std::string(kSessionLostCode), failure.text};
    }
    // The dead session's handle is dropped here, which closes what is left of it.
    connection.client = std::move(opened.value().client);
    connection.server_version = std::move(opened.value().server_version);
    connection.server_encoding = std::move(opened.value().server_encoding);
    connection.own_settings = std::move(opened.value().own_settings);
    connection.user_statements = false;
    connection.lost = false;
    connection.frame.reset();
    co_return std::nullopt;
}

asio::awaitable<Result<std::uint64_t>> ConnectionManager::run_statement(
    const std::string& id, std::string sql, std::vector<Param> params, std::vector<Oid> types, RowSink* sink,
    PgRows* collect, std::shared_ptr<CancelSignal> cancel, bool simple) {
    // A cancel that arrives while a lost session is opened again ends that attempt; the session then
    // stays lost for the next call to try again.
    co_await asio::this_coro::throw_if_cancelled(false);
    auto it = connections_.find(id);
    if (it == connections_.end()) co_return connection_not_found(id);
    Connection& connection = it->second;
    if (connection.lost) {
        if (auto failed = co_await reopen(connection, connect_timeout(), cancel.get()))
            co_return *std::move(failed);
    }
    auto session = connection.client.session();
    auto ran = co_await asio::co_spawn(session->strand(),
                                       PgSession::run(session, std::move(sql), std::move(params),
                                                      std::move(types), sink, collect, cancel, simple),
                                       asio::use_awaitable);
    if (ran.ok()) co_return ran;
    if (ran.err().code != kSessionLostCode) {
        if (connection.frame)
            co_return own_lock_wait_failure(std::move(ran).take_error(), connection.frame->work);
        co_return ran;
    }
    // As psql does: the call that met the ended session fails with its reason (its statement is never
    // sent twice), and the session is opened again for the calls after it.
    auto lost = std::move(ran).take_error();
    // A block the program opened for its own statements is no one's loss; the user's is, and is said so.
    const bool own_block = connection.frame && connection.frame->kind == OwnScopeKind::own_transaction;
    lost.transaction_lost = lost.transaction_lost && connection.user_statements && !own_block;
    if (lost.transaction_lost) lost.text += "\n" + std::string(client_text::kTransactionLost);
    connection.lost = true;
    const std::chrono::milliseconds limit =
        session->unanswered() ? std::min<std::chrono::milliseconds>(kReopenAfterUnanswered, connect_timeout())
                              : connect_timeout();
    if (auto failed = co_await reopen(connection, limit, cancel.get()))
        lost.reopen_error = std::move(failed->text);
    co_return lost;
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
    if (auto it = connections_.find(id); it != connections_.end()) it->second.user_statements = true;
    co_return co_await run_statement(id, sql, std::move(params), {}, &sink, nullptr, std::move(cancel));
}

asio::awaitable<std::optional<std::string>> ConnectionManager::get_server_version(const std::string& id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) co_return std::nullopt;
    co_return it->second.server_version;
}

asio::awaitable<PGTransactionStatusType> ConnectionManager::transaction_status(const std::string& id) {
    co_await asio::this_coro::throw_if_cancelled(false);
    auto it = connections_.find(id);
    if (it == connections_.end() || it->second.lost) co_return PQTRANS_UNKNOWN;
    auto session = it->second.client.session();
    co_return co_await asio::co_spawn(session->strand(), PgSession::transaction_status(session),
                                      asio::use_awaitable);
}

std::string ConnectionManager::server_encoding(const std::string& id) const {
    auto it = connections_.find(id);
    return it == connections_.end() ? std::string() : it->second.server_encoding;
}

asio::awaitable<Result<OwnScope>> ConnectionManager::begin_own(const std::string& id, OwnWork work) {
    co_await asio::this_coro::throw_if_cancelled(false);
    auto it = connections_.find(id);
    if (it == connections_.end()) co_return connection_not_found(id);
    // A lost session is opened again first: the statements must not run on it without their frame.
    if (it->second.lost) {
        if (auto failed = co_await reopen(it->second, connect_timeout())) co_return *std::move(failed);
    }
    const auto status = co_await transaction_status(id);
    OwnScope scope{own_scope_kind(status), work, it->second.client.session(), {}};
    it->second.frame = scope;
    const std::string begin = own_scope_begin(scope.kind, work, it->second.own_settings);
    if (begin.empty()) co_return scope;
    PgRows found;
    auto ran = co_await run_statement(id, begin, {}, {}, nullptr, &found, nullptr, true);
    if (ran.ok()) {
        if (auto value = found.text(0, 0); value.ok()) scope.lock_timeout = std::move(value.value());
        co_return scope;
    }
    auto failure = std::move(ran).take_error();
    (void)co_await end_own(id, scope, false);
    co_return failure;
}

asio::awaitable<std::optional<Err>> ConnectionManager::end_own(const std::string& id, const OwnScope& scope,
                                                               bool succeeded) {
    co_await asio::this_coro::throw_if_cancelled(false);
    auto it = connections_.find(id);
    if (it == connections_.end()) co_return std::nullopt;
    const std::string end = own_scope_end(scope.kind, scope.work, succeeded, scope.lock_timeout);
    if (end.empty() || it->second.lost || it->second.client.session() != scope.session) {
        it->second.frame.reset();
        co_return std::nullopt;
    }
    auto ran = co_await run_statement(id, end, {}, {}, nullptr, nullptr, nullptr, true);
    it->second.frame.reset();
    if (!ran.ok()) co_return std::move(ran).take_error();
    co_return std::nullopt;
}

namespace {

/// Waits until the far side has closed each of these sockets, or `deadline`, reading and dropping what
/// arrives meanwhile (the answer of a cancelled statement); closes them all.
void await_closed(const std::vector<int>& sockets, std::chrono::steady_clock::time_point deadline) {
    std::vector<pollfd> open;
    for (int fd : sockets) open.push_back({fd, POLLIN, 0});
    char dropped[4096];
    while (!open.empty()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        const int ready = ::poll(open.data(), open.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        std::erase_if(open, [&](const pollfd& p) {
            if (p.revents == 0) return false;
            const ssize_t got = ::read(p.fd, dropped, sizeof dropped);
            if (got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN))) return false;
            ::close(p.fd);
            return true;
        });
    }
    for (const pollfd& p : open) ::close(p.fd);
}

}  // namespace

void finish_all_sessions(std::chrono::steady_clock::time_point deadline) {
    std::vector<int> sockets;
    {
        std::lock_guard lk(sessions().mu);
        for (PgSession* session : sessions().live) {
            if (const int fd = session->end(); fd >= 0) sockets.push_back(fd);
        }
    }
    await_closed(sockets, deadline);
    // A cancel request cut short by the exit may never have reached its server, and one landing during
    // the exit must not wake tasks of a runtime being destroyed.
    CancelRequests::end(deadline);
}

}  // namespace sondrel
