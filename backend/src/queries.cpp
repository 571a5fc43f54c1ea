#include "queries.hpp"

namespace sondrel {

// ---- identifier quoting ----

Result<std::string> quote_identifier(std::string_view name) {
    // The server truncates longer names silently; refusing them keeps a name from matching another.
    constexpr std::size_t kMaxIdentifierBytes = 63;
    if (name.empty()) return Err{"Identifier cannot be empty"};
    if (name.find('\0') != std::string_view::npos) return Err{"Identifier contains null byte"};
    if (name.size() > kMaxIdentifierBytes) return Err{"Identifier exceeds maximum length of 63 characters"};
    std::string out;
    out.reserve(name.size() + 2);
    out += '"';
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

Result<std::string> quote_qualified_identifier(std::string_view schema, std::string_view table) {
    auto quoted_schema = quote_identifier(schema);
    if (!quoted_schema) return std::move(quoted_schema).take_error();
    auto quoted_table = quote_identifier(table);
    if (!quoted_table) return std::move(quoted_table).take_error();
    return quoted_schema.value() + "." + quoted_table.value();
}

// ---- catalogue ----

asio::awaitable<DbResult<std::vector<DatabaseSchema>>> list_schemas(ConnectionManager& manager,
                                                                    std::string connection_id) {
    co_return ConnectionError::query("not implemented");
}

asio::awaitable<DbResult<std::vector<TableInfo>>> list_tables(ConnectionManager& manager,
                                                              std::string connection_id,
                                                              std::string schema_name) {
    co_return ConnectionError::query("not implemented");
}

asio::awaitable<Result<std::pair<std::vector<ColumnInfo>, std::vector<std::string>>>> get_table_columns(
    ConnectionManager& manager, std::string connection_id, std::string schema_name, std::string table_name) {
    co_return Err{"not implemented"};
}

asio::awaitable<DbResult<std::vector<DatabaseUser>>> list_users(ConnectionManager& manager,
                                                                std::string connection_id) {
    co_return ConnectionError::query("not implemented");
}

asio::awaitable<DbResult<std::vector<DatabaseFunction>>> list_functions(
    ConnectionManager& manager, std::string connection_id, std::optional<std::string> schema_name) {
    co_return ConnectionError::query("not implemented");
}

asio::awaitable<DbResult<std::vector<DatabaseIndex>>> list_indexes(ConnectionManager& manager,
                                                                   std::string connection_id,
                                                                   std::optional<std::string> schema_name,
                                                                   std::optional<std::string> table_name) {
    co_return ConnectionError::query("not implemented");
}

asio::awaitable<Result<DatabaseStats>> get_stats(ConnectionManager& manager, std::string connection_id) {
    co_return Err{"not implemented"};
}

// ---- table data ----
// ---- end table data ----

}  // namespace sondrel
