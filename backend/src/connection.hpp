// The connection manager: owns every open PostgreSQL session and runs statements on them.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <libpq-fe.h>
#include <asio.hpp>

#include "async.hpp"
#include "postgres.hpp"
#include "types.hpp"

namespace sondrel {

/// Receives a statement's rows as they arrive (the executor streams results through this), and the
/// notices the server sends while it runs.
class RowSink : public NoticeSink {
public:
    /// Called once, with a result that describes the columns, before any row.
    virtual void on_columns(const PGresult* description) = 0;
    virtual void on_row(const PGresult* result, int row) = 0;
    /// Called with each result that completes the statement, which carries its command tag.
    virtual void on_complete(const PGresult* /*completion*/) {}
    /// Called when the rows handed over so far are all there is for now: before the session waits
    /// for more of the statement's results, and once they have ended.
    virtual void on_pause() {}
    void on_notice(const PGresult* /*notice*/) override {}
    /// Row-by-row delivery keeps memory flat for large results.
    [[nodiscard]] virtual bool single_row_mode() const { return false; }
    /// Called once the statement has ended when it changed the session's client encoding to `encoding`,
    /// which has been set back to UTF-8 since: rows handed over may have come in `encoding`.
    virtual void on_client_encoding_restored(std::string_view /*encoding*/) {}
};

class PgSession;

/// The handle of one session; dropping it closes the session.
class PgClient {
public:
    explicit PgClient(std::shared_ptr<PgSession> session) : session_(std::move(session)) {}
    PgClient(PgClient&&) noexcept = default;
    PgClient& operator=(PgClient&&) noexcept = default;
    PgClient(const PgClient&) = delete;
    PgClient& operator=(const PgClient&) = delete;
    ~PgClient();

    [[nodiscard]] const std::shared_ptr<PgSession>& session() const { return session_; }

private:
    std::shared_ptr<PgSession> session_;
};

/// The frame of one command's own statements on a session (see `ConnectionManager::begin_own`).
struct OwnScope {
    OwnScopeKind kind = OwnScopeKind::plain;
    OwnWork work = OwnWork::read;
    /// The session it began on: one opened again meanwhile holds nothing of it.
    std::shared_ptr<PgSession> session;
    /// The lock_timeout the frame found, to put back where its own would outlive it.
    std::string lock_timeout;
};

/// One open session, with the settings it was opened with so that it can be opened again once the server
/// has ended it. The settings (the password among them) stay in memory and are never written anywhere.
struct Connection {
    std::string server_version;
    /// The database's encoding, in which the server measures a name against its length limit.
    std::string server_encoding;
    PgClient client;
    ConnectRequest request;
    /// The statement that puts back, for the program's own reads, the settings the session had when it
    /// was opened (`own_settings_statement`).
    std::string own_settings;
    /// The user's statements have run on the session, which may since stand in the user's transaction
    /// block or under other settings.
    bool user_statements = false;
    /// The server ended the session and opening it again failed: the next statement tries again first.
    bool lost = false;
    /// The frame of the command whose own statements run now, if any.
    std::optional<OwnScope> frame = std::nullopt;
};

/// Owner of all open connections, keyed by connection id (UUID v4, lower-case hyphenated). One call at a
/// time: the shared manager is used only under `DbState::connection_manager`, a private one by its one
/// caller, so the map needs no lock of its own.
class ConnectionManager {
public:
    /// Opens a session; the id of the new connection. Fails with "timeout expired" once the attempt has
    /// taken longer than `connect_timeout()`.
    asio::awaitable<Result<std::string>> connect(const ConnectRequest& request);
    asio::awaitable<Result<std::monostate>> disconnect(const std::string& id);
    /// A statement that finds its session ended by the server fails with code `kSessionLostCode` and is
    /// never sent again; the session is then opened again with its own settings within
    /// `connect_timeout()`, and the failure says whether that worked. While it cannot be, every
    /// statement on it first tries again and fails the same way. The same holds for every operation below.
    asio::awaitable<Result<PgRows>> query(const std::string& id, const std::string& sql);
    /// `types` declares parameter types by position (0 or missing: the server infers it).
    asio::awaitable<Result<PgRows>> query_params(const std::string& id, const std::string& sql,
                                                 std::vector<Param> params, std::vector<Oid> types = {});
    /// Number of rows affected, from the statement's completion.
    asio::awaitable<Result<std::uint64_t>> execute(const std::string& id, const std::string& sql,
                                                   std::vector<Param> params);
    /// Streams the rows into `sink`: the user's statement. While the statement runs on the server, raising
    /// `cancel` sends the protocol's cancel request. Returns the affected-row count of the completion.
    /// Every statement, the user's and the program's own, runs with the client encoding UTF-8: one that
    /// changed it (SET client_encoding, SET NAMES, set_config) has it set back as it ends, and `sink`
    /// is told so.
    asio::awaitable<Result<std::uint64_t>> stream(const std::string& id, const std::string& sql,
                                                  std::vector<Param> params, RowSink& sink,
                                                  std::shared_ptr<CancelSignal> cancel = nullptr);
    asio::awaitable<std::optional<std::string>> get_server_version(const std::string& id);
    /// Where the session of `id` stands towards a transaction block now; unknown for a connection that is
    /// missing, or whose session is lost or gone. Never opens a lost session again.
    asio::awaitable<PGTransactionStatusType> transaction_status(const std::string& id);
    /// The database's encoding as the server names it ("UTF8", "LATIN1", "EUC_JP"); empty when unknown.
    [[nodiscard]] std::string server_encoding(const std::string& id) const;

    /// Opens the frame in which a command's own statements run: inside the user's transaction block a
    /// savepoint, so that a failure leaves the user's transaction as it was, outside one a transaction of
    /// their own; for a read, also the settings the session was opened with, so that the answers do not
    /// follow what the user SET. Either way their lock waits end after `kOwnLockWaitSeconds`, and such a
    /// failure says so. In a failed transaction nothing is opened, and the statements fail with the
    /// server's reason.
    asio::awaitable<Result<OwnScope>> begin_own(const std::string& id, OwnWork work);
    /// Closes the frame: a read's savepoint is rolled back to (its settings with it), a write's released
    /// when it succeeded. A failure to close it is the command's failure.
    asio::awaitable<std::optional<Err>> end_own(const std::string& id, const OwnScope& scope, bool succeeded);

private:
    /// Opens `connection`'s session again with its own settings; a failure leaves it lost and says why.
    /// A raised `cancel` ends the attempt.
    static asio::awaitable<std::optional<Err>> reopen(Connection& connection, std::chrono::milliseconds limit,
                                                      CancelSignal* cancel = nullptr);

    /// One statement on the connection `id`.
    asio::awaitable<Result<std::uint64_t>> run_statement(const std::string& id, std::string sql,
                                                         std::vector<Param> params, std::vector<Oid> types,
                                                         RowSink* sink, PgRows* collect,
                                                         std::shared_ptr<CancelSignal> cancel,
                                                         bool simple = false);

    std::map<std::string, Connection> connections_;
};

/// The bound of one connection attempt (30 s); a setting so that tests can shorten it.
void set_connect_timeout(std::chrono::milliseconds limit);
[[nodiscard]] std::chrono::milliseconds connect_timeout();

/// Ends every session of the process: a statement still running on one is cancelled on the server, each
/// says the protocol's goodbye, and the call returns once the servers have closed them all, or at
/// `deadline` whatever the servers do, as do the cancel requests under way. Their handles stay valid and
/// read as closed. Only once the runtime has stopped, since it bypasses the sessions' strands.
void finish_all_sessions(std::chrono::steady_clock::time_point deadline);

/// A new random UUID (version 4) in lower-case hyphenated text.
[[nodiscard]] std::string new_uuid_v4();

}  // namespace sondrel
