#include "types.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>

namespace sondrel {

using nlohmann::json;

std::string_view ssl_mode_word(SslMode mode) {
    switch (mode) {
        case SslMode::disable:
            return "disable";
        case SslMode::prefer:
            return "prefer";
        case SslMode::require:
            return "require";
    }
    return "prefer";
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

template <class Int>
void append_int(std::string& out, Int value) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
}

/// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid; on 0, `bad` is
/// the length of the maximal invalid prefix that one replacement character stands for.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            bad = k;
            return 0;
        }
        const unsigned char c = byte(i + k);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (c < min || c > max) {
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

/// Shortest round-trip digits laid out as "1.5", "5432.0", "1e16", "1.5e-7": fixed notation for
/// magnitudes from 1e-5 up to below 1e16, an exponent outside; an integral value keeps ".0".
void append_double(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    char buf[40];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const std::size_t e_pos = sci.find('e');
    char digit_buf[20];  // at most 17 significant digits
    std::size_t length = 0;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digit_buf[length++] = c;
    }
    const std::string_view digits(digit_buf, length);
    int exp10 = 0;
    std::string_view exp_text = sci.substr(e_pos + 1);
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);

    const int n = static_cast<int>(length);
    const int k = exp10 - (n - 1);  // value = digits * 10^k
    const int kk = n + k;           // position of the decimal point
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        append_int(out, kk - 1);
    }
}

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
void append_value(std::string& out, const RawJson& v) {
    out += v.text;
}
void append_value(std::string& out, const JsonRows& rows) {
    out += '[';
    rows.append_to(out);
    out += ']';
}

template <class T>
void append_value(std::string& out, const std::vector<T>& list);
void append_value(std::string& out, const ColumnMeta& r);
void append_value(std::string& out, const ColumnInfo& r);
void append_value(std::string& out, const DatabaseSchema& r);
void append_value(std::string& out, const TableInfo& r);
void append_value(std::string& out, const QueryResult& r);
void append_value(std::string& out, const DatabaseUser& r);
void append_value(std::string& out, const DatabaseIndex& r);
void append_value(std::string& out, const DatabaseStats& r);
void append_value(std::string& out, const DatabaseFunction& r);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

/// Writes one record as "{...}": members in call order, absent optionals left out.
class ObjectWriter {
public:
    explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
    ~ObjectWriter() { out_ += '}'; }
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    template <class T>
    ObjectWriter& field(std::string_view name, const T& value) {
        if constexpr (IsOptional<T>::value) {
            if (value) field(name, *value);
        } else {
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
    std::string& out_;
    bool first_ = true;
};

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

std::size_t rows_size(const JsonRows& rows) {
    return rows.text_size() + 2;
}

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
        .field("source", r.source);
}

}  // namespace

std::string& JsonRows::next_row() {
    // A new buffer when the current one is nearly full; a single large row may still grow its buffer.
    if (buffers_.empty() || buffers_.back().size() + 1024 > kBufferBytes) {
        buffers_.emplace_back().reserve(kBufferBytes);
    }
    std::string& buffer = buffers_.back();
    if (!starts_.empty()) buffer += ',';
    starts_.push_back(
        {static_cast<std::uint32_t>(buffers_.size() - 1), static_cast<std::uint32_t>(buffer.size())});
    return buffer;
}

std::size_t JsonRows::text_size() const {
    std::size_t n = 0;
    for (const auto& buffer : buffers_) n += buffer.size();
    return n;
}

void JsonRows::append_to(std::string& out) const {
    for (const auto& buffer : buffers_) out += buffer;
}

std::string_view JsonRows::operator[](std::size_t i) const {
    const Start start = starts_[i];
    const std::string& buffer = buffers_[start.buffer];
    std::size_t end = buffer.size();
    if (i + 1 < starts_.size() && starts_[i + 1].buffer == start.buffer) end = starts_[i + 1].offset - 1;
    return std::string_view(buffer).substr(start.offset, end - start.offset);
}

namespace {

/// True when none of the eight bytes needs a look of its own: no control character, quote,
/// backslash or byte above 0x7F (which may start a sequence to check).
bool plain_word(std::uint64_t w) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    if ((w & kHigh) != 0) return false;
    const auto has_zero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
    const bool below_space = ((w - kOnes * 0x20) & ~w & kHigh) != 0;  // exact once no byte is above 0x7F
    return !below_space && !has_zero(w ^ (kOnes * '"')) && !has_zero(w ^ (kOnes * '\\'));
}

}  // namespace

void write_json_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    std::size_t run = 0;  // start of the pending stretch copied unchanged
    while (i < s.size()) {
        // Most text is plain: step over it a word at a time.
        if (s.size() - i >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, s.data() + i, sizeof word);
            if (plain_word(word)) {
                i += 8;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            std::size_t bad = 0;
            if (const std::size_t len = utf8_sequence(s, i, bad); len != 0) {
                i += len;
                continue;
            }
            // Invalid UTF-8 never reaches the page: each maximal invalid stretch becomes U+FFFD.
            out.append(s, run, i - run);
            out += kReplacementChar;
            i += bad;
            run = i;
            continue;
        }
        out.append(s, run, i - run);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
        ++i;
        run = i;
    }
    out.append(s, run, s.size() - run);
    out += '"';
}

void write_json_value(std::string& out, const json& value) {
    switch (value.type()) {
        case json::value_t::boolean:
            append_value(out, value.get_ref<const json::boolean_t&>());
            return;
        case json::value_t::number_integer:
            append_int(out, value.get_ref<const json::number_integer_t&>());
            return;
        case json::value_t::number_unsigned:
            append_int(out, value.get_ref<const json::number_unsigned_t&>());
            return;
        case json::value_t::number_float: {
            const double d = value.get_ref<const json::number_float_t&>();
            if (std::isfinite(d)) {
                append_double(out, d);
            } else {
                out += "null";  // JSON has no spelling for NaN or infinity
            }
            return;
        }
        case json::value_t::string:
            write_json_string(out, value.get_ref<const json::string_t&>());
            return;
        case json::value_t::array: {
            out += '[';
            bool first = true;
            for (const json& item : value.get_ref<const json::array_t&>()) {
                if (!first) out += ',';
                first = false;
                write_json_value(out, item);
            }
            out += ']';
            return;
        }
        case json::value_t::object: {
            // object_t is a std::map: members already come in key byte order.
            out += '{';
            bool first = true;
            for (const auto& [key, item] : value.get_ref<const json::object_t&>()) {
                if (!first) out += ',';
                first = false;
                write_json_string(out, key);
                out += ':';
                write_json_value(out, item);
            }
            out += '}';
            return;
        }
        case json::value_t::null:
        case json::value_t::binary:  // never produced by the back end
        case json::value_t::discarded:
            out += "null";
            return;
    }
}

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
    ObjectWriter(out)
        .field("executionId", r.execution_id)
        .field("status", r.status)
        .field("result", r.result)
        .field("rowsAffected", r.rows_affected)
        .field("executionTimeMs", r.execution_time_ms)
        .field("error", r.error);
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
        .field("error", r.error);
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
    ObjectWriter(out).field("source", r.source).field("language", r.language);
    return out;
}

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
    if (err.code.empty()) {
        write_json_string(out, err.text);
        return out;
    }
    ObjectWriter(out).field("code", err.code).field("message", err.text);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Reading command arguments

std::optional<std::string> nesting_refusal(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxRequestDepth) {
                return "request nests arrays and objects deeper than " + std::to_string(kMaxRequestDepth) +
                       " levels";
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

namespace {

/// A decoder's own text on failure (before the "invalid args" wrapper), nothing on success.
using Failure = std::optional<std::string>;

/// A string as the «what» of a decoder text: quoted, with `"`, `\` and control characters escaped.
void append_quoted(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto unicode_escape = [&](unsigned code) {
        out += "\\u{";
        if (code >= 0x10) out += kHex[code >> 4];
        out += kHex[code & 0xF];
        out += '}';
    };
    out += '"';
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\0':
                out += "\\0";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    unicode_escape(c);
                } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                           static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
                    unicode_escape(static_cast<unsigned char>(s[i + 1]));  // C1 controls U+0080..U+009F
                    ++i;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

std::string what(const json& v) {
    std::string out;
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case json::value_t::number_integer:
            out = "integer `";
            append_int(out, v.get_ref<const json::number_integer_t&>());
            out += '`';
            return out;
        case json::value_t::number_unsigned:
            out = "integer `";
            append_int(out, v.get_ref<const json::number_unsigned_t&>());
            out += '`';
            return out;
        case json::value_t::number_float:
            out = "floating point `";
            append_double(out, v.get_ref<const json::number_float_t&>());
            out += '`';
            return out;
        case json::value_t::string:
            out = "string ";
            append_quoted(out, v.get_ref<const json::string_t&>());
            return out;
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        case json::value_t::binary:
        case json::value_t::discarded:
            break;
    }
    return "null";
}

std::string invalid_type(const json& v, std::string_view expected) {
    return "invalid type: " + what(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const json& v, std::string_view expected) {
    return "invalid value: " + what(v) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t count, std::string_view expected) {
    std::string out = "invalid length ";
    append_int(out, count);
    out += ", expected ";
    out += expected;
    return out;
}

Failure decode(const json& v, std::string& out) {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get_ref<const json::string_t&>();
    return std::nullopt;
}

Failure decode(const json& v, std::optional<std::string>& out) {
    if (v.is_null()) {
        out.reset();
        return std::nullopt;
    }
    std::string text;
    if (Failure f = decode(v, text)) return f;
    out = std::move(text);
    return std::nullopt;
}

Failure decode(const json& v, std::int64_t& out) {
    if (v.is_number_unsigned()) {
        const auto u = v.get_ref<const json::number_unsigned_t&>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return invalid_value(v, "i64");
        }
        out = static_cast<std::int64_t>(u);
        return std::nullopt;
    }
    if (v.is_number_integer()) {
        out = v.get_ref<const json::number_integer_t&>();
        return std::nullopt;
    }
    return invalid_type(v, "i64");
}

Failure decode(const json& v, std::uint16_t& out) {
    if (v.is_number_unsigned()) {
        const auto u = v.get_ref<const json::number_unsigned_t&>();
        if (u > std::numeric_limits<std::uint16_t>::max()) return invalid_value(v, "u16");
        out = static_cast<std::uint16_t>(u);
        return std::nullopt;
    }
    if (v.is_number_integer()) {
        const auto i = v.get_ref<const json::number_integer_t&>();
        if (i < 0 || i > std::numeric_limits<std::uint16_t>::max()) return invalid_value(v, "u16");
        out = static_cast<std::uint16_t>(i);
        return std::nullopt;
    }
    return invalid_type(v, "u16");
}

Failure decode(const json& v, json& out) {
    out = v;
    return std::nullopt;
}

Failure ssl_mode_from_word(std::string_view word, SslMode& out) {
    for (SslMode mode : {SslMode::disable, SslMode::prefer, SslMode::require}) {
        if (word == ssl_mode_word(mode)) {
            out = mode;
            return std::nullopt;
        }
    }
    return "unknown variant `" + std::string(word) + "`, expected one of `disable`, `prefer`, `require`";
}

Failure decode(const json& v, SslMode& out) {
    if (v.is_string()) return ssl_mode_from_word(v.get_ref<const json::string_t&>(), out);
    if (v.is_object()) {
        // The tagged form {"prefer": null} names the mode by its single key.
        if (v.size() != 1) return invalid_value(v, "map with a single key");
        const auto member = v.begin();
        if (Failure f = ssl_mode_from_word(member.key(), out)) return f;
        if (!member.value().is_null()) return invalid_type(member.value(), "unit");
        return std::nullopt;
    }
    return invalid_type(v, "string or map");
}

/// One field of a request record: its JSON name, whether it must be present, and how it is read.
template <class R>
struct Field {
    std::string_view name;
    bool required;
    Failure (*read)(const json&, R&);
};

template <auto Member>
struct MemberOf;
template <class R, class T, T R::*Member>
struct MemberOf<Member> {
    static Failure read(const json& v, R& r) { return decode(v, r.*Member); }
};

template <class R, auto Member>
constexpr Field<R> field(std::string_view name, bool required = true) {
    return {name, required, &MemberOf<Member>::read};
}

template <class R>
Result<R> decode_record(const json& v, std::string_view record, std::span<const Field<R>> fields) {
    R r{};
    if (v.is_object()) {
        std::array<bool, 8> seen{};
        // json objects iterate in key byte order, which fixes which bad member is reported first.
        for (const auto& [key, item] : v.items()) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].name != key) continue;
                if (Failure f = fields[i].read(item, r)) return Err{std::move(*f)};
                seen[i] = true;
                break;
            }
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].required && !seen[i]) {
                return Err{"missing field `" + std::string(fields[i].name) + "`"};
            }
        }
        return r;
    }
    if (v.is_array()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i >= v.size()) {
                std::string expected = "struct " + std::string(record) + " with ";
                append_int(expected, fields.size());
                expected += " elements";
                return Err{invalid_length(v.size(), expected)};
            }
            if (Failure f = fields[i].read(v[i], r)) return Err{std::move(*f)};
        }
        if (v.size() > fields.size()) return Err{invalid_length(v.size(), "fewer elements in array")};
        return r;
    }
    return Err{invalid_type(v, "struct " + std::string(record))};
}

constexpr std::array<Field<ConnectRequest>, 7> kConnectFields{
    field<ConnectRequest, &ConnectRequest::host>("host"),
    field<ConnectRequest, &ConnectRequest::port>("port"),
    field<ConnectRequest, &ConnectRequest::username>("username"),
    field<ConnectRequest, &ConnectRequest::password>("password"),
    field<ConnectRequest, &ConnectRequest::database>("database"),
    field<ConnectRequest, &ConnectRequest::ssl_mode>("sslMode"),
    field<ConnectRequest, &ConnectRequest::server_id>("serverId", false),
};

constexpr std::array<Field<GetTableDataRequest>, 6> kTableDataFields{
    field<GetTableDataRequest, &GetTableDataRequest::schema_name>("schemaName"),
    field<GetTableDataRequest, &GetTableDataRequest::table_name>("tableName"),
    field<GetTableDataRequest, &GetTableDataRequest::limit>("limit"),
    field<GetTableDataRequest, &GetTableDataRequest::offset>("offset"),
    field<GetTableDataRequest, &GetTableDataRequest::order_by>("orderBy", false),
    field<GetTableDataRequest, &GetTableDataRequest::order_dir>("orderDir", false),
};

constexpr std::array<Field<UpdateRowRequest>, 4> kUpdateRowFields{
    field<UpdateRowRequest, &UpdateRowRequest::schema_name>("schemaName"),
    field<UpdateRowRequest, &UpdateRowRequest::table_name>("tableName"),
    field<UpdateRowRequest, &UpdateRowRequest::primary_key_values>("primaryKeyValues"),
    field<UpdateRowRequest, &UpdateRowRequest::updates>("updates"),
};

Err wrap(const Args& args, std::string_view key, std::string_view text) {
    std::string out = "invalid args `";
    out += key;
    out += "` for command `";
    out += args.command;
    out += "`: ";
    out += text;
    return Err{std::move(out)};
}

Err bytes_payload(const Args& args, std::string_view key) {
    return wrap(args, key,
                "command " + std::string(args.command) + " expected a value for key " + std::string(key) +
                    " but the IPC call used a bytes payload");
}

/// The member named `key`, or null when the payload is not an object or has no such member.
const json* member(const Args& args, std::string_view key) {
    if (!args.object.is_object()) return nullptr;
    const auto it = args.object.find(key);
    return it == args.object.end() ? nullptr : &*it;
}

/// A required argument: the member itself, or the rejection text.
Result<const json*> required(const Args& args, std::string_view key) {
    if (args.bytes_payload) return bytes_payload(args, key);
    const json* v = member(args, key);
    if (v == nullptr) {
        return wrap(args, key,
                    "command " + std::string(args.command) + " missing required key " + std::string(key));
    }
    return v;
}

template <class T>
Result<std::optional<T>> optional_arg(const Args& args, std::string_view key) {
    if (args.bytes_payload) return bytes_payload(args, key);
    const json* v = member(args, key);
    if (v == nullptr || v->is_null()) return std::optional<T>{};
    T value{};
    if (Failure f = decode(*v, value)) return wrap(args, key, std::move(*f));
    return std::optional<T>{std::move(value)};
}

template <class R, std::size_t N>
Result<R> record_arg(const Args& args, std::string_view key, std::string_view record,
                     const std::array<Field<R>, N>& fields) {
    Result<const json*> v = required(args, key);
    if (!v) return std::move(v).take_error();
    Result<R> r = decode_record<R>(**v, record, fields);
    if (!r) return wrap(args, key, std::move(r).take_error().text);
    return r;
}

}  // namespace

Result<std::string> arg_text(const Args& args, std::string_view key) {
    Result<const json*> v = required(args, key);
    if (!v) return std::move(v).take_error();
    std::string text;
    if (Failure f = decode(**v, text)) return wrap(args, key, std::move(*f));
    return text;
}

Result<std::optional<std::string>> arg_optional_text(const Args& args, std::string_view key) {
    return optional_arg<std::string>(args, key);
}

Result<std::optional<std::int64_t>> arg_optional_i64(const Args& args, std::string_view key) {
    return optional_arg<std::int64_t>(args, key);
}

Result<ConnectRequest> arg_connect_request(const Args& args, std::string_view key) {
    return record_arg(args, key, "ConnectRequest", kConnectFields);
}

Result<GetTableDataRequest> arg_table_data_request(const Args& args, std::string_view key) {
    return record_arg(args, key, "GetTableDataRequest", kTableDataFields);
}

Result<UpdateRowRequest> arg_update_row_request(const Args& args, std::string_view key) {
    return record_arg(args, key, "UpdateRowRequest", kUpdateRowFields);
}

}  // namespace sondrel
