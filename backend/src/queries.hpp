// Catalogue statements and the mapping of their rows into records.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "connection.hpp"
#include "types.hpp"

namespace sondrel {

// ---- identifier quoting ----

/// A name to quote, with its length in bytes of the database's encoding: the server counts its 63-byte
/// limit there, not in the UTF-8 the program speaks ("é" is one byte in LATIN1, two in UTF-8).
struct Identifier {
    std::string_view name;
    std::size_t length = 0;
};

/// The bytes the UTF-8 `name` takes in the database encoding `server_encoding` (as the server names it);
/// nothing when only the server can tell: in a multibyte encoding other than UTF-8 a character takes two
/// to four bytes, by the table it comes from.
[[nodiscard]] std::optional<std::size_t> database_length(std::string_view name,
                                                         std::string_view server_encoding);

/// `name` with its length in the database of `connection_id`, counted by the server when only it can.
asio::awaitable<Result<Identifier>> measured(ConnectionManager& manager, const std::string& connection_id,
                                             std::string_view name);

/// The name in double quotes with inner double quotes doubled, or "Identifier cannot be empty",
/// "Identifier contains null byte", "Identifier exceeds maximum length of 63 characters" (63 bytes).
[[nodiscard]] Result<std::string> quote_identifier(Identifier name);

/// `"schema"."table"`, each part quoted by `quote_identifier`; the schema's error wins.
[[nodiscard]] Result<std::string> quote_qualified_identifier(Identifier schema, Identifier table);

// ---- catalogue ----
// Each operation runs one statement on the connection `connection_id` of `manager`, which the caller
// holds locked for the whole call, and answers with its command's record.

/// Every schema but the toast ones, non-system first, each with its count of ordinary tables.
asio::awaitable<Result<ListSchemasResponse>> list_schemas(ConnectionManager& manager,
                                                          std::string connection_id);

/// The ordinary tables of one schema (matched exactly), by name.
asio::awaitable<Result<ListTablesResponse>> list_tables(ConnectionManager& manager, std::string connection_id,
                                                        std::string schema_name);

/// The columns of one table in attribute order, and the names of its primary key columns in that
/// same order; a quoting failure or the statement's failure as an error text.
asio::awaitable<Result<GetColumnsResponse>> get_table_columns(ConnectionManager& manager,
                                                              std::string connection_id,
                                                              std::string schema_name,
                                                              std::string table_name);

/// Every ordinary table of one schema (matched exactly), by name, each with its columns in attribute
/// order as `get_table_columns` lists them but without defaults: the columns of a whole schema in one
/// statement.
asio::awaitable<Result<ListSchemaColumnsResponse>> list_schema_columns(ConnectionManager& manager,
                                                                       std::string connection_id,
                                                                       std::string schema_name);

/// Every role of the server, by name, with the roles it is a direct member of.
asio::awaitable<Result<ListUsersResponse>> list_users(ConnectionManager& manager, std::string connection_id);

/// Up to 500 routines of one schema, or of every schema but pg_catalog and information_schema.
asio::awaitable<Result<ListFunctionsResponse>> list_functions(ConnectionManager& manager,
                                                              std::string connection_id,
                                                              std::optional<std::string> schema_name);

/// Up to 500 indexes outside pg_catalog and information_schema; an absent filter matches everything.
asio::awaitable<Result<ListIndexesResponse>> list_indexes(ConnectionManager& manager,
                                                          std::string connection_id,
                                                          std::optional<std::string> schema_name,
                                                          std::optional<std::string> table_name);

/// Figures of the current database, or "Failed to get stats" when the statement gives no row.
asio::awaitable<Result<GetStatsResponse>> get_stats(ConnectionManager& manager, std::string connection_id);

/// The complete definition of the routine of that schema and name with the oid `oid` (without one: with
/// that argument list, as pg_get_function_arguments writes it), with its language's name; a clear text
/// for a routine that is missing. An aggregate, which the server cannot print, answers no source and says
/// that it is one.
asio::awaitable<Result<GetFunctionSourceResponse>> get_function_source(
    ConnectionManager& manager, std::string connection_id, std::string schema_name, std::string function_name,
    std::string arguments, std::optional<std::int64_t> oid);

// ---- table data ----

/// The ORDER BY clause of a table page: empty without `order_by` (the direction is then ignored),
/// otherwise "ORDER BY " and the quoted column, with " ASC" or " DESC" when a direction is given.
/// A quoting error of the column wins over "Invalid sort direction".
[[nodiscard]] Result<std::string> table_order_clause(const std::optional<Identifier>& order_by,
                                                     const std::optional<std::string>& order_dir);

/// Whether rows follow the page: `limit` + `offset` (wrapping on overflow) is below `total`.
[[nodiscard]] bool page_has_more(std::int64_t limit, std::int64_t offset, std::int64_t total);

/// One page of a table's rows keyed by the catalogue's column names, and the table's exact row count.
/// The caller holds the manager, so the column, page and count statements run back to back.
asio::awaitable<Result<GetTableDataResponse>> get_table_data(ConnectionManager& manager,
                                                             std::string connection_id,
                                                             GetTableDataRequest request);

}  // namespace sondrel
