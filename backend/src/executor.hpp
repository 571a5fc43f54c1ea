// Statements run on the user's behalf: the running-executions registry entry, ad-hoc execution with
// cancellation, and the statement of a row update.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "async.hpp"
#include "connection.hpp"
#include "types.hpp"

namespace sondrel {

/// One running ad-hoc statement.
struct QueryExecution {
    std::shared_ptr<CancelSignal> cancel_token;

    /// A fresh, unraised signal.
    static QueryExecution make() { return {std::make_shared<CancelSignal>()}; }
};

/// Rows an ad-hoc statement answers with when the caller names no limit.
inline constexpr std::int64_t kDefaultRowLimit = 1000;

/// Notices one statement's answer keeps, the first ones: a loop that raises them without end must not
/// fill the memory. The rest are only counted.
inline constexpr std::size_t kNoticesKept = 100;

/// The backslash command (such as "\\d") a statement text begins with, past blanks and comments;
/// nothing when it begins with anything else. Such commands are psql's own, never the server's.
[[nodiscard]] std::optional<std::string_view> psql_command(std::string_view sql);

/// True for a UUID in lower-case hyphenated text (8-4-4-4-12 hexadecimal digits).
[[nodiscard]] bool is_execution_id(std::string_view text);

/// Runs `sql` on the connection (the caller holds the manager) and answers with its outcome. Raising
/// `cancel` before the statement is sent answers "cancelled" without sending it; raising it while the
/// statement runs answers "cancelled" at once and asks the server to stop. The statement's own failures
/// are answered inside the record; only a session the server ended fails the call (`kSessionLostCode`),
/// so that the caller learns it as every other command does. The notices the server sent while the
/// statement ran are answered with it, whatever its outcome. The execution ids are left for the caller.
asio::awaitable<Result<ExecuteQueryResponse>> execute_query_with_cancel(ConnectionManager& manager,
                                                                        const std::string& connection_id,
                                                                        const std::string& sql,
                                                                        std::int64_t limit,
                                                                        std::shared_ptr<CancelSignal> cancel);

/// The answer of a statement cancelled before it was sent: no time was spent on it.
[[nodiscard]] ExecuteQueryResponse cancelled_before_sending();

/// The UPDATE of one row update with its parameter values in placeholder order.
struct RowUpdateStatement {
    std::string sql;
    std::vector<Param> params;
};

/// Key columns whose equality operator lives in a schema other than pg_catalog (a type an extension or a
/// user made keeps its `=` beside it), each with that schema.
using KeyOperatorSchemas = std::map<std::string, std::string>;

/// Builds the row update's statement. The values travel only as parameters; null becomes NULL / IS NULL.
/// Each key compares with the `=` of its schema in `key_schemas`, or else pg_catalog's, so that no
/// operator another role created on the search path is chosen.
/// Errors, checked in this order: "Updates must be an object", "No updates provided",
/// "Primary key values must be an object", "No primary key values provided".
[[nodiscard]] Result<RowUpdateStatement> build_row_update(const UpdateRowRequest& request,
                                                          const KeyOperatorSchemas& key_schemas = {});

/// Builds the row update's statement and runs it on the connection (the caller holds the manager). The
/// statement's failure is answered inside the record; an invalid request and a session the server ended
/// (`kSessionLostCode`) fail the call.
asio::awaitable<Result<UpdateRowResponse>> update_row(ConnectionManager& manager, std::string connection_id,
                                                      UpdateRowRequest request);

}  // namespace sondrel
