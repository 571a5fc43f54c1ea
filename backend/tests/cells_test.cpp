// Result cells and rows as JSON text, over results built in memory.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "cells.hpp"
#include "json_writer.hpp"

namespace sondrel {
namespace {

/// A text-format result built in memory: one column per (name, type oid), cells by row.
class FakeResult {
public:
    // The result needs no connection. The column descriptions must be set before the cells, since
    // PQsetvalue checks the column number against them, and rows go in from 0 upwards because it
    // can add just one row past the last.
    FakeResult(const std::vector<std::pair<std::string, Oid>>& columns,
               const std::vector<std::vector<std::optional<std::string>>>& rows)
        : res_(PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK), &PQclear) {
        std::vector<PGresAttDesc> attrs(columns.size());
        for (std::size_t i = 0; i < columns.size(); ++i) {
            // Format 0 marks the column as text. The name is borrowed from columns without a copy,
            // which is enough because PQsetResultAttrs copies the descriptions, names included,
            // into the result.
            attrs[i] =
                PGresAttDesc{const_cast<char*>(columns[i].first.c_str()), 0, 0, 0, columns[i].second, -1, -1};
        }
        PQsetResultAttrs(res_.get(), static_cast<int>(attrs.size()), attrs.data());
        for (std::size_t r = 0; r < rows.size(); ++r) {
            for (std::size_t c = 0; c < rows[r].size(); ++c) {
                const auto& cell = rows[r][c];
                // A length of -1 stores SQL NULL.
                PQsetvalue(res_.get(), static_cast<int>(r), static_cast<int>(c),
                           cell ? const_cast<char*>(cell->data()) : nullptr,
                           cell ? static_cast<int>(cell->size()) : -1);
            }
        }
    }
    // The pointer is borrowed: it is valid as long as this FakeResult lives.
    [[nodiscard]] const PGresult* get() const { return res_.get(); }

private:
    std::unique_ptr<PGresult, decltype(&PQclear)> res_;
};

/// One result row as a JSON object keyed by `names`, each value the cell at its position.
std::string row_to_json_object(const PGresult* result, int row, const std::vector<std::string>& names) {
    std::string object;
    // RowLayout is built from names alone, so the keys do not depend on the result's own column
    // names.
    append_row_object(object, result, row, RowLayout(names));
    return object;
}

// Builds a result of one row and one column and converts its cell at 0, 0. A nullopt text is
// stored as SQL NULL; an empty string would stay a value of length 0.
std::string cell_json(Oid type, std::optional<std::string> text) {
    FakeResult result({{"c", type}}, {{std::move(text)}});
    std::string out;
    row_value_to_json(out, result.get(), 0, 0);
    return out;
}

TEST(RowValueToJson, EveryTypeGetsItsJsonValue) {
    struct Case {
        const char* what;
        Oid type;
        std::optional<std::string> text;  // PostgreSQL's text output; nullopt is SQL NULL
        const char* json;
    };
    // An int8 becomes a bare number up to 9007199254740991 in either direction and a string
    // beyond, because a reader that keeps numbers as doubles would turn 9007199254740993 into
    // 9007199254740992. Numeric is a string even when small, so 1.50 keeps its last zero. NaN and
    // the infinities are strings because JSON has no number for them, and json or float text that
    // fails to parse gives null.
    const Case cases[] = {
        {"text", 25, "héllo \"q\"", R"("héllo \"q\"")"},
        {"varchar", 1043, "v", R"("v")"},
        {"bpchar keeps its padding", 1042, "ab  ", R"("ab  ")"},
        {"name", 19, "pg_class", R"("pg_class")"},
        {"unknown literal", 705, "lit", R"("lit")"},
        {"null text", 25, std::nullopt, "null"},
        {"null int4", 23, std::nullopt, "null"},
        {"int2", 21, "-7", "-7"},
        {"int4", 23, "2147483647", "2147483647"},
        {"int8 within 2^53-1", 20, "9007199254740991", "9007199254740991"},
        {"int8 negative within", 20, "-9007199254740991", "-9007199254740991"},
        {"int8 above 2^53-1 keeps every digit", 20, "9007199254740993", R"("9007199254740993")"},
        {"int8 below -(2^53-1)", 20, "-9223372036854775808", R"("-9223372036854775808")"},
        {"float8", 701, "1.5", "1.5"},
        {"float8 integral", 701, "3", "3.0"},
        {"float8 exponent", 701, "1e+100", "1e100"},
        {"float8 negative zero keeps its sign", 701, "-0", "-0.0"},
        {"float8 NaN", 701, "NaN", R"("NaN")"},
        {"float8 Infinity", 701, "Infinity", R"("Infinity")"},
        {"float8 -Infinity", 701, "-Infinity", R"("-Infinity")"},
        {"null float8", 701, std::nullopt, "null"},
        {"float4", 700, "1.5", "1.5"},
        {"float4 shortest digits", 700, "0.1", "0.1"},
        {"float4 NaN", 700, "NaN", R"("NaN")"},
        {"float4 Infinity", 700, "Infinity", R"("Infinity")"},
        {"float4 -Infinity", 700, "-Infinity", R"("-Infinity")"},
        {"null float4", 700, std::nullopt, "null"},
        {"float text that does not parse", 701, "nope", "null"},
        {"bool true", 16, "t", "true"},
        {"bool false", 16, "f", "false"},
        {"json object, members re-ordered and compacted", 114, R"({"b": [1, 2], "a": {"z": null}})",
         R"({"a":{"z":null},"b":[1,2]})"},
        {"json duplicate key: the last wins", 114, R"({"k": 1, "k": 2})", R"({"k":2})"},
        {"jsonb scalar string as its JSON text", 3802, R"("s")", R"("\"s\"")"},
        {"jsonb number as its JSON text", 3802, "1.50", R"("1.50")"},
        {"json null apart from SQL NULL", 114, "null", R"("null")"},
        {"null json", 114, std::nullopt, "null"},
        {"json that does not parse", 114, "{nope", "null"},
        {"numeric stays exact", 1700, "1.50", R"("1.50")"},
        {"numeric NaN", 1700, "NaN", R"("NaN")"},
        {"date", 1082, "2024-01-02", R"("2024-01-02")"},
        {"timestamptz", 1184, "2024-01-02 03:04:05+00", R"("2024-01-02 03:04:05+00")"},
        {"interval", 1186, "1 day 02:00:00", R"("1 day 02:00:00")"},
        {"uuid", 2950, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", R"("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11")"},
        {"bytea", 17, "\\xdead", R"("\\xdead")"},
        {"int4[]", 1007, "{1,2}", R"("{1,2}")"},
        {"text[] with quotes", 1009, R"({"a b",NULL})", R"("{\"a b\",NULL}")"},
        {"an enum or other user type", 16385, "happy", R"("happy")"},
        {"oid", 26, "1259", R"("1259")"},
        {"single-byte char", 18, "r", R"("r")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cell_json(c.type, c.text), c.json) << c.what;
    }
}

TEST(RowValueToJson, JsonDocumentsAreWrittenAsTheJsonWriterWritesThem) {
    // The writer of the answers, fed by a full parse, is the reference for every document.
    const char* documents[] = {
        R"({"b": 1, "a": 2})",
        R"({"a": 1, "b": {"d": [1, {"z": 0, "y": null}], "c": true}})",
        R"({"k": 1, "k": 2, "a": 0, "k": 3})",
        R"({"n": 1, "ok": true, "tags": ["a", "b"]})",
        R"({"": 1, "\u0000x": 2, "é": 3, "Z": 4, "aa": 5, "a": 6})",
        R"([])",
        R"({})",
        R"( [ 1 , -0 , 0.0 , 1.50 , 1e2 , 1E-2 , -1.5e+3 , 123456789012345678901234 ] )",
        R"([9223372036854775807, -9223372036854775808, 18446744073709551615, 18446744073709551616])",
        R"([-9223372036854775809, 1e-400, -1e-400, 0.1, 2.5e-7, 1e16])",
        R"([1e400])",
        R"({"a": -1e400})",
        R"(["plain", "quote \" backslash \\ slash \/", "\b\f\n\r\t", "\u00e9\u4e2d\ud83d\ude00", "\u001f\u007f"])",
        R"({"a": [[[[[]]]]], "b": [{}, {"y": 1, "x": 2}]})",
        // Not JSON: every one gives null.
        R"({"a": 1,})",
        R"([1 2])",
        R"({"a" 1})",
        R"([01])",
        R"([1.])",
        R"({"a": .5})",
        R"([+1])",
        R"([-])",
        R"(["\ud800"])",
        R"(["\x"])",
        R"(["unterminated])",
        "[\"tab\tinside\"]",
        R"([tru])",
        R"([1] 2)",
    };
    // These documents are arrays and objects, or broken. A scalar at the top level would not fit
    // here: the cell 123 comes back as a string holding 123, while the reference writer would give
    // the bare number.
    for (const char* document : documents) {
        std::string expected;
        auto parsed = nlohmann::json::parse(document, nullptr, false);
        // The parse runs with exceptions off and marks bad input as discarded. That covers more
        // than broken syntax: [1e400] is well formed, but the number overflows a double and the
        // parser rejects it, so null is expected, while 1e-400 merely rounds to zero and stays.
        if (parsed.is_discarded()) {
            expected = "null";
        } else {
            write_json_value(expected, parsed);
        }
        EXPECT_EQ(cell_json(114, document), expected) << document;
        EXPECT_EQ(cell_json(3802, document), expected) << document;
    }
    // Brackets alone have no keys to sort and no spaces to drop, so the output must equal the
    // input.
    std::string deep = std::string(3000, '[') + std::string(3000, ']');
    EXPECT_EQ(cell_json(3802, deep), deep) << "deeply nested documents must survive";
}

TEST(RowValueToJson, JsonScalarsTravelAsTheirJsonText) {
    // Each spelling stays its own: a JSON null is not SQL NULL, and a string keeps its quotes.
    struct Case {
        const char* text;  // the server's output
        const char* json;
    };
    // A top-level scalar is wrapped as a string holding its JSON text. The number 123 and the JSON
    // string "123" therefore stay apart, the second keeping its own quotes in escaped form, and
    // 1e400 survives although it does not fit a double. Blank text is no JSON value and gives a
    // bare null, unlike the JSON null, which comes back in quotes.
    const Case cases[] = {
        {"null", R"("null")"}, {R"("123")", R"("\"123\"")"},
        {"123", R"("123")"},   {R"j( "(NULL)" )j", R"("\"(NULL)\"")"},
        {"-0", R"("-0")"},     {"1e400", R"("1e400")"},
        {"true", R"("true")"}, {R"("a\u00e9 \"q\"")", R"("\"a\\u00e9 \\\"q\\\"\"")"},
        {" \n ", "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cell_json(114, c.text), c.json) << "json " << c.text;
        EXPECT_EQ(cell_json(3802, c.text), c.json) << "jsonb " << c.text;
    }
}

TEST(RowValueToJson, DocumentsNestedFarBeyondTheCallStackAreWrittenWhole) {
    // A server with a large max_stack_depth can hand out documents this deep; writing them recursively
    // would overflow the stack.
    constexpr int kLevels = 200000;
    std::string arrays = std::string(kLevels, '[') + std::string(kLevels, ']');
    std::string objects;
    // The input puts b before the nested a, but sorted output must write b after it, so the writer
    // has to hold on to a pending member at each of the 200000 levels. With two levels the result
    // is {"a":{"a":[],"b":1},"b":1}.
    for (int i = 0; i < kLevels; ++i) objects += "{\"b\": 1, \"a\": ";
    objects += "[]";
    for (int i = 0; i < kLevels; ++i) objects += '}';
    std::string objects_written;
    for (int i = 0; i < kLevels; ++i) objects_written += R"({"a":)";
    objects_written += "[]";
    for (int i = 0; i < kLevels; ++i) objects_written += R"(,"b":1})";
    EXPECT_EQ(cell_json(3802, arrays), arrays) << "deep arrays must come back whole";
    EXPECT_EQ(cell_json(114, objects), objects_written) << "deep objects must come back whole, keys in order";
}

TEST(RowValueToJson, PositionBeyondTheRowIsNull) {
    FakeResult result({{"a", 23}}, {{"1"}});
    std::string out;
    // The row has column 0 alone, so 1 is the first position out of range.
    row_value_to_json(out, result.get(), 0, 1);
    EXPECT_EQ(out, "null") << "a column the row lacks must give null";
}

TEST(ColumnKeys, RepeatedNamesGetKeysOfTheirOwn) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::vector<std::string> keys;
    };
    // The first column of a name keeps it; a repeat gets a number from 2 upwards, skipping a key
    // that is another column's name, earlier or later. For the names a, a and a (2), the second a
    // cannot have a (2), so it becomes a (3). The later names must therefore be known before a
    // repeat's key is chosen.
    const Case cases[] = {
        {"no repeats: the names themselves", {"b", "a", "Z"}, {"b", "a", "Z"}},
        {"no columns", {}, {}},
        {"a self-join", {"id", "name", "id", "name"}, {"id", "name", "id (2)", "name (2)"}},
        {"three of one name", {"a", "a", "a"}, {"a", "a (2)", "a (3)"}},
        {"a made key never takes a later column's name", {"a", "a", "a (2)"}, {"a", "a (3)", "a (2)"}},
        {"nor an earlier one's", {"a (2)", "a", "a"}, {"a (2)", "a", "a (3)"}},
        {"a repeated name that looks made", {"a (2)", "a (2)"}, {"a (2)", "a (2) (2)"}},
        {"names differing in case are not repeats", {"A", "a", "a"}, {"A", "a", "a (2)"}},
        {"the empty name", {"", ""}, {"", " (2)"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(column_keys(c.names), c.keys) << c.what;
        // RowLayout must agree with column_keys name for name; if they drifted apart, a row's
        // values would sit under keys that the column list does not have.
        EXPECT_EQ(RowLayout(c.names).keys(), c.keys)
            << "the layout must key rows as the columns are named: " << c.what;
    }
}

TEST(RowToJsonObject, KeysInByteOrderEachColumnUnderItsOwnKeyMissingPositionsNull) {
    // The cells are 1, 2, x, 3, 4 and the keys sort by byte: Z comes before a because capitals
    // have lower codes, a comes before a (2) as its prefix, and é is last because its UTF-8 bytes
    // are above ASCII.
    FakeResult result({{"b", 23}, {"a", 23}, {"a", 25}, {"Z", 23}, {"é", 23}}, {{"1", "2", "x", "3", "4"}});
    struct Case {
        const char* what;
        std::vector<std::string> names;
        const char* json;
    };
    // The names pair with the cells by position, so in the third case the third cell goes under
    // the name x although the result calls that column a, and the sixth name has no cell and gives
    // null.
    const Case cases[] = {
        {"statement's names, a repeat under its own key",
         {"b", "a", "a", "Z", "é"},
         R"j({"Z":3,"a":2,"a (2)":"x","b":1,"é":4})j"},
        {"fewer names than cells leave the rest out", {"b"}, R"({"b":1})"},
        {"more names than cells give null",
         {"b", "a", "x", "y", "z", "beyond"},
         R"({"a":2,"b":1,"beyond":null,"x":"x","y":3,"z":4})"},
        {"a name that needs escaping", {"q\"uote"}, R"({"q\"uote":1})"},
        {"no names", {}, "{}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(row_to_json_object(result.get(), 0, c.names), c.json) << c.what;
    }
}

}  // namespace
}  // namespace sondrel
