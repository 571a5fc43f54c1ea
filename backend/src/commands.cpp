#include "commands.hpp"

#include "queries.hpp"

#include <chrono>

namespace sondrel {

asio::awaitable<Result<std::string>> get_connection_id(StatePtr state, std::string server_id) {
    auto guard = co_await state->server_connections->mutex.lock();
    auto& map = state->server_connections->value;
    if (auto it = map.find(server_id); it != map.end()) co_return it->second;
    co_return Err{"No connection found for server '" + server_id + "'"};
}

// ---- connection commands ----

asio::awaitable<Result<ConnectResponse>> db_connect(StatePtr state, ConnectRequest request) {
    if (!request.server_id) co_return Err{"server_id is required for connection"};
    auto manager = co_await state->connection_manager->mutex.lock();
    auto& cm = state->connection_manager->value;
    auto connected = co_await cm.connect(request);
    if (!connected.ok()) co_return ConnectResponse{false, "", "", connected.error()};
    auto id = std::move(connected.value());
    auto version = (co_await cm.get_server_version(id)).value_or("");
    std::optional<std::string> replaced;
    {
        auto guard = co_await state->server_connections->mutex.lock();
        auto [it, added] = state->server_connections->value.try_emplace(*request.server_id, id);
        if (!added) replaced = std::exchange(it->second, id);
    }
    // No id reaches the replaced session any more: close it instead of leaving it open on the server.
    if (replaced) (void)co_await cm.disconnect(*replaced);
    co_return ConnectResponse{true, std::move(id), std::move(version), std::nullopt};
}

asio::awaitable<Result<TestConnectionResponse>> db_test_connection(ConnectRequest request) {
    ConnectionManager private_manager;
    auto start = std::chrono::steady_clock::now();
    auto connected = co_await private_manager.connect(request);
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    auto latency = static_cast<std::uint64_t>(elapsed.count());
    if (!connected.ok()) co_return TestConnectionResponse{false, latency, connected.error()};
    (void)co_await private_manager.disconnect(connected.value());
    co_return TestConnectionResponse{true, latency, std::nullopt};
}

asio::awaitable<Result<DisconnectResponse>> db_disconnect(StatePtr state, std::string server_id) {
    std::string connection_id;
    {
        auto guard = co_await state->server_connections->mutex.lock();
        auto& map = state->server_connections->value;
        auto it = map.find(server_id);
        if (it == map.end()) co_return DisconnectResponse{false};
        connection_id = std::move(it->second);
        map.erase(it);
    }
    auto manager = co_await state->connection_manager->mutex.lock();
    auto removed = co_await state->connection_manager->value.disconnect(connection_id);
    if (!removed.ok()) co_return std::move(removed).take_error();
    co_return DisconnectResponse{true};
}

// ---- server-scoped commands ----

namespace {

/// Whether a command's own statements did what they were for; the row update reports its failure inside
/// its answer.
template <class T>
bool succeeded(const Result<T>& answer) {
    return answer.ok();
}
bool succeeded(const Result<UpdateRowResponse>& answer) {
    return answer.ok() && answer->success;
}

/// Writes the session's transaction state into the answers that carry it: the row update's, which
/// writes on the user's session. Once the frame has closed, so that a failed edit's savepoint is undone.
template <class T>
asio::awaitable<void> report_transaction(ConnectionManager&, const std::string&, Result<T>&) {
    co_return;
}
asio::awaitable<void> report_transaction(ConnectionManager& cm, const std::string& id,
                                         Result<UpdateRowResponse>& answer) {
    if (answer.ok()) answer->transaction_status = transaction_status_name(co_await cm.transaction_status(id));
}

/// The frame of a server-scoped command: resolve the server (its own lock, released), then hold the
/// manager, waited for in arrival order, while `query` runs on the server's session with `params`, inside
/// the frame of the program's own statements (`ConnectionManager::begin_own`). The guard releases the
/// manager on every way out; the query's answer or failure (a lost session among them) is the command's.
/// A function and plain values, not a capturing lambda: the coroutine's frame keeps its own copies for as
/// long as it runs.
template <class Query, class... Params>
auto on_server(StatePtr state, std::string server_id, OwnWork work, Query query, Params... params)
    -> decltype(query(std::declval<ConnectionManager&>(), std::string(), std::move(params)...)) {
    auto connection_id = co_await get_connection_id(state, std::move(server_id));
    if (!connection_id.ok()) co_return std::move(connection_id).take_error();
    auto manager = co_await state->connection_manager->mutex.lock();
    auto& cm = state->connection_manager->value;
    const std::string& id = connection_id.value();
    auto scope = co_await cm.begin_own(id, work);
    if (!scope.ok()) co_return std::move(scope).take_error();
    auto answer = co_await query(cm, id, std::move(params)...);
    auto ended = co_await cm.end_own(id, scope.value(), succeeded(answer));
    if (ended && succeeded(answer)) co_return *std::move(ended);
    co_await report_transaction(cm, id, answer);
    co_return answer;
}

/// A command that only reads.
template <class Query, class... Params>
auto reading(StatePtr state, std::string server_id, Query query, Params... params) {
    return on_server(std::move(state), std::move(server_id), OwnWork::read, query, std::move(params)...);
}

}  // namespace

asio::awaitable<Result<ListSchemasResponse>> db_list_schemas(StatePtr state, std::string server_id) {
    return reading(std::move(state), std::move(server_id), list_schemas);
}

asio::awaitable<Result<ListTablesResponse>> db_list_tables(StatePtr state, std::string schema_name,
                                                           std::string server_id) {
    return reading(std::move(state), std::move(server_id), list_tables, std::move(schema_name));
}

asio::awaitable<Result<GetColumnsResponse>> db_get_table_columns(StatePtr state, std::string schema_name,
                                                                 std::string table_name,
                                                                 std::string server_id) {
    return reading(std::move(state), std::move(server_id), get_table_columns, std::move(schema_name),
                   std::move(table_name));
}

asio::awaitable<Result<ListSchemaColumnsResponse>> db_list_schema_columns(StatePtr state,
                                                                          std::string schema_name,
                                                                          std::string server_id) {
    return reading(std::move(state), std::move(server_id), list_schema_columns, std::move(schema_name));
}

asio::awaitable<Result<ListUsersResponse>> db_list_users(StatePtr state, std::string server_id) {
    return reading(std::move(state), std::move(server_id), list_users);
}

asio::awaitable<Result<ListFunctionsResponse>> db_list_functions(StatePtr state,
                                                                 std::optional<std::string> schema_name,
                                                                 std::string server_id) {
    return reading(std::move(state), std::move(server_id), list_functions, std::move(schema_name));
}

asio::awaitable<Result<ListIndexesResponse>> db_list_indexes(StatePtr state,
                                                             std::optional<std::string> schema_name,
                                                             std::optional<std::string> table_name,
                                                             std::string server_id) {
    return reading(std::move(state), std::move(server_id), list_indexes, std::move(schema_name),
                   std::move(table_name));
}

asio::awaitable<Result<GetStatsResponse>> db_get_stats(StatePtr state, std::string server_id) {
    return reading(std::move(state), std::move(server_id), get_stats);
}

asio::awaitable<Result<GetFunctionSourceResponse>> db_get_function_source(
    StatePtr state, std::string schema_name, std::string function_name, std::string arguments,
    std::optional<std::int64_t> oid, std::string server_id) {
    return reading(std::move(state), std::move(server_id), get_function_source, std::move(schema_name),
                   std::move(function_name), std::move(arguments), oid);
}

asio::awaitable<Result<GetTableDataResponse>> db_get_table_data(StatePtr state, GetTableDataRequest request,
                                                                std::string server_id) {
    return reading(std::move(state), std::move(server_id), get_table_data, std::move(request));
}

// The row update checks its request only once it holds the manager, as the frame runs it.
asio::awaitable<Result<UpdateRowResponse>> db_update_row(StatePtr state, UpdateRowRequest request,
                                                         std::string server_id) {
    return on_server(std::move(state), std::move(server_id), OwnWork::write, update_row, std::move(request));
}

// ---- statement commands ----

asio::awaitable<Result<ExecuteQueryResponse>> db_execute_query(StatePtr state, std::string sql,
                                                               std::optional<std::int64_t> limit,
                                                               std::optional<std::string> execution_id,
                                                               std::string server_id) {
    if (limit && *limit < 0) co_return Err{"Row limit must not be negative"};
    // A caller-chosen id lets the page cancel a run it has not had an answer for yet.
    if (execution_id && !is_execution_id(*execution_id)) co_return Err{"Invalid execution id"};
    auto connection_id = co_await get_connection_id(state, server_id);
    if (!connection_id.ok()) co_return std::move(connection_id).take_error();

    auto execution = QueryExecution::make();
    auto cancel = execution.cancel_token;
    const std::string id = execution_id ? *execution_id : new_uuid_v4();
    {
        // Registered before the manager is awaited, so a statement queued behind others can be cancelled.
        auto guard = co_await state->executions->mutex.lock();
        if (!state->executions->value.emplace(id, std::move(execution)).second) {
            co_return Err{"Invalid execution id"};
        }
    }

    auto forget = [](StatePtr state, std::string id) -> asio::awaitable<void> {
        auto guard = co_await state->executions->mutex.lock();
        state->executions->value.erase(id);
    };
    // A cancel ends the wait in the queue at once: the statement never reaches the manager or the server.
    auto manager = co_await state->connection_manager->mutex.lock_unless(*cancel);
    if (!manager.owns()) {
        co_await forget(state, id);
        auto answer = cancelled_before_sending();
        answer.execution_id = id;
        co_return answer;
    }
    auto& cm = state->connection_manager->value;
    auto answer = co_await execute_query_with_cancel(cm, connection_id.value(), sql,
                                                     limit.value_or(kDefaultRowLimit), cancel);
    if (answer.ok()) {
        answer->execution_id = id;
        if (answer->result) answer->result->execution_id = id;
        // Read while the manager is still held, so no other statement comes between. A cancelled statement
        // may still be ending on the server: its answer does not wait for that.
        if (answer->status != "cancelled") {
            answer->transaction_status =
                transaction_status_name(co_await cm.transaction_status(connection_id.value()));
        }
    }
    co_await forget(state, id);
    manager.unlock();
    co_return answer;
}

asio::awaitable<Result<CancelQueryResponse>> db_cancel_query(StatePtr state, std::string execution_id) {
    auto guard = co_await state->executions->mutex.lock();
    auto& executions = state->executions->value;
    auto it = executions.find(execution_id);
    if (it == executions.end()) co_return CancelQueryResponse{false, "No query with this ID running"};
    it->second.cancel_token->raise();
    co_return CancelQueryResponse{true, "Query cancelled"};
}

asio::awaitable<void> cancel_all_queries(StatePtr state) {
    auto guard = co_await state->executions->mutex.lock();
    for (auto& [id, execution] : state->executions->value) execution.cancel_token->raise();
}

}  // namespace sondrel
