// The managed state and the command functions: decode is done by the dispatcher; each
// function resolves its server, takes its locks in order, runs its statements and answers.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <asio.hpp>

#include "async.hpp"
#include "connection.hpp"
#include "executor.hpp"
#include "types.hpp"

namespace sondrel {

/// The back end's one piece of shared state; each field is its own lock.
/// Lock order: connection_manager before server_connections and executions, never the reverse.
struct DbState {
    std::shared_ptr<Locked<ConnectionManager>> connection_manager =
        std::make_shared<Locked<ConnectionManager>>();
    std::shared_ptr<Locked<std::map<std::string, QueryExecution>>> executions =
        std::make_shared<Locked<std::map<std::string, QueryExecution>>>();
    std::shared_ptr<Locked<std::map<std::string, std::string>>> server_connections =
        std::make_shared<Locked<std::map<std::string, std::string>>>();
};

using StatePtr = std::shared_ptr<DbState>;

/// A server id to the connection id of its open session, or
/// "No connection found for server '<id>'".
asio::awaitable<Result<std::string>> get_connection_id(StatePtr state, std::string server_id);

// Connection commands
asio::awaitable<Result<ConnectResponse>> db_connect(StatePtr state, ConnectRequest request);
asio::awaitable<Result<DisconnectResponse>> db_disconnect(StatePtr state, std::string server_id);
asio::awaitable<Result<TestConnectionResponse>> db_test_connection(ConnectRequest request);

// Catalogue commands
asio::awaitable<Result<ListSchemasResponse>> db_list_schemas(StatePtr state, std::string server_id);
asio::awaitable<Result<ListTablesResponse>> db_list_tables(StatePtr state, std::string schema_name,
                                                           std::string server_id);
asio::awaitable<Result<GetColumnsResponse>> db_get_table_columns(StatePtr state, std::string schema_name,
                                                                 std::string table_name,
                                                                 std::string server_id);
/// Every ordinary table of one schema with its columns (no defaults): what completion needs, in one
/// statement.
asio::awaitable<Result<ListSchemaColumnsResponse>> db_list_schema_columns(StatePtr state,
                                                                          std::string schema_name,
                                                                          std::string server_id);
asio::awaitable<Result<ListUsersResponse>> db_list_users(StatePtr state, std::string server_id);
asio::awaitable<Result<ListFunctionsResponse>> db_list_functions(StatePtr state,
                                                                 std::optional<std::string> schema_name,
                                                                 std::string server_id);
asio::awaitable<Result<ListIndexesResponse>> db_list_indexes(StatePtr state,
                                                             std::optional<std::string> schema_name,
                                                             std::optional<std::string> table_name,
                                                             std::string server_id);
asio::awaitable<Result<GetStatsResponse>> db_get_stats(StatePtr state, std::string server_id);
asio::awaitable<Result<GetFunctionSourceResponse>> db_get_function_source(
    StatePtr state, std::string schema_name, std::string function_name, std::string arguments,
    std::optional<std::int64_t> oid, std::string server_id);

// Table data, statements and row update
asio::awaitable<Result<GetTableDataResponse>> db_get_table_data(StatePtr state, GetTableDataRequest request,
                                                                std::string server_id);
asio::awaitable<Result<ExecuteQueryResponse>> db_execute_query(StatePtr state, std::string sql,
                                                               std::optional<std::int64_t> limit,
                                                               std::optional<std::string> execution_id,
                                                               std::string server_id);
asio::awaitable<Result<CancelQueryResponse>> db_cancel_query(StatePtr state, std::string execution_id);
asio::awaitable<Result<UpdateRowResponse>> db_update_row(StatePtr state, UpdateRowRequest request,
                                                         std::string server_id);

}  // namespace sondrel
