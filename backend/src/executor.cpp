#include "executor.hpp"

#include <chrono>
#include <map>
#include <mutex>

#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include "cells.hpp"
#include "json_writer.hpp"

namespace sondrel {

namespace {

/// A row update parameter: the value's text as the server should read it for the column's type.
std::string parameter_text(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    std::string out;
    write_json_value(out, value);
    return out;
}

std::optional<std::string> present(const char* field) {
    return field ? std::optional<std::string>(field) : std::nullopt;
}

QueryNotice server_notice(const PGresult* notice) {
    const ServerErrorFields f = server_error_fields(notice);
    // Old servers send only the severity in the session's language.
    const char* severity = f.severity_nonlocalized ? f.severity_nonlocalized : f.severity;
    return QueryNotice{severity ? severity : "NOTICE", f.primary ? f.primary : "", present(f.detail),
                       present(f.hint)};
}

/// Collects an ad-hoc statement's answer while its rows stream in: only the first `limit` rows are
/// converted and kept, the rest are counted, so memory does not grow with the result.
class LimitedRows final : public RowSink {
public:
    explicit LimitedRows(std::int64_t limit) : limit_(static_cast<std::uint64_t>(limit)) {}

    void on_columns(const PGresult* description) override {
        const int n = PQnfields(description);
        std::vector<std::string> names;
        names.reserve(static_cast<std::size_t>(n));
        types_.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            names.emplace_back(PQfname(description, i));
            types_.push_back(PQftype(description, i));
        }
        layout_.emplace(names);
    }

    void on_complete(const PGresult* completion) override {
        command_tag_ = PQcmdStatus(const_cast<PGresult*>(completion));
        affected_ = rows_changed(PQresultStatus(completion), command_tag_,
                                 PQcmdTuples(const_cast<PGresult*>(completion)));
    }

    void on_row(const PGresult* result, int row) override {
        if (++total_ > limit_) return;
        // The clock is read once per run of rows that arrived together, not around every row.
        if (!converting_since_) converting_since_ = std::chrono::steady_clock::now();
        append_row_object(rows_.next_row(), result, row, *layout_);
    }

    void on_pause() override {
        if (!converting_since_) return;
        converting_ += std::chrono::steady_clock::now() - *converting_since_;
        converting_since_.reset();
    }

    void on_notice(const PGresult* notice) override {
        if (notices_.size() >= kNoticesKept) {
            ++notices_dropped_;
            return;
        }
        notices_.push_back(server_notice(notice));
    }

    [[nodiscard]] bool single_row_mode() const override { return true; }

    void on_client_encoding_restored(std::string_view encoding) override {
        restored_from_ = std::string(encoding);
    }
    /// The client encoding the statement changed to, set back to UTF-8 since.
    [[nodiscard]] const std::optional<std::string>& restored_from() const { return restored_from_; }
    /// Whether the rows kept hold anything but ASCII, which every client encoding writes alike.
    [[nodiscard]] bool rows_beyond_ascii() const {
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            for (const char c : rows_[i]) {
                if (static_cast<unsigned char>(c) >= 0x80) return true;
            }
        }
        return false;
    }

    [[nodiscard]] std::uint64_t total() const { return total_; }
    /// Time spent converting rows, which the statement's own time leaves out.
    [[nodiscard]] std::chrono::nanoseconds converting() const { return converting_; }
    /// The columns' keys, by position: the statement's names with repeats made distinct.
    /// Empty for a statement without a result set (DDL, SET, a data change without RETURNING).
    [[nodiscard]] const std::vector<std::string>& keys() const {
        static const std::vector<std::string> kNone;
        return layout_ ? layout_->keys() : kNone;
    }
    [[nodiscard]] std::optional<std::uint64_t> affected() const { return affected_; }
    /// The server's command tag of the completion ("SELECT 3", "COMMIT", "ROLLBACK").
    [[nodiscard]] const std::string& command_tag() const { return command_tag_; }
    [[nodiscard]] const std::vector<Oid>& types() const { return types_; }
    JsonRows take_rows() { return std::move(rows_); }
    std::vector<QueryNotice> take_notices() { return std::move(notices_); }
    [[nodiscard]] std::uint64_t notices_dropped() const { return notices_dropped_; }

private:
    std::uint64_t limit_;
    std::uint64_t total_ = 0;
    std::vector<Oid> types_;
    std::optional<RowLayout> layout_;
    JsonRows rows_;
    std::optional<std::uint64_t> affected_;
    std::string command_tag_;
    std::optional<std::chrono::steady_clock::time_point> converting_since_;
    std::chrono::nanoseconds converting_{};
    std::vector<QueryNotice> notices_;
    std::uint64_t notices_dropped_ = 0;
    std::optional<std::string> restored_from_;
};

/// Names of the built-in types learned so far. Oids below the first user oid name the same type on
/// every server, so once learned they need no further round trip.
class BuiltinTypeNames {
public:
    std::optional<std::string> find(Oid oid) {
        std::lock_guard lk(mu_);
        auto it = names_.find(oid);
        if (it == names_.end()) return std::nullopt;
        return it->second;
    }
    void learn(Oid oid, const std::string& name) {
        if (oid >= pg_type::kFirstUser) return;
        std::lock_guard lk(mu_);
        names_.emplace(oid, name);
    }

private:
    std::mutex mu_;
    std::map<Oid, std::string> names_;
};

BuiltinTypeNames& builtin_type_names() {
    static BuiltinTypeNames names;
    return names;
}

/// The pg_type names of `types`, by position.
asio::awaitable<Result<std::vector<std::string>>> type_names(ConnectionManager& manager,
                                                             const std::string& connection_id,
                                                             const std::vector<Oid>& types) {
    auto& builtin = builtin_type_names();
    std::map<Oid, std::string> by_oid;
    std::string list = "{";
    for (Oid t : types) {
        if (by_oid.contains(t)) continue;
        if (auto known = builtin.find(t)) {
            by_oid.emplace(t, std::move(*known));
            continue;
        }
        if (list.size() > 1) list += ',';
        list += std::to_string(t);
    }
    list += '}';
    if (list.size() > 2) {
        std::vector<Param> params{list};
        auto rows = co_await manager.query_params(
            connection_id,
            "SELECT t.oid::pg_catalog.int8, t.typname::pg_catalog.text FROM pg_catalog.pg_type t "
            "WHERE t.oid OPERATOR(pg_catalog.=) ANY ($1::pg_catalog.oid[])",
            std::move(params));
        if (!rows.ok()) co_return std::move(rows).take_error();
        for (int r = 0; r < rows->size(); ++r) {
            auto oid = rows->i64(r, 0);
            auto name = rows->text(r, 1);
            if (!oid.ok()) co_return std::move(oid).take_error();
            if (!name.ok()) co_return std::move(name).take_error();
            builtin.learn(static_cast<Oid>(oid.value()), name.value());
            by_oid[static_cast<Oid>(oid.value())] = std::move(name.value());
        }
    }
    std::vector<std::string> names;
    names.reserve(types.size());
    for (Oid t : types) names.push_back(by_oid[t]);
    co_return names;
}

void mark_cancelled(ExecuteQueryResponse& answer) {
    answer.status = "cancelled";
    answer.error = "Query cancelled by user";
}

std::uint64_t whole_milliseconds(std::chrono::nanoseconds elapsed) {
    if (elapsed.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

std::optional<std::string_view> psql_command(std::string_view sql) {
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
        } else if (sql.substr(i, 2) == "--") {
            i = sql.find('\n', i);
            if (i == std::string_view::npos) return std::nullopt;
        } else if (sql.substr(i, 2) == "/*") {
            // Block comments nest in PostgreSQL.
            int depth = 0;
            do {
                if (sql.substr(i, 2) == "/*") {
                    ++depth;
                    i += 2;
                } else if (sql.substr(i, 2) == "*/") {
                    --depth;
                    i += 2;
                } else {
                    ++i;
                }
            } while (depth > 0 && i < sql.size());
        } else if (c == '\\') {
            const auto end = sql.find_first_of(" \t\n\r\f\v", i);
            return sql.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool is_execution_id(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

ExecuteQueryResponse cancelled_before_sending() {
    ExecuteQueryResponse answer;
    mark_cancelled(answer);
    return answer;
}

asio::awaitable<Result<ExecuteQueryResponse>> execute_query_with_cancel(
    ConnectionManager& manager, const std::string& connection_id, const std::string& sql, std::int64_t limit,
    std::shared_ptr<CancelSignal> cancel) {
    // Cancelled as the manager was handed over: the statement is never sent.
    if (cancel->raised()) co_return cancelled_before_sending();
    const auto started = std::chrono::steady_clock::now();

    ExecuteQueryResponse answer;
    // The server would only answer a syntax error at "\", and inside a transaction block abort it.
    if (auto command = psql_command(sql)) {
        answer.status = "error";
        answer.error = query_failed(std::string(*command) +
                                    " is a psql command: backslash commands belong to psql, and the server "
                                    "runs only SQL")
                           .text;
        co_return answer;
    }
    auto failed = [&](const Err& failure) -> Result<ExecuteQueryResponse> {
        if (failure.code == kSessionLostCode) return failure;
        answer.status = "error";
        answer.error = failure.text;
        return std::move(answer);
    };
    LimitedRows sink(limit);
    std::vector<Param> no_params;
    // The statement watches the signal at each of its waits, so a cancel ends it without an outside race.
    auto streamed = co_await manager.stream(connection_id, sql, std::move(no_params), sink, cancel);
    answer.execution_time_ms =
        whole_milliseconds(std::chrono::steady_clock::now() - started - sink.converting());

    answer.notices = sink.take_notices();
    answer.notices_dropped = sink.notices_dropped();

    // The signal is looked at first: a statement that finished as the cancel arrived is discarded.
    if (cancel->raised()) {
        mark_cancelled(answer);
        co_return answer;
    }
    if (const auto& changed = sink.restored_from()) {
        answer.notices.push_back(QueryNotice{
            "WARNING", "The statement set client_encoding to " + *changed +
                           "; it was set back to UTF8, in which Sondrel sends and reads all text, so that "
                           "what is typed is stored and shown as typed"});
    }
    if (!streamed.ok()) co_return failed(streamed.err());
    // Rows sent after the change came in the other encoding, and nothing tells which those were.
    if (sink.restored_from() && sink.rows_beyond_ascii()) {
        answer.status = "error";
        answer.error =
            query_failed("the statement ran, but it changed client_encoding to " + *sink.restored_from() +
                         " while it sent its rows, so they may be in that encoding: they are not "
                         "shown")
                .text;
        co_return answer;
    }

    QueryResult result;
    const std::uint64_t total = sink.total();
    // A result set keeps its columns with no rows too; only a statement without one has none.
    if (!sink.keys().empty()) {
        auto types = co_await type_names(manager, connection_id, sink.types());
        if (!types.ok()) co_return failed(types.err());
        result.columns.reserve(sink.keys().size());
        for (std::size_t i = 0; i < sink.keys().size(); ++i) {
            result.columns.push_back(ColumnMeta{sink.keys()[i], std::move(types.value()[i]), true});
        }
        result.rows = sink.take_rows();
    }
    result.total_row_count = static_cast<std::int64_t>(total);
    result.has_more = static_cast<std::int64_t>(total) > limit;
    answer.status = "completed";
    answer.rows_affected = sink.affected();
    answer.command_tag = sink.command_tag();
    answer.result = std::move(result);
    co_return answer;
}

Result<RowUpdateStatement> build_row_update(const UpdateRowRequest& request,
                                            const KeyOperatorSchemas& key_schemas) {
    const auto& updates = request.updates;
    const auto& keys = request.primary_key_values;
    if (!updates.is_object()) return Err{"Updates must be an object"};
    if (updates.empty()) return Err{"No updates provided"};
    if (!keys.is_object()) return Err{"Primary key values must be an object"};
    if (keys.empty()) return Err{"No primary key values provided"};

    RowUpdateStatement statement;
    // nlohmann's objects are ordered maps: items come in byte order of their keys.
    auto item = [&](const std::string& column, const nlohmann::json& value, std::string_view null_form,
                    std::string_view equals) {
        std::string text = quote_name(column);
        if (value.is_null()) return text + std::string(null_form);
        statement.params.emplace_back(parameter_text(value));
        return text + std::string(equals) + "$" + std::to_string(statement.params.size());
    };
    std::string set, where;
    for (const auto& [column, value] : updates.items()) {
        if (!set.empty()) set += ", ";
        set += item(column, value, " = NULL", " = ");
    }
    for (const auto& [column, value] : keys.items()) {
        if (!where.empty()) where += " AND ";
        const auto schema = key_schemas.find(column);
        const std::string equals =
            " OPERATOR(" +
            (schema == key_schemas.end() ? std::string("pg_catalog") : quote_name(schema->second)) + ".=) ";
        where += item(column, value, " IS NULL", equals);
    }
    statement.sql = "UPDATE " + quote_name(request.schema_name) + "." + quote_name(request.table_name) +
                    " SET " + set + " WHERE " + where;
    return statement;
}

namespace {

// The table's columns whose type (a domain's: its base type) is a base type from outside pg_catalog; an
// array, enum, range or composite type of any schema compares with pg_catalog's polymorphic operators.
const std::string kKeyOperatorSchemasSql = R"(
SELECT a.attname, n.nspname
FROM pg_catalog.pg_attribute a
JOIN pg_catalog.pg_type t ON t.oid OPERATOR(pg_catalog.=) a.atttypid
LEFT JOIN pg_catalog.pg_type b ON b.oid OPERATOR(pg_catalog.=) t.typbasetype
JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) COALESCE(b.typnamespace, t.typnamespace)
WHERE a.attrelid OPERATOR(pg_catalog.=)
      (SELECT c.oid FROM pg_catalog.pg_class c
       JOIN pg_catalog.pg_namespace cn ON cn.oid OPERATOR(pg_catalog.=) c.relnamespace
       WHERE cn.nspname OPERATOR(pg_catalog.=) $1 AND c.relname OPERATOR(pg_catalog.=) $2)
  AND a.attnum OPERATOR(pg_catalog.>) 0
  AND NOT a.attisdropped
  AND COALESCE(b.typtype, t.typtype) OPERATOR(pg_catalog.=) 'b'
  AND COALESCE(b.typcategory, t.typcategory) OPERATOR(pg_catalog.<>) 'A'
  AND n.nspname OPERATOR(pg_catalog.<>) 'pg_catalog'
)";

}  // namespace

asio::awaitable<Result<UpdateRowResponse>> update_row(ConnectionManager& manager, std::string connection_id,
                                                      UpdateRowRequest request) {
    auto statement = build_row_update(request);
    if (!statement.ok()) co_return std::move(statement).take_error();
    std::vector<Param> names{request.schema_name, request.table_name};
    auto outside = co_await manager.query_params(connection_id, kKeyOperatorSchemasSql, std::move(names));
    // Without the answer every key compares with pg_catalog's `=`: a lookup that failed leaves the update
    // to fail with the server's own reason (a transaction already failed), or to say that no `=` fits.
    if (!outside.ok() && outside.err().code == kSessionLostCode) co_return std::move(outside).take_error();
    if (outside.ok() && outside->size() > 0) {
        KeyOperatorSchemas key_schemas;
        for (int r = 0; r < outside->size(); ++r) {
            auto column = outside->text(r, 0);
            auto schema = outside->text(r, 1);
            if (column.ok() && schema.ok())
                key_schemas.emplace(std::move(column.value()), std::move(schema.value()));
        }
        statement = build_row_update(request, key_schemas);
    }
    auto updated = co_await manager.execute(connection_id, statement->sql, std::move(statement->params));
    if (!updated.ok()) {
        // A session the server ended is told apart, as for every other command.
        if (updated.err().code == kSessionLostCode) co_return std::move(updated).take_error();
        co_return UpdateRowResponse{false, 0, updated.error(), std::nullopt};
    }
    co_return UpdateRowResponse{true, static_cast<std::int64_t>(updated.value()), std::nullopt, std::nullopt};
}

}  // namespace sondrel
