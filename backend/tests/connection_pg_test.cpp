// Connection manager and connection commands against the real server.
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <thread>

#include <unistd.h>

#include <asio/experimental/awaitable_operators.hpp>

#include "pg_fixture.hpp"
#include "wire.hpp"

namespace sondrel::test {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

/// Runs one statement through the shared manager on the connection recorded for `server`.
Result<PgRows> query_on(const StatePtr& state, const std::string& server, const std::string& sql) {
    // The id is looked up afresh on each call, so after a reconnect the statement goes to the
    // newly recorded session. The server must already be connected on `state`, because the query
    // runs under the id found here.
    auto id = run_sync(get_connection_id(state, server));
    EXPECT_TRUE(id.ok()) << id.error();
    return run_sync(state->connection_manager->value.query(id.value(), sql));
}

// Folds the outcomes into one string, so that a single comparison covers them: a failed query
// gives "error: " and its message, a result without rows gives "no rows". PQgetvalue returns an
// empty string for an SQL null, so a null cell and an empty one look alike here. The text is
// copied into the string before the result that owns it goes away.
std::string first_cell(Result<PgRows> rows) {
    if (!rows.ok()) return "error: " + rows.error();
    if (rows->size() < 1) return "no rows";
    return PQgetvalue(rows->raw(), 0, 0);
}

// Each case makes one change to a request that would otherwise succeed, and takes a new request
// from the environment, so that no change carries over to the next case.
TEST(ConnectionPg, ConnectOutcomes) {
    auto env = PgEnv::from_env();
    if (!env) GTEST_SKIP() << "no test server";
    struct Case {
        const char* what;
        void (*change)(ConnectRequest&);
        const char* error;  // nullptr: must succeed
        bool whole = true;  // or the text's beginning, where the rest is the resolver's own words
    };
    const Case cases[] = {
        {"tls required", [](ConnectRequest& r) { r.ssl_mode = SslMode::require; }, nullptr},
        {"tls disabled", [](ConnectRequest& r) { r.ssl_mode = SslMode::disable; }, nullptr},
        {"host name resolved", [](ConnectRequest& r) { r.host = "localhost"; }, nullptr},
        {"wrong password", [](ConnectRequest& r) { r.password = "wrong"; },
         "Connection failed: db error: FATAL: password authentication failed for user \"postgres\""},
        {"missing database", [](ConnectRequest& r) { r.database = "no_such_db"; },
         "Connection failed: db error: FATAL: database \"no_such_db\" does not exist"},
        {"closed port", [](ConnectRequest& r) { r.port = 1; },
         "Connection failed: error connecting to server: Connection refused"},
        {"unknown host", [](ConnectRequest& r) { r.host = "no-such-host.invalid"; },
         "Connection failed: error connecting to server: could not translate host name "
         "\"no-such-host.invalid\" to address: ",
         false},
    };
    for (const auto& c : cases) {
        auto request = env->request();
        c.change(request);
        auto answer = run_sync(db_test_connection(request));
        // The call itself must be ok even where the connection is expected to fail: a refusal is
        // reported inside the answer, through `success` and `error`.
        ASSERT_TRUE(answer.ok()) << c.what;
        if (c.error) {
            EXPECT_FALSE(answer->success) << c.what;
            const auto error = answer->error.value_or("");
            if (c.whole) {
                EXPECT_EQ(error, c.error) << c.what;
            } else {
                // The resolver's words differ between systems, so only the beginning is compared.
                // The size check demands that something follows it.
                EXPECT_TRUE(error.starts_with(c.error) && error.size() > std::strlen(c.error))
                    << c.what << ": the cause must follow the kind: " << error;
            }
        } else {
            EXPECT_TRUE(answer->success) << c.what << ": " << answer->error.value_or("");
            EXPECT_FALSE(answer->error) << c.what;
        }
    }
}

TEST(ConnectionPg, TlsModesFollowTheServer) {
    auto env = PgEnv::from_env();
    if (!env) GTEST_SKIP() << "no test server";
    // Whether a session is encrypted, seen from the server's side.
    auto encrypted = [&](SslMode mode) -> std::string {
        auto state = std::make_shared<DbState>();
        auto connected = run_sync(db_connect(state, env->request("tls", mode)));
        if (!connected.ok()) return connected.error();
        if (!connected->success) return connected->error.value_or("");
        return first_cell(
            query_on(state, "tls", "SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()"));
    };
    EXPECT_EQ(encrypted(SslMode::require), "true") << "require must use TLS";
    EXPECT_EQ(encrypted(SslMode::prefer), "true") << "prefer must use TLS when the server offers it";
    EXPECT_EQ(encrypted(SslMode::disable), "false") << "disable must stay in plain text";
}

TEST(ConnectionPg, TlsModesAgainstAServerWithoutTls) {
    auto env = PgEnv::from_env();
    if (!env || getuid() != 0) GTEST_SKIP() << "needs the test server and root to start a second one";
    // mkdtemp writes the chosen name over the six X's, so this must be a writable array and not a
    // pointer to a literal. The same buffer then names the directory in the start and stop
    // commands.
    char dir[] = "/tmp/sondrel-nossl.XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string script = std::string(SONDREL_SOURCE_DIR) + "/../scripts/pg.sh";
    FILE* out = popen((script + " start " + dir + " nossl").c_str(), "r");
    ASSERT_TRUE(out);
    char buf[512];
    std::string exports;
    while (fgets(buf, sizeof buf, out)) exports += buf;
    // pclose waits for the script to end and returns its status, so the text collected above is
    // complete before it is searched for the port and password.
    ASSERT_EQ(pclose(out), 0) << "second server must start";
    // Cuts the value of `key` out of the script's output. For key "A" in "A=7 B=8" the value
    // starts at 0 + 1 + 1 = 2 and ends before the space at 3, which gives "7". A value that ends
    // the text has no delimiter, and substr then takes all that is left. The key must be present
    // in the output.
    auto field = [&](const std::string& key) {
        auto at = exports.find(key + "=") + key.size() + 1;
        return exports.substr(at, exports.find_first_of(" \n", at) - at);
    };
    ConnectRequest request{"127.0.0.1", static_cast<std::uint16_t>(std::stoi(field("SONDREL_PG_PORT"))),
                           "postgres",  field("SONDREL_PG_PASSWORD"),
                           "postgres",  SslMode::require,
                           std::nullopt};
    // The three attempts share one request and differ in the TLS mode alone, so a difference
    // between their outcomes comes from the mode.
    auto required = run_sync(db_test_connection(request));
    request.ssl_mode = SslMode::prefer;
    auto preferred = run_sync(db_test_connection(request));
    request.ssl_mode = SslMode::disable;
    auto disabled = run_sync(db_test_connection(request));
    // The answers are already held in variables, so the second server is stopped before any of
    // them is examined.
    EXPECT_EQ(std::system((script + " stop " + dir).c_str()), 0);

    EXPECT_FALSE(required->success);
    EXPECT_EQ(required->error.value_or(""),
              "Connection failed: error performing TLS handshake: server does not support SSL, but SSL was "
              "required");
    EXPECT_TRUE(preferred->success) << "prefer must fall back to plain text: "
                                    << preferred->error.value_or("");
    EXPECT_TRUE(disabled->success) << disabled->error.value_or("");
}

TEST(ConnectionPg, ParametersReachTheServerUnchanged) {
    auto env = PgEnv::from_env();
    if (!env) GTEST_SKIP() << "no test server";
    // A name and password full of quoting hazards, one of which would switch the database if injected.
    const std::string user = "odd user = 'x'";
    // In a keyword=value connection string a space ends an unquoted value, and quotes and
    // backslashes have a meaning of their own. If this text were pasted into such a string, its
    // tail could be read as further parameters.
    const std::string password = "p a's\\s=w' dbname=template1 x='";
    // The SQL literal doubles each single quote and leaves the backslash as it is, so it spells
    // the same password as the C++ string above. Dropping the role first lets the test run again
    // on a server where an earlier run created it.
    admin_exec(R"(DROP ROLE IF EXISTS "odd user = 'x'";)"
               R"(CREATE ROLE "odd user = 'x'" LOGIN PASSWORD 'p a''s\s=w'' dbname=template1 x=''')");
    auto state = std::make_shared<DbState>();
    auto request = env->request("odd");
    request.username = user;
    request.password = password;
    auto connected = run_sync(db_connect(state, request));
    ASSERT_TRUE(connected.ok());
    ASSERT_TRUE(connected->success) << connected->error.value_or("");
    // The database name is the telling half: had the password's dbname part been taken as a
    // parameter, the answer would end in "@template1".
    EXPECT_EQ(first_cell(query_on(state, "odd", "SELECT current_user || '@' || current_database()")),
              user + "@postgres");
}

// Adds nothing to PgTest but a suite name. The tests rely on its `state`, `server` and `env`, and
// on a session for `server` being recorded before the test body starts.
class ConnectionPgSession : public PgTest {};

/// Whether the server still has a session with each of these backend pids.
std::vector<bool> sessions_alive(const std::vector<std::string>& pids) {
    // Asks through a connection on a state of its own, so the state under test is neither used nor
    // changed. The answers keep the order of `pids`. A pid belongs to at most one backend, so the
    // count is 0 or 1; an error text also compares unequal to "1" and reads as not alive.
    std::vector<bool> alive;
    auto probe = std::make_shared<DbState>();
    EXPECT_TRUE(run_sync(db_connect(probe, PgEnv::from_env()->request("probe")))->success);
    for (const auto& pid : pids) {
        alive.push_back(
            first_cell(query_on(probe, "probe",
                                "SELECT count(*)::text FROM pg_stat_activity WHERE pid = " + pid)) == "1");
    }
    return alive;
}

/// Waits (a few seconds at most) until `expected` holds for the sessions of these backend pids.
std::vector<bool> await_sessions(const std::vector<std::string>& pids, const std::vector<bool>& expected) {
    // The server ends a backend some time after its client has gone, so one look is not enough.
    // After the first look come at most 50 more with 100 ms before each, about 5 s of waiting. The
    // last state seen is returned, not a yes or no, so that a failed comparison shows which
    // session was wrong.
    auto alive = sessions_alive(pids);
    for (int i = 0; i < 50 && alive != expected; ++i) {
        std::this_thread::sleep_for(100ms);
        alive = sessions_alive(pids);
    }
    return alive;
}

// Connects ten times under one server id and collects the backend pids and connection ids in step.
// In the end the first nine pids must be gone and the tenth alive.
TEST_F(ConnectionPgSession, ReconnectOpensANewSessionAndClosesTheReplacedOne) {
    std::vector<std::string> pids;
    std::vector<std::string> ids;
    for (int i = 0; i < 10; ++i) {
        auto again = run_sync(db_connect(state, env->request(server)));
        ASSERT_TRUE(again.ok() && again->success);
        EXPECT_EQ(again->server_version.rfind("PostgreSQL ", 0), 0U) << again->server_version;
        // A UUID in text form has 32 hex digits and 4 hyphens. The version digit opens the third
        // group, at index 8 + 1 + 4 + 1 = 14.
        EXPECT_EQ(again->connection_id.size(), 36U);
        EXPECT_EQ(again->connection_id[14], '4') << "connection ids are UUID version 4";
        // The manager's record must already name the new session when the connect returns, or the
        // pid query on the next line would ask the replaced one.
        EXPECT_EQ(run_sync(get_connection_id(state, server)).value(), again->connection_id);
        pids.push_back(first_cell(query_on(state, server, "SELECT pg_backend_pid()::text")));
        ids.push_back(again->connection_id);
    }
    std::vector<bool> only_newest(pids.size(), false);
    only_newest.back() = true;
    EXPECT_EQ(await_sessions(pids, only_newest), only_newest)
        << "reconnecting one server must leave one session on the server";
    // The manager must have forgotten the replaced id altogether: the error says it is not found,
    // not that its connection was closed.
    EXPECT_EQ(run_sync(state->connection_manager->value.query(ids.front(), "SELECT 1")).error(),
              "Connection not found: " + ids.front());
}

// Leaves a 30 s sleep behind on the recorded session and then reconnects. A reconnect that waited
// for the statement would take far longer than the 5 s allowed.
TEST_F(ConnectionPgSession, ReconnectAbandonsAStatementStillRunningOnTheReplacedSession) {
    auto id = run_sync(get_connection_id(state, server)).value();
    auto pid = first_cell(query_on(state, server, "SELECT pg_backend_pid()::text"));
    // The `||` operator runs both operations, cancels the one that loses and resumes once both
    // have ended; index 1 of its result is the timer. The id is taken by value so that the
    // coroutine's frame owns it, while the manager is a reference and must outlive the run, which
    // holds because run_sync blocks until the race is over.
    auto race = [](ConnectionManager& cm, std::string id) -> asio::awaitable<bool> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
        auto winner = co_await (cm.query(id, "SELECT pg_sleep(30)") || timer.async_wait(asio::use_awaitable));
        co_return winner.index() == 1;
    };
    ASSERT_TRUE(run_sync(race(state->connection_manager->value, id)));
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(run_sync(db_connect(state, env->request(server)))->success);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "the reconnect must not wait for the sleep";
    // Giving up on the statement locally is not enough: the backend itself must disappear,
    // although its sleep would have lasted much longer.
    EXPECT_EQ(await_sessions({pid}, {false}), std::vector<bool>{false}) << "the replaced session must end";
    EXPECT_EQ(first_cell(query_on(state, server, "SELECT 'new'")), "new");
}

/// A TCP listener on 127.0.0.1 that accepts connections (the kernel does) but never says a word.
class SilentListener {
public:
    // Opening the acceptor binds the port and starts listening. The kernel then completes
    // connections from the backlog although nothing accepts them and `io_` is never run. Port 0
    // lets the system choose a free port; a given port lets the listener take the place of a
    // server that has been stopped.
    explicit SilentListener(std::uint16_t port = 0)
        : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)) {}
    // Asks the socket rather than the constructor's argument, which is 0 when the system chose the
    // port.
    [[nodiscard]] std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    // Declared before the acceptor because members are built in this order and destroyed in
    // reverse: the acceptor needs its io_context throughout its life.
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
};

TEST_F(ConnectionPgSession, ConnectToASilentServerEndsAtTheBoundAndFreesTheManager) {
    SilentListener silent;
    auto request = env->request("silent");
    request.port = silent.port();
    // The limit is not tied to one state or request, so it must be put back before the test can
    // return.
    set_connect_timeout(300ms);
    // The calls are started as futures so that they overlap and the test can limit its wait for
    // each. With run_sync, a connect that never ended would hang the test here.
    auto tested = asio::co_spawn(runtime(), db_test_connection(request), asio::use_future);
    auto connected = asio::co_spawn(runtime(), db_connect(state, request), asio::use_future);
    // Queued behind the connect on the manager.
    auto queued = asio::co_spawn(runtime(), db_list_schemas(state, server), asio::use_future);
    // Collects the three waits in one flag instead of asserting on each, so that the normal
    // connect limit is restored below before a failed assertion can leave the test.
    const bool answered = connected.wait_for(10s) == std::future_status::ready &&
                          tested.wait_for(10s) == std::future_status::ready &&
                          queued.wait_for(10s) == std::future_status::ready;
    set_connect_timeout(30s);
    ASSERT_TRUE(answered) << "a connect to a silent server must end at its bound";
    auto connect = connected.get();
    EXPECT_FALSE(connect->success);
    EXPECT_EQ(connect->error.value_or(""), "Connection failed: timeout expired");
    auto test = tested.get();
    EXPECT_FALSE(test->success);
    EXPECT_EQ(test->error.value_or(""), "Connection failed: timeout expired");
    // The server never answers, so the attempt lasts the whole limit, and the reported latency
    // cannot be below those 300 ms.
    EXPECT_GE(test->latency_ms, 300U);
    EXPECT_TRUE(queued.get().ok()) << "the command queued behind the connect must run";
    EXPECT_EQ(first_cell(query_on(state, server, "SELECT 1")), "1") << "the recorded session stays usable";
}

/// A port on 127.0.0.1 that nothing listens on: one the system just handed out and took back.
std::uint16_t closed_port() {
    // The port number is read while the acceptor is still open. Leaving the function destroys the
    // acceptor, after which connecting to that port is refused.
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return probe.local_endpoint().port();
}

// What the page relies on after an edit whose connect fails: the server stays connected on the session it
// had, and Remove's disconnect ends that session on the server.
TEST_F(ConnectionPgSession, FailedConnectKeepsTheRecordedSessionUntilDisconnectEndsIt) {
    struct Case {
        const char* what;
        void (*edit)(ConnectRequest&);
        std::string error;
    };
    const Case cases[] = {
        {"a wrong password", [](ConnectRequest& r) { r.password = "wrong"; }, "Connection failed: db error"},
        {"a closed port", [](ConnectRequest& r) { r.port = closed_port(); },
         "Connection failed: error connecting to server"},
    };
    for (const auto& c : cases) {
        // The previous round ended by disconnecting this server, so each round opens the session
        // that the failed connect must leave alone.
        ASSERT_TRUE(run_sync(db_connect(state, env->request(server)))->success) << c.what;
        auto pid = first_cell(query_on(state, server, "SELECT pg_backend_pid()::text"));
        // The edited request keeps the server id of the live session, so the failing connect is an
        // attempt to replace that session, not to add another one.
        auto request = env->request(server);
        c.edit(request);
        auto failed = run_sync(db_connect(state, request));
        ASSERT_TRUE(failed.ok()) << c.what;
        EXPECT_FALSE(failed->success) << c.what;
        // rfind with position 0 can match only at the start, so this is a prefix test. The
        // expected texts stop before the detailed cause.
        EXPECT_EQ(failed->error.value_or("").rfind(c.error, 0), 0U)
            << c.what << ": " << failed->error.value_or("");
        EXPECT_EQ(failed->connection_id, "") << c.what;
        EXPECT_EQ(failed->server_version, "") << c.what;
        // Comparing the pid, not just getting an answer, shows that this is the same session and
        // not one that was quietly opened again.
        EXPECT_EQ(first_cell(query_on(state, server, "SELECT pg_backend_pid()::text")), pid)
            << c.what << ": the earlier session must stay recorded and usable";
        auto removed = run_sync(db_disconnect(state, server));
        ASSERT_TRUE(removed.ok()) << c.what;
        EXPECT_TRUE(removed->success) << c.what;
        EXPECT_EQ(await_sessions({pid}, {false}), std::vector<bool>{false})
            << c.what << ": no session may be left on the server once the server is removed";
    }
}

// A request without a server id is a failed call. That differs from a refused connection, which is
// an ok answer with success false.
TEST_F(ConnectionPgSession, ConnectWithoutServerIdIsRejected) {
    auto answer = run_sync(db_connect(state, env->request(std::nullopt)));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "server_id is required for connection");
}

// The first disconnect must clear both the server's record and the manager's entry for the id. The
// two levels then report a repeat differently: the command answers success false, while the
// manager returns an error for an id it no longer has.
TEST_F(ConnectionPgSession, DisconnectTwiceAndLookupsAfterwards) {
    auto id = run_sync(get_connection_id(state, server)).value();
    auto first = run_sync(db_disconnect(state, server));
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(first->success);
    auto second = run_sync(db_disconnect(state, server));
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(second->success) << "a server without a session answers success false";
    EXPECT_EQ(run_sync(get_connection_id(state, server)).error(),
              "No connection found for server 'server-1'");
    auto removed = run_sync(state->connection_manager->value.disconnect(id));
    EXPECT_EQ(removed.error(), "Connection not found: " + id);
    auto queried = run_sync(state->connection_manager->value.query(id, "SELECT 1"));
    EXPECT_EQ(queried.error(), "Connection not found: " + id);
}

TEST_F(ConnectionPgSession, ServerErrorsCarryTheirMessageAndTheSessionGoesOn) {
    EXPECT_EQ(first_cell(query_on(state, server, "selec 1")),
              "error: Query failed: db error: ERROR: syntax error at or near \"selec\"");
    // The message is the server's own: a statement sent through the extended query protocol may
    // hold one command only. The whole text is refused, so the first SELECT does not run either.
    EXPECT_EQ(
        first_cell(query_on(state, server, "SELECT 1; SELECT 2")),
        "error: Query failed: db error: ERROR: cannot insert multiple commands into a prepared statement");
    EXPECT_EQ(first_cell(query_on(state, server, "SELECT 'still here'")), "still here");
}

// Parameters travel apart from the SQL text, so quotes and backslashes in them need no escaping.
// Each row gives a statement, its parameters and the first cell or error expected.
TEST_F(ConnectionPgSession, ParameterBinding) {
    auto id = run_sync(get_connection_id(state, server)).value();
    auto& cm = state->connection_manager->value;
    struct Case {
        const char* sql;
        std::vector<Param> params;
        const char* expected;
    };
    // A 64-bit value suits bigint but is refused for int, and that error lacks the "db error" part
    // which the server's errors carry; it counts parameters from 0, although the SQL counts from
    // $1. Strings are parsed as the type the server expects, so "1.25" works as numeric and gives
    // 2.50, and a bad date is reported by the server. A monostate is SQL null, which coalesce
    // makes visible.
    const Case cases[] = {
        {"SELECT $1::bigint + 1", {std::int64_t{41}}, "42"},
        {"SELECT $1::int + 1", {std::int64_t{41}}, "error: Query failed: error serializing parameter 0"},
        {"SELECT $1::numeric * 2", {std::string("1.25")}, "2.50"},
        {"SELECT $1::date + 1", {std::string("2024-01-31")}, "2024-02-01"},
        {"SELECT $1::date",
         {std::string("not a date")},
         "error: Query failed: db error: ERROR: invalid input syntax for type date: \"not a date\""},
        {"SELECT coalesce($1::text, 'null bound')", {std::monostate{}}, "null bound"},
        {"SELECT $1 || $2", {std::string("a'b"), std::string("\\c")}, "a'b\\c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(first_cell(run_sync(cm.query_params(id, c.sql, c.params))), c.expected) << c.sql;
    }
    // A temporary table exists only in the session that created it, so the update below also
    // depends on both calls using the same connection.
    ASSERT_TRUE(
        run_sync(cm.execute(id, "CREATE TEMP TABLE t AS SELECT generate_series(1, 5) AS n", {})).ok());
    // Of the values 1 to 5, those above 2 are 3, 4 and 5, hence 3 affected rows. The string "2" is
    // accepted because the server gives $1 the integer type of the column it is compared with.
    EXPECT_EQ(run_sync(cm.execute(id, "UPDATE t SET n = n + 1 WHERE n > $1", {std::string("2")})).value(),
              3U);
    // SET reports no row count, and `execute` answers 0 for that rather than an error.
    EXPECT_EQ(run_sync(cm.execute(id, "SET search_path = public", {})).value(), 0U);
}

// Whatever the abandoned statement still sends must be consumed or discarded before the next one
// reads its answer. The text 'abandoned' would give away a mix-up.
TEST_F(ConnectionPgSession, AbandonedStatementLeavesTheSessionUsable) {
    auto id = run_sync(get_connection_id(state, server)).value();
    auto& cm = state->connection_manager->value;
    auto race = [](ConnectionManager& cm, std::string id) -> asio::awaitable<bool> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
        auto winner = co_await (cm.query(id, "SELECT pg_sleep(0.4), 'abandoned'") ||
                                timer.async_wait(asio::use_awaitable));
        co_return winner.index() == 1;
    };
    // The times must keep their order: the timer fires at 50 ms, the race must be over before 300
    // ms, and the statement could not finish before 400 ms. Ending below 300 ms therefore proves
    // that the statement was not waited for.
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(run_sync(race(cm, id))) << "the timer must win against the sleeping statement";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 300ms)
        << "abandoning must not wait for the statement";
    EXPECT_EQ(first_cell(run_sync(cm.query(id, "SELECT 'next'"))), "next")
        << "the next statement must get its own answer, not the abandoned one's";
}

struct CountingSink : RowSink {
    void on_columns(const PGresult*) override {}
    void on_row(const PGresult*, int) override { ++rows; }
    int rows = 0;
};

TEST_F(ConnectionPgSession, CancelSignalStopsTheStatementOnTheServer) {
    auto id = run_sync(get_connection_id(state, server)).value();
    auto& cm = state->connection_manager->value;
    auto cancel = std::make_shared<CancelSignal>();
    CountingSink sink;
    // The signal is shared by the streaming statement and the waiter beside it. The sink and the
    // manager are passed by reference, so they must outlive the race; both belong to the blocked
    // test.
    auto race = [](ConnectionManager& cm, std::string id, CountingSink& sink,
                   std::shared_ptr<CancelSignal> cancel) -> asio::awaitable<bool> {
        auto winner = co_await (cm.stream(id, "SELECT pg_sleep(30)", {}, sink, cancel) || cancel->wait());
        if (winner.index() == 1) co_return true;
        // Under load the statement's own wait on the signal, or the server's answer to the cancel, can
        // end it before the signal's waiter here runs; then it must have ended by the cancel, not by
        // finishing its sleep.
        const auto& ended = std::get<0>(winner);
        // A statement that succeeded, or failed for another reason, does not count as cancelled
        // and makes the race answer false.
        co_return !ended.ok() && (ended.error().find("canceling statement") != std::string::npos ||
                                  ended.error().find("operation aborted") != std::string::npos);
    };
    // run_sync blocks the test's thread until the race ends, so the signal has to come from
    // another one. The 100 ms give the statement time to start.
    std::thread raiser([&] {
        std::this_thread::sleep_for(100ms);
        cancel->raise();
    });
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(run_sync(race(cm, id, sink, cancel)));
    // A std::thread must be joined before it is destroyed, or the process is terminated. That is
    // why the check above must not be an ASSERT, which would return past this line.
    raiser.join();
    // This query uses the same session, so it can be answered only after the sleep has ended.
    // Measuring the time after it, and not right after the race, is what shows that the server
    // stopped the statement early.
    EXPECT_EQ(first_cell(run_sync(cm.query(id, "SELECT 'after cancel'"))), "after cancel");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "the cancel request must stop the sleep";
}

TEST_F(ConnectionPgSession, TestConnectionDoesNotWaitForTheManager) {
    // `held` keeps the manager's mutex locked until the test returns, so a connection test that
    // needed the lock could not finish. It runs as a future to make that a timeout instead of a
    // deadlock.
    auto held = run_sync(state->connection_manager->mutex.lock());
    ASSERT_TRUE(held.owns());
    auto answer = asio::co_spawn(runtime(), db_test_connection(env->request()), asio::use_future);
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready)
        << "the connection test must not need the manager";
    EXPECT_TRUE(answer.get()->success);
}

TEST_F(ConnectionPgSession, SessionClosedByTheServer) {
    auto pid = first_cell(query_on(state, server, "SELECT pg_backend_pid()::text"));
    // The capture must begin before the backend is terminated, because the log line may be written
    // as soon as the idle session notices, before the next query is made.
    testing::internal::CaptureStderr();
    admin_exec("SELECT pg_terminate_backend(" + pid + ")");
    std::this_thread::sleep_for(200ms);  // let the idle session notice
    auto answer = first_cell(query_on(state, server, "SELECT 1"));
    auto log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer,
              "error: Query failed: connection closed: db error: FATAL: terminating connection due to "
              "administrator command")
        << "the call that meets the ended session says the server's reason";
    // Comparing the whole captured text also proves that the loss is logged once: the idle
    // session's notice and the query that follows must not each write a line.
    EXPECT_EQ(log,
              "Connection error: db error: FATAL: terminating connection due to administrator command\n");
    EXPECT_TRUE(run_sync(get_connection_id(state, server)).ok()) << "a dead session stays recorded";
}

TEST_F(ConnectionPgSession, ASessionTheServerDroppedLeavesTheOthersAwake) {
    // libpq closes the socket of a session it finds dead, and the next connect gets the same number.
    // Ending the dead session used to take the new socket out of the reactor: its statement never woke.
    testing::internal::CaptureStderr();
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(run_sync(db_connect(state, env->request("a")))->success);
        auto pid = first_cell(query_on(state, "a", "SELECT pg_backend_pid()::text"));
        // The second argument makes the server wait up to 10,000 ms for the backend to end, so the
        // query that follows really meets a dead session.
        admin_exec("SELECT pg_terminate_backend(" + pid + ", 10000)");
        EXPECT_NE(first_cell(query_on(state, "a", "SELECT 1")), "1") << "the session must be gone";
        // The order matters: the system hands out the lowest free descriptor number, so "b" has to
        // connect after the dead socket of "a" was closed and before "a" is disconnected.
        ASSERT_TRUE(run_sync(db_connect(state, env->request("b")))->success);
        ASSERT_TRUE(run_sync(db_disconnect(state, "a")).ok());
        const auto id = run_sync(get_connection_id(state, "b")).value();
        const std::string sql = "SELECT 1";  // the statement reads its text only once it runs
        // Run as a future with a limit, so that a statement that is never woken fails the test
        // instead of hanging it.
        auto answer =
            asio::co_spawn(runtime(), state->connection_manager->value.query(id, sql), asio::use_future);
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready)
            << "round " << round << ": the statement on the other session must be answered";
        EXPECT_EQ(first_cell(answer.get()), "1");
    }
    // Takes the captured text and drops it: ending the capture gives stderr back to the process,
    // and this test makes no claim about the log.
    testing::internal::GetCapturedStderr();
}

TEST_F(ConnectionPgSession, DriverAnswersTheConnectionCommands) {
    Driver driver;
    auto request = env->request_json("driver-server");
    auto tested = driver.call("db_test_connection", {{"request", request}});
    EXPECT_EQ(tested["ok"]["success"], true) << tested.dump();
    auto connected = driver.call("db_connect", {{"request", request}});
    EXPECT_EQ(connected["ok"]["success"], true) << connected.dump();
    auto disconnected = driver.call("db_disconnect", {{"serverId", "driver-server"}});
    // Compares the entire answer, including the id. This is the driver's third call, so its id is
    // 3.
    EXPECT_EQ(disconnected, nlohmann::json::parse(R"({"id":3,"ok":{"success":true}})"));
    // The trailing space belongs to the name, which is matched exactly, so the command is unknown
    // and the message shows two spaces.
    EXPECT_EQ(driver.call("db_connect ", {})["err"], "Command db_connect  not found");
    EXPECT_EQ(driver.call("core:window|close", {})["err"], "Command core:window|close not allowed by ACL");
    // No server "x" is connected, yet the error is about the argument: the arguments are checked
    // before the connection is looked up.
    EXPECT_EQ(
        driver.call("db_list_tables", {{"serverId", "x"}})["err"],
        "invalid args `schemaName` for command `db_list_tables`: command db_list_tables missing required key "
        "schemaName");
}

/// The server log's lines from `offset` on that a backend with this pid wrote ("… [pid] LOG: …").
std::vector<std::string> server_log_lines(std::streamoff offset, const std::string& pid) {
    // The environment variable must be set, because a null pointer cannot be made into a string.
    // The caller checks this first and skips the test otherwise.
    std::ifstream log(std::string(std::getenv("SONDREL_PG_DIR")) + "/server.log");
    log.seekg(offset);
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) {
        if (line.find("[" + pid + "]") != std::string::npos) lines.push_back(line);
    }
    return lines;
}

TEST_F(ConnectionPgSession, DriverEndsItsSessionsWhenItsInputEnds) {
    const char* pg_dir = std::getenv("SONDREL_PG_DIR");
    if (!pg_dir) GTEST_SKIP() << "needs the test server's directory for its log";
    // Taken before the driver starts. Process ids are used again over time, so the offset keeps
    // out lines that an earlier backend with the same pid wrote.
    const auto log_size = std::filesystem::file_size(std::string(pg_dir) + "/server.log");
    Driver driver;
    auto request = env->request_json("driver-server");
    ASSERT_EQ(driver.call("db_connect", {{"request", request}})["ok"]["success"], true);
    auto pid =
        driver.call("db_execute_query", {{"sql", "SELECT pg_backend_pid()::text AS pid"},
                                         {"serverId", "driver-server"}})["ok"]["result"]["rows"][0]["pid"];
    ASSERT_TRUE(pid.is_string());
    EXPECT_EQ(driver.finish(), 0) << "the driver must exit normally once its input ends";
    EXPECT_EQ(await_sessions({pid.get<std::string>()}, {false}), std::vector<bool>{false})
        << "the driver's session must end with it";
    // A session dropped without the protocol's goodbye makes the server log "Connection reset by peer".
    EXPECT_EQ(server_log_lines(static_cast<std::streamoff>(log_size), pid.get<std::string>()),
              std::vector<std::string>{})
        << "the session must end with a goodbye the server does not complain about";
}

/// Waits (a few seconds at most) until a statement whose text holds `marker` runs on the server, or no
/// longer does (its session ended, or idle after it); whether it came to be so.
bool await_statement(const PgEnv& env, const std::string& marker, bool running) {
    // The asking query contains the marker itself and is active while it runs, so its own pid must
    // be left out or the count would never be 0. The marker goes into a quoted LIKE pattern
    // unescaped, so it must hold no quote and no wildcard character.
    const std::string sql =
        "SELECT count(*) FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND state = 'active' AND "
        "query LIKE '%" +
        marker + "%'";
    // At most 100 looks with 50 ms between them, about 5 s. A look succeeds when "some such
    // statement exists" equals `running`, so one loop serves both directions.
    for (int i = 0; i < 100; ++i) {
        if ((admin_value(env, sql) != "0") == running) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

/// How a test ends the driver: the end of its input, or a signal.
struct DriverEnd {
    const char* how;
    int signal;  // 0: the input ends
    int status;  // what the driver's end says
};

// For a signal the expected status is 128 plus its number, as shells report it; SIGTERM is 15,
// which gives 143.
constexpr DriverEnd kDriverEnds[] = {{"end of input", 0, 0}, {"SIGTERM", SIGTERM, 128 + SIGTERM}};

/// Connects the driver to `request`'s server and leaves a statement holding `marker` running there; the
/// backend pid of its session, once the server runs it.
std::string leave_running(Driver& driver, const PgEnv& env, const nlohmann::json& request,
                          const std::string& marker) {
    const std::string server = request["serverId"];
    EXPECT_EQ(driver.call("db_connect", {{"request", request}})["ok"]["success"], true);
    auto pid = driver.call("db_execute_query", {{"sql", "SELECT pg_backend_pid()::text AS pid"},
                                                {"serverId", server}})["ok"]["result"]["rows"][0]["pid"];
    // Sent without waiting for the answer, which would take the statement's full 60 s. The marker
    // sits in an SQL comment, so it changes nothing in the statement but shows in the server's
    // list of running queries.
    driver.send("db_execute_query", {{"sql", "SELECT pg_sleep(60) -- " + marker}, {"serverId", server}});
    EXPECT_TRUE(await_statement(env, marker, true)) << marker << ": the statement must be running";
    // If the pid could not be read, "0" stands in for it. No client session has that pid, so the
    // text can still be put into the later queries.
    return pid.is_string() ? pid.get<std::string>() : "0";
}

TEST_F(ConnectionPgSession, DriverEndCancelsTheRunningStatementAndEndsItsSession) {
    for (const auto& end : kDriverEnds) {
        Driver driver;
        const std::string marker = "driver end " + std::string(end.how);
        const auto pid = leave_running(driver, *env, env->request_json("ending"), marker);
        // With signal 0 nothing is sent, and `finish` alone ends the driver by closing its input.
        if (end.signal) driver.signal(end.signal);
        EXPECT_EQ(driver.finish(20s), end.status) << end.how;
        EXPECT_TRUE(await_statement(*env, marker, false))
            << end.how << ": the statement must not run on once the driver has ended";
        EXPECT_EQ(await_sessions({pid}, {false}), std::vector<bool>{false})
            << end.how << ": the driver's session must end with it";
    }
}

/// A TCP relay in front of the test server that passes the first connection through and holds every
/// later one open without a word: to the session behind it, a server that never answers a cancel
/// request (which comes on a connection of its own). Told to stall, or once `stall_after` bytes have gone
/// down to the client, it stops forwarding the first connection both ways without closing anything: a
/// network path that went silent, as a suspended laptop's or a dropped VPN's does.
class CancelSwallowingRelay {
public:
    // The acceptor listens as soon as it is built, so `port` is valid when the constructor
    // returns. `env.host` must be a numeric address, because make_address resolves no names.
    explicit CancelSwallowingRelay(const PgEnv& env, std::size_t stall_after = SIZE_MAX)
        : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}),
          server_(asio::ip::make_address(env.host), env.port),
          stall_after_(stall_after) {
        // Must come before the thread starts: an io_context with no pending work returns from
        // `run` at once, and the relay would then serve nothing.
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~CancelSwallowingRelay() {
        // The handlers use `this`, so the thread must be out of `run` before any member is
        // destroyed. Stopping leaves pending reads and writes unfinished, so a stalled link cannot
        // hold up the join.
        io_.stop();
        thread_.join();
    }
    // The running thread and the pending handlers hold this object's address, so it can be neither
    // copied nor moved.
    CancelSwallowingRelay(const CancelSwallowingRelay&) = delete;
    CancelSwallowingRelay& operator=(const CancelSwallowingRelay&) = delete;

    [[nodiscard]] std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    void stall() { stalled_ = true; }
    /// Closes the connections held so far: to a cancel request waiting on one, its server has answered.
    void release_held() {
        // `held_` belongs to the relay's thread, which also appends to it, so the clearing is
        // posted there instead of being done on the caller's thread.
        asio::post(io_, [this] { held_.clear(); });
    }
    [[nodiscard]] bool stalled() const { return stalled_; }

private:
    using Socket = asio::ip::tcp::socket;
    // One relayed connection: `up` carries bytes from client to server and `down` the other way.
    // Both directions are in flight at once, so each needs its own buffer. The handlers share the
    // link, which lives until the last of them lets go.
    struct Link {
        Socket client;
        Socket server;
        std::array<char, 16384> up{};
        std::array<char, 16384> down{};
    };

    // Handles one connection and then calls itself for the next, so a single accept is pending at
    // a time. An accept error ends the chain.
    void accept() {
        acceptor_.async_accept([this](asio::error_code ec, Socket socket) {
            if (ec) return;
            if (relayed_) {
                held_.push_back(std::move(socket));
            } else {
                // Set before the connection to the server is made, so that a second client
                // arriving in the meantime is held and not relayed.
                relayed_ = true;
                auto link = std::make_shared<Link>(Link{std::move(socket), Socket(io_)});
                link->server.async_connect(server_, [this, link](asio::error_code failed) {
                    if (failed) return;
                    pump(link, link->client, link->server, link->up, false);
                    pump(link, link->server, link->client, link->down, true);
                });
            }
            accept();
        });
    }

    // Once stalled, what was read is kept and nothing more is read or written.
    void pump(const std::shared_ptr<Link>& link, Socket& from, Socket& to, std::array<char, 16384>& buf,
              bool down) {
        // Reads a chunk, writes all of it and only then reads again, so the buffer is never
        // overwritten while it is being sent. The captured `link` keeps the sockets and the buffer
        // alive, which are themselves captured as plain references.
        from.async_read_some(
            asio::buffer(buf), [this, link, &from, &to, &buf, down](asio::error_code ec, std::size_t n) {
                if (ec) {
                    // Passes the end of input on by closing just the sending side, so bytes still
                    // travelling the other way can arrive.
                    asio::error_code ignored;
                    to.shutdown(Socket::shutdown_send, ignored);
                    return;
                }
                // Counts only bytes from the server, and counts a chunk before it is written. With
                // a limit of 2,097,152 and full 16,384-byte reads, the 128th read reaches the
                // limit and is itself held back. With SIZE_MAX the limit is not reached and only
                // `stall` stops the traffic.
                if (down && (sent_down_ += n) >= stall_after_) stalled_ = true;
                // Returning without a new read ends this direction for good. Both sockets stay
                // open, so neither end is told that anything happened.
                if (stalled_) return;
                asio::async_write(to, asio::buffer(buf.data(), n),
                                  [this, link, &from, &to, &buf, down](asio::error_code failed, std::size_t) {
                                      if (!failed) pump(link, from, to, buf, down);
                                  });
            });
    }

    // Declared first so that it outlives the sockets in the members below, which depend on it.
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::endpoint server_;
    std::size_t stall_after_;
    std::size_t sent_down_ = 0;
    // Atomic because the test's thread reads and sets it while the relay's thread runs.
    // `relayed_`, `held_` and `sent_down_` are touched only by handlers on the relay's thread once
    // it has started.
    std::atomic<bool> stalled_ = false;
    bool relayed_ = false;
    std::vector<Socket> held_;
    std::thread thread_;
};

TEST_F(ConnectionPgSession, DriverEndsWhenTheServerNeverAnswersTheCancel) {
    for (const auto& end : kDriverEnds) {
        CancelSwallowingRelay relay(*env);
        Driver driver;
        auto request = env->request_json("relayed");
        request["port"] = relay.port();
        const auto pid = leave_running(driver, *env, request, "unanswered cancel " + std::string(end.how));
        if (end.signal) driver.signal(end.signal);
        // The statement would sleep for 60 s, so ending within 20 s shows that the driver waited
        // neither for it nor for the cancel's answer.
        EXPECT_EQ(driver.finish(20s), end.status)
            << end.how << ": a cancel request the server never answers must not hold the driver's end";
        // The cancel never reached the server, so the statement may still be running there. The
        // test ends its backend directly, going round the relay.
        admin_exec("SELECT pg_terminate_backend(" + pid + ")");
    }
}

TEST_F(ConnectionPgSession, ACancelRequestThatLandsAfterTheEndWakesNothing) {
    // The end is for good in this process, as it is for the program; ctest runs each test in its own.
    CancelSwallowingRelay relay(*env);
    // Kept in a named variable because `values` stores only the pointer from c_str, which must
    // stay valid until the connect below has read it.
    const std::string port = std::to_string(relay.port());
    // libpq reads the two arrays in step until a null keyword, so the entries must match by
    // position and both arrays must end with null.
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {env->host.c_str(),     port.c_str(),          env->user.c_str(),
                            env->password.c_str(), env->database.c_str(), nullptr};
    // This is the relay's first connection, so it is passed through, and any cancel request made
    // for it later will be held. The 0 keeps libpq from reading the database name as a whole
    // connection string.
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    CancelRequests requests;
    // Raises a cancel for the session; its request hangs at the relay until released.
    auto send_held_cancel = [&] {
        auto cancel = std::make_shared<CancelSignal>();
        (void)requests.arm(conn, cancel);
        cancel->raise();
        return asio::co_spawn(runtime(), requests.settle(), asio::use_future);
    };

    auto before_end = send_held_cancel();
    // A request that had already landed would make the future ready, so a timeout here confirms
    // that the relay holds it. Without this check the release below would prove nothing.
    EXPECT_EQ(before_end.wait_for(300ms), std::future_status::timeout)
        << "the request must hang at the relay";
    relay.release_held();
    ASSERT_EQ(before_end.wait_for(5s), std::future_status::ready) << "a request that lands wakes its waiter";
    EXPECT_TRUE(before_end.get());

    auto after_end = send_held_cancel();
    // The second request is already started when the end is declared, and the relay lets it go
    // only after this call has returned. That order makes it land after the end. The 200 ms
    // deadline limits how long the end may wait for it.
    CancelRequests::end(std::chrono::steady_clock::now() + 200ms);
    relay.release_held();
    // At the program's end the runtime is being destroyed: a late landing must not touch it.
    EXPECT_EQ(after_end.wait_for(1s), std::future_status::timeout)
        << "a request that lands after the end must wake nothing";
    PQfinish(conn);
}

/// The value at `pointer` in an answer, null where the answer has none (an error instead of a value).
nlohmann::json field(const nlohmann::json& answer, const char* pointer) {
    // Testing for the path first keeps `at` from throwing, so an unexpected answer shows up as a
    // failed comparison with null and not as an exception.
    const nlohmann::json::json_pointer at(pointer);
    return answer.contains(at) ? answer.at(at) : nlohmann::json();
}

/// Runs a statement holding `marker` on `server` under a new execution id, which it answers with once
/// the server runs it.
std::string start_cancellable(Driver& driver, const PgEnv& env, const std::string& server,
                              const std::string& marker) {
    const std::string execution = new_uuid_v4();
    // Sent without waiting, since the answer comes only after the cancel or the full sleep. The
    // execution id is chosen here, so the caller can cancel before any answer has arrived.
    driver.send(
        "db_execute_query",
        {{"sql", "SELECT pg_sleep(60) -- " + marker}, {"serverId", server}, {"executionId", execution}});
    EXPECT_TRUE(await_statement(env, marker, true)) << marker << ": the statement must be running";
    return execution;
}

TEST_F(ConnectionPgSession, CancelsAServerNeverAnswersHoldUpNoLaterCancel) {
    Driver driver;
    // More hanging cancel requests than a small pool of cancel threads would hold.
    std::vector<std::unique_ptr<CancelSwallowingRelay>> relays;
    std::vector<std::string> pids;
    for (int i = 0; i < 3; ++i) {
        // Each server needs its own relay, because a relay passes only its first connection
        // through. They are held by pointer since a relay cannot be moved when the vector grows.
        relays.push_back(std::make_unique<CancelSwallowingRelay>(*env));
        const std::string server = "held " + std::to_string(i);
        auto request = env->request_json(server);
        request["port"] = relays.back()->port();
        ASSERT_EQ(driver.call("db_connect", {{"request", request}})["ok"]["success"], true);
        pids.push_back(field(driver.call("db_execute_query", {{"sql", "SELECT pg_backend_pid()::text AS pid"},
                                                              {"serverId", server}}),
                             "/ok/result/rows/0/pid")
                           .get<std::string>());
        const auto execution = start_cancellable(driver, *env, server, "held cancel " + std::to_string(i));
        // Success must come back although the request itself still hangs at the relay: the answer
        // does not wait for the server.
        EXPECT_EQ(driver.call("db_cancel_query", {{"executionId", execution}})["ok"]["success"], true);
    }
    ASSERT_EQ(driver.call("db_connect", {{"request", env->request_json("answering")}})["ok"]["success"],
              true);
    const auto execution = start_cancellable(driver, *env, "answering", "answered cancel");
    EXPECT_EQ(driver.call("db_cancel_query", {{"executionId", execution}})["ok"]["success"], true);
    EXPECT_TRUE(await_statement(*env, "answered cancel", false))
        << "a cancel must reach its server within seconds however many requests to other servers hang";
    EXPECT_EQ(driver.finish(20s), 0);
    // The held cancels never arrived, so these three sessions may still be sleeping on the server
    // after the driver has gone.
    for (const auto& pid : pids) admin_exec("SELECT pg_terminate_backend(" + pid + ")");
}

/// Reads the driver's answers to `ids` as they come; for each, the answer and when it came. A driver
/// that has not answered them all within `limit` is killed, so that the test ends.
std::map<int, std::pair<nlohmann::json, std::chrono::steady_clock::time_point>> answers_to(
    Driver& driver, const std::set<int>& ids, std::chrono::seconds limit) {
    // Reading an answer blocks, so it is done on another thread while this one keeps the time.
    // Answers may arrive in any order, and each is stamped as it is read, so one slow call does
    // not distort the times of the others.
    auto reading = std::async(std::launch::async, [&] {
        std::map<int, std::pair<nlohmann::json, std::chrono::steady_clock::time_point>> got;
        while (got.size() < ids.size()) {
            auto answer = driver.next_answer();
            if (answer.is_null()) break;
            // An answer without an id counts as -1 and is passed over, as are answers to calls
            // that were not asked about.
            if (const int id = answer.value("id", -1); ids.contains(id))
                got.emplace(id, std::pair{std::move(answer), std::chrono::steady_clock::now()});
        }
        return got;
    });
    // Killing the driver closes its output, so the blocked read returns null and the loop ends.
    // Otherwise `get` below would wait forever.
    if (reading.wait_for(limit) != std::future_status::ready) driver.signal(SIGKILL);
    auto got = reading.get();
    for (int id : ids) EXPECT_TRUE(got.contains(id)) << "call " << id << " must be answered";
    return got;
}

TEST_F(ConnectionPgSession, AfterACancelOnAStalledPathEveryCallAnswersWithinTheBound) {
    struct Case {
        const char* what;
        std::size_t stall_after;  // bytes down to the program, or SIZE_MAX: stalled by the test
        const char* sql;
    };
    // The first result is 50,000 rows of 1,000 characters, about 50 MB, so the stall at 2,097,152
    // bytes comes while most of it is still to be sent. The second sends nothing while it sleeps,
    // so the test has to stall the path itself.
    const Case cases[] = {
        {"a stall 2 MB into a big result", 2 << 20,
         "SELECT repeat('x', 1000) FROM generate_series(1, 50000) -- stalled result"},
        {"a stall during a long statement", SIZE_MAX, "SELECT pg_sleep(30) -- stalled sleep"},
    };
    // A driver given up on must fail the test, not end it on the next write.
    std::signal(SIGPIPE, SIG_IGN);
    for (const auto& c : cases) {
        CancelSwallowingRelay relay(*env, c.stall_after);
        Driver driver;
        auto request = env->request_json("stalled");
        request["port"] = relay.port();
        ASSERT_EQ(driver.call("db_connect", {{"request", request}})["ok"]["success"], true) << c.what;
        ASSERT_EQ(driver.call("db_connect", {{"request", env->request_json("other")}})["ok"]["success"],
                  true);
        const auto pid =
            field(driver.call("db_execute_query",
                              {{"sql", "SELECT pg_backend_pid()::text AS pid"}, {"serverId", "stalled"}}),
                  "/ok/result/rows/0/pid");
        const std::string execution = new_uuid_v4();
        const int run = driver.send("db_execute_query",
                                    {{"sql", c.sql}, {"serverId", "stalled"}, {"executionId", execution}});
        // The sleeping statement must be seen running before the stall, or it might never reach
        // the server. The big result stalls the relay by itself, and the test waits up to 200
        // times 50 ms, 10 s, for that.
        if (c.stall_after == SIZE_MAX) {
            EXPECT_TRUE(await_statement(*env, "stalled sleep", true)) << c.what << ": must be running";
            relay.stall();
        } else {
            for (int i = 0; i < 200 && !relay.stalled(); ++i) std::this_thread::sleep_for(50ms);
            ASSERT_TRUE(relay.stalled()) << c.what << ": the result must have reached the stall";
        }
        const int cancel = driver.send("db_cancel_query", {{"executionId", execution}});
        const auto cancelled_at = std::chrono::steady_clock::now();
        // Goes to the same stalled server behind the cancelled statement, so it shows whether that
        // statement's session still blocks its successors.
        const int same = driver.send("db_list_schemas", {{"serverId", "stalled"}});
        const int other =
            driver.send("db_execute_query", {{"sql", "SELECT 1 AS one"}, {"serverId", "other"}});
        // The 30 s limit is well above the 10 s checked below, so a slow answer is still received
        // and reported with its time.
        auto got = answers_to(driver, {run, cancel, same, other}, 30s);
        // Only after the server's call: a Disconnect forgets the server at once, before it waits its turn.
        const int disconnect = driver.send("db_disconnect", {{"serverId", "stalled"}});
        got.merge(answers_to(driver, {disconnect}, 30s));

        // A fatal assertion in a lambda returns from the lambda only, so the remaining calls are
        // still checked. The time is counted from the cancel, not from when each call was sent.
        auto within_bound = [&](int id, const char* call) {
            ASSERT_TRUE(got.contains(id)) << c.what << ": " << call << " must be answered";
            const auto after =
                std::chrono::duration_cast<std::chrono::milliseconds>(got[id].second - cancelled_at);
            EXPECT_LT(after, 10s) << c.what << ": " << call << " must answer within 10 s of the cancel";
            std::printf("%s: %s answered %lld ms after the cancel\n", c.what, call,
                        static_cast<long long>(after.count()));
        };
        within_bound(run, "the cancelled statement");
        within_bound(same, "the stalled server's next call");
        within_bound(other, "another server's call");
        within_bound(disconnect, "the stalled server's disconnect");
        EXPECT_EQ(field(got[run].first, "/ok/status"), "cancelled")
            << c.what << ": " << got[run].first.dump();
        // The cancelled statement answers ok with a status of its own, and it is the next call on
        // that server that reports the lost session as an error. The other server's call must be
        // unaffected.
        EXPECT_EQ(field(got[same].first, "/err/code"), "SESSION_LOST")
            << c.what << ": the stalled session must be given up as lost: " << got[same].first.dump();
        EXPECT_EQ(field(got[other].first, "/ok/result/rows"), nlohmann::json::parse(R"([{"one":1}])"))
            << c.what << ": " << got[other].first.dump();
        EXPECT_EQ(field(got[disconnect].first, "/ok/success"), true)
            << c.what << ": " << got[disconnect].first.dump();
        EXPECT_EQ(driver.finish(20s), 0) << c.what;
        // The relay went silent without closing anything, so the server may still hold the
        // session. It is ended over a direct connection.
        if (pid.is_string()) admin_exec("SELECT pg_terminate_backend(" + pid.get<std::string>() + ")");
    }
}

// ---------------------------------------------------------------------------------------------
// A server that restarts, or stays down, under its sessions. It is a server of the test's own, so that
// stopping it touches no test running beside this one; the shared server's session stands for another
// server of the user's, which nothing here may touch.

/// Sessions of clients on `env`'s server other than the one asking.
std::string client_sessions(const PgEnv& env) {
    // Background processes also appear in pg_stat_activity, so the count is limited to client
    // backends, without the connection that asks.
    return admin_value(env,
                       "SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend' "
                       "AND pid <> pg_backend_pid()");
}

// Holds two sessions in one state: the base fixture's on the shared server, and one under
// `restarted` on a server the test may stop and start. `statement` and `catalogue` have the same
// signature, so a test can run either through one pointer type, and `expect_back` checks that both
// servers are as they should be.
class ConnectionRestartPg : public PgTest {
protected:
    void SetUp() override {
        PgTest::SetUp();
        // A skip in the base SetUp returns from that function only, so it has to be checked here
        // before `state` and `server` are used.
        if (IsSkipped()) return;
        if (!own.ok()) GTEST_SKIP() << "needs root to start a server of its own";
        auto connected = run_sync(db_connect(state, own.env().request(restarted)));
        ASSERT_TRUE(connected.ok() && connected->success) << connected->error.value_or("");
        other_pid = first_cell(query_on(state, server, "SELECT pg_backend_pid()::text"));
    }

public:  // the tests take these by member pointer
    /// A statement on the restarted server: its one cell as the row's JSON, or the failure.
    Result<std::string> statement() {
        auto answer =
            run_sync(db_execute_query(state, "SELECT 'ran' AS r", std::nullopt, std::nullopt, restarted));
        // Hands on the whole error and not just its text, so the tests can also check its code,
        // `transaction_lost` and `reopen_error`.
        if (!answer.ok()) return std::move(answer).take_error();
        // A statement can fail inside an ok answer, so its status is checked too. The error text
        // is used if there is one, else the status itself.
        if (answer->status != "completed") return Err{answer->error.value_or(answer->status)};
        return std::string(answer->result->rows[0]);
    }

    /// A catalogue call on the restarted server: "public" when it lists that schema, or the failure.
    Result<std::string> catalogue() {
        auto answer = run_sync(db_list_schemas(state, restarted));
        if (!answer.ok()) return std::move(answer).take_error();
        for (const auto& schema : answer->schemas) {
            if (schema.name == "public") return schema.name;
        }
        return Err{"public is not listed"};
    }

protected:
    /// Both kinds of call run normally on the restarted server, and nothing else was disturbed.
    void expect_back(const std::string& when) {
        // These calls come without any db_connect, so they succeed only if the session is opened
        // again by itself. The count of 1 covers the test's own server alone and would expose a
        // session left over from an earlier attempt.
        EXPECT_EQ(statement().value(), R"({"r":"ran"})") << when << ": statements must run without a connect";
        EXPECT_EQ(catalogue().value(), "public") << when << ": catalogue calls must run without a connect";
        EXPECT_EQ(first_cell(query_on(state, server, "SELECT pg_backend_pid()::text")), other_pid)
            << when << ": another server's session must be untouched";
        EXPECT_EQ(client_sessions(own.env()), "1") << when << ": one session per server, none left behind";
    }

    OwnServer own;
    std::string restarted = "restarted";
    std::string other_pid;
};

TEST_F(ConnectionRestartPg, AfterARestartOneCallFailsWithItsReasonAndTheNextOnesRun) {
    // Kept to compare after the restarts: opening the session again must not change the connection
    // id.
    const auto id = run_sync(get_connection_id(state, restarted)).value();
    using Call = Result<std::string> (ConnectionRestartPg::*)();
    const std::pair<const char*, Call> first_calls[] = {{"statement", &ConnectionRestartPg::statement},
                                                        {"catalogue call", &ConnectionRestartPg::catalogue}};
    for (const auto& [what, call] : first_calls) {
        // The server is down and up again before any call is made, so the first call still meets
        // the old session. The second round breaks the session that was reopened in the first.
        own.stop();
        own.start();
        const auto started = std::chrono::steady_clock::now();
        auto met = (this->*call)();
        const auto took = std::chrono::steady_clock::now() - started;
        // A closed connection does not tell whether the statement took effect, so running it a
        // second time could apply it twice. The caller gets the failure and decides.
        ASSERT_FALSE(met.ok()) << what << ": the call that meets the closed session fails, never sent again";
        EXPECT_EQ(met.err().code, kSessionLostCode) << what;
        EXPECT_EQ(met.error(),
                  "Query failed: connection closed: db error: FATAL: terminating connection due to "
                  "administrator command")
            << what << ": the server's reason follows";
        EXPECT_FALSE(met.err().transaction_lost) << what << ": no transaction block was open";
        // No reopen error means that the session was opened again within the failing call, which
        // is why the calls in `expect_back` can run at once.
        EXPECT_EQ(met.err().reopen_error, std::nullopt) << what << ": the session must be open again";
        std::printf(
            "first call after a restart (%s): %lld ms\n", what,
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        expect_back(std::string("after a restart met by a ") + what);
    }
    EXPECT_EQ(run_sync(get_connection_id(state, restarted)).value(), id) << "the server keeps its connection";
}

TEST_F(ConnectionRestartPg, WhileTheServerIsDownEachCallFailsWithinTheLimitAndOnceBackCallsRun) {
    // The assertions below can return early, so a destructor restores the normal connect limit on
    // each way out.
    struct Restore {
        ~Restore() { set_connect_timeout(30s); }
    } restore;
    set_connect_timeout(1s);
    own.stop();
    const std::string refused = "Connection failed: error connecting to server: Connection refused";
    struct Case {
        const char* what;
        Result<std::string> (ConnectionRestartPg::*call)();
        std::string message;  // the call's own reason; why the session is not open again is `refused`
    };
    // The order matters: only the first call finds the broken session and gets the server's
    // parting message. The later ones have no session to use, so their own reason is the refused
    // connect, the same text that `reopen_error` holds.
    const Case cases[] = {
        {"the call that meets the closed session", &ConnectionRestartPg::statement,
         "Query failed: connection closed: db error: FATAL: terminating connection due to administrator "
         "command"},
        {"a catalogue call while down", &ConnectionRestartPg::catalogue, refused},
        {"a statement while down", &ConnectionRestartPg::statement, refused},
    };
    for (const auto& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        auto failed = (this->*c.call)();
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(failed.ok()) << c.what;
        EXPECT_EQ(failed.err().code, kSessionLostCode) << c.what;
        EXPECT_EQ(failed.error(), c.message) << c.what;
        EXPECT_EQ(failed.err().reopen_error.value_or("(opened)"), refused) << c.what;
        EXPECT_LT(took, 1s) << c.what << ": a refused connection must fail at once";
    }
    {
        // Something that takes connections on the port but never answers: the attempt ends at the limit.
        SilentListener silent(own.env().port);
        const auto started = std::chrono::steady_clock::now();
        auto failed = statement();
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error(), "Connection failed: timeout expired");
        // With the limit at 1 s the call cannot end sooner, because the connection is accepted and
        // then stays silent. The upper bound of 3 s leaves no room for several such attempts in a
        // row.
        EXPECT_GE(took, 1s);
        EXPECT_LT(took, 3s) << "a call while the server does not answer must end at the connect limit";
    }
    own.start();
    expect_back("once the server is back");
}

}  // namespace
}  // namespace sondrel::test
