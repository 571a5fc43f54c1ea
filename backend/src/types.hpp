// Records that cross the command bridge: requests, answers and the rows already written as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.hpp"

namespace sondrel {

/// Result rows already written as JSON objects, joined by commas ("{...},{...}") in a few buffers of
/// moderate size: a large result then costs neither an allocation per row nor a buffer that grows by
/// copying itself, and its buffers are reused from one statement to the next.
class JsonRows {
public:
    /// The buffer to append the next row's object to, its separating comma already written.
    std::string& next_row();
    [[nodiscard]] std::size_t size() const { return starts_.size(); }
    [[nodiscard]] bool empty() const { return starts_.empty(); }
    /// Length of the rows' text, commas included.
    [[nodiscard]] std::size_t text_size() const;
    /// Appends the rows' objects joined by commas, without enclosing brackets.
    void append_to(std::string& out) const;
    /// The text of row `i`.
    [[nodiscard]] std::string_view operator[](std::size_t i) const;

private:
    // Buffers stay below the allocator's threshold for mapping fresh pages, so they are recycled.
    static constexpr std::size_t kBufferBytes = 60 * 1024;
    struct Start {
        std::uint32_t buffer;
        std::uint32_t offset;
    };
    std::vector<std::string> buffers_;
    std::vector<Start> starts_;
};

// ---------------------------------------------------------------------------------------------
// Requests (read only)

enum class SslMode { disable, prefer, require };

[[nodiscard]] std::string_view ssl_mode_word(SslMode mode);

struct ConnectRequest {
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    std::string password;
    std::string database;
    SslMode ssl_mode = SslMode::prefer;
    std::optional<std::string> server_id;
};

struct GetTableDataRequest {
    std::string schema_name;
    std::string table_name;
    std::int64_t limit = 0;
    std::int64_t offset = 0;
    std::optional<std::string> order_by;
    std::optional<std::string> order_dir;
};

struct UpdateRowRequest {
    std::string schema_name;
    std::string table_name;
    nlohmann::json primary_key_values;
    nlohmann::json updates;
};

// ---------------------------------------------------------------------------------------------
// Nested records (written only)

struct DatabaseSchema {
    std::string name;
    bool is_system = false;
    std::int64_t table_count = 0;
};

struct TableInfo {
    std::string schema_name;
    std::string table_name;
    std::int64_t estimated_row_count = 0;
    std::int64_t size_bytes = 0;
    bool has_oid = false;
    std::vector<std::string> primary_key_columns;
};

struct ColumnInfo {
    std::string name;
    std::string data_type;
    bool is_nullable = false;
    std::optional<std::string> default_value;
    bool is_primary_key = false;
    std::int32_t ordinal_position = 0;
};

struct ColumnMeta {
    std::string name;
    std::string data_type;
    bool is_nullable = false;
};

struct QueryResult {
    std::string execution_id;
    std::vector<ColumnMeta> columns;
    JsonRows rows;
    std::optional<std::int64_t> total_row_count;
    bool has_more = false;
};

struct DatabaseUser {
    std::string name;
    bool is_superuser = false;
    bool can_login = false;
    bool can_create_db = false;
    bool can_create_role = false;
    std::vector<std::string> member_of;
};

struct DatabaseIndex {
    std::string schema_name;
    std::string table_name;
    std::string index_name;
    std::vector<std::string> columns;
    bool is_unique = false;
    bool is_primary = false;
    std::int64_t size_bytes = 0;
    std::string index_type;
};

struct DatabaseStats {
    std::string database_name;
    std::int64_t size_bytes = 0;
    std::int64_t table_count = 0;
    std::int64_t index_count = 0;
    std::int64_t active_connections = 0;
    std::int64_t max_connections = 0;
    std::string postgres_version;
};

struct DatabaseFunction {
    std::string schema_name;
    std::string function_name;
    std::string arguments;
    std::string return_type;
    std::string language;
    std::optional<std::string> source;
    /// The routine's identity, which no setting of the session changes: how its source is found again.
    std::int64_t oid = 0;
};

// ---------------------------------------------------------------------------------------------
// Answer records (written only), one per command

struct ConnectResponse {
    bool success = false;
    std::string connection_id;
    std::string server_version;
    std::optional<std::string> error;
};

struct DisconnectResponse {
    bool success = false;
};

struct TestConnectionResponse {
    bool success = false;
    std::uint64_t latency_ms = 0;
    std::optional<std::string> error;
};

struct ListSchemasResponse {
    std::vector<DatabaseSchema> schemas;
};

struct ListTablesResponse {
    std::vector<TableInfo> tables;
};

/// The columns of one table, as the schema-wide column listing gives them.
struct TableColumns {
    std::string table_name;
    std::vector<ColumnInfo> columns;
};

/// Answer of `db_list_schema_columns`: every ordinary table of one schema with its columns (no defaults).
struct ListSchemaColumnsResponse {
    std::vector<TableColumns> tables;
};

struct GetColumnsResponse {
    std::vector<ColumnInfo> columns;
    std::vector<std::string> primary_key_columns;
};

struct GetTableDataResponse {
    std::vector<ColumnMeta> columns;
    JsonRows rows;
    std::int64_t total_count = 0;
    bool has_more = false;
};

/// A message that comes with a statement's answer: a notice or warning the server sent while it ran, or
/// one of the program's own about it.
struct QueryNotice {
    /// The severity as the server names it whatever its language: "WARNING", "NOTICE", "INFO", "LOG",
    /// "DEBUG".
    std::string severity;
    std::string message;
    std::optional<std::string> detail = std::nullopt;
    std::optional<std::string> hint = std::nullopt;
};

struct ExecuteQueryResponse {
    std::string execution_id;
    std::string status;
    std::optional<QueryResult> result;
    std::optional<std::uint64_t> rows_affected;
    std::uint64_t execution_time_ms = 0;
    std::optional<std::string> error;
    /// The server's command tag of a completed statement ("ROLLBACK" for a COMMIT of a failed block).
    std::optional<std::string> command_tag;
    /// The notices the server sent while the statement ran, in order (the first `kNoticesKept` only),
    /// then the program's own.
    std::vector<QueryNotice> notices;
    /// Where the session stands towards a transaction block after the statement (see
    /// `transaction_status_name`); none for a cancelled statement, whose end is not waited for.
    std::optional<std::string> transaction_status;
    /// How many of the server's notices came after those kept and were only counted.
    std::uint64_t notices_dropped = 0;
};

struct CancelQueryResponse {
    bool success = false;
    std::string message;
};

struct UpdateRowResponse {
    bool success = false;
    std::int64_t rows_affected = 0;
    std::optional<std::string> error;
    /// As for a statement's answer: the session's transaction state once the edit's frame has closed.
    std::optional<std::string> transaction_status;
};

struct ListUsersResponse {
    std::vector<DatabaseUser> users;
};

struct ListFunctionsResponse {
    std::vector<DatabaseFunction> functions;
};

struct ListIndexesResponse {
    std::vector<DatabaseIndex> indexes;
};

struct GetStatsResponse {
    DatabaseStats stats;
};

struct GetFunctionSourceResponse {
    std::string source;  // empty for an aggregate
    std::string language;
    bool is_aggregate = false;
};

/// A stored credential answers nothing the page reads.
struct StoreCredentialResponse {};

struct GetCredentialResponse {
    std::string secret;
};

struct DeleteCredentialResponse {
    bool deleted = false;  // an item was stored under the key
};

}  // namespace sondrel
