#include "pg_fixture.hpp"

#include <sys/wait.h>
#include <unistd.h>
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

Driver::Driver(const Environment& environment) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        for (const auto& [name, value] : environment) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        execl(SONDREL_DRIVER_PATH, "sondrel-driver", nullptr);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = fdopen(out[0], "r");
}

Driver::~Driver() {
    finish();
}

int Driver::finish() {
    if (to_child_ >= 0) close(std::exchange(to_child_, -1));
    if (from_child_) fclose(std::exchange(from_child_, nullptr));
    int status = 0;
    if (pid_ > 0 && waitpid(std::exchange(pid_, -1), &status, 0) > 0 && WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return -1;
}

nlohmann::json Driver::send_line(const std::string& line) {
    const std::string text = line + "\n";
    if (write(to_child_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return nullptr;
    char* buf = nullptr;
    size_t cap = 0;
    nlohmann::json reply;
    if (getline(&buf, &cap, from_child_) > 0) reply = nlohmann::json::parse(buf, nullptr, false);
    free(buf);
    return reply.is_discarded() ? nlohmann::json() : reply;
}

nlohmann::json Driver::call(const std::string& cmd, const nlohmann::json& args) {
    int id = next_id_++;
    std::string line = nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
    if (write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return nullptr;
    char* buf = nullptr;
    size_t cap = 0;
    while (getline(&buf, &cap, from_child_) > 0) {
        auto reply = nlohmann::json::parse(buf, nullptr, false);
        if (!reply.is_discarded() && reply.value("id", -1) == id) {
            free(buf);
            return reply;
        }
    }
    free(buf);
    return nullptr;
}

}  // namespace sondrel::test
