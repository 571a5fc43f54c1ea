#include "pg_fixture.hpp"

#include <cstdlib>
#include <utility>

#include <libpq-fe.h>

namespace sondrel::test {

std::optional<PgEnv> PgEnv::from_env() {
    const char* host = std::getenv("SONDREL_PG_HOST");
    const char* port = std::getenv("SONDREL_PG_PORT");
    if (!host || !port) return std::nullopt;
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

void admin_exec(const std::string& sql, const std::string& database) {
    auto env = PgEnv::from_env();
    ASSERT_TRUE(env) << "a test server must be configured";
    std::string port = std::to_string(env->port);
    std::string db = database.empty() ? env->database : database;
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {env->host.c_str(),     port.c_str(), env->user.c_str(),
                            env->password.c_str(), db.c_str(),   nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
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

void PgTest::SetUp() {
    env = PgEnv::from_env();
    if (!env) GTEST_SKIP() << "no test server (SONDREL_PG_HOST/PORT unset)";
    state = std::make_shared<DbState>();
    auto connected = run_sync(db_connect(state, env->request(server)));
    ASSERT_TRUE(connected.ok()) << connected.error();
    ASSERT_TRUE(connected->success) << connected->error.value_or("");
}

}  // namespace sondrel::test
