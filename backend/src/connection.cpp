#include "connection.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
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

// pg_type oids the typed reads accept.
constexpr Oid kBool = 16, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kBpchar = 1042,
              kVarchar = 1043, kUnknown = 705, kNameArray = 1003, kTextArray = 1009, kBpcharArray = 1014,
              kVarcharArray = 1015;

std::string server_error_text(const PGresult* res) {
    const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (!severity) severity = PQresultErrorField(res, PG_DIAG_SEVERITY);
    const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
    if (!severity || !primary) return std::string(client_text::kDbError);
    return std::string(client_text::kDbError) + ": " + severity + ": " + primary;
}

Err aborted() {
    return query_failed("operation aborted");
}

std::string_view trim_line(std::string_view s) {
    auto end = s.find('\n');
    if (end != std::string_view::npos) s = s.substr(0, end);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool contains(std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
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

Err connection_failed(std::string_view text) {
    return Err{"Connection failed: " + std::string(text)};
}

Err query_failed(std::string_view text) {
    return Err{"Query failed: " + std::string(text)};
}

Err connection_not_found(std::string_view id) {
    return Err{"Connection not found: " + std::string(id)};
}

std::string classify_connect_error(std::string_view msg) {
    // A server's refusal keeps its severity and primary message ("FATAL:  password ...").
    for (std::string_view severity : {"FATAL", "PANIC", "ERROR"}) {
        std::string marker = std::string(severity) + ":  ";
        if (auto at = msg.find(marker); at != std::string_view::npos) {
            auto primary = trim_line(msg.substr(at + marker.size()));
            return std::string(client_text::kDbError) + ": " + std::string(severity) + ": " +
                   std::string(primary);
        }
    }
    if (contains(msg, "SSL") || contains(msg, "certificate")) return std::string(client_text::kTls);
    if (contains(msg, "no password supplied")) return std::string(client_text::kInvalidConfiguration);
    if (contains(msg, "SCRAM") || contains(msg, "authentication"))
        return std::string(client_text::kAuthentication);
    if (contains(msg, "invalid port number") || contains(msg, "Connection refused") ||
        contains(msg, "could not connect") || contains(msg, "could not translate") ||
        contains(msg, "unreachable") || contains(msg, "No route") || contains(msg, "timed out") ||
        contains(msg, "Cannot assign requested address")) {
        return std::string(client_text::kConnect);
    }
    if (contains(msg, "server closed the connection")) return std::string(client_text::kClosed);
    if (contains(msg, "invalid") && contains(msg, "option"))
        return std::string(client_text::kInvalidConfiguration);
    return std::string(client_text::kCommunication);
}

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
// Typed reads

std::optional<Err> PgRows::check(int row, int col, std::initializer_list<Oid> types, bool nullable) const {
    if (!res_ || col < 0 || col >= columns() || row < 0 || row >= size()) {
        return query_failed("invalid column `" + std::to_string(col) + "`");
    }
    Oid type = PQftype(res_.get(), col);
    bool type_ok = std::find(types.begin(), types.end(), type) != types.end();
    if (!type_ok || (!nullable && is_null(row, col))) {
        return query_failed("error deserializing column " + std::to_string(col));
    }
    return std::nullopt;
}

Result<std::string> PgRows::text(int row, int col) const {
    if (auto e = check(row, col, {kText, kVarchar, kName, kBpchar, kUnknown}, false)) return *e;
    return std::string(PQgetvalue(res_.get(), row, col), PQgetlength(res_.get(), row, col));
}

Result<std::optional<std::string>> PgRows::optional_text(int row, int col) const {
    if (auto e = check(row, col, {kText, kVarchar, kName, kBpchar, kUnknown}, true)) return *e;
    if (is_null(row, col)) return std::optional<std::string>{};
    return std::optional<std::string>{
        std::string(PQgetvalue(res_.get(), row, col), PQgetlength(res_.get(), row, col))};
}

namespace {
template <class Int>
Result<Int> parse_int(const PGresult* res, int row, int col) {
    std::string_view s(PQgetvalue(res, row, col), PQgetlength(res, row, col));
    Int v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) {
        return query_failed("error deserializing column " + std::to_string(col));
    }
    return v;
}
}  // namespace

Result<std::int64_t> PgRows::i64(int row, int col) const {
    if (auto e = check(row, col, {kInt8}, false)) return *e;
    return parse_int<std::int64_t>(res_.get(), row, col);
}

Result<std::int32_t> PgRows::i32(int row, int col) const {
    if (auto e = check(row, col, {kInt4}, false)) return *e;
    return parse_int<std::int32_t>(res_.get(), row, col);
}

Result<std::int16_t> PgRows::i16(int row, int col) const {
    if (auto e = check(row, col, {kInt2}, false)) return *e;
    return parse_int<std::int16_t>(res_.get(), row, col);
}

Result<bool> PgRows::boolean(int row, int col) const {
    if (auto e = check(row, col, {kBool}, false)) return *e;
    return PQgetvalue(res_.get(), row, col)[0] == 't';
}

Result<std::vector<std::string>> PgRows::text_array(int row, int col) const {
    if (auto e = check(row, col, {kTextArray, kNameArray, kVarcharArray, kBpcharArray}, false)) return *e;
    auto parsed =
        parse_text_array({PQgetvalue(res_.get(), row, col), size_t(PQgetlength(res_.get(), row, col))});
    if (!parsed) return query_failed("error deserializing column " + std::to_string(col));
    std::vector<std::string> out;
    out.reserve(parsed->size());
    for (auto& e : *parsed) {
        if (!e) return query_failed("error deserializing column " + std::to_string(col));
        out.push_back(std::move(*e));
    }
    return out;
}

std::optional<std::vector<std::optional<std::string>>> parse_text_array(std::string_view s) {
    // Optional dimension decoration ("[0:1]={...}") precedes the braces.
    if (auto eq = s.find('='); !s.empty() && s.front() == '[' && eq != std::string_view::npos)
        s.remove_prefix(eq + 1);
    if (s.size() < 2 || s.front() != '{' || s.back() != '}') return std::nullopt;
    std::vector<std::optional<std::string>> out;
    size_t i = 1, end = s.size() - 1;
    if (i == end) return out;
    while (i <= end) {
        std::string item;
        bool quoted = false;
        if (s[i] == '"') {
            quoted = true;
            ++i;
            while (i < end && s[i] != '"') {
                if (s[i] == '\\' && i + 1 < end) ++i;
                item.push_back(s[i++]);
            }
            if (i >= end) return std::nullopt;
            ++i;  // closing quote
        } else {
            while (i < end && s[i] != ',') {
                if (s[i] == '{') return std::nullopt;  // nested arrays are not lists of text
                if (s[i] == '\\' && i + 1 < end) ++i;
                item.push_back(s[i++]);
            }
        }
        if (!quoted && item == "NULL") {
            out.emplace_back(std::nullopt);
        } else {
            out.emplace_back(std::move(item));
        }
        if (i == end) break;
        if (s[i] != ',') return std::nullopt;
        ++i;
    }
    return out;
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
            return query_failed(std::string(client_text::kClosed));
        }
        return query_failed(std::string(client_text::kCommunication));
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
    // libpq sends texts up to their first byte 0: a cut statement or value would do something else.
    if (sql.find('\0') != std::string::npos) {
        co_return query_failed("error encoding message to server");
    }
    for (size_t i = 0; i < params.size(); ++i) {
        auto* s = std::get_if<std::string>(&params[i]);
        if (s && s->find('\0') != std::string::npos) {
            co_return query_failed("error serializing parameter " + std::to_string(i));
        }
    }

    if (self->closed_ || !self->conn_ || self->dead_)
        co_return query_failed(std::string(client_text::kClosed));
    self->stop_watch();

    // A cancel request still on its way must land before this statement starts, or it could hit it.
    if (auto pending = self->take_cancel_done()) {
        if (!co_await pending->wait()) {
            std::lock_guard lk(self->cancel_mu_);
            if (!self->cancel_done_) self->cancel_done_ = pending;
            co_return aborted();
        }
    }
    if (self->needs_drain_) {
        if (auto e = co_await self->drain()) co_return *e;
        self->needs_drain_ = false;
    }

    // Parameters travel as text; integers are written in decimal for their bigint placeholder.
    std::vector<std::string> storage(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    bool has_integer = false;
    for (size_t i = 0; i < params.size(); ++i) {
        if (auto* n = std::get_if<std::int64_t>(&params[i])) {
            storage[i] = std::to_string(*n);
            values[i] = storage[i].c_str();
            has_integer = true;
        } else if (auto* s = std::get_if<std::string>(&params[i])) {
            values[i] = s->c_str();
        }
    }
    types.resize(params.size(), 0);
    PGconn* conn = self->conn_;
    const int n = static_cast<int>(params.size());

    auto exchange_one = [&]() -> asio::awaitable<Result<std::shared_ptr<PGresult>>> {
        // Prepare and describe answer with exactly one result each.
        self->needs_drain_ = true;
        if (auto e = co_await self->flush()) co_return *e;
        std::shared_ptr<PGresult> last;
        for (;;) {
            if (auto e = co_await self->await_result()) co_return *e;
            PGresult* r = PQgetResult(conn);
            if (!r) break;
            last.reset(r, &PQclear);
        }
        self->needs_drain_ = false;
        if (!last) co_return query_failed(std::string(client_text::kUnexpectedMessage));
        if (PQresultStatus(last.get()) == PGRES_FATAL_ERROR)
            co_return query_failed(server_error_text(last.get()));
        co_return last;
    };

    if (has_integer) {
        // Integers bind only to bigint placeholders, so learn the inferred types first.
        if (!PQsendPrepare(conn, "", sql.c_str(), n, types.data())) co_return self->lost();
        auto prepared = co_await exchange_one();
        if (!prepared.ok()) co_return std::move(prepared).take_error();
        if (!PQsendDescribePrepared(conn, "")) co_return self->lost();
        auto described = co_await exchange_one();
        if (!described.ok()) co_return std::move(described).take_error();
        int expected = PQnparams(described.value().get());
        if (expected != n) {
            co_return query_failed("expected " + std::to_string(expected) + " parameters but got " +
                                   std::to_string(n));
        }
        for (int i = 0; i < n; ++i) {
            if (std::holds_alternative<std::int64_t>(params[i]) &&
                PQparamtype(described.value().get(), i) != kInt8) {
                co_return query_failed("error serializing parameter " + std::to_string(i));
            }
        }
        if (!PQsendQueryPrepared(conn, "", n, values.data(), nullptr, nullptr, 0)) co_return self->lost();
    } else {
        if (!PQsendQueryParams(conn, sql.c_str(), n, n ? types.data() : nullptr, n ? values.data() : nullptr,
                               nullptr, nullptr, 0)) {
            co_return self->lost();
        }
    }
    if (sink && sink->single_row_mode()) PQsetSingleRowMode(conn);
    self->needs_drain_ = true;
    std::uint64_t subscription = self->arm_cancel(cancel);
    auto disarm = [&] {
        if (cancel && subscription) cancel->unsubscribe(subscription);
    };

    if (auto e = co_await self->flush()) {
        disarm();
        co_return *e;
    }
    std::optional<Err> failure;
    std::uint64_t affected = 0;
    bool described = false;
    for (;;) {
        // Rows already buffered are taken without a wait: most rows of a large result are.
        if (PQisBusy(conn)) {
            if (sink) sink->on_pause();
            if (auto e = co_await self->await_result()) {
                disarm();
                co_return *e;  // abandoned or lost: what is left is drained before the next statement
            }
        }
        PGresult* raw = PQgetResult(conn);
        if (!raw) break;
        std::unique_ptr<PGresult, decltype(&PQclear)> res(raw, &PQclear);
        auto status = PQresultStatus(raw);
        switch (status) {
            case PGRES_SINGLE_TUPLE:
            case PGRES_TUPLES_OK:
            case PGRES_COMMAND_OK:
            case PGRES_EMPTY_QUERY: {
                if (failure) break;
                if (sink) {
                    if (!described) sink->on_columns(raw);
                    for (int r = 0, rows = PQntuples(raw); r < rows; ++r) sink->on_row(raw, r);
                }
                described = true;
                if (status != PGRES_SINGLE_TUPLE) {
                    std::string_view count = PQcmdTuples(raw);
                    std::uint64_t v = 0;
                    std::from_chars(count.data(), count.data() + count.size(), v);
                    affected = v;
                    if (collect && status == PGRES_TUPLES_OK) *collect = PgRows(res.release());
                }
                break;
            }
            case PGRES_FATAL_ERROR:
                if (!failure) failure = query_failed(server_error_text(raw));
                break;
            case PGRES_COPY_IN:
            case PGRES_COPY_OUT:
            case PGRES_COPY_BOTH:
                if (!failure) failure = query_failed(std::string(client_text::kUnexpectedMessage));
                if (auto e = co_await self->leave_copy(status)) {
                    disarm();
                    co_return *e;
                }
                break;
            default:
                if (!failure) failure = query_failed(std::string(client_text::kUnexpectedMessage));
                break;
        }
    }
    if (sink) sink->on_pause();
    disarm();
    self->needs_drain_ = false;
    self->start_watch();
    if (failure) co_return *failure;
    co_return affected;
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
        if (ec || found.empty()) co_return connection_failed(std::string(client_text::kConnect));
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
        co_return connection_failed(std::string(client_text::kInvalidConfiguration));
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
    if (!conn) co_return connection_failed(std::string(client_text::kCommunication));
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
            co_return connection_failed(std::string(client_text::kCommunication));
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
    if (rows.size() != 1) co_return query_failed(std::string(client_text::kUnexpectedRowCount));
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
    if (raced.index() == 1) co_return connection_failed(std::string(client_text::kTimeout));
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
