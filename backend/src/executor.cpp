#include "executor.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>

#include <asio/experimental/awaitable_operators.hpp>

namespace sondrel {

namespace {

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

/// Re-writes one JSON document the way the answers write JSON: compact, object members in byte order of
/// their keys with the last of duplicate keys kept, numbers as parsed values (1.50 → 1.5, -0 → 0).
/// Streams objects whose keys already come in order and sorts only the others.
class JsonRewriter {
public:
    explicit JsonRewriter(std::string_view text) : in_(text) {}

    /// False when the text is not one JSON document (or nests deeper than this writer goes).
    bool rewrite(std::string& out) {
        skip_space();
        if (!value(out, 0)) return false;
        skip_space();
        return pos_ == in_.size();
    }

private:
    static constexpr int kMaxDepth = 512;

    void skip_space() {
        while (pos_ < in_.size() &&
               (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r')) {
            ++pos_;
        }
    }

    bool literal(std::string_view word, std::string& out) {
        if (in_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        out += word;
        return true;
    }

    bool value(std::string& out, int depth) {
        if (pos_ >= in_.size() || depth > kMaxDepth) return false;
        switch (in_[pos_]) {
            case '{':
                return object(out, depth);
            case '[':
                return array(out, depth);
            case '"': {
                // A string without escapes is its own decoded text: written straight from the input.
                const std::size_t end = in_.find_first_of("\"\\", pos_ + 1);
                if (end != std::string_view::npos && in_[end] == '"') {
                    const std::string_view raw = in_.substr(pos_ + 1, end - pos_ - 1);
                    if (std::none_of(raw.begin(), raw.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
                        write_json_string(out, raw);
                        pos_ = end + 1;
                        return true;
                    }
                }
                std::string decoded;
                if (!string(decoded)) return false;
                write_json_string(out, decoded);
                return true;
            }
            case 't':
                return literal("true", out);
            case 'f':
                return literal("false", out);
            case 'n':
                return literal("null", out);
            default:
                return number(out);
        }
    }

    bool array(std::string& out, int depth) {
        ++pos_;
        out += '[';
        skip_space();
        if (pos_ < in_.size() && in_[pos_] == ']') {
            ++pos_;
            out += ']';
            return true;
        }
        for (;;) {
            skip_space();
            if (!value(out, depth + 1)) return false;
            skip_space();
            if (pos_ >= in_.size()) return false;
            if (in_[pos_] == ']') {
                ++pos_;
                out += ']';
                return true;
            }
            if (in_[pos_] != ',') return false;
            ++pos_;
            out += ',';
        }
    }

    bool object(std::string& out, int depth) {
        const std::size_t in_start = pos_;
        const std::size_t out_start = out.size();
        bool in_order = true;
        if (!object_members(out, depth, &in_order)) return false;
        if (in_order) return true;
        // Keys out of order or repeated: read the object again, collecting and sorting its members.
        pos_ = in_start;
        out.resize(out_start);
        return object_members(out, depth, nullptr);
    }

    /// With `in_order` the members are written as they come until a key breaks strict byte order
    /// (then *in_order turns false and the caller starts over); without it they are sorted first.
    bool object_members(std::string& out, int depth, bool* in_order) {
        ++pos_;
        std::vector<std::pair<std::string, std::string>> members;
        std::string previous;
        bool first = true;
        skip_space();
        if (pos_ < in_.size() && in_[pos_] == '}') {
            ++pos_;
        } else {
            for (;;) {
                skip_space();
                std::string key;
                if (pos_ >= in_.size() || in_[pos_] != '"' || !string(key)) return false;
                skip_space();
                if (pos_ >= in_.size() || in_[pos_] != ':') return false;
                ++pos_;
                skip_space();
                if (in_order != nullptr) {
                    if (!first && key <= previous) {
                        *in_order = false;
                        return true;
                    }
                    out += first ? '{' : ',';
                    write_json_string(out, key);
                    out += ':';
                    if (!value(out, depth + 1)) return false;
                    previous = std::move(key);
                } else {
                    std::string text;
                    if (!value(text, depth + 1)) return false;
                    members.emplace_back(std::move(key), std::move(text));
                }
                first = false;
                skip_space();
                if (pos_ >= in_.size()) return false;
                if (in_[pos_] == '}') {
                    ++pos_;
                    break;
                }
                if (in_[pos_] != ',') return false;
                ++pos_;
            }
        }
        if (in_order != nullptr) {
            out += first ? "{}" : "}";
            return true;
        }
        std::stable_sort(members.begin(), members.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        out += '{';
        bool written = false;
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i + 1 < members.size() && members[i + 1].first == members[i].first)
                continue;  // a later one wins
            if (written) out += ',';
            written = true;
            write_json_string(out, members[i].first);
            out += ':';
            out += members[i].second;
        }
        out += '}';
        return true;
    }

    bool hex4(unsigned& code) {
        if (pos_ + 4 > in_.size()) return false;
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = in_[pos_++];
            code <<= 4;
            if (c >= '0' && c <= '9') {
                code |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                code |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                code |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }

    static void append_utf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    /// Reads a string literal at `pos_` and decodes its escapes.
    bool string(std::string& decoded) {
        ++pos_;
        for (;;) {
            const std::size_t run = pos_;
            while (pos_ < in_.size() && in_[pos_] != '"' && in_[pos_] != '\\' &&
                   static_cast<unsigned char>(in_[pos_]) >= 0x20) {
                ++pos_;
            }
            decoded.append(in_, run, pos_ - run);
            if (pos_ >= in_.size() || static_cast<unsigned char>(in_[pos_]) < 0x20) return false;
            if (in_[pos_] == '"') {
                ++pos_;
                return true;
            }
            if (++pos_ >= in_.size()) return false;
            const char c = in_[pos_++];
            switch (c) {
                case '"':
                case '\\':
                case '/':
                    decoded += c;
                    break;
                case 'b':
                    decoded += '\b';
                    break;
                case 'f':
                    decoded += '\f';
                    break;
                case 'n':
                    decoded += '\n';
                    break;
                case 'r':
                    decoded += '\r';
                    break;
                case 't':
                    decoded += '\t';
                    break;
                case 'u': {
                    unsigned code = 0;
                    if (!hex4(code)) return false;
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        unsigned low = 0;
                        if (in_.substr(pos_, 2) != "\\u") return false;
                        pos_ += 2;
                        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xDC00 && code <= 0xDFFF) {
                        return false;
                    }
                    append_utf8(decoded, code);
                    break;
                }
                default:
                    return false;
            }
        }
    }

    bool number(std::string& out) {
        const std::size_t start = pos_;
        auto digits = [&] {
            const std::size_t from = pos_;
            while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
            return pos_ - from;
        };
        if (pos_ < in_.size() && in_[pos_] == '-') ++pos_;
        if (pos_ >= in_.size()) return false;
        if (in_[pos_] == '0') {
            ++pos_;
        } else if (digits() == 0) {
            return false;
        }
        bool integral = true;
        if (pos_ < in_.size() && in_[pos_] == '.') {
            ++pos_;
            if (digits() == 0) return false;
            integral = false;
        }
        bool negative_exponent = false;
        if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-'))
                negative_exponent = in_[pos_++] == '-';
            if (digits() == 0) return false;
            integral = false;
        }
        const char* first = in_.data() + start;
        const char* last = in_.data() + pos_;
        if (integral) {
            char buf[24];
            if (*first == '-') {
                std::int64_t v = 0;
                if (auto [p, ec] = std::from_chars(first, last, v); ec == std::errc{} && p == last) {
                    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
                    return true;
                }
            } else {
                std::uint64_t v = 0;
                if (auto [p, ec] = std::from_chars(first, last, v); ec == std::errc{} && p == last) {
                    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
                    return true;
                }
            }
        }
        double v = 0;
        auto [p, ec] = std::from_chars(first, last, v);
        if (ec == std::errc::result_out_of_range && negative_exponent) {
            v = *first == '-' ? -0.0 : 0.0;  // too small reads as zero
        } else if (ec != std::errc{} || p != last || !std::isfinite(v)) {
            return false;  // too large for a double: the document cannot be read
        }
        write_json_value(out, nlohmann::json(v));
        return true;
    }

    std::string_view in_;
    std::size_t pos_ = 0;
};

void append_json_document(std::string& out, std::string_view text) {
    // Re-written rather than copied: json keeps the user's spacing and duplicate keys, jsonb its own
    // key order; answers list object members in byte order of their keys.
    const std::size_t start = out.size();
    if (JsonRewriter(text).rewrite(out)) return;
    out.resize(start);
    auto doc = nlohmann::json::parse(text, nullptr, false);  // documents nested too deep for the rewriter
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
        // The clock is read once per run of rows that arrived together, not around every row.
        if (!converting_since_) converting_since_ = std::chrono::steady_clock::now();
        append_row_object(rows_.next_row(), result, row, *layout_);
    }

    void on_pause() override {
        if (!converting_since_) return;
        converting_ += std::chrono::steady_clock::now() - *converting_since_;
        converting_since_.reset();
    }

    [[nodiscard]] bool single_row_mode() const override { return true; }

    [[nodiscard]] std::uint64_t total() const { return total_; }
    /// Time spent converting rows, which the statement's own time leaves out.
    [[nodiscard]] std::chrono::nanoseconds converting() const { return converting_; }
    [[nodiscard]] const std::vector<std::string>& names() const { return names_; }
    [[nodiscard]] const std::vector<Oid>& types() const { return types_; }
    JsonRows take_rows() { return std::move(rows_); }

private:
    std::uint64_t limit_;
    std::uint64_t total_ = 0;
    std::vector<std::string> names_;
    std::vector<Oid> types_;
    std::optional<RowLayout> layout_;
    JsonRows rows_;
    std::optional<std::chrono::steady_clock::time_point> converting_since_;
    std::chrono::nanoseconds converting_{};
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
            "SELECT t.oid::int8, t.typname::text FROM pg_catalog.pg_type t WHERE t.oid = ANY($1::oid[])",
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
        case pg_type::kInt2:
            out += is_integer_text<std::int16_t>(text) ? text : "null";
            return;
        case pg_type::kInt4:
            out += is_integer_text<std::int32_t>(text) ? text : "null";
            return;
        case pg_type::kInt8:
            append_int8(out, text);
            return;
        case pg_type::kFloat4:
        case pg_type::kFloat8:
            append_float(out, text);
            return;
        case pg_type::kBool:
            out += text == "t" ? "true" : "false";
            return;
        case pg_type::kJson:
        case pg_type::kJsonb:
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

void append_row_object(std::string& out, const PGresult* result, int row, const RowLayout& layout) {
    out += '{';
    bool first = true;
    for (const auto& member : layout.members()) {
        if (!first) out += ',';
        first = false;
        out += member.key;
        row_value_to_json(out, result, row, member.position);
    }
    out += '}';
}

RawJson row_to_json_object(const PGresult* result, int row, const RowLayout& layout) {
    RawJson object;
    append_row_object(object.text, result, row, layout);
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
        answer.error = streamed.error();
        co_return answer;
    }

    QueryResult result;
    const std::uint64_t total = sink.total();
    if (total > 0) {
        auto types = co_await type_names(manager, connection_id, sink.types());
        if (!types.ok()) {
            answer.status = "error";
            answer.error = types.error();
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
