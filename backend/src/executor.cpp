#include "executor.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include <asio/experimental/awaitable_operators.hpp>

namespace sondrel {

namespace {

// pg_type oids of the types that convert to something other than their text.
constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kJson = 114, kFloat4 = 700, kFloat8 = 701,
              kJsonb = 3802;

// Integers beyond this magnitude lose digits in the page's JSON reader (IEEE doubles).
constexpr std::int64_t kMaxExactInteger = (std::int64_t{1} << 53) - 1;

template <class Int>
bool is_integer_text(std::string_view text) {
    Int v{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return ec == std::errc{} && end == text.data() + text.size();
}

void append_float(std::string& out, std::string_view text) {
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v)) {
        out += "null";  // NaN and the infinities have no JSON spelling
        return;
    }
    write_json_value(out, nlohmann::json(v));
}

void append_int8(std::string& out, std::string_view text) {
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        out += "null";
    } else if (v > kMaxExactInteger || v < -kMaxExactInteger) {
        write_json_string(out, text);
    } else {
        out += text;
    }
}

void append_json_document(std::string& out, std::string_view text) {
    // Re-written rather than copied: json keeps the user's spacing and duplicate keys, jsonb its own
    // key order; answers list object members in byte order of their keys.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        out += "null";
        return;
    }
    write_json_value(out, doc);
}

std::string quoted_name(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

/// A row update parameter: the value's text as the server should read it for the column's type.
std::string parameter_text(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    std::string out;
    write_json_value(out, value);
    return out;
}

/// Collects an ad-hoc statement's answer while its rows stream in: only the first `limit` rows are
/// converted and kept, the rest are counted, so memory does not grow with the result.
class LimitedRows final : public RowSink {
public:
    explicit LimitedRows(std::int64_t limit) : limit_(static_cast<std::uint64_t>(limit)) {}

    void on_columns(const PGresult* description) override {
        const int n = PQnfields(description);
        names_.reserve(static_cast<std::size_t>(n));
        types_.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            names_.emplace_back(PQfname(description, i));
            types_.push_back(PQftype(description, i));
        }
        layout_.emplace(names_);
    }

    void on_row(const PGresult* result, int row) override {
        if (++total_ > limit_) return;
        auto started = std::chrono::steady_clock::now();
        rows_.push_back(row_to_json_object(result, row, *layout_));
        converting_ += std::chrono::steady_clock::now() - started;
    }

    [[nodiscard]] bool single_row_mode() const override { return true; }

    [[nodiscard]] std::uint64_t total() const { return total_; }
    [[nodiscard]] std::chrono::nanoseconds converting() const { return converting_; }
    [[nodiscard]] const std::vector<std::string>& names() const { return names_; }
    [[nodiscard]] const std::vector<Oid>& types() const { return types_; }
    std::vector<RawJson> take_rows() { return std::move(rows_); }

private:
    std::uint64_t limit_;
    std::uint64_t total_ = 0;
    std::vector<std::string> names_;
    std::vector<Oid> types_;
    std::optional<RowLayout> layout_;
    std::vector<RawJson> rows_;
    std::chrono::nanoseconds converting_{};
};

/// The pg_type names of `types`, by position.
asio::awaitable<DbResult<std::vector<std::string>>> type_names(ConnectionManager& manager,
                                                               const std::string& connection_id,
                                                               const std::vector<Oid>& types) {
    std::string list = "{";
    for (Oid t : types) {
        if (list.size() > 1) list += ',';
        list += std::to_string(t);
    }
    list += '}';
    std::vector<Param> params{list};
    auto rows = co_await manager.query_params(
        connection_id,
        "SELECT t.oid::int8, t.typname::text FROM pg_catalog.pg_type t WHERE t.oid = ANY($1::oid[])",
        std::move(params));
    if (!rows.ok()) co_return rows.error();
    std::map<Oid, std::string> by_oid;
    for (int r = 0; r < rows->size(); ++r) {
        auto oid = rows->i64(r, 0);
        auto name = rows->text(r, 1);
        if (!oid.ok()) co_return oid.error();
        if (!name.ok()) co_return name.error();
        by_oid[static_cast<Oid>(oid.value())] = std::move(name.value());
    }
    std::vector<std::string> names;
    names.reserve(types.size());
    for (Oid t : types) names.push_back(by_oid[t]);
    co_return names;
}

std::uint64_t whole_milliseconds(std::chrono::nanoseconds elapsed) {
    if (elapsed.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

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

void row_value_to_json(std::string& out, const PGresult* result, int row, int col) {
    if (col < 0 || col >= PQnfields(result) || row < 0 || row >= PQntuples(result) ||
        PQgetisnull(result, row, col)) {
        out += "null";
        return;
    }
    const std::string_view text(PQgetvalue(result, row, col),
                                static_cast<std::size_t>(PQgetlength(result, row, col)));
    switch (PQftype(result, col)) {
        case kInt2:
            out += is_integer_text<std::int16_t>(text) ? text : "null";
            return;
        case kInt4:
            out += is_integer_text<std::int32_t>(text) ? text : "null";
            return;
        case kInt8:
            append_int8(out, text);
            return;
        case kFloat4:
        case kFloat8:
            append_float(out, text);
            return;
        case kBool:
            out += text == "t" ? "true" : "false";
            return;
        case kJson:
        case kJsonb:
            append_json_document(out, text);
            return;
        default:
            // Text types are their own value; every other type shows its PostgreSQL text output
            // (numeric stays exact, dates and arrays read as psql shows them).
            write_json_string(out, text);
            return;
    }
}

RowLayout::RowLayout(const std::vector<std::string>& names) {
    std::map<std::string_view, int> last;  // byte order; a later position replaces an earlier one
    for (int i = 0; i < static_cast<int>(names.size()); ++i) last[names[static_cast<std::size_t>(i)]] = i;
    members_.reserve(last.size());
    for (const auto& [name, position] : last) {
        Member m;
        write_json_string(m.key, name);
        m.key += ':';
        m.position = position;
        members_.push_back(std::move(m));
    }
}

RawJson row_to_json_object(const PGresult* result, int row, const RowLayout& layout) {
    RawJson object;
    object.text.reserve(64);
    object.text += '{';
    bool first = true;
    for (const auto& member : layout.members()) {
        if (!first) object.text += ',';
        first = false;
        object.text += member.key;
        row_value_to_json(object.text, result, row, member.position);
    }
    object.text += '}';
    return object;
}

RawJson row_to_json_object(const PGresult* result, int row, const std::vector<std::string>& names) {
    return row_to_json_object(result, row, RowLayout(names));
}

asio::awaitable<ExecuteQueryResponse> execute_query_with_cancel(ConnectionManager& manager,
                                                                const std::string& connection_id,
                                                                const std::string& sql, std::int64_t limit,
                                                                std::shared_ptr<CancelSignal> cancel) {
    using namespace asio::experimental::awaitable_operators;
    const auto started = std::chrono::steady_clock::now();
    ExecuteQueryResponse answer;
    auto finish_cancelled = [&] {
        answer.status = "cancelled";
        answer.error = "Query cancelled by user";
    };

    // Cancelled while it waited for the manager: the statement is never sent.
    if (cancel->raised()) {
        answer.execution_time_ms = whole_milliseconds(std::chrono::steady_clock::now() - started);
        finish_cancelled();
        co_return answer;
    }
    // libpq sends the text up to its first byte 0, which would run a different, shorter statement.
    if (sql.find('\0') != std::string::npos) {
        answer.status = "error";
        answer.error = ConnectionError::query("error encoding message to server").display();
        co_return answer;
    }

    LimitedRows sink(limit);
    std::vector<Param> no_params;
    auto outcome =
        co_await (manager.stream(connection_id, sql, std::move(no_params), sink, cancel) || cancel->wait());
    answer.execution_time_ms =
        whole_milliseconds(std::chrono::steady_clock::now() - started - sink.converting());

    // The signal is looked at first: a statement that finished as the cancel arrived is discarded.
    if (cancel->raised() || outcome.index() == 1) {
        finish_cancelled();
        co_return answer;
    }
    auto& streamed = std::get<0>(outcome);
    if (!streamed.ok()) {
        answer.status = "error";
        answer.error = streamed.error().display();
        co_return answer;
    }

    QueryResult result;
    const std::uint64_t total = sink.total();
    if (total > 0) {
        auto types = co_await type_names(manager, connection_id, sink.types());
        if (!types.ok()) {
            answer.status = "error";
            answer.error = types.error().display();
            co_return answer;
        }
        result.columns.reserve(sink.names().size());
        for (std::size_t i = 0; i < sink.names().size(); ++i) {
            result.columns.push_back(ColumnMeta{sink.names()[i], std::move(types.value()[i]), true});
        }
        result.rows = sink.take_rows();
    }
    result.total_row_count = static_cast<std::int64_t>(total);
    result.has_more = static_cast<std::int64_t>(total) > limit;
    answer.status = "completed";
    answer.result = std::move(result);
    co_return answer;
}

Result<RowUpdateStatement> build_row_update(const UpdateRowRequest& request) {
    const auto& updates = request.updates;
    const auto& keys = request.primary_key_values;
    if (!updates.is_object()) return Err{"Updates must be an object"};
    if (updates.empty()) return Err{"No updates provided"};
    if (!keys.is_object()) return Err{"Primary key values must be an object"};
    if (keys.empty()) return Err{"No primary key values provided"};

    RowUpdateStatement statement;
    // nlohmann's objects are ordered maps: items come in byte order of their keys.
    auto item = [&](const std::string& column, const nlohmann::json& value, std::string_view null_form) {
        std::string text = quoted_name(column);
        if (value.is_null()) return text + std::string(null_form);
        statement.params.emplace_back(parameter_text(value));
        return text + " = $" + std::to_string(statement.params.size());
    };
    std::string set, where;
    for (const auto& [column, value] : updates.items()) {
        if (!set.empty()) set += ", ";
        set += item(column, value, " = NULL");
    }
    for (const auto& [column, value] : keys.items()) {
        if (!where.empty()) where += " AND ";
        where += item(column, value, " IS NULL");
    }
    statement.sql = "UPDATE " + quoted_name(request.schema_name) + "." + quoted_name(request.table_name) +
                    " SET " + set + " WHERE " + where;
    return statement;
}

}  // namespace sondrel
