/*
 * Turns the cells and rows of a PostgreSQL result into JSON text, appended to a string the caller
 * owns. `row_value_to_json` chooses a writer by column type, and json objects and arrays go
 * through `JsonRewriter`, a parser that writes while it reads, with nlohmann::json as the second
 * try. For whole rows, `RowLayout` settles keys and their order once from `column_keys`, and
 * `append_row_object` then walks that layout for each row. Since text is appended before its input
 * is known to be good, whoever tries another way must first cut the string back to its earlier
 * length.
 */
#include "cells.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>

#include "json_writer.hpp"
#include "postgres.hpp"

namespace sondrel {

namespace {

// Integers beyond this magnitude lose digits in the page's JSON reader (IEEE doubles).
constexpr std::int64_t kMaxExactInteger = (std::int64_t{1} << 53) - 1;

// Parses only to check: the caller then copies the text itself. Trailing characters and values
// outside `Int` both fail, so 40000 is no integer for `std::int16_t`.
template <class Int>
bool is_integer_text(std::string_view text) {
    Int v{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return ec == std::errc{} && end == text.data() + text.size();
}

// `from_chars` also reads the spellings NaN, Infinity and -Infinity, which is why those cells
// reach the two middle branches instead of failing as unreadable text.
void append_float(std::string& out, std::string_view text) {
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        out += "null";
    } else if (std::isnan(v)) {
        out += R"("NaN")";  // no JSON number spells these: written as PostgreSQL writes them
    } else if (std::isinf(v)) {
        out += v > 0 ? R"("Infinity")" : R"("-Infinity")";
    } else {
        append_double(out, v);
    }
}

// 9007199254740991 stays a bare number, while 9007199254740992 is written as a string so that the
// page gets every digit. Text that is no 64-bit integer gives null.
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
    // Keeps a view, not a copy: the text must outlive the rewriter.
    explicit JsonRewriter(std::string_view text) : in_(text) {}

    /// False when the text is not one JSON document (or nests deeper than this writer goes).
    bool rewrite(std::string& out) {
        skip_space();
        // A failure can leave half a document in `out`; undoing that is the caller's job.
        if (!value(out, 0)) return false;
        skip_space();
        // Anything but white space after the document, as in `{} x`, makes the whole text fail.
        return pos_ == in_.size();
    }

private:
    // Bounds the recursion of `value` through `array` and `object`, and with it the stack. The
    // outermost value has depth 0, so a value at depth 513 ends the rewrite.
    static constexpr int kMaxDepth = 512;

    void skip_space() {
        while (pos_ < in_.size() &&
               (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r')) {
            ++pos_;
        }
    }

    // Matches a prefix only. In `truex` the x stays unread, and the next reader refuses it because
    // it expects a comma, a closing bracket or the end.
    bool literal(std::string_view word, std::string& out) {
        if (in_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        out += word;
        return true;
    }

    // Expects `pos_` on the first character of a value and, on success, leaves it just past the
    // last one. Callers skip the white space on both sides.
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
                // The first quote or backslash decides: a quote means no escape came before it.
                // With a backslash or no closing quote, `pos_` is still on the opening quote and
                // the slower `string` starts from there.
                if (end != std::string_view::npos && in_[end] == '"') {
                    const std::string_view raw = in_.substr(pos_ + 1, end - pos_ - 1);
                    // JSON forbids raw control characters inside strings. Finding one falls
                    // through to `string`, which refuses it.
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
                // Any other character lands here too; `number` refuses whatever does not start
                // with a minus sign or a digit.
                return number(out);
        }
    }

    bool array(std::string& out, int depth) {
        ++pos_;
        out += '[';
        skip_space();
        // The empty array is settled before the loop, so the loop can demand a value after each
        // comma: `[1,]` fails because `]` starts no value.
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
        // Both positions are kept because the first pass has already consumed input and appended
        // members when it meets a misplaced key. For `{"b":1,"a":2}` it has written `{"b":1` by
        // then; that is cut off and the second pass writes `{"a":2,"b":1}`.
        const std::size_t in_start = pos_;
        const std::size_t out_start = out.size();
        bool in_order = true;
        // A true return does not yet mean the object is written: `in_order` must be checked as
        // well, since a broken key order also returns true.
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
                    // An equal key counts as out of order, since a repeat needs the second pass to
                    // drop the earlier value. `first` is tested because a leading empty key would
                    // otherwise equal the still empty `previous` and pass for a repeat.
                    if (!first && key <= previous) {
                        *in_order = false;
                        return true;
                    }
                    // The opening brace comes with the first member, so an object without members
                    // has written nothing yet when the end of the function adds `{}`.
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
        // The sort must be stable: repeats keep their input order, so the last of a run is the
        // last one read. `{"a":1,"b":2,"a":3}` sorts to a:1, a:3, b:2 and comes out as
        // `{"a":3,"b":2}`.
        std::stable_sort(members.begin(), members.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        out += '{';
        bool written = false;
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i + 1 < members.size() && members[i + 1].first == members[i].first)
                continue;  // a later one wins
            // A flag rather than `i > 0`, because the member at index 0 may itself have been
            // skipped as a repeat.
            if (written) out += ',';
            written = true;
            write_json_string(out, members[i].first);
            out += ':';
            out += members[i].second;
        }
        out += '}';
        return true;
    }

    // Reads exactly four hex digits in either case, most significant first. The length check up
    // front covers all four reads in the loop.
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

    // Expects a code point up to 0x10FFFF that is no surrogate, which `string` ensures. The number
    // of bytes follows from the range: 0xE9 needs two, C3 and A9.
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
            // Plain characters are gathered as a run and appended in one go; the run ends at a
            // quote, a backslash, a control character or the end of input.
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
                    // Characters above 0xFFFF arrive as two escapes, a high surrogate and then a
                    // low one, ten bits in each. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200
                    // = 0x1F600. Half a pair stands for no character and fails.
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

    // Walks the JSON grammar before converting, because `from_chars` alone would also take `inf`,
    // `nan` or `1.`. After a leading zero no further digit is read, so `01` leaves its 1 behind
    // for the next reader to refuse.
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
        // `from_chars` reports too large and too small with the same error; the exponent's sign
        // tells them apart below, so 1e-400 becomes zero while 1e400 fails.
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
        // Integers keep every digit from -9223372036854775808 to 18446744073709551615, negative
        // ones through the signed type and the rest through the unsigned one. Beyond that they go
        // on to the double conversion and may be rounded. The longest result has 20 characters, so
        // `buf` has room.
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
        append_double(out, v);
        return true;
    }

    std::string_view in_;
    // Next unread byte, never past `in_.size()`: `substr` would throw beyond it, so each step
    // checks before it advances. Only `object` moves it back.
    std::size_t pos_ = 0;
};

void append_json_document(std::string& out, std::string_view text) {
    // A scalar travels as its JSON text, so that a JSON null, string or number stays apart from SQL
    // NULL and from one another ('null', '"123"' and '123' each keep their own spelling).
    constexpr std::string_view kSpace = " \t\n\r";
    // `first` also proves there is a last non-space character, so the length taken for a scalar
    // below cannot go wrong: ` 12 ` gives first 1, last 2, length 2.
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) {
        out += "null";  // no document at all
        return;
    }
    if (text[first] != '{' && text[first] != '[') {
        write_json_string(out, text.substr(first, text.find_last_not_of(kSpace) - first + 1));
        return;
    }
    // Objects and arrays are embedded, re-written rather than copied: json keeps the user's spacing
    // and duplicate keys, jsonb its own key order; answers list object members in byte order of their keys.
    const std::size_t start = out.size();
    if (JsonRewriter(text).rewrite(out)) return;
    out.resize(start);
    auto doc = nlohmann::json::parse(text, nullptr, false);  // documents nested too deep for the rewriter
    // The parse was told not to throw, so unreadable text comes back as a discarded value and the
    // whole cell becomes null.
    if (doc.is_discarded()) {
        out += "null";
        return;
    }
    write_json_value(out, doc);
}

}  // namespace

// The position is checked before `PQgetisnull` and the other accessors see it. `result` must hold
// text-format values, since the number branches parse characters.
void row_value_to_json(std::string& out, const PGresult* result, int row, int col) {
    if (col < 0 || col >= PQnfields(result) || row < 0 || row >= PQntuples(result) ||
        PQgetisnull(result, row, col)) {
        out += "null";
        return;
    }
    // A view into memory owned by `result`, so nothing is copied here; it is valid until the
    // result is cleared.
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

std::vector<std::string> column_keys(const std::vector<std::string>& names) {
    // Every name the server gave is taken before any repeat is named, so a made key never equals a
    // column's own name, wherever that column stands.
    std::set<std::string, std::less<>> taken(names.begin(), names.end());
    // `taken` holds all names from the start and cannot tell a first use from a repeat, hence the
    // second set. Its views point into `names`, which stays unchanged throughout.
    std::set<std::string_view> seen;
    std::vector<std::string> keys;
    keys.reserve(names.size());
    for (const auto& name : names) {
        if (seen.insert(name).second) {
            keys.push_back(name);
            continue;
        }
        std::string key;
        for (int k = 2;; ++k) {
            key = name + " (" + std::to_string(k) + ")";
            if (!taken.contains(key)) break;
        }
        // Recorded so that the next repeat moves on: three columns named `a` become `a`, `a (2)`
        // and `a (3)`. The insert copies the key and must come before the move below.
        taken.insert(key);
        keys.push_back(std::move(key));
    }
    return keys;
}

RowLayout::RowLayout(const std::vector<std::string>& names) : keys_(column_keys(names)) {
    // Views into `keys_`, which must not change while the map is in use. The keys are unique, so
    // no column is dropped: names `b`, `a` give the members `a` at position 1, then `b` at
    // position 0.
    std::map<std::string_view, int> by_key;  // byte order
    for (int i = 0; i < static_cast<int>(keys_.size()); ++i)
        by_key.emplace(keys_[static_cast<std::size_t>(i)], i);
    members_.reserve(by_key.size());
    for (const auto& [key, position] : by_key) {
        Member m;
        // Quoting and escaping the key happens here once, so each row only appends finished text.
        write_json_string(m.key, key);
        m.key += ':';
        m.position = position;
        members_.push_back(std::move(m));
    }
}

// `layout` must come from this result's own column names, as values are fetched by position alone.
// A position the result lacks still yields its key, with null as the value.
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

}  // namespace sondrel
