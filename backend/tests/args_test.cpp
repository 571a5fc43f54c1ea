// The decoding of command arguments, and the bound on how deeply a request may nest.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "args.hpp"

namespace sondrel {
namespace {

using nlohmann::json;

// Names the decoder a case runs. The decoders return different types, so `decode` flattens each
// outcome to one string and a single table can mix them. A new kind needs a branch in `decode` and
// a place in the hand-written list of the bytes payload test, which does not grow by itself.
enum class Kind { kText, kOptionalText, kOptionalI64, kConnect, kTableData, kUpdateRow };

// Present text is shown as a JSON string with its quotes, so an empty text reads `""` and cannot
// be confused with the bare word `absent`. `dump` throws on invalid UTF-8; the texts shown here
// come out of `json::parse`, which has already refused such bytes.
std::string show(const std::optional<std::string>& v) {
    return v ? json(*v).dump() : "absent";
}

// An overload, so that the connect description can call `show` for the mode and for the optional
// server id alike. The word is left unquoted, as in `ok h 5432 u p d prefer "srv"`.
std::string show(SslMode mode) {
    return std::string(ssl_mode_word(mode));
}

/// "ok " and the decoded value in a short form, or the whole rejection text.
std::string decode(Kind kind, const Args& args, std::string_view key) {
    // Takes any decoder's result together with a function that describes its value. The return
    // type is spelled out so that every branch of the switch yields a plain string, whatever the
    // result holds.
    const auto outcome = [](auto result, auto describe) -> std::string {
        // The value is read on success alone. A success is marked with `ok ` while a rejection
        // stays bare, so a case expecting a rejection compares the whole text, prefix and command
        // name included.
        return result.ok() ? "ok " + describe(result.value()) : result.error();
    };
    // There is no default branch, which lets a compiler that warns about unhandled enumerators
    // point here when a kind is added.
    switch (kind) {
        case Kind::kText:
            // Quoting makes blanks at either end visible: ` Pub ` must come back as `" Pub "`,
            // which shows that the decoder does not trim.
            return outcome(arg_text(args, key), [](const std::string& v) { return json(v).dump(); });
        case Kind::kOptionalText:
            return outcome(arg_optional_text(args, key), [](const auto& v) { return show(v); });
        case Kind::kOptionalI64:
            // Zero and absent must stay apart, since a limit of 0 is a value that was sent: it
            // shows as `ok 0`, and a missing or null one as `ok absent`.
            return outcome(arg_optional_i64(args, key), [](const std::optional<std::int64_t>& v) {
                return v ? std::to_string(*v) : std::string("absent");
            });
        case Kind::kConnect:
            // The first texts are joined by blanks without quotes, so the cases use short values
            // without blanks; otherwise two different requests could give the same line. The
            // server id may be absent and is therefore shown quoted.
            return outcome(arg_connect_request(args, key), [](const ConnectRequest& r) {
                return r.host + " " + std::to_string(r.port) + " " + r.username + " " + r.password + " " +
                       r.database + " " + show(r.ssl_mode) + " " + show(r.server_id);
            });
        case Kind::kTableData:
            // Limit and offset are shown as decoded: -1 and -2 come through unchanged, so a range
            // check on them, if wanted, is not this decoder's work. The order direction also
            // passes as sent, `ASC` or `desc`.
            return outcome(arg_table_data_request(args, key), [](const GetTableDataRequest& r) {
                return r.schema_name + " " + r.table_name + " " + std::to_string(r.limit) + " " +
                       std::to_string(r.offset) + " " + show(r.order_by) + " " + show(r.order_dir);
            });
        case Kind::kUpdateRow:
            // The two JSON values are dumped whole. An object keeps its keys sorted, so updates
            // sent as `{"b":2,"a":[1]}` are expected back as `{"a":[1],"b":2}`.
            return outcome(arg_update_row_request(args, key), [](const UpdateRowRequest& r) {
                return r.schema_name + " " + r.table_name + " " + r.primary_key_values.dump() + " " +
                       r.updates.dump();
            });
    }
    // Reached just for a value outside the enumerators; it keeps the function from running off its
    // end, and its text matches no expected outcome.
    return "unreachable";
}

// One row of a decoding table. The pointers are not copied, so whatever they point to has to live
// until `run_cases` returns; string literals do so without further care.
struct DecodeCase {
    const char* label;
    // Selects the decoder, independently of the command name: the connect decoder runs under both
    // `db_connect` and `db_test_connection`.
    Kind kind;
    const char* command;
    // The member looked up at the top level of the arguments. For the three record kinds this is
    // `request`, and the record's own fields lie one level further down.
    const char* key;
    const char* args;  // the argument object as JSON text
    // A string of its own rather than a pointer, because many cases build it from a shared prefix
    // and a tail.
    std::string expected;
};

// Every case gets a fresh argument object, so the order of the cases does not matter.
void run_cases(const std::vector<DecodeCase>& cases) {
    for (const DecodeCase& c : cases) {
        // Parsing already settles what kind of number the decoder sees: 9223372036854775808 is
        // stored as an unsigned integer, while 18446744073709551616 fits no integer and becomes a
        // float. A malformed case text throws here and ends the test with the remaining cases
        // unrun; payloads such as `[]` are valid JSON and go through.
        const json object = json::parse(c.args);
        // The third member is left at its default; the bytes payload test is the one that sets it.
        const Args args{c.command, object};
        EXPECT_EQ(decode(c.kind, args, c.key), c.expected) << c.label << " (arguments " << c.args << ")";
    }
}

// The check works on raw text, before any parsing, so it has to recognise strings and escapes by
// itself. It leaves broken JSON alone: `not json` nests nothing and is not refused here.
TEST(RequestNesting, CountsArraysAndObjectsOutsideStrings) {
    // Repeats the opener, then the closer: three levels of brackets give `[[[]]]`. With `{"a":` as
    // opener the innermost member has no value, so the text is not valid JSON, which does not
    // matter to a check that counts brackets.
    const auto nested = [](int levels, std::string_view open, std::string_view close) {
        std::string text;
        for (int i = 0; i < levels; ++i) text += open;
        for (int i = 0; i < levels; ++i) text += close;
        return text;
    };
    struct Case {
        std::string what;
        std::string text;
        bool refused;
    };
    // The limit is inclusive: 512 levels pass and 513 do not. The mixed opener adds two levels
    // each time, so 257 repeats make 514. In the escaped quote case the string never ends before
    // its 2000 braces, leaving one level; in the escaped backslash case it ends at once, so the
    // outer array and 600 more make 601. The 1000 leading closers must leave the count at zero: an
    // unsigned count that wrapped would be far past 512 and refuse the text.
    const Case cases[] = {
        {"512 arrays", nested(512, "[", "]"), false},
        {"513 arrays", nested(513, "[", "]"), true},
        {"512 objects", nested(512, "{\"a\":", "}"), false},
        {"513 objects", nested(513, "{\"a\":", "}"), true},
        {"objects and arrays mixed past the limit", nested(257, "{\"k\":[", "]}"), true},
        {"brackets inside strings", "[\"" + std::string(2000, '[') + "\"]", false},
        {"escaped quote keeps the string open", "[\"\\\"" + std::string(2000, '{') + "\"]", false},
        {"escaped backslash closes the string", "[\"\\\\\"," + nested(600, "[", "]") + "]", true},
        {"closers never go below zero", std::string(1000, ']') + nested(512, "[", "]"), false},
        {"not json at all", "not json", false},
    };
    for (const auto& c : cases) {
        auto refusal = nesting_refusal(c.text);
        EXPECT_EQ(refusal.has_value(), c.refused) << c.what;
        // The check above does not stop the test on failure, so the text is read only when there
        // is one.
        if (refusal) {
            // The same words are expected for arrays, objects and a mix. The limit is spelled out
            // in them, so changing it means changing this text as well as the repeat counts above.
            EXPECT_EQ(*refusal, "request nests arrays and objects deeper than 512 levels") << c.what;
        }
    }
}

// A required text tells a missing key from a null one, with different rejections, whereas an
// optional argument takes both as absent. A payload that is no object counts as having no keys:
// the required text is then reported missing and the optional one is absent. An optional value of
// the wrong type is still an error and never falls back to absent.
TEST(ArgDecoding, PlainArguments) {
    using K = Kind;
    // For limits the wording depends on how the number was parsed. 2^63 is still an integer,
    // though too large for a signed one, so it is an invalid value; 2^64 and anything below -2^63
    // are floats, so they are an invalid type. `1e2` is refused as a float too, although it is a
    // whole number, and is echoed as `100.0`.
    run_cases({
        {"text as sent", K::kText, "db_list_tables", "schemaName", R"({"schemaName":" Pub ","serverId":"s"})",
         R"(ok " Pub ")"},
        {"empty text is present", K::kText, "db_list_tables", "schemaName", R"({"schemaName":""})",
         R"(ok "")"},
        {"missing key", K::kText, "db_list_tables", "schemaName", R"({"serverId":"s"})",
         "invalid args `schemaName` for command `db_list_tables`: "
         "command db_list_tables missing required key schemaName"},
        {"payload not an object", K::kText, "db_list_schemas", "serverId", R"(["s"])",
         "invalid args `serverId` for command `db_list_schemas`: "
         "command db_list_schemas missing required key serverId"},
        {"null text", K::kText, "db_disconnect", "serverId", R"({"serverId":null})",
         "invalid args `serverId` for command `db_disconnect`: invalid type: null, expected a string"},
        {"integer for text", K::kText, "db_cancel_query", "executionId", R"({"executionId":5})",
         "invalid args `executionId` for command `db_cancel_query`: invalid type: integer `5`, expected a "
         "string"},
        {"boolean for text", K::kText, "db_execute_query", "sql", R"({"sql":false})",
         "invalid args `sql` for command `db_execute_query`: invalid type: boolean `false`, expected a "
         "string"},
        {"array for text", K::kText, "db_execute_query", "sql", R"({"sql":["select 1"]})",
         "invalid args `sql` for command `db_execute_query`: invalid type: sequence, expected a string"},
        {"object for text", K::kText, "db_execute_query", "sql", R"({"sql":{}})",
         "invalid args `sql` for command `db_execute_query`: invalid type: map, expected a string"},
        {"keys are case-sensitive", K::kText, "db_get_stats", "serverId",
         R"({"serverid":"s","server_id":"s"})",
         "invalid args `serverId` for command `db_get_stats`: command db_get_stats missing required key "
         "serverId"},

        {"optional text missing", K::kOptionalText, "db_list_functions", "schemaName", R"({"serverId":"s"})",
         "ok absent"},
        {"optional text null", K::kOptionalText, "db_list_functions", "schemaName", R"({"schemaName":null})",
         "ok absent"},
        {"optional text empty", K::kOptionalText, "db_list_functions", "schemaName", R"({"schemaName":""})",
         R"(ok "")"},
        {"optional text in non-object payload", K::kOptionalText, "db_list_indexes", "tableName", "[]",
         "ok absent"},
        {"optional text wrong kind", K::kOptionalText, "db_list_indexes", "tableName", R"({"tableName":1.0})",
         "invalid args `tableName` for command `db_list_indexes`: "
         "invalid type: floating point `1.0`, expected a string"},

        {"limit missing", K::kOptionalI64, "db_execute_query", "limit", R"({"sql":"x"})", "ok absent"},
        {"limit null", K::kOptionalI64, "db_execute_query", "limit", R"({"limit":null})", "ok absent"},
        {"limit zero", K::kOptionalI64, "db_execute_query", "limit", R"({"limit":0})", "ok 0"},
        {"limit negative", K::kOptionalI64, "db_execute_query", "limit", R"({"limit":-5})", "ok -5"},
        {"limit i64 max", K::kOptionalI64, "db_execute_query", "limit", R"({"limit":9223372036854775807})",
         "ok 9223372036854775807"},
        {"limit i64 min", K::kOptionalI64, "db_execute_query", "limit", R"({"limit":-9223372036854775808})",
         "ok -9223372036854775808"},
        {"limit 2^63", K::kOptionalI64, "db_execute_query", "limit", R"({"limit":9223372036854775808})",
         "invalid args `limit` for command `db_execute_query`: "
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"limit 2^64 is a float", K::kOptionalI64, "db_execute_query", "limit",
         R"({"limit":18446744073709551616})",
         "invalid args `limit` for command `db_execute_query`: "
         "invalid type: floating point `1.8446744073709552e19`, expected i64"},
        {"limit below -2^63 is a float", K::kOptionalI64, "db_execute_query", "limit",
         R"({"limit":-9223372036854775809})",
         "invalid args `limit` for command `db_execute_query`: "
         "invalid type: floating point `-9.223372036854776e18`, expected i64"},
        {"limit 1.5", K::kOptionalI64, "db_execute_query", "limit", R"({"limit":1.5})",
         "invalid args `limit` for command `db_execute_query`: invalid type: floating point `1.5`, expected "
         "i64"},
        {"limit with exponent", K::kOptionalI64, "db_execute_query", "limit", R"({"limit":1e2})",
         "invalid args `limit` for command `db_execute_query`: invalid type: floating point `100.0`, "
         "expected i64"},
        {"limit as string", K::kOptionalI64, "db_execute_query", "limit", R"({"limit":"100"})",
         "invalid args `limit` for command `db_execute_query`: invalid type: string \"100\", expected i64"},
    });
}

// A string sent where an integer is expected is echoed in the rejection, which makes the limit
// argument a handy way to see the escaping.
TEST(ArgDecoding, StringsInTextsAreEscaped) {
    run_cases({
        {"quote, backslash, controls", Kind::kOptionalI64, "db_execute_query", "limit",
         R"({"limit":"a\"b\\c\nd\te\rf\u0001g\u0000h\u001f"})",
         R"(invalid args `limit` for command `db_execute_query`: invalid type: )"
         R"(string "a\"b\\c\nd\te\rf\u{1}g\0h\u{1f}", expected i64)"},
        {"DEL and C1 controls, other text raw", Kind::kOptionalI64, "db_execute_query", "limit",
         R"({"limit":"\u007f\u0085\u00e9'\u20ac"})",
         "invalid args `limit` for command `db_execute_query`: invalid type: "
         "string \"\\u{7f}\\u{85}\xc3\xa9'\xe2\x82\xac\", expected i64"},
        {"empty string", Kind::kOptionalI64, "db_execute_query", "limit", R"({"limit":""})",
         R"(invalid args `limit` for command `db_execute_query`: invalid type: string "", expected i64)"},
    });
}

TEST(ArgDecoding, BytesPayloadIsRefusedForEveryKind) {
    // The object holds a good `limit`, so a refusal cannot be due to a missing or mistyped value:
    // without the bytes flag the optional integer would decode to `ok 5`.
    const json object = json::parse(R"({"serverId":"s","limit":5})");
    // The flag alone must decide, even though an object is supplied next to it.
    const Args args{"db_execute_query", object, true};
    // One text serves all kinds, because the refusal has to come before a decoder looks at the
    // type it wants; it names the key and the command but no expected type.
    const std::string expected =
        "invalid args `limit` for command `db_execute_query`: "
        "command db_execute_query expected a value for key limit but the IPC call used a bytes payload";
    // Optional kinds belong in the list because they turn a missing key into `absent`; a bytes
    // payload must not slip through as an argument that was merely left out.
    for (Kind kind : {Kind::kText, Kind::kOptionalText, Kind::kOptionalI64, Kind::kConnect, Kind::kTableData,
                      Kind::kUpdateRow}) {
        EXPECT_EQ(decode(kind, args, "limit"), expected)
            << "a bytes payload must be refused, optional or not";
    }
}

// A plain pointer, so the tests first copy it into a string: adding a literal to it directly would
// add two pointers and not compile. It names `db_connect`, which suffices because the one case run
// under `db_test_connection` succeeds and shows no prefix.
constexpr const char* kConnectPrefix = "invalid args `request` for command `db_connect`: ";

// Gives the four text fields and leaves port and mode to the case, so each can be omitted or
// spoiled on its own. `members` follows `"database":"d"` directly and must therefore begin with a
// comma: `,"port":5432` yields a request that lacks just the mode.
std::string connect_args(const std::string& members) {
    return R"({"request":{"host":"h","username":"u","password":"p","database":"d")" + members + "}}";
}

// The texts and the cases are matched by index, `a[0]` to `a[15]`, each used once. A text inserted
// in the middle shifts all later ones, so add new ones at the end or renumber the cases.
TEST(ArgDecoding, ConnectRequestObjectForm) {
    const std::string p = kConnectPrefix;
    // Args keep pointers into these texts, so they must outlive run_cases.
    const std::vector<std::string> a = {
        connect_args(R"(,"port":5432,"sslMode":"prefer","serverId":"srv")"),
        connect_args(R"(,"port":65535,"sslMode":"disable","serverId":null)"),
        connect_args(R"(,"port":0,"sslMode":{"require":null},"server_id":"x","name":"n","id":1)"),
        connect_args(R"(,"port":65536,"sslMode":"prefer")"),
        connect_args(R"(,"port":-1,"sslMode":"prefer")"),
        connect_args(R"(,"port":5432.0,"sslMode":"prefer")"),
        connect_args(R"(,"port":"","sslMode":"prefer")"),
        connect_args(R"(,"port":5432,"sslMode":"Prefer")"),
        connect_args(R"(,"port":5432)"),
        connect_args(R"(,"port":5432,"sslMode":{"require":true})"),
        connect_args(R"(,"port":5432,"sslMode":{"Require":true})"),
        connect_args(R"(,"port":5432,"sslMode":{})"),
        connect_args(R"(,"port":5432,"sslMode":{"prefer":null,"require":null})"),
        connect_args(R"(,"port":5432,"sslMode":1)"),
        connect_args(R"(,"port":5432,"sslMode":null)"),
        connect_args(R"(,"port":5432,"sslMode":"prefer","serverId":7)"),
    };
    // A port must be an integer from 0 to 65535: 65536 and -1 are invalid values, while 5432.0 is
    // already the wrong type. The mode is a word or an object with one key whose value is null.
    // The number of keys is checked first, then the key, then its value, so `{"Require":true}` is
    // rejected for the unknown word and not for `true`. A null server id means absent, but a null
    // mode is an error. Unknown members are ignored, so `server_id` sets nothing.
    run_cases({
        {"all fields", Kind::kConnect, "db_connect", "request", a[0].c_str(),
         "ok h 5432 u p d prefer \"srv\""},
        {"port max, null server id", Kind::kConnect, "db_connect", "request", a[1].c_str(),
         "ok h 65535 u p d disable absent"},
        {"port zero, map form, extra and snake-case members ignored", Kind::kConnect, "db_test_connection",
         "request", a[2].c_str(), "ok h 0 u p d require absent"},
        {"port too large", Kind::kConnect, "db_connect", "request", a[3].c_str(),
         p + "invalid value: integer `65536`, expected u16"},
        {"port negative", Kind::kConnect, "db_connect", "request", a[4].c_str(),
         p + "invalid value: integer `-1`, expected u16"},
        {"port float", Kind::kConnect, "db_connect", "request", a[5].c_str(),
         p + "invalid type: floating point `5432.0`, expected u16"},
        {"port empty string", Kind::kConnect, "db_connect", "request", a[6].c_str(),
         p + "invalid type: string \"\", expected u16"},
        {"ssl mode capitalised", Kind::kConnect, "db_connect", "request", a[7].c_str(),
         p + "unknown variant `Prefer`, expected one of `disable`, `prefer`, `require`"},
        {"ssl mode missing", Kind::kConnect, "db_connect", "request", a[8].c_str(),
         p + "missing field `sslMode`"},
        {"ssl mode map with a value", Kind::kConnect, "db_connect", "request", a[9].c_str(),
         p + "invalid type: boolean `true`, expected unit"},
        {"ssl mode map key checked before its value", Kind::kConnect, "db_connect", "request", a[10].c_str(),
         p + "unknown variant `Require`, expected one of `disable`, `prefer`, `require`"},
        {"ssl mode empty map", Kind::kConnect, "db_connect", "request", a[11].c_str(),
         p + "invalid value: map, expected map with a single key"},
        {"ssl mode map with two keys", Kind::kConnect, "db_connect", "request", a[12].c_str(),
         p + "invalid value: map, expected map with a single key"},
        {"ssl mode number", Kind::kConnect, "db_connect", "request", a[13].c_str(),
         p + "invalid type: integer `1`, expected string or map"},
        {"ssl mode null", Kind::kConnect, "db_connect", "request", a[14].c_str(),
         p + "invalid type: null, expected string or map"},
        {"server id wrong kind", Kind::kConnect, "db_connect", "request", a[15].c_str(),
         p + "invalid type: integer `7`, expected a string"},
    });
}

// Two orders are at work. Members that are present are decoded in sorted key order, because the
// parsed object stores them so, whatever order the client sent: `{"port":"x","database":1}`
// complains about the database. Missing fields are looked for afterwards, in the order the record
// declares them: with just host and mode given, the port is named first.
TEST(ArgDecoding, MembersExaminedInKeyOrderBeforeMissingFields) {
    const std::string p = kConnectPrefix;
    // The prefix carries the command's name, so each record kind has one of its own; the tail
    // after it follows the same rules for all three.
    const std::string t = "invalid args `request` for command `db_get_table_data`: ";
    const std::string u = "invalid args `request` for command `db_update_row`: ";
    // Several cases carry two faults at once to fix which is reported: an offset of 2^63 is
    // reported although every other field is missing as well. `Host` is not taken for `host`; it
    // is ignored as unknown, and the field then counts as missing. The key values and updates of a
    // row accept any JSON, null and arrays included, so for them being present is the sole
    // condition.
    run_cases({
        {"lacks host", Kind::kConnect, "db_connect", "request",
         R"({"request":{"port":5432,"username":"u","password":"p","database":"d","sslMode":"prefer"}})",
         p + "missing field `host`"},
        {"empty object: first declared field", Kind::kConnect, "db_connect", "request", R"({"request":{}})",
         p + "missing field `host`"},
        {"missing in declaration order", Kind::kConnect, "db_connect", "request",
         R"({"request":{"host":"h","sslMode":"prefer"}})", p + "missing field `port`"},
        {"host key is case-sensitive", Kind::kConnect, "db_connect", "request",
         R"({"request":{"Host":"h","port":1,"username":"u","password":"p","database":"d","sslMode":"prefer"}})",
         p + "missing field `host`"},
        {"bad port beats missing host", Kind::kConnect, "db_connect", "request",
         R"({"request":{"port":"5432"}})", p + "invalid type: string \"5432\", expected u16"},
        {"database examined before port", Kind::kConnect, "db_connect", "request",
         R"({"request":{"port":"x","database":1}})", p + "invalid type: integer `1`, expected a string"},
        {"serverId examined before sslMode", Kind::kConnect, "db_connect", "request",
         R"({"request":{"sslMode":"x","serverId":false}})",
         p + "invalid type: boolean `false`, expected a string"},
        {"sslMode examined before username", Kind::kConnect, "db_connect", "request",
         R"({"request":{"username":1,"sslMode":"x"}})",
         p + "unknown variant `x`, expected one of `disable`, `prefer`, `require`"},

        {"table data", Kind::kTableData, "db_get_table_data", "request",
         R"({"request":{"schemaName":"s","tableName":"t","limit":100,"offset":0,"orderBy":"id","orderDir":"ASC"}})",
         R"(ok s t 100 0 "id" "ASC")"},
        {"table data, optionals null and missing", Kind::kTableData, "db_get_table_data", "request",
         R"({"request":{"schemaName":"s","tableName":"t","limit":-1,"offset":-2,"orderBy":null}})",
         "ok s t -1 -2 absent absent"},
        {"table data missing order", Kind::kTableData, "db_get_table_data", "request",
         R"({"request":{"orderBy":"x","offset":1}})", t + "missing field `schemaName`"},
        {"table data missing limit", Kind::kTableData, "db_get_table_data", "request",
         R"({"request":{"schemaName":"s","tableName":"t","offset":1}})", t + "missing field `limit`"},
        {"table data limit examined before tableName", Kind::kTableData, "db_get_table_data", "request",
         R"({"request":{"tableName":2,"limit":"10"}})", t + "invalid type: string \"10\", expected i64"},
        {"table data offset too large", Kind::kTableData, "db_get_table_data", "request",
         R"({"request":{"offset":9223372036854775808}})",
         t + "invalid value: integer `9223372036854775808`, expected i64"},

        {"update row with objects", Kind::kUpdateRow, "db_update_row", "request",
         R"({"request":{"schemaName":"s","tableName":"t","primaryKeyValues":{"id":1},"updates":{"b":2,"a":[1]}}})",
         R"(ok s t {"id":1} {"a":[1],"b":2})"},
        {"update row with null and array values", Kind::kUpdateRow, "db_update_row", "request",
         R"({"request":{"schemaName":"s","tableName":"t","primaryKeyValues":[1],"updates":null}})",
         "ok s t [1] null"},
        {"update row missing order", Kind::kUpdateRow, "db_update_row", "request",
         R"({"request":{"schemaName":"s","tableName":"t"}})", u + "missing field `primaryKeyValues`"},
        {"update row missing updates", Kind::kUpdateRow, "db_update_row", "request",
         R"({"request":{"primaryKeyValues":{},"schemaName":"s","tableName":"t"}})",
         u + "missing field `updates`"},
    });
}

// A record may also come as an array, its elements taken by position in declared order. No element
// may be left out: an absent server id has to be sent as null, so six elements are too few even
// though the object form could omit it.
TEST(ArgDecoding, RequestArrayAndOtherForms) {
    const std::string p = kConnectPrefix;
    // Elements are decoded before the length is judged. `["h",70000]` is rejected for the port and
    // not for having two elements, and a list of eight with the mode `allow` for the mode. When
    // the elements are good, too few and too many are worded differently: the first names the
    // record and its size, the second asks for fewer elements. A null request is a wrong type,
    // whereas an absent one is a missing key.
    run_cases({
        {"seven elements", Kind::kConnect, "db_connect", "request",
         R"({"request":["h",5432,"u","p","d","require",null]})", "ok h 5432 u p d require absent"},
        {"seven elements with server id", Kind::kConnect, "db_connect", "request",
         R"({"request":["h",1,"u","p","d",{"disable":null},"s"]})", R"(ok h 1 u p d disable "s")"},
        {"six elements", Kind::kConnect, "db_connect", "request",
         R"({"request":["h",5432,"u","p","d","prefer"]})",
         p + "invalid length 6, expected struct ConnectRequest with 7 elements"},
        {"empty array", Kind::kConnect, "db_connect", "request", R"({"request":[]})",
         p + "invalid length 0, expected struct ConnectRequest with 7 elements"},
        {"short array decodes its elements first", Kind::kConnect, "db_connect", "request",
         R"({"request":["h",70000]})", p + "invalid value: integer `70000`, expected u16"},
        {"eight elements", Kind::kConnect, "db_connect", "request",
         R"({"request":["h",5432,"u","p","d","prefer",null,1]})",
         p + "invalid length 8, expected fewer elements in array"},
        {"long array decodes its fields first", Kind::kConnect, "db_connect", "request",
         R"({"request":["h",5432,"u","p","d","allow",null,1]})",
         p + "unknown variant `allow`, expected one of `disable`, `prefer`, `require`"},
        {"table data array", Kind::kTableData, "db_get_table_data", "request",
         R"({"request":["s","t",10,20,null,"desc"]})", R"(ok s t 10 20 absent "desc")"},
        {"table data array too short", Kind::kTableData, "db_get_table_data", "request",
         R"({"request":["s","t",10,20,null]})",
         "invalid args `request` for command `db_get_table_data`: "
         "invalid length 5, expected struct GetTableDataRequest with 6 elements"},
        {"update row array", Kind::kUpdateRow, "db_update_row", "request", R"({"request":["s","t",null,{}]})",
         "ok s t null {}"},
        {"update row array too short", Kind::kUpdateRow, "db_update_row", "request",
         R"({"request":["s","t",{}]})",
         "invalid args `request` for command `db_update_row`: "
         "invalid length 3, expected struct UpdateRowRequest with 4 elements"},

        {"request null", Kind::kConnect, "db_connect", "request", R"({"request":null})",
         p + "invalid type: null, expected struct ConnectRequest"},
        {"request string", Kind::kTableData, "db_get_table_data", "request", R"({"request":"x"})",
         "invalid args `request` for command `db_get_table_data`: "
         "invalid type: string \"x\", expected struct GetTableDataRequest"},
        {"request number", Kind::kUpdateRow, "db_update_row", "request", R"({"request":-1})",
         "invalid args `request` for command `db_update_row`: invalid type: integer `-1`, expected struct "
         "UpdateRowRequest"},
        {"request missing", Kind::kTableData, "db_get_table_data", "request", R"({})",
         "invalid args `request` for command `db_get_table_data`: "
         "command db_get_table_data missing required key request"},
    });
}

}  // namespace
}  // namespace sondrel
