// Shared helpers for tests that talk to the real PostgreSQL that the test script starts.
#pragma once

#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "async.hpp"
#include "commands.hpp"
#include "driver_process.hpp"
#include "types.hpp"

namespace sondrel::test {

/// The test server, from SONDREL_PG_HOST/PORT/USER/PASSWORD/DATABASE.
struct PgEnv {
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string password;
    std::string database;

    static std::optional<PgEnv> from_env();
    [[nodiscard]] ConnectRequest request(std::optional<std::string> server_id = "server-1",
                                         SslMode mode = SslMode::prefer) const;
    /// The same request as the page would send it (JSON object form).
    [[nodiscard]] nlohmann::json request_json(const std::string& server_id = "server-1") const;
};

/// Runs an awaitable on the shared runtime and waits for its value.
template <class T>
T run_sync(asio::awaitable<T> aw) {
    return asio::co_spawn(runtime(), std::move(aw), asio::use_future).get();
}

/// Runs SQL on the test server over a separate, blocking session (fixtures only); fails the test on error.
void admin_exec(const std::string& sql, const std::string& database = "");

/// The first cell of a statement run on `env`'s server over a separate, blocking session ("" for no row
/// or NULL); fails the test when the statement fails.
std::string admin_value(const PgEnv& env, const std::string& sql);

/// The first cell of a statement run by psql ($SONDREL_PG_BIN/psql, speaking UTF-8) on `env`'s server, as
/// its output shows it; fails the test when psql fails.
std::string psql_value(const PgEnv& env, const std::string& sql, const std::string& database = "");

/// A database of the test's own on the test server, in `encoding` with the C locale, dropped with this.
class OwnDatabase {
public:
    OwnDatabase(std::string name, const std::string& encoding);
    ~OwnDatabase();
    OwnDatabase(const OwnDatabase&) = delete;
    OwnDatabase& operator=(const OwnDatabase&) = delete;

    [[nodiscard]] const std::string& name() const { return name_; }

private:
    std::string name_;
};

/// A PostgreSQL of the test's own (scripts/pg.sh in a fresh directory), for tests that stop and start
/// their server while the shared one serves the tests running beside them. Needs root, as the script does.
class OwnServer {
public:
    OwnServer();
    ~OwnServer();
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;

    /// False when it could not be started.
    [[nodiscard]] bool ok() const { return env_.has_value(); }
    [[nodiscard]] const PgEnv& env() const { return *env_; }
    /// Stops the server as an administrator's restart does ("fast": sessions are ended), or starts it
    /// again on the same port.
    void stop();
    void start();

private:
    void pg_ctl(const std::string& action);
    std::string dir_;
    std::string bin_;
    std::optional<PgEnv> env_;
};

/// Base fixture: skips without a test server; gives a fresh state with "server-1" connected.
class PgTest : public ::testing::Test {
protected:
    void SetUp() override;
    /// Connects `server_id` to another database of the test server; false when that failed (and why).
    [[nodiscard]] ::testing::AssertionResult connect_to(const std::string& server_id,
                                                        const std::string& database);
    std::optional<PgEnv> env;
    StatePtr state;
    std::string server = "server-1";
};

}  // namespace sondrel::test
