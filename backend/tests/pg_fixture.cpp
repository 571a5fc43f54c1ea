/*
 * Gives tests their way to a real PostgreSQL: it reads the server's address from the environment,
 * prepares and inspects data over sessions separate from the layer under test, and runs private
 * servers through a shell script. The helpers that run SQL open and close a session per call, so
 * no session state, such as a setting or an open transaction, carries over between calls. PgTest
 * connects through db_connect instead and keeps the resulting state for the test body. That
 * connection needs from_env() to have found a server first; without one the test is skipped.
 */
#include "pg_fixture.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <libpq-fe.h>
#include <stdlib.h>
#include <unistd.h>

namespace sondrel::test {

// Host and port together decide whether there is a server; the other settings have defaults. A
// port that is not a number makes std::stoi throw instead of giving nullopt.
std::optional<PgEnv> PgEnv::from_env() {
    const char* host = std::getenv("SONDREL_PG_HOST");
    const char* port = std::getenv("SONDREL_PG_PORT");
    if (!host || !port) return std::nullopt;
    // The fallback is for an unset variable only; one that is set but empty stays empty.
    auto get = [](const char* name, const char* fallback) {
        const char* v = std::getenv(name);
        return std::string(v ? v : fallback);
    };
    return PgEnv{host, static_cast<std::uint16_t>(std::stoi(port)), get("SONDREL_PG_USER", "postgres"),
                 get("SONDREL_PG_PASSWORD", ""), get("SONDREL_PG_DATABASE", "postgres")};
}

ConnectRequest PgEnv::request(std::optional<std::string> server_id, SslMode mode) const {
    return ConnectRequest{host, port, user, password, database, mode, std::move(server_id)};
}

nlohmann::json PgEnv::request_json(const std::string& server_id) const {
    return {{"host", host},         {"port", port},        {"username", user},     {"password", password},
            {"database", database}, {"sslMode", "prefer"}, {"serverId", server_id}};
}

// ASSERT macros return from the enclosing function, which is why this one is void. They end only
// this helper: the calling test runs on, marked as failed.
void admin_exec(const std::string& sql, const std::string& database) {
    auto env = PgEnv::from_env();
    ASSERT_TRUE(env) << "a test server must be configured";
    std::string port = std::to_string(env->port);
    std::string db = database.empty() ? env->database : database;
    // Keys and values are matched by index, and the null pointer ends both lists.
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {env->host.c_str(),     port.c_str(), env->user.c_str(),
                            env->password.c_str(), db.c_str(),   nullptr};
    // The final 0 makes libpq take dbname as a plain name, not as a connection string to expand.
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    // By default libpq prints notices to stderr, for example when DROP DATABASE IF EXISTS finds
    // nothing to drop.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    PGresult* res = PQexec(conn, sql.c_str());
    auto status = PQresultStatus(res);
    EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        << "fixture SQL failed: " << PQerrorMessage(conn) << "\n"
        << sql;
    PQclear(res);
    PQfinish(conn);
}

// Returns a value, so ASSERT macros cannot be used. After a failed connection the result's status
// is not PGRES_TUPLES_OK either, so the check below reports that too and "" is returned.
std::string admin_value(const PgEnv& env, const std::string& sql) {
    std::string port = std::to_string(env.port);
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {env.host.c_str(),     port.c_str(),         env.user.c_str(),
                            env.password.c_str(), env.database.c_str(), nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    PGresult* res = PQexec(conn, sql.c_str());
    std::string out;
    // The cell is copied before PQclear frees it; libpq gives an empty string for NULL.
    if (PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) > 0) out = PQgetvalue(res, 0, 0);
    EXPECT_EQ(PQresultStatus(res), PGRES_TUPLES_OK) << PQerrorMessage(conn) << "\n" << sql;
    PQclear(res);
    PQfinish(conn);
    return out;
}

std::string psql_value(const PgEnv& env, const std::string& sql, const std::string& database) {
    const char* bin = std::getenv("SONDREL_PG_BIN");
    EXPECT_TRUE(bin) << "SONDREL_PG_BIN must name the server's bin directory";
    if (!bin) return "";
    // mkstemp writes the chosen name over the X characters, so this must be a writable array.
    char path[] = "/tmp/sondrel-psql.XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0) << "a file for the statement";
    if (fd < 0) return "";
    const bool written = write(fd, sql.data(), sql.size()) == static_cast<ssize_t>(sql.size());
    close(fd);
    EXPECT_TRUE(written);
    // The statement travels in a file, so its quotes never meet the shell. -X ignores any psqlrc,
    // -A and -t leave bare cells, and ON_ERROR_STOP turns an SQL error into a non-zero exit.
    // stderr joins the output so that a failure can show it.
    const std::string command = "PGPASSWORD='" + env.password + "' PGCLIENTENCODING=UTF8 '" + bin +
                                "/psql' -XqAt -v ON_ERROR_STOP=1 -h " + env.host + " -p " +
                                std::to_string(env.port) + " -U " + env.user + " -d '" +
                                (database.empty() ? env.database : database) + "' -f " + path + " 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe) {
        char buf[512];
        std::size_t got = 0;
        while ((got = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, got);
        EXPECT_EQ(pclose(pipe), 0) << "psql failed: " << out << "\n" << sql;
    }
    unlink(path);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    // Keeps the first line: "1\n2" gives "1". Without a line break find() returns npos, which
    // keeps everything.
    return out.substr(0, out.find('\n'));
}

// A database left by an earlier run is dropped first. The two statements go separately because
// DROP and CREATE DATABASE cannot run inside a transaction, which a joint PQexec would open. Only
// template0 allows an encoding and locale other than the template's own. The name is not quoted,
// so the server folds it to lower case.
OwnDatabase::OwnDatabase(std::string name, const std::string& encoding) : name_(std::move(name)) {
    admin_exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    admin_exec("CREATE DATABASE " + name_ + " ENCODING '" + encoding +
               "' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");
}

OwnDatabase::~OwnDatabase() {
    // FORCE ends sessions that are still open on the database; they would otherwise block the
    // drop.
    admin_exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
}

namespace {

std::string script() {
    return std::string(SONDREL_SOURCE_DIR) + "/../scripts/pg.sh";
}

}  // namespace

// Each early return leaves env_ empty, which is what ok() reports.
OwnServer::OwnServer() {
    char dir[] = "/tmp/sondrel-own-pg.XXXXXX";
    if (getuid() != 0 || !mkdtemp(dir)) return;
    // Set before the script runs, so the destructor calls its stop action even when the start
    // failed.
    dir_ = dir;
    FILE* out = popen((script() + " start " + dir_).c_str(), "r");
    if (!out) return;
    char buf[512];
    std::string exports;
    while (fgets(buf, sizeof buf, out)) exports += buf;
    if (pclose(out) != 0) return;
    // Takes the text after "key=" up to the next space or line break, or to the end when neither
    // follows.
    auto field = [&](const std::string& key) {
        auto at = exports.find(key + "=") + key.size() + 1;
        return exports.substr(at, exports.find_first_of(" \n", at) - at);
    };
    bin_ = field("SONDREL_PG_BIN");
    env_ = PgEnv{"127.0.0.1", static_cast<std::uint16_t>(std::stoi(field("SONDREL_PG_PORT"))), "postgres",
                 field("SONDREL_PG_PASSWORD"), "postgres"};
}

OwnServer::~OwnServer() {
    if (!dir_.empty()) EXPECT_EQ(std::system((script() + " stop " + dir_).c_str()), 0);
}

// pg_ctl refuses to run as root, hence runuser. With -w it returns only once the server is up or
// down, so a test can go on at once.
void OwnServer::pg_ctl(const std::string& action) {
    const std::string command = "runuser -u postgres -- " + bin_ + "/pg_ctl -D " + dir_ + "/data -l " + dir_ +
                                "/server.log -w -m fast " + action + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void OwnServer::stop() {
    pg_ctl("stop");
}

void OwnServer::start() {
    pg_ctl("start");
}

// A skip or a failed ASSERT here keeps the test body from running, so bodies can use env and state
// unchecked.
void PgTest::SetUp() {
    env = PgEnv::from_env();
    if (!env) GTEST_SKIP() << "no test server (SONDREL_PG_HOST/PORT unset)";
    state = std::make_shared<DbState>();
    auto connected = run_sync(db_connect(state, env->request(server)));
    // Connecting can fail in two ways: the call itself returns an error, or it returns an answer
    // whose success is false. Both are checked, as in connect_to.
    ASSERT_TRUE(connected.ok()) << connected.error();
    ASSERT_TRUE(connected->success) << connected->error.value_or("");
}

::testing::AssertionResult PgTest::connect_to(const std::string& server_id, const std::string& database) {
    auto request = env->request(server_id);
    // Only the database differs from the standard request; the session joins the same state under
    // its own server id.
    request.database = database;
    auto connected = run_sync(db_connect(state, request));
    if (!connected.ok()) return ::testing::AssertionFailure() << connected.error();
    if (!connected->success) return ::testing::AssertionFailure() << connected->error.value_or("");
    return ::testing::AssertionSuccess();
}

}  // namespace sondrel::test
