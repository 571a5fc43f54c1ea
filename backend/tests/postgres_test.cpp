// The PostgreSQL layer without a server: array literals, libpq's connect failures, server error texts,
// parameter encoding, the fold of a statement's results and typed reads of a result built in memory.
#include <sstream>

#include <gtest/gtest.h>

#include "postgres.hpp"

namespace sondrel {
namespace {

using Items = std::vector<std::optional<std::string>>;

// Only an unquoted upper-case NULL is a null element; "NULL" in quotes and a lower-case null are
// text. A bounds prefix such as [0:1]= is skipped, while nested arrays, an unclosed quote and text
// without braces are refused.
TEST(ParseTextArray, Literals) {
    struct Case {
        const char* literal;
        // nullopt means refused, which differs from Items{}, the valid empty array.
        std::optional<Items> expected;
    };
    const Case cases[] = {
        {"{}", Items{}},
        {"{a,b}", Items{"a", "b"}},
        {R"({"a b","c,d","e\"f","g\\h"})", Items{"a b", "c,d", "e\"f", "g\\h"}},
        {"{NULL,\"NULL\",null}", Items{std::nullopt, "NULL", "null"}},
        {"{\"\"}", Items{""}},
        {"[0:1]={x,y}", Items{"x", "y"}},
        {"{{1,2},{3,4}}", std::nullopt},
        {"{\"unterminated}", std::nullopt},
        {"a,b", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_text_array(c.literal), c.expected) << c.literal;
    }
}

// The wording of libpq's message picks the prefix: a FATAL from the server is a "db error", a
// refused connection "error connecting to server", a missing SSL a TLS failure. The "connection to
// server at ..." part and the indented hint lines are dropped. Causes of several attempts are
// joined with "; ", and equal ones appear once. An unknown text keeps its wording behind a general
// prefix, and an empty one leaves that prefix without a colon.
TEST(ClassifyConnectError, TheKindLeadsAndLibpqsCauseFollows) {
    struct Case {
        const char* message;
        const char* expected;
    };
    const Case cases[] = {
        {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password authentication failed "
         "for user \"bob\"\n",
         "db error: FATAL: password authentication failed for user \"bob\""},
        {"connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the server running "
         "on that host and accepting TCP/IP connections?\n",
         "error connecting to server: Connection refused"},
        // A name with two addresses: each attempt's cause once, in order.
        {"connection to server at \"localhost\" (::1), port 1 failed: Cannot assign requested address\n"
         "\tIs the server running on that host and accepting TCP/IP connections?\n"
         "connection to server at \"localhost\" (127.0.0.1), port 1 failed: Connection refused\n"
         "\tIs the server running on that host and accepting TCP/IP connections?\n",
         "error connecting to server: Cannot assign requested address; Connection refused"},
        {"connection to server at \"a\" (10.0.0.1), port 5432 failed: Connection refused\n"
         "connection to server at \"a\" (10.0.0.2), port 5432 failed: Connection refused\n",
         "error connecting to server: Connection refused"},
        {"connection to server at \"127.0.0.1\", port 5433 failed: server does not support SSL, but SSL was "
         "required\n",
         "error performing TLS handshake: server does not support SSL, but SSL was required"},
        {"fe_sendauth: no password supplied\n", "invalid configuration: fe_sendauth: no password supplied"},
        {"server closed the connection unexpectedly\n\tThis probably means the server terminated "
         "abnormally\n",
         "connection closed: server closed the connection unexpectedly"},
        {"something nobody expected\n", "error communicating with the server: something nobody expected"},
        {"", "error communicating with the server"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_connect_error(c.message), c.expected) << c.message;
    }
}

// The first field is the severity that does not depend on the server's language, the second the
// localized one, used only when the first is null: "ERROR" wins over "FEHLER". Without any
// severity, or without a message, just "db error" remains, even if a detail is present. The where
// lines come before DETAIL and HINT.
TEST(ServerErrorText, PrimaryMessageThenWhereDetailAndHintOnLinesOfTheirOwn) {
    struct Case {
        ServerErrorFields fields;
        std::string sql;
        std::string expected;
    };
    const std::string two_lines = "SELECT 1\nFROM nowhere";
    const Case cases[] = {
        {{"ERROR", "FEHLER", "relation \"x\" does not exist"},
         "",
         "db error: ERROR: relation \"x\" does not exist"},
        {{nullptr, "ERROR", "division by zero"}, "", "db error: ERROR: division by zero"},
        {{"FATAL", nullptr, "terminating connection"}, "", "db error: FATAL: terminating connection"},
        {{nullptr, nullptr, "no severity"}, "", "db error"},
        {{"ERROR", "ERROR", nullptr, "a detail"}, "", "db error"},
        {{"ERROR", "ERROR", "duplicate key value violates unique constraint \"people_email_key\"",
          "Key (email)=(a@example.test) already exists."},
         "",
         "db error: ERROR: duplicate key value violates unique constraint \"people_email_key\"\n"
         "DETAIL: Key (email)=(a@example.test) already exists."},
        {{"ERROR", "ERROR", "no", nullptr, "try yes"}, "", "db error: ERROR: no\nHINT: try yes"},
        // A one-line statement keeps its message as it was; a position in a longer one adds where.
        {{"ERROR", "ERROR", "syntax error at or near \"frm\"", nullptr, nullptr, "10"},
         "SELECT 1 frm t\n",
         "db error: ERROR: syntax error at or near \"frm\""},
        {{"ERROR", "ERROR", "relation \"nowhere\" does not exist", "d", "h", "15"},
         two_lines,
         "db error: ERROR: relation \"nowhere\" does not exist\nLINE 2: FROM nowhere\n             ^\n"
         "DETAIL: d\nHINT: h"},
        {{"ERROR", "ERROR", "m", nullptr, nullptr, "not a number"}, two_lines, "db error: ERROR: m"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(server_error_text(c.fields, c.sql), c.expected)
            << "the non-localized severity leads, a missing field leaves the bare text: " << c.expected;
    }
}

// Positions count characters from 1, as the server reports them. A statement with text on one line
// only gives no lines at all, even with blank lines after it, and neither does a position of 0 or
// one beyond the end.
TEST(ErrorPositionLines, LineNumberAndCaretUnderTheCharacter) {
    struct Case {
        const char* what;
        std::string sql;
        std::size_t position;
        std::string expected;
    };
    // "frm" at character 79 of 102.
    const std::string long_line = "SELECT " + std::string(70, 'a') + " frm " + std::string(20, 'b');
    const Case cases[] = {
        {"one line", "SELECT frm", 8, ""},
        {"one line and trailing line breaks", "SELECT frm\n\n  \r\n", 8, ""},
        {"first line", "SELECT frm\nFROM t", 8, "LINE 1: SELECT frm\n               ^"},
        {"a later line", "SELECT 1\n\nFROM t WHERE", 18, "LINE 3: FROM t WHERE\n               ^"},
        {"blank lines before count", "\n\nSELECT frm", 10, "LINE 3: SELECT frm\n               ^"},
        {"crlf and lone cr", "a\r\nb\rSELECT frm", 13, "LINE 3: SELECT frm\n               ^"},
        {"characters, not bytes", "SELECT 'ä€'\nFROM x frm", 20, "LINE 2: FROM x frm\n               ^"},
        {"a tab is one blank", "SELECT 1\n\tFROM frm", 16, "LINE 2:  FROM frm\n              ^"},
        {"end of input", "SELECT 1\nFROM", 14, "LINE 2: FROM\n            ^"},
        {"outside the text", "SELECT 1\nFROM", 15, ""},
        {"position zero", "SELECT 1\nFROM", 0, ""},
        {"long line cut after", "SELECT 1\n" + std::string(80, 'x'), 12,
         "LINE 2: " + std::string(60, 'x') + "...\n" + std::string(8 + 2, ' ') + "^"},
        {"long line cut before", "SELECT 1\n" + long_line, 9 + 79,
         "LINE 2: ..." + long_line.substr(78 + 10 - 60, 60) + "...\n" + std::string(8 + 3 + 50, ' ') + "^"},
        {"long line cut before only", "SELECT 1\n" + long_line, 9 + 102,
         "LINE 2: ..." + long_line.substr(long_line.size() - 60) + "\n" + std::string(8 + 3 + 59, ' ') + "^"},
    };
    // Long lines are cut to a window of 60 characters. For character 79 of 102 the window starts
    // at index 28 and ends ten characters after the caret's index 78, so the caret stands 50 into
    // it, behind 8 for the label and 3 for the dots. For character 102 the window is the last 60
    // characters, with the caret at 59 and no dots after it.
    for (const auto& c : cases) {
        EXPECT_EQ(error_position_lines(c.sql, c.position), c.expected) << c.what;
    }
}

// The EncodedParams, StatementFold and PgRows tests spell out the "Query failed: " prefix in their
// expected texts, so changing it means changing those as well.
TEST(FailureTexts, EachKindHasItsPrefix) {
    EXPECT_EQ(query_failed("db error").text, "Query failed: db error");
    EXPECT_EQ(connection_failed("timeout expired").text, "Connection failed: timeout expired");
    EXPECT_EQ(connection_not_found("abc").text, "Connection not found: abc");
}

// A name of one double quote becomes four: the inner one doubled, plus the enclosing pair. Spaces
// and semicolons need no treatment inside the quotes. A zero byte is kept, so 10 bytes become 12,
// and the name must be handled by length, not as a C string.
TEST(QuoteName, DoubleQuotesDoubledAndNothingElseChanged) {
    struct Case {
        std::string name;
        std::string quoted;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"", R"("")"},
        {R"(a"b)", R"("a""b")"},
        {R"(")", R"("""")"},
        {"Mixed Case; DROP", R"("Mixed Case; DROP")"},
        {std::string("nul\0inside", 10), std::string("\"nul\0inside\"", 12)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote_name(c.name), c.quoted) << "only inner double quotes may change: " << c.name;
    }
}

// Values travel as text, with the integer -42 sent as "-42". The list of declared types is fitted
// to the number of parameters: one type for three parameters is filled up with 0, which leaves the
// choice to the server, and two types for one parameter are cut to the first.
TEST(EncodedParams, TextFormAndRefusals) {
    struct Case {
        std::string sql;
        std::vector<Param> params;
        std::vector<Oid> types;
        std::vector<std::optional<std::string>> values;  // when encoded
        std::vector<Oid> sent_types;
        bool has_integer = false;
        std::string error;  // when refused
    };
    // Built with its length, since the literal alone would end at the zero byte. Text values go
    // out as C strings, so a zero byte inside one would cut it short.
    const std::string nul("a\0b", 3);
    const Case cases[] = {
        {"SELECT 1", {}, {}, {}, {}, false, ""},
        {"SELECT $1, $2, $3",
         {std::monostate{}, std::string("text"), std::int64_t{-42}},
         {pg_type::kText},
         {std::nullopt, "text", "-42"},
         {pg_type::kText, 0, 0},
         true,
         ""},
        {"SELECT $1", {std::string("")}, {0, pg_type::kInt8}, {""}, {0}, false, ""},
        {"SELECT 1" + std::string(1, '\0'),
         {},
         {},
         {},
         {},
         false,
         "Query failed: error encoding message to server"},
        {"SELECT $1, $2",
         {std::string("ok"), nul},
         {},
         {},
         {},
         false,
         "Query failed: error serializing parameter 1"},
    };
    for (const auto& c : cases) {
        auto encoded = EncodedParams::encode(c.sql, c.params, c.types);
        // A refused case has no encoded value to look at, so it ends here. The number in the
        // message counts from 0: "parameter 1" is the second one.
        if (!c.error.empty()) {
            ASSERT_FALSE(encoded.ok()) << "a byte 0 must be refused before anything is sent";
            EXPECT_EQ(encoded.error(), c.error);
            continue;
        }
        ASSERT_TRUE(encoded.ok()) << encoded.error();
        // Must be an ASSERT, because the loop below indexes values() and types() up to this count.
        ASSERT_EQ(encoded->count(), static_cast<int>(c.values.size())) << c.sql;
        EXPECT_EQ(encoded->has_integer(), c.has_integer) << c.sql;
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            // An empty string and NULL must stay apart: "" is a pointer to an empty text, NULL a
            // null pointer.
            const char* v = encoded->values()[i];
            EXPECT_EQ(v ? std::optional<std::string>(v) : std::nullopt, c.values[i])
                << c.sql << ": value " << i << " must travel as its text, NULL as a null pointer";
            EXPECT_EQ(encoded->types()[i], c.sent_types[i]) << c.sql << ": declared types pad with 0";
        }
    }
}

// Covers the check that runs once the server has described the statement. Text fits a placeholder
// of another type, here even a bigint, but an integer is refused for int4 although 7 would fit.
// Three described types against two parameters give the message about the counts, not one about a
// type.
TEST(EncodedParams, DescribedTypesMustTakeTheIntegers) {
    const std::vector<Param> params{std::string("a"), std::int64_t{7}};
    auto encoded = EncodedParams::encode("SELECT $1, $2", params, {});
    ASSERT_TRUE(encoded.ok());
    struct Case {
        std::vector<Oid> inferred;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {{pg_type::kText, pg_type::kInt8}, std::nullopt},
        {{pg_type::kInt8, pg_type::kInt8}, std::nullopt},
        {{pg_type::kText, pg_type::kInt4}, "Query failed: error serializing parameter 1"},
        {{pg_type::kText, pg_type::kInt8, pg_type::kText}, "Query failed: expected 3 parameters but got 2"},
        {{pg_type::kText}, "Query failed: expected 1 parameters but got 2"},
    };
    for (const auto& c : cases) {
        auto failure = encoded->check_described(c.inferred);
        EXPECT_EQ(failure ? std::optional<std::string>(failure->text) : std::nullopt, c.error)
            << "an integer binds only to a bigint placeholder, and the counts must agree";
    }
}

// The count needs the right command word as well as the result's status. "SELECT 12" counts when
// it completes as a command, because rows were then stored in a table, but not when the rows came
// back to the client. The word must match whole, so "INSERTED 1" counts nothing.
TEST(RowsChanged, OnlyStatementsThatWriteRowsCountThem) {
    struct Case {
        ExecStatusType status;
        const char* command_status;
        const char* command_tuples;
        // nullopt means that the statement does not count changed rows; 0 means that it does and
        // changed none, as with "UPDATE 0".
        std::optional<std::uint64_t> changed;
    };
    // An INSERT tag carries an extra number before its count, as in "INSERT 0 5". The expected 5
    // matches the separate tuples text, and a tag without such a text, like the bare "UPDATE",
    // gives no count.
    const Case cases[] = {
        {PGRES_COMMAND_OK, "INSERT 0 5", "5", 5},
        {PGRES_TUPLES_OK, "INSERT 0 2", "2", 2},  // RETURNING
        {PGRES_COMMAND_OK, "UPDATE 10000", "10000", 10000},
        {PGRES_COMMAND_OK, "UPDATE 0", "0", 0},
        {PGRES_TUPLES_OK, "UPDATE 3", "3", 3},
        {PGRES_COMMAND_OK, "DELETE 1", "1", 1},
        {PGRES_COMMAND_OK, "MERGE 4", "4", 4},
        {PGRES_COMMAND_OK, "COPY 7", "7", 7},
        {PGRES_COMMAND_OK, "SELECT 12", "12", 12},  // CREATE TABLE AS, SELECT INTO
        {PGRES_TUPLES_OK, "SELECT 12", "12", std::nullopt},
        {PGRES_TUPLES_OK, "FETCH 3", "3", std::nullopt},
        {PGRES_COMMAND_OK, "MOVE 3", "3", std::nullopt},
        {PGRES_COMMAND_OK, "CREATE TABLE", "", std::nullopt},
        {PGRES_COMMAND_OK, "BEGIN", "", std::nullopt},
        {PGRES_EMPTY_QUERY, "", "", std::nullopt},
        {PGRES_COMMAND_OK, "UPDATE", "", std::nullopt},
        {PGRES_COMMAND_OK, "INSERTED 1", "1", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rows_changed(c.status, c.command_status, c.command_tuples), c.changed)
            << "only a tag of a row-writing command may count rows: " << c.command_status;
    }
}

// One statement can yield several results, and the fold tells after each what to do with it. The
// columns are described once, with the first good result, even for a command without rows; later
// results are delivered without a new description. The first failure decides the outcome: later
// rows, counts and errors do not change it.
TEST(StatementFold, ResultsAddUpToOneOutcome) {
    using Step = StatementFold::Step;
    struct Input {
        ExecStatusType status;
        const char* tuples;
        const char* error;
        Step step;  // describe, deliver, keep, leave_copy
    };
    struct Case {
        const char* what;
        std::vector<Input> results;
        std::string outcome;  // the count, or the failure text
    };
    // A row set arrives as one PGRES_SINGLE_TUPLE per row and ends with PGRES_TUPLES_OK, whose "2"
    // becomes the count. When two commands complete with "3" and then "1", the outcome is 1 and
    // not 4. A COPY must be left even after a failure, because the session stays in copy mode
    // until then and could not take the next statement.
    const Case cases[] = {
        {"a row set, row by row then completed",
         {{PGRES_SINGLE_TUPLE, "", "", {true, true, false, false}},
          {PGRES_SINGLE_TUPLE, "", "", {false, true, false, false}},
          {PGRES_TUPLES_OK, "2", "", {false, true, true, false}}},
         "2"},
        {"a command without rows", {{PGRES_COMMAND_OK, "17", "", {true, true, false, false}}}, "17"},
        {"an empty statement", {{PGRES_EMPTY_QUERY, "", "", {true, true, false, false}}}, "0"},
        {"the last completion's count wins",
         {{PGRES_COMMAND_OK, "3", "", {true, true, false, false}},
          {PGRES_TUPLES_OK, "1", "", {false, true, true, false}}},
         "1"},
        {"rows after a failure are not delivered",
         {{PGRES_FATAL_ERROR, "", "db error: ERROR: boom", {}},
          {PGRES_TUPLES_OK, "5", "", {}},
          {PGRES_FATAL_ERROR, "", "db error: ERROR: later", {}}},
         "Query failed: db error: ERROR: boom"},
        {"a failure after rows still fails",
         {{PGRES_SINGLE_TUPLE, "", "", {true, true, false, false}}, {PGRES_FATAL_ERROR, "", "db error", {}}},
         "Query failed: db error"},
        {"a COPY with the client is left and refused with the way to copy",
         {{PGRES_COPY_OUT, "", "", {false, false, false, true}}, {PGRES_COMMAND_OK, "4", "", {}}},
         "Query failed: COPY to or from the client (STDOUT, STDIN) is not supported here: use psql's \\copy, "
         "or COPY to or from a file on the server"},
        {"a COPY after a failure is still left",
         {{PGRES_FATAL_ERROR, "", "db error: ERROR: first", {}},
          {PGRES_COPY_IN, "", "", {false, false, false, true}}},
         "Query failed: db error: ERROR: first"},
        {"any other status is unexpected",
         {{PGRES_BAD_RESPONSE, "", "", {}}},
         "Query failed: unexpected message from server"},
    };
    for (const auto& c : cases) {
        // A fold carries its count and failure from one result to the next, so each case needs a
        // new one and must add its results in the order they arrive.
        StatementFold fold;
        for (std::size_t i = 0; i < c.results.size(); ++i) {
            const auto& r = c.results[i];
            const Step step = fold.add(r.status, r.tuples, r.error);
            EXPECT_EQ(step.describe, r.step.describe) << c.what << ", result " << i << ": describe";
            EXPECT_EQ(step.deliver, r.step.deliver) << c.what << ", result " << i << ": deliver";
            EXPECT_EQ(step.keep, r.step.keep) << c.what << ", result " << i << ": keep";
            EXPECT_EQ(step.leave_copy, r.step.leave_copy) << c.what << ", result " << i << ": leave copy";
        }
        // Read only after the last result, since a failure that follows delivered rows still turns
        // the statement into an error.
        const auto outcome = fold.outcome();
        EXPECT_EQ(outcome.ok() ? std::to_string(outcome.value()) : outcome.error(), c.outcome) << c.what;
    }
}

/// A one-row result built in memory: one column per (type, cell), a null cell for nullopt.
std::shared_ptr<PGresult> one_row(const std::vector<std::pair<Oid, std::optional<std::string>>>& cells) {
    // A result can be made without a connection; PQclear is given as the deleter because libpq
    // allocates it.
    std::shared_ptr<PGresult> res(PQmakeEmptyPGresult(nullptr, PGRES_TUPLES_OK), &PQclear);
    std::vector<PGresAttDesc> attrs(cells.size());
    std::vector<std::string> names;
    // All names are stored before any pointer to them is taken. Growing the vector moves its
    // strings, and short ones keep their characters inside the object, so a pointer taken earlier
    // would dangle.
    for (std::size_t i = 0; i < cells.size(); ++i) names.push_back("c" + std::to_string(i));
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // The first 0 values stand for no source table, no source column and the text format; then
        // comes the type the typed reads check.
        attrs[i] = PGresAttDesc{names[i].data(), 0, 0, 0, cells[i].first, -1, -1};
    }
    EXPECT_TRUE(PQsetResultAttrs(res.get(), static_cast<int>(attrs.size()), attrs.data()));
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const auto& v = cells[i].second;
        // Writing to row 0 of an empty result creates the row. A length of -1 stores NULL, while
        // an empty string has length 0 and stays a value. libpq takes a char* but copies the
        // bytes, so the cast does not lead to a write.
        EXPECT_TRUE(PQsetvalue(res.get(), 0, static_cast<int>(i), v ? const_cast<char*>(v->data()) : nullptr,
                               v ? static_cast<int>(v->size()) : -1));
    }
    return res;
}

// A read must name the column's own type: i64 refuses an int4 column and text refuses an int8 one,
// though both cells would convert. A NULL is an error except for optional_text. The
// -9007199254740993 lies just past the integers a double holds exactly, so it would show a detour
// through floating point.
TEST(PgRows, TypedReadsCheckTypeNullAndPosition) {
    using namespace pg_type;
    const auto res = one_row({{kText, "hello"},
                              {kInt8, "-9007199254740993"},
                              {kInt4, "2147483647"},
                              {kInt2, "70000"},
                              {kBool, "t"},
                              {kNameArray, R"({a,"b c",NULL})"},
                              {kText, std::nullopt},
                              {kVarchar, "v"}});
    // The copy gives rows a result apart from the one res frees. Without the flag for tuples it
    // would have columns but no rows.
    const PgRows rows(PQcopyResult(res.get(), PG_COPYRES_ATTRS | PG_COPYRES_TUPLES));
    // Brings every kind of read to one string, the value or the error text, so that a single table
    // can hold them all. The branches are chosen at compile time because a vector or an optional
    // cannot be streamed directly. A boolean prints as 1.
    const auto text = [](auto r) {
        if (!r.ok()) return r.error();
        std::ostringstream out;
        if constexpr (std::is_same_v<std::decay_t<decltype(r.value())>, std::vector<std::string>>) {
            // Brackets show where elements begin and end: [a][b c] is two elements, not three.
            for (const auto& e : r.value()) out << '[' << e << ']';
        } else if constexpr (std::is_same_v<std::decay_t<decltype(r.value())>, std::optional<std::string>>) {
            out << r.value().value_or("<null>");
        } else {
            out << r.value();
        }
        return out.str();
    };
    struct Case {
        std::string read;
        std::string expected;
    };
    // 70000 is valid text but exceeds the int2 limit of 32767, so i16 fails. For the array with a
    // NULL element, text_array fails while names_without_nulls drops that element. Column 8 is one
    // past the last of the eight, and a row past the end is reported by its column too, so reading
    // row 1 names column 0.
    const Case cases[] = {
        {text(rows.text(0, 0)), "hello"},
        {text(rows.text(0, 7)), "v"},
        {text(rows.text(0, 1)), "Query failed: error deserializing column 1"},
        {text(rows.text(0, 6)), "Query failed: error deserializing column 6"},
        {text(rows.optional_text(0, 6)), "<null>"},
        {text(rows.i64(0, 1)), "-9007199254740993"},
        {text(rows.i64(0, 2)), "Query failed: error deserializing column 2"},
        {text(rows.i32(0, 2)), "2147483647"},
        {text(rows.i16(0, 3)), "Query failed: error deserializing column 3"},
        {text(rows.boolean(0, 4)), "1"},
        {text(rows.text_array(0, 5)), "Query failed: error deserializing column 5"},
        {text(rows.names_without_nulls(0, 5)), "[a][b c]"},
        {text(rows.text(0, 8)), "Query failed: invalid column `8`"},
        {text(rows.text(1, 0)), "Query failed: invalid column `0`"},
    };
    // The reads already ran while the table was built; the index, counted from 0, tells which
    // entry failed.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].read, cases[i].expected) << "read " << i;
    }
}

}  // namespace
}  // namespace sondrel
