/*
 * Builds the JSON text of answer records by appending straight into one output string, with no
 * JSON tree in between. Each to_json overload names its members through an ObjectWriter, and
 * overload resolution on append_value picks the writer for each value, so records, lists and row
 * sets nest by recursion into the same string. The writer's constructor and destructor put down
 * the braces, so a text is complete only once its writer has been destroyed. rejection_json does
 * the same for failures, which become either a plain JSON string or an object with a code.
 */
#include "answers.hpp"

#include <optional>

#include "json_writer.hpp"

namespace sondrel {

namespace {

// A string literal or char pointer would pick this overload rather than the std::string one,
// because pointer to bool is a standard conversion. Pass text as std::string, or the member comes
// out as true.
void append_value(std::string& out, bool v) {
    out += v ? "true" : "false";
}
void append_value(std::string& out, std::int32_t v) {
    append_int(out, v);
}
void append_value(std::string& out, std::int64_t v) {
    append_int(out, v);
}
void append_value(std::string& out, std::uint64_t v) {
    append_int(out, v);
}
void append_value(std::string& out, const std::string& v) {
    write_json_string(out, v);
}
// append_to writes only what goes between the brackets, so the enclosing pair is added here and
// counted in rows_size.
void append_value(std::string& out, const JsonRows& rows) {
    out += '[';
    rows.append_to(out);
    out += ']';
}

// These declarations must come before ObjectWriter and the list template. Both call append_value
// on dependent types, and argument-dependent lookup does not search an unnamed namespace, so only
// overloads declared above the templates are found. A new record type used as a member or list
// element needs its line here.
template <class T>
void append_value(std::string& out, const std::vector<T>& list);
void append_value(std::string& out, const ColumnMeta& r);
void append_value(std::string& out, const ColumnInfo& r);
void append_value(std::string& out, const DatabaseSchema& r);
void append_value(std::string& out, const TableInfo& r);
void append_value(std::string& out, const TableColumns& r);
void append_value(std::string& out, const QueryResult& r);
void append_value(std::string& out, const DatabaseUser& r);
void append_value(std::string& out, const DatabaseIndex& r);
void append_value(std::string& out, const DatabaseStats& r);
void append_value(std::string& out, const DatabaseFunction& r);
void append_value(std::string& out, const QueryNotice& r);

// Lets ObjectWriter::field tell at compile time whether a value is an optional that may have to be
// left out.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

/// Writes one record as "{...}": members in call order, absent optionals left out.
class ObjectWriter {
public:
    explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
    // Closes the object. A writer made as a temporary dies at the end of its statement, so the
    // text is whole before the return that follows; a named writer needs its own scope.
    ~ObjectWriter() { out_ += '}'; }
    // A copy would append a second closing brace to the same string when destroyed.
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    template <class T>
    ObjectWriter& field(std::string_view name, const T& value) {
        // An optional is unwrapped and passed back through field. An empty one writes neither a
        // name nor a comma, so success=false, an empty optional and error="x" give
        // {"success":false,"error":"x"}.
        if constexpr (IsOptional<T>::value) {
            if (value) field(name, *value);
        } else {
            // The comma goes before each member except the first one written, so no trailing comma
            // has to be removed when the object closes.
            if (!first_) out_ += ',';
            first_ = false;
            // Member names are fixed camelCase identifiers: nothing to escape.
            out_ += '"';
            out_ += name;
            out_ += "\":";
            append_value(out_, value);
        }
        return *this;
    }

private:
    // Held by reference: the string must outlive the writer, whose destructor still appends to it.
    std::string& out_;
    // Cleared by the first member actually written, not by the first call to field, so leading
    // empty optionals do no harm.
    bool first_ = true;
};

// Writes the items in list order through their own append_value overloads; an empty list gives [].
template <class T>
void append_value(std::string& out, const std::vector<T>& list) {
    out += '[';
    bool first = true;
    for (const T& item : list) {
        if (!first) out += ',';
        first = false;
        append_value(out, item);
    }
    out += ']';
}

void append_value(std::string& out, const ColumnMeta& r) {
    ObjectWriter(out).field("name", r.name).field("dataType", r.data_type).field("isNullable", r.is_nullable);
}

void append_value(std::string& out, const ColumnInfo& r) {
    ObjectWriter(out)
        .field("name", r.name)
        .field("dataType", r.data_type)
        .field("isNullable", r.is_nullable)
        .field("defaultValue", r.default_value)
        .field("isPrimaryKey", r.is_primary_key)
        .field("ordinalPosition", r.ordinal_position);
}

void append_value(std::string& out, const DatabaseSchema& r) {
    ObjectWriter(out).field("name", r.name).field("isSystem", r.is_system).field("tableCount", r.table_count);
}

void append_value(std::string& out, const TableInfo& r) {
    ObjectWriter(out)
        .field("schemaName", r.schema_name)
        .field("tableName", r.table_name)
        .field("estimatedRowCount", r.estimated_row_count)
        .field("sizeBytes", r.size_bytes)
        .field("hasOid", r.has_oid)
        .field("primaryKeyColumns", r.primary_key_columns);
}

void append_value(std::string& out, const TableColumns& r) {
    ObjectWriter(out).field("tableName", r.table_name).field("columns", r.columns);
}

// The two extra bytes are the brackets that append_value puts around the rows.
std::size_t rows_size(const JsonRows& rows) {
    return rows.text_size() + 2;
}

// Reserves room up front so that a large row set does not make the string grow again and again.
// The allowance is 64 bytes per column and 128 for the rest: three columns add 192 + 128 = 320 to
// the size of the rows. It is only an estimate, and a longer text still grows normally. out.size()
// is included because this record may be nested in an answer already partly written.
void append_value(std::string& out, const QueryResult& r) {
    out.reserve(out.size() + rows_size(r.rows) + 64 * r.columns.size() + 128);
    ObjectWriter(out)
        .field("executionId", r.execution_id)
        .field("columns", r.columns)
        .field("rows", r.rows)
        .field("totalRowCount", r.total_row_count)
        .field("hasMore", r.has_more);
}

void append_value(std::string& out, const DatabaseUser& r) {
    ObjectWriter(out)
        .field("name", r.name)
        .field("isSuperuser", r.is_superuser)
        .field("canLogin", r.can_login)
        .field("canCreateDb", r.can_create_db)
        .field("canCreateRole", r.can_create_role)
        .field("memberOf", r.member_of);
}

void append_value(std::string& out, const DatabaseIndex& r) {
    ObjectWriter(out)
        .field("schemaName", r.schema_name)
        .field("tableName", r.table_name)
        .field("indexName", r.index_name)
        .field("columns", r.columns)
        .field("isUnique", r.is_unique)
        .field("isPrimary", r.is_primary)
        .field("sizeBytes", r.size_bytes)
        .field("indexType", r.index_type);
}

void append_value(std::string& out, const DatabaseStats& r) {
    ObjectWriter(out)
        .field("databaseName", r.database_name)
        .field("sizeBytes", r.size_bytes)
        .field("tableCount", r.table_count)
        .field("indexCount", r.index_count)
        .field("activeConnections", r.active_connections)
        .field("maxConnections", r.max_connections)
        .field("postgresVersion", r.postgres_version);
}

void append_value(std::string& out, const DatabaseFunction& r) {
    ObjectWriter(out)
        .field("schemaName", r.schema_name)
        .field("functionName", r.function_name)
        .field("arguments", r.arguments)
        .field("returnType", r.return_type)
        .field("language", r.language)
        .field("oid", r.oid)
        .field("source", r.source);
}

void append_value(std::string& out, const QueryNotice& r) {
    ObjectWriter(out)
        .field("severity", r.severity)
        .field("message", r.message)
        .field("detail", r.detail)
        .field("hint", r.hint);
}

}  // namespace

std::string to_json(const ConnectResponse& r) {
    std::string out;
    ObjectWriter(out)
        .field("success", r.success)
        .field("connectionId", r.connection_id)
        .field("serverVersion", r.server_version)
        .field("error", r.error);
    return out;
}

std::string to_json(const DisconnectResponse& r) {
    std::string out;
    ObjectWriter(out).field("success", r.success);
    return out;
}

std::string to_json(const TestConnectionResponse& r) {
    std::string out;
    ObjectWriter(out).field("success", r.success).field("latencyMs", r.latency_ms).field("error", r.error);
    return out;
}

std::string to_json(const ListSchemasResponse& r) {
    std::string out;
    ObjectWriter(out).field("schemas", r.schemas);
    return out;
}

std::string to_json(const ListTablesResponse& r) {
    std::string out;
    ObjectWriter(out).field("tables", r.tables);
    return out;
}

std::string to_json(const GetColumnsResponse& r) {
    std::string out;
    ObjectWriter(out).field("columns", r.columns).field("primaryKeyColumns", r.primary_key_columns);
    return out;
}

std::string to_json(const ListSchemaColumnsResponse& r) {
    std::string out;
    ObjectWriter(out).field("tables", r.tables);
    return out;
}

// Uses the same estimate as the QueryResult writer, without the existing length because the string
// starts empty.
std::string to_json(const GetTableDataResponse& r) {
    std::string out;
    out.reserve(rows_size(r.rows) + 64 * r.columns.size() + 128);
    ObjectWriter(out)
        .field("columns", r.columns)
        .field("rows", r.rows)
        .field("totalCount", r.total_count)
        .field("hasMore", r.has_more);
    return out;
}

std::string to_json(const ExecuteQueryResponse& r) {
    std::string out;
    {
        // The inner scope ends the writer before the return. If it were still alive there, the
        // string could be moved out before the closing brace was added.
        ObjectWriter writer(out);
        writer.field("executionId", r.execution_id)
            .field("status", r.status)
            .field("result", r.result)
            .field("rowsAffected", r.rows_affected)
            .field("commandTag", r.command_tag)
            .field("executionTimeMs", r.execution_time_ms)
            .field("error", r.error)
            .field("notices", r.notices);
        // Written only when it tests true, so a reader must accept an answer without this member.
        // The condition is why the chain is split, and it keeps the member between notices and
        // transactionStatus.
        if (r.notices_dropped) writer.field("noticesDropped", r.notices_dropped);
        writer.field("transactionStatus", r.transaction_status);
    }
    return out;
}

std::string to_json(const CancelQueryResponse& r) {
    std::string out;
    ObjectWriter(out).field("success", r.success).field("message", r.message);
    return out;
}

std::string to_json(const UpdateRowResponse& r) {
    std::string out;
    ObjectWriter(out)
        .field("success", r.success)
        .field("rowsAffected", r.rows_affected)
        .field("error", r.error)
        .field("transactionStatus", r.transaction_status);
    return out;
}

std::string to_json(const ListUsersResponse& r) {
    std::string out;
    ObjectWriter(out).field("users", r.users);
    return out;
}

std::string to_json(const ListFunctionsResponse& r) {
    std::string out;
    ObjectWriter(out).field("functions", r.functions);
    return out;
}

std::string to_json(const ListIndexesResponse& r) {
    std::string out;
    ObjectWriter(out).field("indexes", r.indexes);
    return out;
}

std::string to_json(const GetStatsResponse& r) {
    std::string out;
    ObjectWriter(out).field("stats", r.stats);
    return out;
}

std::string to_json(const GetFunctionSourceResponse& r) {
    std::string out;
    ObjectWriter(out)
        .field("source", r.source)
        .field("language", r.language)
        .field("isAggregate", r.is_aggregate);
    return out;
}

// The record contributes no members, yet the answer is still an object, so the page can parse it
// like the others.
std::string to_json(const StoreCredentialResponse&) {
    return "{}";
}

std::string to_json(const GetCredentialResponse& r) {
    std::string out;
    ObjectWriter(out).field("secret", r.secret);
    return out;
}

std::string to_json(const DeleteCredentialResponse& r) {
    std::string out;
    ObjectWriter(out).field("deleted", r.deleted);
    return out;
}

std::string rejection_json(const Err& err) {
    std::string out;
    // An empty code marks a plain failure, answered as a bare JSON string; a caller has to be
    // ready for both shapes.
    if (err.code.empty()) {
        write_json_string(out, err.text);
        return out;
    }
    {
        // Scoped so that the closing brace is in place before the string is returned.
        ObjectWriter writer(out);
        writer.field("code", err.code).field("message", err.text);
        // Only a lost session carries these further members. reopened is derived from
        // reopen_error: with no error it is true, and with one it is false and reopenError tells
        // why.
        if (err.code == kSessionLostCode) {
            writer.field("reopened", !err.reopen_error)
                .field("reopenError", err.reopen_error)
                .field("transactionLost", err.transaction_lost);
        }
    }
    return out;
}

}  // namespace sondrel
