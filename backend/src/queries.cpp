#include "queries.hpp"

#include "cells.hpp"

namespace sondrel {

// ---- identifier quoting ----

std::optional<std::size_t> database_length(std::string_view name, std::string_view server_encoding) {
    // SQL_ASCII stores the bytes it is sent unconverted: the UTF-8 ones.
    if (server_encoding == "UTF8" || server_encoding == "SQL_ASCII") return name.size();
    std::size_t characters = 0;
    bool ascii = true;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) ascii = false;
        if ((byte & 0xC0) != 0x80) ++characters;  // not a continuation byte
    }
    // ASCII is one byte in every encoding a database can have.
    if (ascii) return name.size();
    const auto starts = [&](std::string_view prefix) { return server_encoding.starts_with(prefix); };
    if (starts("LATIN") || starts("ISO_8859_") || starts("WIN") || starts("KOI8")) return characters;
    return std::nullopt;
}

asio::awaitable<Result<Identifier>> measured(ConnectionManager& manager, const std::string& connection_id,
                                             std::string_view name) {
    if (auto length = database_length(name, manager.server_encoding(connection_id))) {
        co_return Identifier{name, *length};
    }
    // What quoting refuses anyway never goes to the server (libpq would cut it at its byte 0).
    if (name.empty() || name.find('\0') != std::string_view::npos) co_return Identifier{name, name.size()};
    std::vector<Param> params{std::string(name)};
    std::vector<Oid> types{pg_type::kText};
    auto rows = co_await manager.query_params(connection_id, "SELECT pg_catalog.octet_length($1)",
                                              std::move(params), std::move(types));
    if (!rows.ok()) co_return std::move(rows).take_error();
    auto length = rows->i32(0, 0);
    if (!length.ok()) co_return std::move(length).take_error();
    co_return Identifier{name, static_cast<std::size_t>(length.value())};
}

Result<std::string> quote_identifier(Identifier name) {
    // The server truncates longer names silently; refusing them keeps a name from matching another.
    constexpr std::size_t kMaxIdentifierBytes = 63;
    if (name.name.empty()) return Err{"Identifier cannot be empty"};
    if (name.name.find('\0') != std::string_view::npos) return Err{"Identifier contains null byte"};
    if (name.length > kMaxIdentifierBytes) return Err{"Identifier exceeds maximum length of 63 characters"};
    return quote_name(name.name);
}

Result<std::string> quote_qualified_identifier(Identifier schema, Identifier table) {
    auto quoted_schema = quote_identifier(schema);
    if (!quoted_schema) return std::move(quoted_schema).take_error();
    auto quoted_table = quote_identifier(table);
    if (!quoted_table) return std::move(quoted_table).take_error();
    return quoted_schema.value() + "." + quoted_table.value();
}

// ---- catalogue ----

namespace {

/// Reads the fields of one row by position; the first failed read is kept and later reads give
/// empty values, so a row maps in straight lines and is checked once.
class RowReader {
public:
    RowReader(const PgRows& rows, int row) : rows_(rows), row_(row) {}

    std::string text(int col) { return take(rows_.text(row_, col)); }
    std::optional<std::string> optional_text(int col) { return take(rows_.optional_text(row_, col)); }
    std::int64_t i64(int col) { return take(rows_.i64(row_, col)); }
    std::int32_t i32(int col) { return take(rows_.i32(row_, col)); }
    std::int16_t i16(int col) { return take(rows_.i16(row_, col)); }
    bool boolean(int col) { return take(rows_.boolean(row_, col)); }
    std::vector<std::string> text_array(int col) { return take(rows_.text_array(row_, col)); }

    /// An array of names whose NULL elements are left out (an index dropped meanwhile prints no keys).
    std::vector<std::string> names_without_nulls(int col) {
        return take(rows_.names_without_nulls(row_, col));
    }

    [[nodiscard]] const std::optional<Err>& error() const { return error_; }

private:
    template <class T>
    T take(Result<T> r) {
        if (r.ok()) return std::move(r).value();
        fail(std::move(r).take_error());
        return T{};
    }
    void fail(Err e) {
        if (!error_) error_ = std::move(e);
    }

    const PgRows& rows_;
    int row_;
    std::optional<Err> error_;
};

// Every function, operator, relation and type below is named with its schema, as psql's own catalogue
// queries do: left unqualified, an object another role created in a schema on the search path (or one
// that matches an argument's type more closely, wherever the path puts it) would be chosen and run as
// the user.

// The tables are counted once, grouped by schema: a count per schema would scan pg_class once for each.
const std::string kListSchemasSql = R"(
SELECT n.nspname AS name,
       CASE WHEN n.nspname OPERATOR(pg_catalog.=)
                     ANY (ARRAY['pg_catalog', 'information_schema', 'pg_toast']::pg_catalog.name[])
                 OR n.nspname OPERATOR(pg_catalog.~~) 'pg_temp%'::pg_catalog.text
                 OR n.nspname OPERATOR(pg_catalog.~~) 'pg_toast_temp%'::pg_catalog.text
            THEN true ELSE false END AS is_system,
       COALESCE(t.table_count, 0) AS table_count
FROM pg_catalog.pg_namespace n
LEFT JOIN (SELECT relnamespace, pg_catalog.count(*) AS table_count
           FROM pg_catalog.pg_class
           WHERE relkind OPERATOR(pg_catalog.=) 'r'
           GROUP BY relnamespace) t ON t.relnamespace OPERATOR(pg_catalog.=) n.oid
WHERE n.nspname OPERATOR(pg_catalog.!~~) 'pg_toast%'::pg_catalog.text
ORDER BY is_system, n.nspname
)";

const std::string kListTablesSql = R"(
SELECT c.relname AS table_name,
       COALESCE(s.n_live_tup, 0)::pg_catalog.int8 AS estimated_row_count,
       COALESCE(pg_catalog.pg_total_relation_size(c.oid), 0)::pg_catalog.int8 AS size_bytes,
       COALESCE((SELECT pg_catalog.array_agg(a.attname ORDER BY pg_catalog.array_position(i.indkey, a.attnum))
                 FROM pg_catalog.pg_index i
                 JOIN pg_catalog.pg_attribute a ON a.attrelid OPERATOR(pg_catalog.=) c.oid
                                                   AND a.attnum OPERATOR(pg_catalog.=) ANY (i.indkey)
                 WHERE i.indrelid OPERATOR(pg_catalog.=) c.oid AND i.indisprimary),
                ARRAY[]::pg_catalog.text[]) AS primary_key_columns
FROM pg_catalog.pg_class c
LEFT JOIN pg_catalog.pg_stat_user_tables s ON s.relid OPERATOR(pg_catalog.=) c.oid
WHERE c.relnamespace OPERATOR(pg_catalog.=) (SELECT oid FROM pg_catalog.pg_namespace
                                             WHERE nspname OPERATOR(pg_catalog.=) $1)
  AND c.relkind OPERATOR(pg_catalog.=) 'r'
ORDER BY c.relname
)";

// The tables of list_tables, each joined with its primary key and its columns; a table without columns
// gives one row of NULLs after its name. No defaults: deparsing one opens its table, which for a schema of
// thousands of tables costs more than the rest of the statement.
const std::string kSchemaColumnsSql = R"(
SELECT c.relname AS table_name,
       a.attname AS name,
       pg_catalog.format_type(a.atttypid, a.atttypmod) AS data_type,
       NOT a.attnotnull AS is_nullable,
       COALESCE(a.attnum OPERATOR(pg_catalog.=) ANY (i.indkey), false) AS is_primary_key,
       a.attnum AS ordinal_position
FROM pg_catalog.pg_class c
LEFT JOIN pg_catalog.pg_index i ON i.indrelid OPERATOR(pg_catalog.=) c.oid AND i.indisprimary
LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid OPERATOR(pg_catalog.=) c.oid
                                    AND a.attnum OPERATOR(pg_catalog.>) 0
                                    AND NOT a.attisdropped
WHERE c.relnamespace OPERATOR(pg_catalog.=) (SELECT oid FROM pg_catalog.pg_namespace
                                             WHERE nspname OPERATOR(pg_catalog.=) $1)
  AND c.relkind OPERATOR(pg_catalog.=) 'r'
ORDER BY c.relname, a.attnum
)";

const std::string kTableColumnsSql = R"(
SELECT a.attname AS name,
       pg_catalog.format_type(a.atttypid, a.atttypmod) AS data_type,
       NOT a.attnotnull AS is_nullable,
       pg_catalog.pg_get_expr(d.adbin, d.adrelid) AS default_value,
       COALESCE(pk.is_pk, false) AS is_primary_key,
       a.attnum AS ordinal_position
FROM pg_catalog.pg_attribute a
LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid OPERATOR(pg_catalog.=) a.attrelid
                                  AND d.adnum OPERATOR(pg_catalog.=) a.attnum
LEFT JOIN (SELECT pg_catalog.unnest(i.indkey) AS attnum, true AS is_pk
           FROM pg_catalog.pg_index i
           WHERE i.indrelid OPERATOR(pg_catalog.=) $1::pg_catalog.regclass AND i.indisprimary) pk
       ON pk.attnum OPERATOR(pg_catalog.=) a.attnum
WHERE a.attrelid OPERATOR(pg_catalog.=) $1::pg_catalog.regclass
  AND a.attnum OPERATOR(pg_catalog.>) 0
  AND NOT a.attisdropped
ORDER BY a.attnum
)";

const std::string kListUsersSql = R"(
SELECT r.rolname AS name,
       r.rolsuper AS is_superuser,
       r.rolcanlogin AS can_login,
       r.rolcreatedb AS can_create_db,
       r.rolcreaterole AS can_create_role,
       COALESCE(pg_catalog.array_agg(m.rolname) FILTER (WHERE m.rolname IS NOT NULL),
                ARRAY[]::pg_catalog.text[]) AS member_of
FROM pg_catalog.pg_roles r
LEFT JOIN pg_catalog.pg_auth_members am ON am.member OPERATOR(pg_catalog.=) r.oid
LEFT JOIN pg_catalog.pg_roles m ON m.oid OPERATOR(pg_catalog.=) am.roleid
GROUP BY r.rolname, r.rolsuper, r.rolcanlogin, r.rolcreatedb, r.rolcreaterole
ORDER BY r.rolname
)";

// $1 NULL lists every schema but pg_catalog and information_schema; a schema name lists that schema, even
// one of those two. Each run is planned with its value known, so the branch not taken costs nothing.
const std::string kListFunctionsSql = R"(
SELECT n.nspname AS schema_name,
       p.proname AS function_name,
       pg_catalog.pg_get_function_arguments(p.oid) AS arguments,
       pg_catalog.pg_get_function_result(p.oid) AS return_type,
       l.lanname AS language,
       p.oid::pg_catalog.int8 AS oid
FROM pg_catalog.pg_proc p
LEFT JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) p.pronamespace
LEFT JOIN pg_catalog.pg_language l ON l.oid OPERATOR(pg_catalog.=) p.prolang
WHERE CASE WHEN $1::pg_catalog.text IS NULL
           THEN n.nspname OPERATOR(pg_catalog.<>)
                    ALL (ARRAY['pg_catalog', 'information_schema']::pg_catalog.name[])
           ELSE n.nspname OPERATOR(pg_catalog.=) $1
      END
ORDER BY n.nspname, p.proname
LIMIT 500
)";

// An index dropped by another session while this runs has no size nor keys any more: it reads as empty
// rather than failing the whole listing. Every key is listed in order, the included columns after them:
// a column by its name, an expression as the server prints it (an expression's key names column 0).
const std::string kListIndexesSql = R"(
SELECT n.nspname AS schema_name,
       t.relname AS table_name,
       i.relname AS index_name,
       ARRAY(SELECT COALESCE(a.attname::pg_catalog.text, pg_catalog.pg_get_indexdef(ix.indexrelid, k.n, true))
             FROM pg_catalog.generate_series(1, ix.indnatts::int) AS k(n)
             LEFT JOIN pg_catalog.pg_attribute a
               ON a.attrelid OPERATOR(pg_catalog.=) ix.indrelid
              AND a.attnum OPERATOR(pg_catalog.=) ix.indkey[k.n OPERATOR(pg_catalog.-) 1]
              AND a.attnum OPERATOR(pg_catalog.<>) 0
             ORDER BY k.n) AS columns,
       ix.indisunique AS is_unique,
       ix.indisprimary AS is_primary,
       COALESCE(pg_catalog.pg_relation_size(i.oid), 0) AS size_bytes,
       am.amname AS index_type
FROM pg_catalog.pg_index ix
JOIN pg_catalog.pg_class i ON i.oid OPERATOR(pg_catalog.=) ix.indexrelid
JOIN pg_catalog.pg_class t ON t.oid OPERATOR(pg_catalog.=) ix.indrelid
JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) t.relnamespace
JOIN pg_catalog.pg_am am ON am.oid OPERATOR(pg_catalog.=) i.relam
WHERE n.nspname OPERATOR(pg_catalog.<>) ALL (ARRAY['pg_catalog', 'information_schema']::pg_catalog.name[])
  AND ($1::pg_catalog.text IS NULL OR n.nspname OPERATOR(pg_catalog.=) $1::pg_catalog.name)
  AND ($2::pg_catalog.text IS NULL OR t.relname OPERATOR(pg_catalog.=) $2::pg_catalog.name)
ORDER BY n.nspname, t.relname, i.relname
LIMIT 500
)";

const std::string kStatsSql = R"(
SELECT pg_catalog.current_database() AS database_name,
       pg_catalog.pg_database_size(pg_catalog.current_database()) AS size_bytes,
       (SELECT pg_catalog.count(*) FROM pg_catalog.pg_tables
        WHERE schemaname OPERATOR(pg_catalog.<>)
              ALL (ARRAY['pg_catalog', 'information_schema']::pg_catalog.name[])) AS table_count,
       (SELECT pg_catalog.count(*) FROM pg_catalog.pg_indexes
        WHERE schemaname OPERATOR(pg_catalog.<>)
              ALL (ARRAY['pg_catalog', 'information_schema']::pg_catalog.name[])) AS index_count,
       (SELECT pg_catalog.count(*) FROM pg_catalog.pg_stat_activity
        WHERE datname OPERATOR(pg_catalog.=) pg_catalog.current_database()) AS active_connections,
       (SELECT setting::pg_catalog.int4 FROM pg_catalog.pg_settings
        WHERE name OPERATOR(pg_catalog.=) 'max_connections'::pg_catalog.text) AS max_connections,
       pg_catalog.version() AS postgres_version
)";

// The routine named by schema and name, told apart from its overloads by its oid ($4), or without one by
// its argument list exactly as pg_get_function_arguments writes it (the list the catalogue listing gave,
// read under the same settings). The server prints no definition for an aggregate (it raises an error
// instead), so none is asked for.
const std::string kFunctionSourceSql = R"(
SELECT p.prokind OPERATOR(pg_catalog.=) 'a' AS is_aggregate,
       CASE WHEN p.prokind OPERATOR(pg_catalog.<>) 'a'
            THEN pg_catalog.pg_get_functiondef(p.oid) END AS source,
       l.lanname AS language
FROM pg_catalog.pg_proc p
JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) p.pronamespace
LEFT JOIN pg_catalog.pg_language l ON l.oid OPERATOR(pg_catalog.=) p.prolang
WHERE n.nspname OPERATOR(pg_catalog.=) $1
  AND p.proname OPERATOR(pg_catalog.=) $2
  AND CASE WHEN $4::pg_catalog.oid IS NULL
           THEN pg_catalog.pg_get_function_arguments(p.oid) OPERATOR(pg_catalog.=) $3
           ELSE p.oid OPERATOR(pg_catalog.=) $4 END
)";

Param optional_param(std::optional<std::string> value) {
    if (!value) return std::monostate{};
    return std::move(*value);
}

}  // namespace

asio::awaitable<Result<ListSchemasResponse>> list_schemas(ConnectionManager& manager,
                                                          std::string connection_id) {
    auto rows = co_await manager.query(connection_id, kListSchemasSql);
    if (!rows.ok()) co_return std::move(rows).take_error();
    ListSchemasResponse answer;
    auto& schemas = answer.schemas;
    schemas.reserve(rows->size());
    for (int r = 0; r < rows->size(); ++r) {
        RowReader row(rows.value(), r);
        DatabaseSchema schema{row.text(0), row.boolean(1), row.i64(2)};
        if (row.error()) co_return *row.error();
        schemas.push_back(std::move(schema));
    }
    co_return answer;
}

asio::awaitable<Result<ListTablesResponse>> list_tables(ConnectionManager& manager, std::string connection_id,
                                                        std::string schema_name) {
    std::vector<Param> params{schema_name};
    auto rows = co_await manager.query_params(connection_id, kListTablesSql, std::move(params));
    if (!rows.ok()) co_return std::move(rows).take_error();
    ListTablesResponse answer;
    auto& tables = answer.tables;
    tables.reserve(rows->size());
    for (int r = 0; r < rows->size(); ++r) {
        RowReader row(rows.value(), r);
        TableInfo table;
        table.schema_name = schema_name;
        table.table_name = row.text(0);
        table.estimated_row_count = row.i64(1);
        table.size_bytes = row.i64(2);
        table.primary_key_columns = row.text_array(3);
        if (row.error()) co_return *row.error();
        tables.push_back(std::move(table));
    }
    co_return answer;
}

namespace {

/// `"schema"."table"` for a statement on `connection_id`, each name measured in the database's encoding.
asio::awaitable<Result<std::string>> quoted_relation(ConnectionManager& manager,
                                                     const std::string& connection_id,
                                                     std::string_view schema_name,
                                                     std::string_view table_name) {
    auto schema = co_await measured(manager, connection_id, schema_name);
    if (!schema) co_return std::move(schema).take_error();
    auto table = co_await measured(manager, connection_id, table_name);
    if (!table) co_return std::move(table).take_error();
    co_return quote_qualified_identifier(schema.value(), table.value());
}

/// The columns of the table `relation` names (quoted, as `quoted_relation` gives it).
asio::awaitable<Result<GetColumnsResponse>> relation_columns(ConnectionManager& manager,
                                                             const std::string& connection_id,
                                                             std::string relation) {
    // Declared as text so that the regclass casts resolve the quoted name as the server parses one.
    std::vector<Param> params{std::move(relation)};
    std::vector<Oid> types{pg_type::kText};
    auto rows =
        co_await manager.query_params(connection_id, kTableColumnsSql, std::move(params), std::move(types));
    if (!rows.ok()) co_return std::move(rows).take_error();
    GetColumnsResponse answer;
    auto& columns = answer.columns;
    auto& primary_key = answer.primary_key_columns;
    columns.reserve(rows->size());
    for (int r = 0; r < rows->size(); ++r) {
        RowReader row(rows.value(), r);
        ColumnInfo column;
        column.name = row.text(0);
        column.data_type = row.text(1);
        column.is_nullable = row.boolean(2);
        column.is_primary_key = row.boolean(4);
        column.ordinal_position = row.i16(5);
        if (row.error()) co_return *row.error();
        // A default that cannot be read as text is left out rather than failing the listing.
        auto default_value = rows->optional_text(r, 3);
        if (default_value.ok()) column.default_value = std::move(default_value.value());
        if (column.is_primary_key) primary_key.push_back(column.name);
        columns.push_back(std::move(column));
    }
    co_return answer;
}

}  // namespace

asio::awaitable<Result<GetColumnsResponse>> get_table_columns(ConnectionManager& manager,
                                                              std::string connection_id,
                                                              std::string schema_name,
                                                              std::string table_name) {
    auto relation = co_await quoted_relation(manager, connection_id, schema_name, table_name);
    if (!relation) co_return std::move(relation).take_error();
    co_return co_await relation_columns(manager, connection_id, std::move(relation.value()));
}

asio::awaitable<Result<ListSchemaColumnsResponse>> list_schema_columns(ConnectionManager& manager,
                                                                       std::string connection_id,
                                                                       std::string schema_name) {
    std::vector<Param> params{std::move(schema_name)};
    auto rows = co_await manager.query_params(connection_id, kSchemaColumnsSql, std::move(params));
    if (!rows.ok()) co_return std::move(rows).take_error();
    ListSchemaColumnsResponse answer;
    auto& tables = answer.tables;
    for (int r = 0; r < rows->size(); ++r) {
        RowReader row(rows.value(), r);
        auto table_name = row.text(0);
        auto name = row.optional_text(1);
        if (row.error()) co_return *row.error();
        // The statement orders by table: a new name starts the next table.
        if (tables.empty() || tables.back().table_name != table_name) {
            tables.push_back(TableColumns{std::move(table_name), {}});
        }
        if (!name) continue;
        ColumnInfo column;
        column.name = std::move(*name);
        column.data_type = row.text(2);
        column.is_nullable = row.boolean(3);
        column.is_primary_key = row.boolean(4);
        column.ordinal_position = row.i16(5);
        if (row.error()) co_return *row.error();
        tables.back().columns.push_back(std::move(column));
    }
    co_return answer;
}

asio::awaitable<Result<ListUsersResponse>> list_users(ConnectionManager& manager, std::string connection_id) {
    auto rows = co_await manager.query(connection_id, kListUsersSql);
    if (!rows.ok()) co_return std::move(rows).take_error();
    ListUsersResponse answer;
    auto& users = answer.users;
    users.reserve(rows->size());
    for (int r = 0; r < rows->size(); ++r) {
        RowReader row(rows.value(), r);
        DatabaseUser user{row.text(0),    row.boolean(1), row.boolean(2),
                          row.boolean(3), row.boolean(4), row.text_array(5)};
        if (row.error()) co_return *row.error();
        users.push_back(std::move(user));
    }
    co_return answer;
}

asio::awaitable<Result<ListFunctionsResponse>> list_functions(ConnectionManager& manager,
                                                              std::string connection_id,
                                                              std::optional<std::string> schema_name) {
    std::vector<Param> params{optional_param(std::move(schema_name))};
    auto rows = co_await manager.query_params(connection_id, kListFunctionsSql, std::move(params));
    if (!rows.ok()) co_return std::move(rows).take_error();
    ListFunctionsResponse answer;
    auto& functions = answer.functions;
    functions.reserve(rows->size());
    for (int r = 0; r < rows->size(); ++r) {
        RowReader row(rows.value(), r);
        // A procedure has no result type; schema and language come from outer joins. Each missing text
        // is answered as an empty one, so every routine stays listed.
        DatabaseFunction function;
        function.schema_name = row.optional_text(0).value_or("");
        function.function_name = row.text(1);
        function.arguments = row.text(2);
        function.return_type = row.optional_text(3).value_or("");
        function.language = row.optional_text(4).value_or("");
        function.oid = row.i64(5);
        if (row.error()) co_return *row.error();
        functions.push_back(std::move(function));
    }
    co_return answer;
}

asio::awaitable<Result<ListIndexesResponse>> list_indexes(ConnectionManager& manager,
                                                          std::string connection_id,
                                                          std::optional<std::string> schema_name,
                                                          std::optional<std::string> table_name) {
    // A NULL parameter switches its filter off.
    std::vector<Param> params{optional_param(std::move(schema_name)), optional_param(std::move(table_name))};
    auto rows = co_await manager.query_params(connection_id, kListIndexesSql, std::move(params));
    if (!rows.ok()) co_return std::move(rows).take_error();
    ListIndexesResponse answer;
    auto& indexes = answer.indexes;
    indexes.reserve(rows->size());
    for (int r = 0; r < rows->size(); ++r) {
        RowReader row(rows.value(), r);
        DatabaseIndex index;
        index.schema_name = row.text(0);
        index.table_name = row.text(1);
        index.index_name = row.text(2);
        index.columns = row.names_without_nulls(3);
        index.is_unique = row.boolean(4);
        index.is_primary = row.boolean(5);
        index.size_bytes = row.i64(6);
        index.index_type = row.text(7);
        if (row.error()) co_return *row.error();
        indexes.push_back(std::move(index));
    }
    co_return answer;
}

asio::awaitable<Result<GetStatsResponse>> get_stats(ConnectionManager& manager, std::string connection_id) {
    auto rows = co_await manager.query(connection_id, kStatsSql);
    if (!rows.ok()) co_return std::move(rows).take_error();
    if (rows->size() == 0) co_return Err{"Failed to get stats"};
    RowReader row(rows.value(), 0);
    DatabaseStats stats{row.text(0), row.i64(1), row.i64(2), row.i64(3), row.i64(4), row.i32(5), row.text(6)};
    if (row.error()) co_return *row.error();
    co_return GetStatsResponse{std::move(stats)};
}

asio::awaitable<Result<GetFunctionSourceResponse>> get_function_source(
    ConnectionManager& manager, std::string connection_id, std::string schema_name, std::string function_name,
    std::string arguments, std::optional<std::int64_t> oid) {
    const std::string routine = schema_name + "." + function_name + "(" + arguments + ")";
    // The oid travels as text, so the statement needs no round trip to learn its parameter types.
    Param oid_param = std::monostate{};
    if (oid) oid_param = std::to_string(*oid);
    std::vector<Param> params{std::move(schema_name), std::move(function_name), std::move(arguments),
                              std::move(oid_param)};
    std::vector<Oid> types{pg_type::kText, pg_type::kText, pg_type::kText, pg_type::kOid};
    auto rows =
        co_await manager.query_params(connection_id, kFunctionSourceSql, std::move(params), std::move(types));
    if (!rows.ok()) co_return std::move(rows).take_error();
    if (rows->size() == 0) co_return Err{"Function " + routine + " not found"};
    RowReader row(rows.value(), 0);
    const bool is_aggregate = row.boolean(0);
    auto source = row.optional_text(1);
    auto language = row.optional_text(2);
    if (row.error()) co_return *row.error();
    if (is_aggregate) co_return GetFunctionSourceResponse{"", language.value_or(""), true};
    // A routine dropped between the two reads of the statement prints nothing.
    if (!source) co_return Err{"Function " + routine + " not found"};
    co_return GetFunctionSourceResponse{std::move(*source), language.value_or(""), false};
}

// ---- table data ----

namespace {

/// `dir` upper-cased by the full Unicode mapping, when that gives "ASC" or "DESC". Besides ASCII only
/// U+017F (long s, upper-cased to S) can map into those letters; any other character cannot.
std::optional<std::string_view> sort_direction(std::string_view dir) {
    std::string upper;
    for (std::size_t i = 0; i < dir.size(); ++i) {
        const auto c = static_cast<unsigned char>(dir[i]);
        if (c < 0x80) {
            upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        } else if (c == 0xC5 && i + 1 < dir.size() && static_cast<unsigned char>(dir[i + 1]) == 0xBF) {
            upper += 'S';
            ++i;
        } else {
            return std::nullopt;
        }
    }
    if (upper == "ASC") return "ASC";
    if (upper == "DESC") return "DESC";
    return std::nullopt;
}

}  // namespace

Result<std::string> table_order_clause(const std::optional<Identifier>& order_by,
                                       const std::optional<std::string>& order_dir) {
    if (!order_by) return std::string();
    auto column = quote_identifier(*order_by);
    if (!column) return std::move(column).take_error();
    if (!order_dir) return "ORDER BY " + column.value();
    auto direction = sort_direction(*order_dir);
    if (!direction) return Err{"Invalid sort direction"};
    return "ORDER BY " + column.value() + " " + std::string(*direction);
}

bool page_has_more(std::int64_t limit, std::int64_t offset, std::int64_t total) {
    const auto end =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(limit) + static_cast<std::uint64_t>(offset));
    return end < total;
}

asio::awaitable<Result<GetTableDataResponse>> get_table_data(ConnectionManager& manager,
                                                             std::string connection_id,
                                                             GetTableDataRequest request) {
    auto table = co_await quoted_relation(manager, connection_id, request.schema_name, request.table_name);
    if (!table) co_return std::move(table).take_error();
    auto catalogue = co_await relation_columns(manager, connection_id, table.value());
    if (!catalogue) co_return std::move(catalogue).take_error();
    GetTableDataResponse answer;
    std::vector<std::string> names;
    for (const auto& column : catalogue->columns) {
        names.push_back(column.name);
        answer.columns.push_back(ColumnMeta{column.name, column.data_type, column.is_nullable});
    }

    std::optional<Identifier> order_by;
    if (request.order_by) {
        auto column = co_await measured(manager, connection_id, *request.order_by);
        if (!column) co_return std::move(column).take_error();
        order_by = column.value();
    }
    auto order = table_order_clause(order_by, request.order_dir);
    if (!order) co_return std::move(order).take_error();

    std::vector<Param> bounds{request.limit, request.offset};
    auto page = co_await manager.query_params(
        connection_id, "SELECT * FROM " + table.value() + " " + order.value() + " LIMIT $1 OFFSET $2",
        std::move(bounds));
    if (!page.ok()) co_return std::move(page).take_error();
    auto count = co_await manager.query(connection_id, "SELECT pg_catalog.count(*) FROM " + table.value());
    if (!count.ok()) co_return std::move(count).take_error();
    if (count->size() > 0) {
        auto total = count->i64(0, 0);
        if (!total.ok()) co_return std::move(total).take_error();
        answer.total_count = total.value();
    }

    // Keyed by the catalogue's names, cell by position: the page's own column names play no part.
    const RowLayout layout(names);
    for (int r = 0; r < page->size(); ++r) append_row_object(answer.rows.next_row(), page->raw(), r, layout);
    answer.has_more = page_has_more(request.limit, request.offset, answer.total_count);
    co_return answer;
}

}  // namespace sondrel
