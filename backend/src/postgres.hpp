// What PostgreSQL's answers mean, without a socket: type oids, the failure texts, the reading of
// libpq's connect failures and of array literals, the text form of parameters, the fold of one
// statement's results, and typed reads of a result. The connection layer does the waiting.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <libpq-fe.h>

#include "result.hpp"

namespace sondrel {

/// pg_type oids: fixed for the built-in types on every server.
namespace pg_type {
inline constexpr Oid kBool = 16;
inline constexpr Oid kName = 19;
inline constexpr Oid kInt8 = 20;
inline constexpr Oid kInt2 = 21;
inline constexpr Oid kInt4 = 23;
inline constexpr Oid kText = 25;
inline constexpr Oid kOid = 26;
inline constexpr Oid kJson = 114;
inline constexpr Oid kFloat4 = 700;
inline constexpr Oid kFloat8 = 701;
inline constexpr Oid kUnknown = 705;
inline constexpr Oid kNameArray = 1003;
inline constexpr Oid kTextArray = 1009;
inline constexpr Oid kBpcharArray = 1014;
inline constexpr Oid kVarcharArray = 1015;
inline constexpr Oid kBpchar = 1042;
inline constexpr Oid kVarchar = 1043;
inline constexpr Oid kJsonb = 3802;
/// Oids below this name the same built-in type on every server.
inline constexpr Oid kFirstUser = 10000;
}  // namespace pg_type

/// The client's texts by kind of failure.
namespace client_text {
inline constexpr std::string_view kCommunication = "error communicating with the server";
inline constexpr std::string_view kUnexpectedMessage = "unexpected message from server";
inline constexpr std::string_view kTls = "error performing TLS handshake";
inline constexpr std::string_view kClosed = "connection closed";
inline constexpr std::string_view kDbError = "db error";
inline constexpr std::string_view kAuthentication = "authentication error";
inline constexpr std::string_view kInvalidConfiguration = "invalid configuration";
inline constexpr std::string_view kUnexpectedRowCount = "query returned an unexpected number of rows";
inline constexpr std::string_view kConnect = "error connecting to server";
inline constexpr std::string_view kTimeout = "timeout expired";
inline constexpr std::string_view kStalled =
    "the server sent nothing more for several seconds after a cancel: the network path to it stopped "
    "answering, so the session was closed";
inline constexpr std::string_view kTransactionLost =
    "The transaction that was open on the session was rolled back with it: nothing of it was committed";
inline constexpr std::string_view kCopyWithClient =
    "COPY to or from the client (STDOUT, STDIN) is not supported here: use psql's \\copy, or COPY to or "
    "from a file on the server";
}  // namespace client_text

/// The manager's failures, each text built here alone: "Connection failed: <client text>",
/// "Query failed: <client or server text>", "Connection not found: <connection id>".
[[nodiscard]] Err connection_failed(std::string_view text);
inline constexpr std::string_view kQueryFailed = "Query failed: ";
[[nodiscard]] Err query_failed(std::string_view text);
[[nodiscard]] Err connection_not_found(std::string_view id);

/// The server's SQLSTATE of a statement that gave up waiting for a lock (lock_timeout, NOWAIT).
inline constexpr std::string_view kLockNotAvailable = "55P03";

/// The fields of a server error that its text shows; absent fields are null.
struct ServerErrorFields {
    const char* severity_nonlocalized = nullptr;
    const char* severity = nullptr;
    const char* primary = nullptr;
    const char* detail = nullptr;
    const char* hint = nullptr;
    const char* position = nullptr;  // 1-based character offset into the statement, in decimal
};

/// The fields of a failed result or a notice.
[[nodiscard]] ServerErrorFields server_error_fields(const PGresult* result);

/// "db error: <severity>: <primary message>" from a server error's fields (the non-localized severity
/// preferred), followed, each on a line of its own, by where in a multi-line `sql` the error lies
/// ("LINE n: …" and a caret line), "DETAIL: …" and "HINT: …"; "db error" when the severity or the
/// message is missing.
[[nodiscard]] std::string server_error_text(const ServerErrorFields& fields, std::string_view sql = {});
/// The same, read from a failed result or a notice; `sql` is the statement that failed.
[[nodiscard]] std::string server_error_text(const PGresult* result, std::string_view sql = {});

/// Where the 1-based character `position` lies in `sql`: "LINE n: <that line>" and below it a caret
/// under the character, long lines cut around it. Empty for a statement of one line (trailing blank
/// lines do not count) or a position outside the text.
[[nodiscard]] std::string error_position_lines(std::string_view sql, std::size_t position);

/// Takes the notices and warnings the server sends while a statement runs.
class NoticeSink {
public:
    virtual ~NoticeSink() = default;
    /// `notice` lives only for the call.
    virtual void on_notice(const PGresult* notice) = 0;
};

/// Maps libpq's connect failure message onto the client's texts, each followed by libpq's own cause
/// after ": " ("error connecting to server: Connection refused"); server refusals keep their message.
[[nodiscard]] std::string classify_connect_error(std::string_view libpq_message);

/// Parses a one-dimensional array literal in PostgreSQL's text form ("{a,\"b c\",NULL}").
/// NULL elements come back as nullopt; nothing when the text is not such a literal.
[[nodiscard]] std::optional<std::vector<std::optional<std::string>>> parse_text_array(
    std::string_view literal);

/// `name` as a quoted identifier: in double quotes, inner double quotes doubled. No other check: callers
/// that take names from outside check them first (see `quote_identifier`).
[[nodiscard]] std::string quote_name(std::string_view name);

// ---- the frame of the program's own statements ----

/// The program's own statements: reads (catalogue, table data, sources) and the row update, the
/// user's edit, which runs under the user's settings.
enum class OwnWork { read, write };

/// What a command's own statements run inside: nothing around them, a transaction of their own, or a
/// savepoint in the user's transaction block.
enum class OwnScopeKind { plain, own_transaction, savepoint };

/// The frame for a session in `status`: outside a transaction block a transaction of its own (which
/// carries a read's settings and the bound on lock waits); inside one, a savepoint; a failed or unknown
/// transaction, nothing.
[[nodiscard]] OwnScopeKind own_scope_kind(PGTransactionStatusType status);
/// The statements that open and close a frame, sent as one simple query each; empty for none.
/// `settings` is the session's `own_settings_statement`. Every frame bounds its lock waits by
/// `kOwnLockWaitSeconds`; the opening's last result is the lock_timeout it found, which `own_scope_end`
/// puts back (as `lock_timeout`) where a frame's settings outlive it: a write's released savepoint.
[[nodiscard]] std::string own_scope_begin(OwnScopeKind kind, OwnWork work, const std::string& settings);
[[nodiscard]] std::string own_scope_end(OwnScopeKind kind, OwnWork work, bool succeeded,
                                        const std::string& lock_timeout = {});

/// How long the program's own statements wait for a lock another session holds. They hold the one
/// connection manager meanwhile, so every server's calls, this session's statements among them, wait too.
inline constexpr int kOwnLockWaitSeconds = 5;
/// An own statement's failure to get a lock within `kOwnLockWaitSeconds`, said as such, the server's
/// reason after it; other failures as they are.
[[nodiscard]] Err own_lock_wait_failure(Err failure, OwnWork work);

/// The client encoding every statement runs with, as the server names it: the program sends and reads
/// all text in UTF-8, so with any other the server would read what was typed as other characters.
inline constexpr std::string_view kClientEncoding = "UTF8";
/// The statement that sets it back once a statement has changed it.
inline constexpr std::string_view kClientEncodingStatement = "SET client_encoding = 'UTF8'";
/// How an answer names where the session stands towards a transaction block once a statement has ended:
/// "idle", "inTransaction" or "failed"; none while that is not known (a session that is gone).
[[nodiscard]] std::optional<std::string> transaction_status_name(PGTransactionStatusType status);

/// The settings the program's reads answer under: those that change the text of a value or of a name.
inline constexpr std::string_view kOwnSettings[] = {"search_path",  "DateStyle",          "IntervalStyle",
                                                    "bytea_output", "extra_float_digits", "TimeZone"};
/// The statement a session runs when it is opened: its version, then the `kOwnSettings` in order.
[[nodiscard]] std::string opening_statement();
/// The statement that sets `values` (of the `kOwnSettings`, in order) for the current transaction only.
[[nodiscard]] std::string own_settings_statement(const std::vector<std::string>& values);
/// `text` as a string literal that reads the same whatever standard_conforming_strings says.
[[nodiscard]] std::string escape_literal(std::string_view text);

/// A bound parameter: SQL NULL, a 64-bit integer (needs a bigint placeholder) or a text.
using Param = std::variant<std::monostate, std::int64_t, std::string>;

/// A statement's parameters in the text form libpq sends. Texts are borrowed from the parameters,
/// which must outlive this; integers are written in decimal here.
class EncodedParams {
public:
    /// Refuses what libpq would cut at its first byte 0 ("error encoding message to server" for the
    /// statement, "error serializing parameter N" for a value); `types` is padded with 0 (inferred).
    [[nodiscard]] static Result<EncodedParams> encode(const std::string& sql,
                                                      const std::vector<Param>& params,
                                                      std::vector<Oid> types);

    [[nodiscard]] int count() const { return static_cast<int>(values_.size()); }
    /// Whether an integer is among them: those bind only to bigint placeholders, so the statement's
    /// inferred types must be learned (prepared and described) before it runs.
    [[nodiscard]] bool has_integer() const;
    /// The values by position, null for SQL NULL.
    [[nodiscard]] const char* const* values() const { return values_.data(); }
    [[nodiscard]] const Oid* types() const { return types_.data(); }

    /// Checks the described statement's parameter types against the values: the same count, and a
    /// bigint placeholder for every integer.
    [[nodiscard]] std::optional<Err> check_described(const std::vector<Oid>& inferred) const;

private:
    std::vector<const char*> values_;
    std::vector<std::unique_ptr<std::string>> decimals_;  // stable addresses for the integers' texts
    std::vector<bool> integer_;
    std::vector<Oid> types_;
};

/// What one statement's results add up to, fed one result at a time in arrival order: the first
/// failure is the outcome, rows after it are not delivered, and the affected-row count comes from
/// the last completion.
class StatementFold {
public:
    /// What the caller does with the result just added.
    struct Step {
        bool describe = false;    // hand its column description on (the first delivered result)
        bool deliver = false;     // hand its rows on
        bool keep = false;        // a completed row set: the one a whole-result read keeps
        bool leave_copy = false;  // a COPY with the client was started: end it before reading on
    };

    /// `command_tuples` is the result's affected-row text; `server_error` the text of a failed result,
    /// `sqlstate` its SQLSTATE.
    Step add(ExecStatusType status, std::string_view command_tuples, std::string_view server_error = {},
             std::string_view sqlstate = {});

    /// The affected-row count, or the first failure as "Query failed: …".
    [[nodiscard]] Result<std::uint64_t> outcome() const;

private:
    std::optional<std::string> failure_;
    std::string sqlstate_;
    std::uint64_t affected_ = 0;
    bool described_ = false;
};

/// The rows a completed statement wrote, from its command tag (`command_status` as PQcmdStatus gives it,
/// `command_tuples` as PQcmdTuples does): a count for INSERT, UPDATE, DELETE, MERGE and COPY, with or
/// without RETURNING, and for the SELECT tag of a statement that returns no rows (CREATE TABLE AS,
/// SELECT INTO); nothing for statements that only read rows or write none (SELECT, FETCH, MOVE, DDL).
[[nodiscard]] std::optional<std::uint64_t> rows_changed(ExecStatusType status,
                                                        std::string_view command_status,
                                                        std::string_view command_tuples);

/// All rows of one statement, read by position at each column's type width.
class PgRows {
public:
    PgRows() = default;
    explicit PgRows(PGresult* res) : res_(res, &PQclear) {}

    [[nodiscard]] int size() const { return res_ ? PQntuples(res_.get()) : 0; }
    [[nodiscard]] int columns() const { return res_ ? PQnfields(res_.get()) : 0; }
    [[nodiscard]] const PGresult* raw() const { return res_.get(); }
    [[nodiscard]] bool is_null(int row, int col) const { return PQgetisnull(res_.get(), row, col) != 0; }

    // Typed reads; a NULL or a column of another type gives "error deserializing column N",
    // a position the row lacks "invalid column `N`".
    [[nodiscard]] Result<std::string> text(int row, int col) const;
    [[nodiscard]] Result<std::optional<std::string>> optional_text(int row, int col) const;
    [[nodiscard]] Result<std::int64_t> i64(int row, int col) const;
    [[nodiscard]] Result<std::int32_t> i32(int row, int col) const;
    [[nodiscard]] Result<std::int16_t> i16(int row, int col) const;
    [[nodiscard]] Result<bool> boolean(int row, int col) const;
    [[nodiscard]] Result<std::vector<std::string>> text_array(int row, int col) const;
    /// A name or text array whose NULL elements are left out.
    [[nodiscard]] Result<std::vector<std::string>> names_without_nulls(int row, int col) const;

private:
    [[nodiscard]] std::optional<Err> check(int row, int col, std::initializer_list<Oid> types,
                                           bool nullable) const;
    std::shared_ptr<PGresult> res_;
};

}  // namespace sondrel
