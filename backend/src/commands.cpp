#include "commands.hpp"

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
    if (!connected.ok()) co_return ConnectResponse{false, "", "", connected.error().display()};
    auto id = std::move(connected.value());
    auto version = (co_await cm.get_server_version(id)).value_or("");
    {
        auto guard = co_await state->server_connections->mutex.lock();
        state->server_connections->value[*request.server_id] = id;
    }
    co_return ConnectResponse{true, std::move(id), std::move(version), std::nullopt};
}

asio::awaitable<Result<TestConnectionResponse>> db_test_connection(ConnectRequest request) {
    ConnectionManager private_manager;
    auto start = std::chrono::steady_clock::now();
    auto connected = co_await private_manager.connect(request);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    auto latency = static_cast<std::uint64_t>(elapsed.count());
    if (!connected.ok()) co_return TestConnectionResponse{false, latency, connected.error().display()};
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
        connection_id = it->second;
    }
    {
        // Only forget the entry while it still names this connection: a connect in between keeps its own.
        auto guard = co_await state->server_connections->mutex.lock();
        auto& map = state->server_connections->value;
        if (auto it = map.find(server_id); it != map.end() && it->second == connection_id) map.erase(it);
    }
    auto manager = co_await state->connection_manager->mutex.lock();
    auto removed = co_await state->connection_manager->value.disconnect(connection_id);
    if (!removed.ok()) co_return Err{removed.error().display()};
    co_return DisconnectResponse{true};
}

// ---- catalogue commands ----

asio::awaitable<Result<ListSchemasResponse>> db_list_schemas(StatePtr state, std::string server_id) {
    co_return Err{"not implemented"};
}
asio::awaitable<Result<ListTablesResponse>> db_list_tables(StatePtr state, std::string schema_name,
                                                           std::string server_id) {
    co_return Err{"not implemented"};
}
asio::awaitable<Result<GetColumnsResponse>> db_get_table_columns(StatePtr state, std::string schema_name,
                                                                 std::string table_name, std::string server_id) {
    co_return Err{"not implemented"};
}
asio::awaitable<Result<ListUsersResponse>> db_list_users(StatePtr state, std::string server_id) {
    co_return Err{"not implemented"};
}
asio::awaitable<Result<ListFunctionsResponse>> db_list_functions(StatePtr state,
                                                                 std::optional<std::string> schema_name,
                                                                 std::string server_id) {
    co_return Err{"not implemented"};
}
asio::awaitable<Result<ListIndexesResponse>> db_list_indexes(StatePtr state, std::optional<std::string> schema_name,
                                                             std::optional<std::string> table_name,
                                                             std::string server_id) {
    co_return Err{"not implemented"};
}
asio::awaitable<Result<GetStatsResponse>> db_get_stats(StatePtr state, std::string server_id) {
    co_return Err{"not implemented"};
}

// ---- end catalogue commands ----

// ---- statement commands ----

asio::awaitable<Result<GetTableDataResponse>> db_get_table_data(StatePtr state, GetTableDataRequest request,
                                                                std::string server_id) {
    co_return Err{"not implemented"};
}
asio::awaitable<Result<ExecuteQueryResponse>> db_execute_query(StatePtr state, std::string sql,
                                                               std::optional<std::int64_t> limit,
                                                               std::optional<std::string> execution_id,
                                                               std::string server_id) {
    co_return Err{"not implemented"};
}
asio::awaitable<Result<CancelQueryResponse>> db_cancel_query(StatePtr state, std::string execution_id) {
    co_return Err{"not implemented"};
}
asio::awaitable<Result<UpdateRowResponse>> db_update_row(StatePtr state, UpdateRowRequest request,
                                                         std::string server_id) {
    co_return Err{"not implemented"};
}

// ---- end statement commands ----

}  // namespace sondrel
