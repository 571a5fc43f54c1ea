// Statements run on the user's behalf against the real server: cell conversion, row limits, errors, the
// registry of running executions and cancellation; row updates stored as given, their validation order
// and failures.
#include <chrono>
#include <future>
#include <thread>

#include <libpq-fe.h>

#include "answers.hpp"
#include "lib.hpp"
#include "pg_fixture.hpp"

namespace sondrel::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

/// The first cell of a statement run over a separate blocking session ("" for no row or NULL).
std::string admin_value(const std::string& sql) {
    auto env = PgEnv::from_env();
    // The port is turned into text in a named variable because the value array below keeps only
    // pointers: the string has to outlive the connect call.
    std::string port = std::to_string(env->port);
    // Keywords and values are parallel arrays that libpq reads pairwise up to the null keyword, so
    // a new parameter needs an entry at the same position in both, ahead of the null.
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {env->host.c_str(),     port.c_str(),          env->user.c_str(),
                            env->password.c_str(), env->database.c_str(), nullptr};
    // The last argument, 0, keeps dbname a plain database name; otherwise libpq could read it as a
    // whole connection string.
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    PGresult* res = PQexec(conn, sql.c_str());
    std::string out;
    // The row count is checked first because PQgetvalue yields a null pointer for a row that does
    // not exist, and a std::string cannot be built from that. For a NULL cell it yields an empty
    // string, so callers cannot tell NULL from empty text.
    if (PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) > 0) out = PQgetvalue(res, 0, 0);
    // An EXPECT rather than an ASSERT, so that the result and the connection are still released
    // after a failure. The cell's text was copied into the string above, which is why clearing the
    // result does not affect the answer.
    EXPECT_EQ(PQresultStatus(res), PGRES_TUPLES_OK) << PQerrorMessage(conn);
    PQclear(res);
    PQfinish(conn);
    return out;
}

// Statements go out in two ways: one helper blocks until the answer is there, the other spawns the
// statement on the runtime and hands back a future, which leaves the test thread free to cancel
// it, inspect the registry or hold a mutex meanwhile. Statements of one test share a session, so
// temporary tables and open transaction blocks carry over from one to the next.
class ExecutorPg : public PgTest {
protected:
    // An answer that is not ok means the call was rejected. A statement the server refused is
    // still an ok answer with status "error", so tests of failing SQL can use this helper as well.
    ExecuteQueryResponse run(const std::string& sql, std::optional<std::int64_t> limit = std::nullopt) {
        auto answer = run_sync(db_execute_query(state, sql, limit, std::nullopt, server));
        EXPECT_TRUE(answer.ok()) << sql << ": " << answer.error();
        // After a rejection an empty response is returned, so the caller's own checks fail in the
        // ordinary way instead of reading the value of a failed result.
        return answer.ok() ? answer.value() : ExecuteQueryResponse{};
    }

    // Here the caller picks the execution id, because it needs it for the cancel. It has to be a
    // lower-case UUID that is not registered at the moment, or the future yields a rejection.
    std::future<Result<ExecuteQueryResponse>> start(const std::string& sql, const std::string& id) {
        return asio::co_spawn(runtime(), db_execute_query(state, sql, std::nullopt, id, server),
                              asio::use_future);
    }

    // The value is taken without a check because an unknown id is not a rejection: it comes back
    // as a record whose success is false.
    CancelQueryResponse cancel(const std::string& id) { return run_sync(db_cancel_query(state, id)).value(); }

    /// Cancels `id` as soon as it is registered.
    void cancel_when_registered(const std::string& id) {
        // A cancel of an id that is not registered yet reports success false, so the loop repeats
        // until one takes hold. After five seconds it gives up silently, and the test's later
        // checks on the answer have to show the failure.
        auto until = std::chrono::steady_clock::now() + 5s;
        while (!cancel(id).success && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
    }

    // The registry is changed by coroutines on the runtime's threads, so its size is read under
    // its mutex. The guard lives until the return, which covers the read.
    std::size_t registered() {
        auto guard = run_sync(state->executions->mutex.lock());
        return state->executions->value.size();
    }
};

TEST_F(ExecutorPg, CellsOfEveryTypeBecomeTheirJsonValue) {
    // The type is dropped first so that a run after an earlier one on the same database starts
    // from the same state. Its labels must come back as text under the enum's own type name.
    admin_exec("DROP TYPE IF EXISTS exec_cells_mood; CREATE TYPE exec_cells_mood AS ENUM ('happy', 'sad')");
    struct Case {
        const char* expression;
        const char* data_type;
        json value;
    };
    // The int8 cases sit around the largest integer a double holds without gaps, 2^53 - 1:
    // 9007199254740991 stays a number, while 9007199254740993 becomes a string because a reader
    // using doubles would round it. Likewise NaN and the infinities are strings, as JSON has no
    // such numbers, and numeric stays text, so 1.50 keeps its trailing zero. For a json value with
    // a repeated key the last one counts.
    const std::vector<Case> cases = {
        {"'héllo'::text", "text", "héllo"},
        {"'v'::varchar(5)", "varchar", "v"},
        {"'ab'::char(4)", "bpchar", "ab  "},
        {"'pg_class'::name", "name", "pg_class"},
        {"NULL::text", "text", nullptr},
        {"NULL::numeric", "numeric", nullptr},
        {"7::int2", "int2", 7},
        {"(-2147483648)::int4", "int4", -2147483648LL},
        {"9007199254740991::int8", "int8", 9007199254740991LL},
        {"9007199254740993::int8", "int8", "9007199254740993"},
        {"(-9223372036854775808)::int8", "int8", "-9223372036854775808"},
        {"1.5::float4", "float4", 1.5},
        {"'NaN'::float4", "float4", "NaN"},
        {"'-Infinity'::float4", "float4", "-Infinity"},
        {"0.25::float8", "float8", 0.25},
        {"'NaN'::float8", "float8", "NaN"},
        {"'Infinity'::float8", "float8", "Infinity"},
        {"'-Infinity'::float8", "float8", "-Infinity"},
        {"NULL::float8", "float8", nullptr},
        {"true", "bool", true},
        {"1.50::numeric", "numeric", "1.50"},
        {"'2024-01-02'::date", "date", "2024-01-02"},
        {"'2024-01-02 03:04:05'::timestamp", "timestamp", "2024-01-02 03:04:05"},
        {"'12:30'::time", "time", "12:30:00"},
        {"'1 day 2 hours'::interval", "interval", "1 day 02:00:00"},
        {"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid", "uuid", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
        {"'\\xdead'::bytea", "bytea", "\\xdead"},
        {"ARRAY[1, 2]", "_int4", "{1,2}"},
        {"ARRAY['a b', NULL]", "_text", "{\"a b\",NULL}"},
        {"'10.0.0.1/8'::inet", "inet", "10.0.0.1/8"},
        {"'happy'::exec_cells_mood", "exec_cells_mood", "happy"},
        {"'{\"b\": [1, 2], \"a\": 1}'::jsonb", "jsonb", json{{"a", 1}, {"b", {1, 2}}}},
        {"'{\"k\": 1, \"k\": 2}'::json", "json", json{{"k", 2}}},
        {"'\"s\"'::jsonb", "jsonb", "\"s\""},
    };
    // All cases become columns of a single statement, so one row carries every conversion and the
    // column types are checked side by side.
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Case 3 is named c03 and case 12 is named c12. Without the padding c10 would sort before
        // c2. The scheme holds up to 100 cases.
        const std::string name = (i < 10 ? "c0" : "c") + std::to_string(i);  // keys sort in case order
        sql += (i ? ", " : "") + std::string(cases[i].expression) + " AS " + name;
    }
    auto answer = run(sql);
    ASSERT_EQ(answer.status, "completed") << answer.error.value_or("");
    // The sizes are asserted before the loop below, which uses one index for both the cases and
    // the columns.
    ASSERT_EQ(answer.result->columns.size(), cases.size());
    ASSERT_EQ(answer.result->rows.size(), 1U);
    // A row is stored as JSON text, so it is parsed here to compare values rather than spelling.
    auto row = json::parse(answer.result->rows[0]);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& column = answer.result->columns[i];
        EXPECT_EQ(column.data_type, cases[i].data_type) << cases[i].expression;
        // Every column is reported as nullable, including one computed from a constant such as
        // true.
        EXPECT_TRUE(column.is_nullable) << cases[i].expression;
        EXPECT_EQ(row[column.name], cases[i].value) << cases[i].expression;
    }
}

TEST_F(ExecutorPg, ColumnsKeepStatementOrderRowKeysAreSortedRepeatsKeepTheirValues) {
    admin_exec(
        "DROP TABLE IF EXISTS exec_pairs; CREATE TABLE exec_pairs (id int, name text); "
        "INSERT INTO exec_pairs VALUES (1, 'person 1'), (101, 'person 101')");
    struct Case {
        const char* sql;
        std::vector<std::string> names;
        const char* row;
    };
    // The second case shows how a free name is found: the repeated "a" would become "a (2)", but
    // the statement has a real column of that name, so it becomes "a (3)" and carries the value 2.
    // The last case shows that row keys sort by bytes: "B" is 0x42, "a" is 0x61 and "é" starts
    // with 0xC3.
    const Case cases[] = {
        {"SELECT 1 AS a, 2 AS a", {"a", "a (2)"}, R"j({"a":1,"a (2)":2})j"},
        {"SELECT 1 AS a, 2 AS a, 3 AS \"a (2)\"",
         {"a", "a (3)", "a (2)"},
         R"j({"a":1,"a (2)":3,"a (3)":2})j"},
        {"SELECT p.id, p.name, q.id, q.name FROM exec_pairs p JOIN exec_pairs q ON q.id = p.id + 100",
         {"id", "name", "id (2)", "name (2)"},
         R"j({"id":1,"id (2)":101,"name":"person 1","name (2)":"person 101"})j"},
        {"SELECT 1 AS b, 2 AS a", {"b", "a"}, R"({"a":2,"b":1})"},
        {"SELECT 1 AS \"B\", 2 AS a, 3 AS \"é\"", {"B", "a", "é"}, R"({"B":1,"a":2,"é":3})"},
    };
    for (const auto& c : cases) {
        auto answer = run(c.sql);
        ASSERT_TRUE(answer.result) << c.sql;
        std::vector<std::string> names;
        for (const auto& column : answer.result->columns) names.push_back(column.name);
        EXPECT_EQ(names, c.names) << c.sql;
        ASSERT_EQ(answer.result->rows.size(), 1U) << c.sql;
        // The raw text is compared, because parsing would put the keys into the JSON library's own
        // sorted order and hide how the row was written.
        EXPECT_EQ(answer.result->rows[0], c.row) << c.sql;
    }
}

TEST_F(ExecutorPg, JsonNullJsonTextAndNegativeZeroKeepTheirOwnSpelling) {
    // Each row sets up a pair that is easily confused: SQL NULL against the json value null, the
    // jsonb string "123" against the number 123, and negative zero against zero. The json string
    // "(NULL)" checks that text resembling a null marker is not taken for one.
    admin_exec(
        "DROP TABLE IF EXISTS exec_spelling; CREATE TABLE exec_spelling (id int PRIMARY KEY, j json, b "
        "jsonb, "
        "f float8); INSERT INTO exec_spelling VALUES (1, NULL, NULL, NULL), (2, 'null', '\"123\"', '-0'), "
        "(3, '\"(NULL)\"', '123', 0), (4, ' {\"n\": 1} ', '[1, \"x\"]', -1.5)");
    // SQL NULL is null; a json scalar is its JSON text; objects and arrays stay embedded.
    const std::vector<std::string> rows = {
        R"({"b":null,"f":null,"id":1,"j":null})",
        R"({"b":"\"123\"","f":-0.0,"id":2,"j":"null"})",
        R"({"b":"123","f":0.0,"id":3,"j":"\"(NULL)\""})",
        R"({"b":[1,"x"],"f":-1.5,"id":4,"j":{"n":1}})",
    };
    // The rows as the answer writes them, one per entry.
    auto texts = [](const JsonRows& written) {
        // The rows are copied into plain strings so the comparison works on exact text. Parsed
        // numbers would not do, since -0.0 and 0.0 compare equal.
        std::vector<std::string> out;
        for (std::size_t i = 0; i < written.size(); ++i) out.emplace_back(written[i]);
        return out;
    };
    auto answer = run("SELECT id, j, b, f FROM exec_spelling ORDER BY id");
    ASSERT_TRUE(answer.result) << answer.error.value_or("");
    EXPECT_EQ(texts(answer.result->rows), rows) << "the result grid's rows";
    // The same table is read through the paging command, with limit 10, offset 0 and order by id.
    // The expected list is shared, so a conversion that changes on one of the two paths fails
    // here.
    auto page = run_sync(
        db_get_table_data(state, GetTableDataRequest{"public", "exec_spelling", 10, 0, "id", {}}, server));
    ASSERT_TRUE(page.ok()) << page.error();
    EXPECT_EQ(texts(page->rows), rows) << "the table view's rows must read the same";
}

TEST_F(ExecutorPg, ResultsKeepTheirColumnsWithoutRowsAndEveryAnswerItsCommandTag) {
    admin_exec(
        "DROP TABLE IF EXISTS exec_empty; CREATE TABLE exec_empty (id int PRIMARY KEY, name text); "
        "INSERT INTO exec_empty VALUES (1, 'one')");
    struct Case {
        const char* sql;
        std::vector<std::pair<std::string, std::string>> columns;  // name, type
        std::size_t rows;
        const char* tag;
    };
    // The cases form one script on one session and depend on their order. The UPDATE needs the row
    // inserted two cases before it. The first two blocks each contain a failing statement, so the
    // server answers their COMMIT and END with ROLLBACK; the last block has no failure and really
    // commits. A null tag marks a statement that must fail.
    const Case cases[] = {
        {"SELECT id, name FROM exec_empty WHERE false", {{"id", "int4"}, {"name", "text"}}, 0, "SELECT 0"},
        {"SELECT id, name FROM exec_empty", {{"id", "int4"}, {"name", "text"}}, 1, "SELECT 1"},
        {"INSERT INTO exec_empty VALUES (2, 'two') RETURNING id", {{"id", "int4"}}, 1, "INSERT 0 1"},
        {"DELETE FROM exec_empty WHERE false RETURNING name", {{"name", "text"}}, 0, "DELETE 0"},
        {"UPDATE exec_empty SET name = 'zwei' WHERE id = 2", {}, 0, "UPDATE 1"},
        {"CREATE TEMP TABLE exec_empty_ddl (n int)", {}, 0, "CREATE TABLE"},
        {"SET search_path = public", {}, 0, "SET"},
        {"BEGIN", {}, 0, "BEGIN"},
        {"INSERT INTO exec_empty VALUES (4, 'lost')", {}, 0, "INSERT 0 1"},
        {"SELECT 1 / 0", {}, 0, nullptr},
        {"COMMIT", {}, 0, "ROLLBACK"},
        {"START TRANSACTION", {}, 0, "START TRANSACTION"},
        {"SELECT missing FROM exec_empty", {}, 0, nullptr},
        {"END", {}, 0, "ROLLBACK"},
        {"BEGIN", {}, 0, "BEGIN"},
        {"INSERT INTO exec_empty VALUES (3, 'kept')", {}, 0, "INSERT 0 1"},
        {"COMMIT", {}, 0, "COMMIT"},
    };
    for (const auto& c : cases) {
        auto answer = run(c.sql);
        if (c.tag == nullptr) {
            EXPECT_EQ(answer.status, "error") << c.sql;
            EXPECT_FALSE(answer.command_tag) << "a failed statement has no tag: " << c.sql;
            // A failed statement has no columns or rows to look at, so the remaining checks are
            // skipped. The script goes on, since the next case is the one that closes the failed
            // block.
            continue;
        }
        ASSERT_EQ(answer.status, "completed") << c.sql << ": " << answer.error.value_or("");
        // The tag is the server's own word, not one derived from the SQL: COMMIT in a failed block
        // has to show ROLLBACK, which is how the user learns that nothing was stored.
        EXPECT_EQ(answer.command_tag.value_or("(none)"), c.tag) << c.sql;
        ASSERT_TRUE(answer.result) << c.sql;
        std::vector<std::pair<std::string, std::string>> columns;
        for (const auto& column : answer.result->columns) columns.emplace_back(column.name, column.data_type);
        EXPECT_EQ(columns, c.columns) << "the server's description of the columns: " << c.sql;
        EXPECT_EQ(answer.result->rows.size(), c.rows) << c.sql;
    }
    // A second session sees only committed rows, so this tells what was really stored: row 1 as
    // inserted, row 2 renamed, row 3 from the committed block, and no row 4, whose block was
    // rolled back.
    EXPECT_EQ(admin_value("SELECT string_agg(name, ',' ORDER BY id) FROM exec_empty"), "one,zwei,kept")
        << "a COMMIT answered ROLLBACK stored nothing, a plain one its row";
    // The record is checked once more in its written form, because an empty result must still
    // carry its column list there for a grid to show headers.
    const auto written = json::parse(to_json(run("SELECT id FROM exec_empty WHERE false")));
    EXPECT_EQ(written.at("commandTag"), "SELECT 0") << written.dump();
    EXPECT_EQ(written.at("result").at("columns"),
              json::parse(R"([{"name":"id","dataType":"int4","isNullable":true}])"))
        << written.dump();
}

TEST_F(ExecutorPg, ClientSideCommandsAreRefusedWithTheWayAndTheSessionStaysUsable) {
    // Twenty thousand rows give COPY TO a lot to send, so output left unread on the connection
    // would disturb the statement that follows.
    admin_exec(
        "DROP TABLE IF EXISTS exec_copy; CREATE TABLE exec_copy (n int); "
        "INSERT INTO exec_copy SELECT generate_series(1, 20000)");
    const std::string copy_refused =
        "Query failed: COPY to or from the client (STDOUT, STDIN) is not supported "
        "here: use psql's \\copy, or COPY to or from a file on the server";
    const std::string backslash_refused =
        "Query failed: \\d is a psql command: backslash commands belong to psql, and the server runs only "
        "SQL";
    // The error member is a reference to one of the two strings above, so these have to stay alive
    // as long as the cases do.
    struct Case {
        const char* sql;
        const std::string& error;
        bool keeps_block;  // a transaction block around it goes on
    };
    // COPY FROM STDIN is the one case that fails the block around it: the statements after it are
    // refused until the block ends. The last case hides the command behind a line comment and a
    // nested block comment. PostgreSQL nests block comments, so a scan that stopped at the first
    // closing mark would take "table" for the start of the statement.
    const Case cases[] = {
        {"COPY exec_copy TO STDOUT", copy_refused, true},
        {"COPY (SELECT n FROM exec_copy) TO STDOUT WITH (FORMAT csv)", copy_refused, true},
        {"COPY exec_copy FROM STDIN", copy_refused, false},
        {"\\d exec_copy", backslash_refused, true},
        {"  -- describe\n/* the /* nested */ table */ \\d exec_copy", backslash_refused, true},
    };
    // The backend's process id identifies the session: a reconnect would be served by another
    // process and give another number. The row is copied into a string because the response it
    // comes from is a temporary.
    const std::string pid(run("SELECT pg_backend_pid()::text AS pid").result->rows[0]);
    for (const auto& c : cases) {
        // Each command is tried outside and inside a transaction block, as a refusal can leave the
        // session usable and still ruin the block.
        for (const bool in_block : {false, true}) {
            if (in_block) {
                ASSERT_EQ(run("BEGIN").status, "completed");
            }
            auto answer = run(c.sql);
            EXPECT_EQ(answer.status, "error") << c.sql;
            EXPECT_EQ(answer.error.value_or(""), c.error) << c.sql;
            auto next = run("SELECT count(*)::int AS n FROM exec_copy");
            // An error is expected in just one combination: inside a block that the refused
            // command has failed. Outside a block the next statement has to work in every case.
            EXPECT_EQ(next.status, in_block && !c.keeps_block ? "error" : "completed")
                << "after " << c.sql << (in_block ? " in a block" : "");
            // The result is read only after a completed statement, because the one refused in a
            // failed block has none.
            if (next.status == "completed") {
                EXPECT_EQ(next.result->rows[0], R"({"n":20000})") << c.sql;
            }
            if (in_block) {
                // COMMIT ends the block whether it stores or rolls back, so the next round starts
                // outside a block. Its tag also shows whether the block survived.
                EXPECT_EQ(run("COMMIT").command_tag.value_or(""), c.keeps_block ? "COMMIT" : "ROLLBACK")
                    << c.sql;
            }
            // This runs after the block is closed, since in a failed block the server would refuse
            // even this read.
            EXPECT_EQ(run("SELECT pg_backend_pid()::text AS pid").result->rows[0], pid)
                << "the same session must go on, without a reconnect: " << c.sql;
        }
    }
}

TEST_F(ExecutorPg, RowLimitTrimsTheAnswerTotalsStayExact) {
    struct Case {
        const char* sql;
        std::optional<std::int64_t> limit;
        std::size_t rows;
        std::size_t columns;
        std::int64_t total;
        bool has_more;
    };
    // With no limit given 1000 rows are kept: 1500 rows give 1000 and has_more, exactly 1000 give
    // all of them without it. Limit 0 is valid and keeps no row while still reporting the total of
    // 5. A statement that returns no columns counts 0 in total even when it writes rows, and
    // RETURNING rows are trimmed like those of a SELECT although all three rows are updated.
    const Case cases[] = {
        {"SELECT generate_series(1, 1500) AS n", std::nullopt, 1000, 1, 1500, true},
        {"SELECT generate_series(1, 1000) AS n", std::nullopt, 1000, 1, 1000, false},
        {"SELECT generate_series(1, 5) AS n", 0, 0, 1, 5, true},
        {"SELECT generate_series(1, 5) AS n", 5, 5, 1, 5, false},
        {"SELECT generate_series(1, 300000) AS n", 3, 3, 1, 300000, true},
        {"SELECT 1 AS n WHERE false", std::nullopt, 0, 1, 0, false},
        {"CREATE TEMP TABLE exec_limit_dml (n int)", std::nullopt, 0, 0, 0, false},
        {"INSERT INTO exec_limit_dml SELECT generate_series(1, 3)", std::nullopt, 0, 0, 0, false},
        {"UPDATE exec_limit_dml SET n = n + 1 RETURNING n", 2, 2, 1, 3, true},
    };
    for (const auto& c : cases) {
        auto answer = run(c.sql, c.limit);
        ASSERT_EQ(answer.status, "completed") << c.sql << ": " << answer.error.value_or("");
        ASSERT_TRUE(answer.result) << c.sql;
        // The kept rows and the total are checked apart: trimming may shorten the first but must
        // leave the second exact, as with 3 rows kept out of 300000.
        EXPECT_EQ(answer.result->rows.size(), c.rows) << c.sql;
        EXPECT_EQ(answer.result->columns.size(), c.columns) << c.sql;
        EXPECT_EQ(answer.result->total_row_count, c.total) << c.sql;
        EXPECT_EQ(answer.result->has_more, c.has_more) << c.sql;
        EXPECT_EQ(answer.result->execution_id, answer.execution_id) << c.sql;
        // This picks the series that start at 1 and kept at least one row. The UPDATE, with a
        // total of 3, is left out because its values were raised by one and start at 2.
        if (c.rows > 0 && c.total > 3) {
            const auto& rows = answer.result->rows;
            EXPECT_EQ(rows[0], R"({"n":1})") << "rows keep the server's order: " << c.sql;
            // A series from 1 keeps its first rows, so the last one kept equals the number kept:
            // for the default limit, rows[999] is {"n":1000}.
            EXPECT_EQ(rows[rows.size() - 1], "{\"n\":" + std::to_string(c.rows) + "}") << c.sql;
        }
    }
}

TEST_F(ExecutorPg, StatementsThatWriteRowsSayHowMany) {
    struct Case {
        const char* sql;
        // No value and 0 mean different things: an UPDATE that matches nothing affected 0 rows,
        // while CREATE TABLE or a SELECT has no such number at all.
        std::optional<std::uint64_t> affected;
        std::size_t rows;
    };
    // The counts build on each other. The 10000 rows move to 100001 to 110000, the DELETE above
    // 100010 removes 9990 and leaves 10, and the INSERT makes 12. The MERGE deletes row 1 and
    // inserts row 3, so it affects 2 and leaves 12, which is what CREATE TABLE AS then copies.
    // FETCH and MOVE carry a number in their tags too, but write nothing and so report none.
    const Case cases[] = {
        {"CREATE TEMP TABLE exec_affected (n int PRIMARY KEY)", std::nullopt, 0},
        {"INSERT INTO exec_affected SELECT generate_series(1, 10000)", 10000, 0},
        {"UPDATE exec_affected SET n = n + 100000", 10000, 0},
        {"UPDATE exec_affected SET n = n WHERE false", 0, 0},
        {"DELETE FROM exec_affected WHERE n > 100010", 9990, 0},
        {"INSERT INTO exec_affected VALUES (1), (2) RETURNING n", 2, 2},
        {"MERGE INTO exec_affected t USING (VALUES (1), (3)) v(n) ON t.n = v.n "
         "WHEN MATCHED THEN DELETE WHEN NOT MATCHED THEN INSERT VALUES (v.n)",
         2, 0},
        {"CREATE TEMP TABLE exec_affected_copy AS SELECT * FROM exec_affected", 12, 0},
        {"SELECT n FROM exec_affected ORDER BY n LIMIT 4", std::nullopt, 4},
        {"SELECT n FROM exec_affected WHERE false", std::nullopt, 0},
        {"BEGIN", std::nullopt, 0},
        {"DECLARE exec_cursor CURSOR FOR SELECT n FROM exec_affected", std::nullopt, 0},
        {"FETCH 3 FROM exec_cursor", std::nullopt, 3},
        {"MOVE 3 IN exec_cursor", std::nullopt, 0},
        {"COMMIT", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto answer = run(c.sql);
        ASSERT_EQ(answer.status, "completed") << c.sql << ": " << answer.error.value_or("");
        EXPECT_EQ(answer.rows_affected, c.affected)
            << "rowsAffected must come from the command tag: " << c.sql;
        ASSERT_TRUE(answer.result) << c.sql;
        EXPECT_EQ(answer.result->rows.size(), c.rows)
            << "rows a statement returns still come back: " << c.sql;
    }
    // Row 3 exists because the MERGE above inserted it, so this update affects exactly one row.
    // The written record is checked here, not just the field.
    const auto written = json::parse(to_json(run("UPDATE exec_affected SET n = n WHERE n = 3")));
    EXPECT_EQ(written.at("rowsAffected"), 1) << "the answer must carry rowsAffected: " << written.dump();
    const auto read = json::parse(to_json(run("SELECT 1 AS n")));
    EXPECT_FALSE(read.contains("rowsAffected"))
        << "a reading statement's answer leaves it out: " << read.dump();
}

TEST_F(ExecutorPg, StatementFailuresAreAnsweredInsideTheRecord) {
    admin_exec(
        "DROP TABLE IF EXISTS exec_failures; CREATE TABLE exec_failures (n int); "
        "INSERT INTO exec_failures VALUES (1), (2)");
    struct Case {
        std::string sql;
        std::string error;  // the whole text, or its beginning where the text is the manager's choice
    };
    // The division fails only for the row with n = 2; for n = 1 it gives -1, so rows computed
    // before the failure must not come back as a result. The last text is built with its length,
    // 38 bytes: 25 up to the zero byte, the zero byte itself and 12 after it. Built from the
    // literal alone it would end at the zero byte.
    const Case cases[] = {
        {"SELECT 1; SELECT 2",
         "Query failed: db error: ERROR: cannot insert multiple commands into a prepared statement"},
        {"SELEC 1", "Query failed: db error: ERROR: syntax error at or near \"SELEC\""},
        {"SELECT $1", "Query failed: "},
        {"SELECT * FROM exec_no_such_table",
         "Query failed: db error: ERROR: relation \"exec_no_such_table\" does not exist"},
        {"SELECT 1 / (n - 2) FROM exec_failures", "Query failed: db error: ERROR: division by zero"},
        // Sent up to its byte 0 this would delete every row.
        {std::string("DELETE FROM exec_failures\0 WHERE n = 1", 38),
         "Query failed: error encoding message to server"},
    };
    // These statements are ok answers with status "error", not rejections, so each still gets an
    // execution id.
    for (const auto& c : cases) {
        auto answer = run(c.sql);
        EXPECT_EQ(answer.status, "error") << c.sql;
        // Only as much of the answer is compared as the case spells out, so the short entry for
        // SELECT $1 checks just the prefix.
        EXPECT_EQ(answer.error.value_or("").substr(0, c.error.size()), c.error) << c.sql;
        EXPECT_FALSE(answer.result) << c.sql;
        EXPECT_FALSE(answer.execution_id.empty()) << c.sql;
    }
    // The count comes from another session and shows that the statement with the zero byte was
    // refused as a whole instead of running without its condition.
    EXPECT_EQ(admin_value("SELECT count(*) FROM exec_failures"), "2") << "no statement may have deleted rows";
    EXPECT_EQ(run("SELECT 'still usable' AS s").result->rows[0], R"({"s":"still usable"})");
}

TEST_F(ExecutorPg, ServerErrorsKeepTheirDetailHintAndLine) {
    admin_exec(
        "DROP TABLE IF EXISTS exec_people; CREATE TABLE exec_people (email text UNIQUE); "
        "INSERT INTO exec_people VALUES ('a@example.test')");
    // A statement of 200 lines whose line 150 holds the mistake.
    std::string long_statement = "SELECT 1 AS n";
    for (int line = 2; line <= 200; ++line) {
        long_statement += line == 150 ? "\n  , 2 frm x" : "\n  , " + std::to_string(line);
    }
    struct Case {
        std::string sql;
        std::string error;
    };
    const Case cases[] = {
        {"INSERT INTO exec_people VALUES ('a@example.test')",
         "Query failed: db error: ERROR: duplicate key value violates unique constraint "
         "\"exec_people_email_key\"\nDETAIL: Key (email)=(a@example.test) already exists."},
        {"DO $$ BEGIN RAISE EXCEPTION 'nothing to do' USING DETAIL = 'the list is empty', "
         "HINT = 'add an item first'; END $$",
         "Query failed: db error: ERROR: nothing to do\nDETAIL: the list is empty\nHINT: add an item first"},
        {long_statement,
         "Query failed: db error: ERROR: syntax error at or near \"x\"\nLINE 150:   , 2 frm x\n"
         "                    ^"},
        {"SELECT 1\nFROM exec_people\nWHERE emial = ''",
         "Query failed: db error: ERROR: column \"emial\" does not exist\nLINE 3: WHERE emial = ''\n"
         "              ^\nHINT: Perhaps you meant to reference the column \"exec_people.email\"."},
        // One line: as it always was, whatever the server said about where.
        {"SELECT 1 frm x", "Query failed: db error: ERROR: syntax error at or near \"x\""},
    };
    for (const auto& c : cases) {
        auto answer = run(c.sql);
        EXPECT_EQ(answer.status, "error") << c.sql;
        // The whole text is compared, so an extra LINE part on the one-line statement would fail
        // as surely as a missing DETAIL.
        EXPECT_EQ(answer.error.value_or(""), c.error) << "the server's whole report must reach the user";
    }
}

/// A notice as a test expects it: severity and message, and the detail and hint when given.
struct ExpectedNotice {
    std::string severity;
    std::string message;
    // The defaults let a case name just severity and message. An omitted detail or hint is still
    // checked: the notice must then have none.
    std::optional<std::string> detail = std::nullopt;
    std::optional<std::string> hint = std::nullopt;
};

void expect_notices(const ExecuteQueryResponse& answer, const std::vector<ExpectedNotice>& expected,
                    const std::string& label) {
    // The ASSERT guards the indexing below. It leaves only this helper, so the calling test goes
    // on to its next check.
    ASSERT_EQ(answer.notices.size(), expected.size()) << label << ": each notice sent, and only those";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& got = answer.notices[i];
        EXPECT_EQ(got.severity, expected[i].severity) << label << ": notice " << i;
        EXPECT_EQ(got.message, expected[i].message) << label << ": notice " << i << " in the order sent";
        EXPECT_EQ(got.detail, expected[i].detail) << label << ": notice " << i;
        EXPECT_EQ(got.hint, expected[i].hint) << label << ": notice " << i;
    }
    // A shortened list could match by accident, so it is also checked that nothing was left out of
    // it.
    EXPECT_EQ(answer.notices_dropped, 0U) << label;
}

TEST_F(ExecutorPg, NoticesAndWarningsComeWithTheirStatementInOrder) {
    struct Case {
        const char* sql;
        const char* status;
        std::vector<ExpectedNotice> notices;
    };
    // LOG and DEBUG messages normally stay below what the server sends to a client, so the block
    // lowers client_min_messages first. The final true limits that setting to the current
    // transaction, which keeps later cases quiet. COMMIT outside a block completes but warns, so a
    // warning does not turn a statement into a failure.
    const Case cases[] = {
        {"DO $$ BEGIN RAISE NOTICE 'first %', 1; "
         "RAISE WARNING 'second' USING DETAIL = 'why', HINT = 'what to do'; RAISE INFO 'third'; "
         "PERFORM pg_catalog.set_config('client_min_messages', 'debug1', true); "
         "RAISE LOG 'fourth'; RAISE DEBUG 'fifth'; END $$",
         "completed",
         {{"NOTICE", "first 1"},
          {"WARNING", "second", "why", "what to do"},
          {"INFO", "third"},
          {"LOG", "fourth"},
          {"DEBUG", "fifth"}}},
        {"COMMIT", "completed", {{"WARNING", "there is no transaction in progress"}}},
        {"SELECT 1 AS quiet", "completed", {}},
        // What the statement said before it failed is kept with its failure.
        {"DO $$ BEGIN RAISE NOTICE 'before'; RAISE EXCEPTION 'boom'; END $$",
         "error",
         {{"NOTICE", "before"}}},
    };
    for (const Case& c : cases) {
        auto answer = run(c.sql);
        // A mismatch here does not stop the loop: the notices are compared for failed statements
        // too, since those sent before the error belong to the answer.
        EXPECT_EQ(answer.status, c.status) << c.sql << ": " << answer.error.value_or("");
        expect_notices(answer, c.notices, c.sql);
    }
}

TEST_F(ExecutorPg, NoticesOfOtherWorkNeverReachAUsersStatement) {
    // Reading the view calls a function that raises a notice, so any read of it makes the server
    // speak, whoever asked for it.
    admin_exec(
        "CREATE OR REPLACE FUNCTION exec_noisy() RETURNS int LANGUAGE plpgsql AS "
        "$$ BEGIN RAISE NOTICE 'read of exec_noisy_view'; RETURN 1; END $$; "
        "CREATE OR REPLACE VIEW exec_noisy_view AS SELECT exec_noisy() AS n");
    // This first read proves that the view does raise its notice and that it reaches the user's
    // own statement. Without it the checks below could pass merely because nothing was ever sent.
    expect_notices(run("SELECT n FROM exec_noisy_view"), {{"NOTICE", "read of exec_noisy_view"}},
                   "the user's own read of the view");

    // The program's own read of the same view: its notice belongs to no statement of the user's.
    GetTableDataRequest page{"public", "exec_noisy_view", 10, 0, std::nullopt, std::nullopt};
    // The notice raised by this read has no statement to go to. If it were kept on the connection,
    // the SELECT that follows would report it as its own.
    auto read = run_sync(db_get_table_data(state, page, server));
    ASSERT_TRUE(read.ok()) << read.error();
    expect_notices(run("SELECT 1 AS after_own_read"), {}, "a statement after the program's own read");

    // A cancelled statement's later notices arrive after its answer: they are not the next statement's.
    const std::string id = new_uuid_v4();
    // The loop would take at least 10 seconds, 2000 turns of 5 milliseconds, so it is still
    // raising notices when the cancel arrives.
    auto noisy = start(
        "DO $$ BEGIN FOR i IN 1..2000 LOOP RAISE NOTICE 'loop %', i; PERFORM pg_sleep(0.005); END LOOP; END "
        "$$",
        id);
    // The pause gives the statement time to reach the server and raise some notices before it is
    // stopped.
    std::this_thread::sleep_for(200ms);
    cancel_when_registered(id);
    auto cancelled = noisy.get();
    ASSERT_TRUE(cancelled.ok()) << cancelled.error();
    EXPECT_EQ(cancelled->status, "cancelled");
    // This statement runs right after the cancelled one, when leftover notices are most likely to
    // be picked up by mistake.
    expect_notices(run("SELECT 1 AS after_cancel"), {}, "a statement after a cancelled one");
}

TEST_F(ExecutorPg, AStatementKeepsItsFirstNoticesAndCountsTheRest) {
    // The loop raises more notices than are kept, numbered from 1, so the messages themselves tell
    // which ones survived.
    auto answer = run("DO $$ BEGIN FOR i IN 1..250 LOOP RAISE NOTICE 'n %', i; END LOOP; END $$");
    EXPECT_EQ(answer.status, "completed") << answer.error.value_or("");
    ASSERT_EQ(answer.notices.size(), kNoticesKept) << "only the first notices are kept";
    EXPECT_EQ(answer.notices.front().message, "n 1");
    EXPECT_EQ(answer.notices.back().message, "n " + std::to_string(kNoticesKept));
    // Kept and dropped add up to 250. The expected numbers are derived from the constant, so the
    // limit can change, as long as it stays below 250, without touching this test.
    EXPECT_EQ(answer.notices_dropped, 250 - kNoticesKept) << "every notice past them must be counted";
    expect_notices(run("SELECT 1 AS next"), {}, "the count must start again with each statement");
}

TEST_F(ExecutorPg, RejectionsComeBeforeAnythingIsRegistered) {
    const std::string id = new_uuid_v4();
    struct Case {
        const char* what;
        std::optional<std::int64_t> limit;
        std::optional<std::string> id;
        std::string server;
        const char* error;
    };
    // The unknown server is paired with a valid id, so that its rejection can only be about the
    // server. The upper-case id is a well-formed UUID and is refused all the same: ids are
    // accepted in lower case only.
    const Case cases[] = {
        {"negative limit", -1, std::nullopt, "server-1", "Row limit must not be negative"},
        {"upper-case id", std::nullopt, "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11", "server-1",
         "Invalid execution id"},
        {"not a uuid", std::nullopt, "my-query", "server-1", "Invalid execution id"},
        {"unknown server", std::nullopt, id, "nope", "No connection found for server 'nope'"},
    };
    for (const auto& c : cases) {
        auto answer = run_sync(db_execute_query(state, "SELECT 1", c.limit, c.id, c.server));
        ASSERT_FALSE(answer.ok()) << c.what;
        EXPECT_EQ(answer.error(), c.error) << c.what;
        // A rejected call that left its id behind would block that id for later calls, so the
        // registry is checked after each one.
        EXPECT_EQ(registered(), 0U) << c.what;
    }

    // An id that is still running cannot be taken a second time.
    auto held = run_sync(state->connection_manager->mutex.lock());
    auto first = start("SELECT 'first' AS s", id);
    auto until = std::chrono::steady_clock::now() + 5s;
    while (registered() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    // This call blocks the test thread, which itself holds the manager's mutex. It returns only
    // because a taken id is refused before the manager is waited for; with the order reversed the
    // test would hang here.
    auto second = run_sync(db_execute_query(state, "SELECT 'second'", std::nullopt, id, server));
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "Invalid execution id");
    // Releasing the mutex lets the first statement run. It has to happen before its future is
    // waited for.
    held.unlock();
    auto answer = first.get();
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer->status, "completed") << "the first holder of the id must run undisturbed";
    EXPECT_EQ(answer->execution_id, id);
    EXPECT_EQ(answer->result->execution_id, id);
    // The entry must be gone by the time the answer is delivered, so that a caller who has the
    // answer can use the id again at once.
    EXPECT_EQ(registered(), 0U) << "a finished statement must leave the registry";
}

TEST_F(ExecutorPg, CancelStopsARunningStatementOnTheServer) {
    const std::string id = new_uuid_v4();
    // The id inside an SQL comment makes the text unique, so the activity view can be searched for
    // exactly this statement.
    const std::string sql = "SELECT pg_sleep(30) /* " + id + " */";
    // Through the dispatcher, as the page sends it: the id travels as the executionId argument.
    auto answered = std::make_shared<std::promise<Answer>>();
    // The future is taken before the call is made, as the callback may run on another thread right
    // away. The promise is shared with the callback, so it stays alive even if an ASSERT ends the
    // test before the answer comes.
    auto answer = answered->get_future();
    handle_invocation(
        state, Invocation{"db_execute_query", json{{"sql", sql}, {"serverId", server}, {"executionId", id}},
                          [answered](Answer a) { answered->set_value(std::move(a)); }});
    // The state is part of the condition because an idle session still shows its last statement.
    // The text is compared as a whole, so the session asking this question, whose own query merely
    // contains that text, is not counted.
    const std::string running =
        "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query = '" + sql + "'";
    auto until = std::chrono::steady_clock::now() + 5s;
    // Waiting until the server reports the statement makes this a cancel of running work; one that
    // came earlier would only test the queue.
    while (admin_value(running) != "1" && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(admin_value(running), "1") << "the statement must be running on the server before the cancel";

    auto cancelled_at = std::chrono::steady_clock::now();
    auto cancelled = cancel(id);
    EXPECT_TRUE(cancelled.success);
    EXPECT_EQ(cancelled.message, "Query cancelled");
    // Two seconds are far below the statement's 30, so an answer in time cannot come from the
    // sleep ending by itself.
    ASSERT_EQ(answer.wait_for(2s), std::future_status::ready) << "a cancelled statement must answer at once";
    auto got = answer.get();
    ASSERT_TRUE(got.ok) << got.json;
    auto record = json::parse(got.json);
    EXPECT_EQ(record["executionId"], id);
    EXPECT_EQ(record["status"], "cancelled");
    EXPECT_EQ(record["error"], "Query cancelled by user");
    EXPECT_FALSE(record.contains("result"));

    // This statement needs the same session, so it can complete within the limit below only if the
    // cancelled one has let go of it.
    auto next = run("SELECT 1 AS one");
    EXPECT_EQ(next.status, "completed") << next.error.value_or("");
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 3s)
        << "the next statement on the server must not wait for the cancelled one to finish";
    // This shows that the work really ended on the server and was not just abandoned by the
    // caller.
    EXPECT_EQ(admin_value(running), "0") << "the server must have stopped the statement";
    EXPECT_FALSE(cancel(id).success) << "an answered statement is no longer registered";
    EXPECT_EQ(cancel(id).message, "No query with this ID running");
}

TEST_F(ExecutorPg, CancelWhileQueuedAnswersAtOnceAndNeverReachesTheServer) {
    admin_exec("DROP TABLE IF EXISTS exec_queued; CREATE TABLE exec_queued (n int)");
    const std::string running_id = new_uuid_v4(), queued_id = new_uuid_v4(), behind_id = new_uuid_v4();
    const std::string sleep = "SELECT pg_sleep(1.5) AS slept /* " + running_id + " */";
    const std::string insert = "INSERT INTO exec_queued VALUES (1) /* " + queued_id + " */";
    // This statement holds the manager for 1.5 seconds. The two started after it have to queue,
    // which gives the cancel a statement that was never sent.
    auto running = start(sleep, running_id);
    // The state is left out here, unlike in a check for active work: it is enough that this text
    // was the latest one some session received.
    const std::string sleeping = "SELECT count(*) FROM pg_stat_activity WHERE query = '" + sleep + "'";
    auto until = std::chrono::steady_clock::now() + 5s;
    while (admin_value(sleeping) != "1" && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(admin_value(sleeping), "1") << "the long statement must hold the manager first";
    auto queued = start(insert, queued_id);
    cancel_when_registered(queued_id);
    auto behind = start("SELECT 'behind' AS b", behind_id);  // queued after the cancelled one

    // The limit of 300 milliseconds lies well below the 1.5 seconds of the statement in front, so
    // a cancel that took effect only when the turn came would miss it.
    ASSERT_EQ(queued.wait_for(300ms), std::future_status::ready)
        << "a cancel must end the wait for the manager at once, not when its turn comes";
    auto answer = queued.get();
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->status, "cancelled");
    EXPECT_EQ(answer->error.value_or(""), "Query cancelled by user");
    EXPECT_EQ(answer->execution_id, queued_id);
    EXPECT_EQ(answer->execution_time_ms, 0U) << "a statement that was never sent took no time";
    EXPECT_FALSE(cancel(queued_id).success) << "the answered statement must have left the registry";
    // A wait of zero only asks whether the future is ready. It has to come before the get below,
    // which waits for the end.
    EXPECT_EQ(running.wait_for(0s), std::future_status::timeout) << "the long statement is still running";

    auto first = running.get();
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first->status, "completed") << "the running statement must end normally";
    EXPECT_EQ(behind.wait_for(5s), std::future_status::ready);
    // Leaving the queue from the middle must not lose the turn of the one behind: it still gets
    // the manager when the long statement ends.
    EXPECT_EQ(behind.get()->result->rows[0], R"({"b":"behind"})") << "the statement behind keeps its turn";
    EXPECT_EQ(admin_value("SELECT count(*) FROM exec_queued"), "0") << "the statement must never be sent";
    // The asking session is excluded because its own query contains the id it is looking for and
    // would match itself.
    EXPECT_EQ(admin_value("SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%" + queued_id +
                          "%' "
                          "AND pid <> pg_backend_pid()"),
              "0")
        << "the server must never have seen the cancelled statement";
    EXPECT_EQ(registered(), 0U);
}

TEST_F(ExecutorPg, CancelsRacingTheStatementsEndEachGetOneAnswer) {
    // The cancel comes before, while and just after the statement ends, across the runs: the statement's
    // end and the cancel then complete on different threads at nearly the same moment.
    for (int i = 0; i < 400; ++i) {
        const std::string id = new_uuid_v4();
        // A statement that ends by itself may beat the cancel, while the sleeping one can end
        // early only through it. Both orders of events are thus covered.
        const bool sleeps = i % 2 == 1;  // half end on their own, half are stopped by the cancel
        auto answer = start(sleeps ? "SELECT pg_sleep(5)" : "SELECT " + std::to_string(i) + " AS n", id);
        // The delay grows from 0 to 1960 microseconds in steps of 40 and starts over every 50
        // runs, so each delay is tried 8 times in 400 runs. For example, run 53 waits 120
        // microseconds.
        std::this_thread::sleep_for(std::chrono::microseconds(40 * (i % 50)));
        if (sleeps) {
            // The sleeping statement needs a cancel that takes hold, so it is retried. For the
            // other kind a single attempt is made and its outcome ignored, since it may come too
            // early or too late.
            cancel_when_registered(id);
        } else {
            (void)cancel(id);
        }
        ASSERT_EQ(answer.wait_for(5s), std::future_status::ready) << "run " << i;
        auto got = answer.get();
        ASSERT_TRUE(got.ok()) << "run " << i << ": " << got.error();
        // Either outcome is right, depending on who was first. What must not appear is an error or
        // an answer that never comes.
        EXPECT_TRUE(got->status == "completed" || got->status == "cancelled")
            << "run " << i << ": " << got->status;
    }
    // A cancel that arrived late could strike the next statement on the session instead, so one
    // more has to complete normally.
    EXPECT_EQ(run("SELECT 'after' AS a").status, "completed") << "the session must go on after the races";
    EXPECT_EQ(registered(), 0U);
}

TEST_F(ExecutorPg, ExecutionTimeCoversOnlyTheStatement) {
    // Holding the manager's mutex forces the statement to wait about 700 milliseconds before it is
    // sent, while the statement itself takes about 200.
    auto held = run_sync(state->connection_manager->mutex.lock());
    auto queued = start("SELECT pg_sleep(0.2)", new_uuid_v4());
    std::this_thread::sleep_for(700ms);
    held.unlock();
    auto answer = queued.get();
    ASSERT_TRUE(answer.ok());
    ASSERT_EQ(answer->status, "completed") << answer->error.value_or("");
    // The two bounds separate the cases: the statement alone gives a little over 200, while a
    // count that included the wait would be near 900 and fail the upper one.
    EXPECT_GE(answer->execution_time_ms, 200U) << "the statement's own time must be counted";
    EXPECT_LT(answer->execution_time_ms, 700U) << "the wait for the manager must not be counted";
}

TEST_F(ExecutorPg, CancelOfAnUnknownIdAnswersInsideTheRecord) {
    // A cancel does not check the form of the id, unlike the call that executes a statement: empty
    // text, a malformed id and a valid but unused one get the same answer.
    for (const char* id : {"", "not-an-id", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"}) {
        auto answer = cancel(id);
        EXPECT_FALSE(answer.success) << id;
        EXPECT_EQ(answer.message, "No query with this ID running") << id;
    }
}

TEST_F(ExecutorPg, DriverAnswersTheStatementCommands) {
    admin_exec(
        "DROP TABLE IF EXISTS exec_driver; CREATE TABLE exec_driver (id int PRIMARY KEY, v text); "
        "INSERT INTO exec_driver VALUES (1, 'one'), (2, 'two')");
    // The driver is a process of its own with its own connections, so it has to connect under a
    // server id before the commands below can name it.
    Driver driver;
    ASSERT_EQ(driver.call("db_connect", {{"request", env->request_json("drv")}})["ok"]["success"], true);
    const std::string id = new_uuid_v4();
    // The table has two rows and the limit is 1, so the answer must hold the first row and say
    // that there are more.
    auto executed = driver.call("db_execute_query", {{"sql", "SELECT v FROM exec_driver ORDER BY id"},
                                                     {"limit", 1},
                                                     {"serverId", "drv"},
                                                     {"executionId", id}});
    EXPECT_EQ(executed["ok"]["executionId"], id);
    EXPECT_EQ(executed["ok"]["result"]["rows"], json::parse(R"([{"v":"one"}])"));
    EXPECT_EQ(executed["ok"]["result"]["hasMore"], true);
    // An explicit null has to count as a limit that was not given, not as an argument of the wrong
    // type.
    auto null_limit =
        driver.call("db_execute_query", {{"sql", "SELECT 1 AS n"}, {"limit", nullptr}, {"serverId", "drv"}});
    EXPECT_EQ(null_limit["ok"]["status"], "completed") << null_limit.dump();
    auto updated = driver.call("db_update_row", {{"request",
                                                  {{"schemaName", "public"},
                                                   {"tableName", "exec_driver"},
                                                   {"primaryKeyValues", {{"id", 2}}},
                                                   {"updates", {{"v", "zwei"}}}}},
                                                 {"serverId", "drv"}});
    EXPECT_EQ(updated["ok"], json::parse(R"({"success":true,"rowsAffected":1,"transactionStatus":"idle"})"));
    // The page is read after the update and starts at offset 1, so it holds just row 2 with its
    // new text. The total counts the whole table, not the page.
    auto page = driver.call("db_get_table_data", {{"request",
                                                   {{"schemaName", "public"},
                                                    {"tableName", "exec_driver"},
                                                    {"limit", 1},
                                                    {"offset", 1},
                                                    {"orderBy", "id"}}},
                                                  {"serverId", "drv"}});
    EXPECT_EQ(page["ok"]["rows"], json::parse(R"([{"id":2,"v":"zwei"}])")) << page.dump();
    EXPECT_EQ(page["ok"]["totalCount"], 2);
    // The id belongs to the first statement, which has been answered, so the cancel finds nothing.
    // That is an ok record with success false, not an "err" line.
    auto cancelled = driver.call("db_cancel_query", {{"executionId", id}});
    EXPECT_EQ(cancelled["ok"], json::parse(R"({"success":false,"message":"No query with this ID running"})"));
    auto bad_id =
        driver.call("db_execute_query", {{"sql", "SELECT 1"}, {"serverId", "drv"}, {"executionId", 5}});
    EXPECT_TRUE(bad_id.contains("err")) << "a non-text executionId is an argument error: " << bad_id.dump();
}

// ---- row update ----

class UpdateRowPg : public PgTest {
protected:
    // Keys and updates are plain JSON values rather than maps, so that tests can also pass arrays,
    // text or null and reach the checks on their shape.
    Result<UpdateRowResponse> update(json keys, json updates, std::string table,
                                     std::string server_id = "server-1") {
        UpdateRowRequest request{"public", std::move(table), std::move(keys), std::move(updates)};
        return run_sync(db_update_row(state, std::move(request), std::move(server_id)));
    }

    /// The rows of `sql` as JSON text, through the same conversion the page sees.
    std::string rows(const std::string& sql) {
        auto answer = run_sync(db_execute_query(state, sql, std::nullopt, std::nullopt, server));
        // This word cannot equal any expected row text, so a failed read shows up as a mismatch in
        // the caller's comparison.
        if (!answer.ok() || !answer->result) return "error";
        std::string out;
        const auto& rows = answer->result->rows;
        // Each row ends with a newline, the last one too, which is why the expected texts end with
        // one as well.
        for (std::size_t r = 0; r < rows.size(); ++r) (out += rows[r]) += "\n";
        return out;
    }
};

TEST_F(UpdateRowPg, ValuesReachTheirColumnsUnchanged) {
    admin_exec(
        "DROP TABLE IF EXISTS ur_values; CREATE TABLE ur_values (id int PRIMARY KEY, t text, "
        "flag bool, amount numeric, doc jsonb, n int, \"odd\"\"name\" text); "
        "INSERT INTO ur_values (id, t, n) VALUES (1, 'one', 10), (2, 'two', 20)");
    struct Case {
        const char* what;
        json updates;
        const char* row;  // row 1 afterwards, selected as below
    };
    // The cases work on the same row one after another, so each expected text includes what
    // earlier cases stored: the third clears t and flag but still shows amount, doc and n from the
    // second. In the braces, a list of pairs that start with text becomes a JSON object, while {1,
    // "two"} becomes an array.
    const Case cases[] = {
        {"quotes, semicolons and keywords stay text",
         {{"t", "x'); DROP TABLE ur_values; --"}},
         R"({"id":1,"n":10,"t":"x'); DROP TABLE ur_values; --"})"},
        {"typed from the column: bool, numeric, jsonb, int",
         {{"flag", true}, {"amount", 1.5}, {"doc", {{"k", {1, "two"}}}}, {"n", 11}},
         R"({"amount":1.5,"doc":{"k":[1,"two"]},"flag":true,"id":1,"n":11,"t":"x'); DROP TABLE ur_values; --"})"},
        {"null sets NULL",
         {{"t", nullptr}, {"flag", nullptr}},
         R"({"amount":1.5,"doc":{"k":[1,"two"]},"id":1,"n":11})"},
        {"a name with a double quote names one column",
         {{"odd\"name", "q"}},
         R"({"amount":1.5,"doc":{"k":[1,"two"]},"id":1,"n":11,"odd\"name":"q"})"},
    };
    for (const auto& c : cases) {
        auto answer = update({{"id", 1}}, c.updates, "ur_values");
        ASSERT_TRUE(answer.ok()) << c.what << ": " << answer.error();
        EXPECT_EQ(answer->error.value_or(""), "") << c.what;
        EXPECT_TRUE(answer->success) << c.what;
        EXPECT_EQ(answer->rows_affected, 1) << c.what;
        // Nulls left out so that each case shows what it changed.
        EXPECT_EQ(rows("SELECT jsonb_strip_nulls(to_jsonb(v)) AS r FROM ur_values v WHERE id = 1"),
                  std::string(R"({"r":)") + c.row + "}\n")
            << c.what;
    }
    // Row 2 is compared at the end, after all updates, so a missing or wrong condition in any of
    // them shows here.
    EXPECT_EQ(rows("SELECT t, n FROM ur_values WHERE id = 2"), R"({"n":20,"t":"two"})"
                                                               "\n")
        << "only the keyed row may change";
}

TEST_F(UpdateRowPg, KeysMatchEveryRowTheyDescribe) {
    admin_exec(
        "DROP TABLE IF EXISTS ur_keys; CREATE TABLE ur_keys (id int, grp text, v text); "
        "INSERT INTO ur_keys VALUES (1, 'a', 'x'), (2, 'a', 'x'), (3, NULL, 'x'), (4, 'b', 'x')");
    struct Case {
        const char* what;
        json keys;
        json updates;
        std::int64_t affected;
    };
    // The keys need not be a primary key: they are conditions that must all hold, and every
    // matching row is changed. A null key has to be tested with IS NULL, because a comparison with
    // = NULL matches no row. The third case has keys that each match a row, but not the same one,
    // so nothing changes. The last case sets id from 4 to 5 and uses id as the key as well, so the
    // old and the new value must not be mixed up.
    const Case cases[] = {
        {"a shared non-key column updates all its rows", {{"grp", "a"}}, {{"v", "y"}}, 2},
        {"null matches IS NULL", {{"grp", nullptr}}, {{"v", "z"}}, 1},
        {"every key must match", {{"grp", "b"}, {"id", 1}}, {{"v", "w"}}, 0},
        {"no match", {{"id", 99}}, {{"v", "w"}}, 0},
        // Placeholder 1 carries "id" (sorted first); swapped, the text would land in the int column.
        {"keys in byte order", {{"id", 4}}, {{"v", "text"}, {"id", 5}}, 1},
    };
    for (const auto& c : cases) {
        auto answer = update(c.keys, c.updates, "ur_keys");
        ASSERT_TRUE(answer.ok()) << c.what << ": " << answer.error();
        // Matching no row is not a failure: the update succeeds with 0 rows affected, and the
        // caller has to look at the count.
        EXPECT_TRUE(answer->success) << c.what << ": " << answer->error.value_or("");
        EXPECT_EQ(answer->rows_affected, c.affected) << c.what;
    }
    // The final table sums up all cases: rows 1 and 2 changed together, row 3 through its null
    // key, and row 4 now has id 5. The text "w" of the two cases without a match appears nowhere.
    EXPECT_EQ(rows("SELECT id, grp, v FROM ur_keys ORDER BY id"), R"({"grp":"a","id":1,"v":"y"})"
                                                                  "\n"
                                                                  R"({"grp":"a","id":2,"v":"y"})"
                                                                  "\n"
                                                                  R"({"grp":null,"id":3,"v":"z"})"
                                                                  "\n"
                                                                  R"({"grp":"b","id":5,"v":"text"})"
                                                                  "\n");
}

TEST_F(UpdateRowPg, ChecksAndFailures) {
    admin_exec(
        "DROP TABLE IF EXISTS ur_checks; CREATE TABLE ur_checks (id int PRIMARY KEY, n int, t text); "
        "INSERT INTO ur_checks VALUES (1, 1, 'keep')");
    struct Case {
        const char* what;
        json keys;
        json updates;
        std::string table;
        std::string server;
        // Exactly one of these two is set in each case, and it decides which of the two ways to
        // fail is checked.
        std::optional<std::string> rejection;     // the call is rejected with this text
        std::optional<std::string> record_error;  // or answered with success false and this error
    };
    // The first cases fix the order of the checks by breaking several rules at once: the server
    // comes first, then the updates, then the keys. Input found bad by these checks is a
    // rejection, while an error from the server or from encoding a value is an ok answer with
    // success false. The text with a zero byte is built with its length, 5, to keep what follows
    // the zero. Parameters are counted from 0 in that message, and the updated value comes before
    // the key.
    const Case cases[] = {
        {"unknown server wins over invalid input", json::array(), nullptr, "ur_checks", "nope",
         "No connection found for server 'nope'", std::nullopt},
        {"updates not an object, keys invalid too", json::array(), json::array(), "ur_checks", "server-1",
         "Updates must be an object", std::nullopt},
        {"updates empty", json::object(), json::object(), "ur_checks", "server-1", "No updates provided",
         std::nullopt},
        {"keys not an object",
         "1",
         {{"n", 2}},
         "ur_checks",
         "server-1",
         "Primary key values must be an object",
         std::nullopt},
        {"keys empty",
         json::object(),
         {{"n", 2}},
         "ur_checks",
         "server-1",
         "No primary key values provided",
         std::nullopt},
        {"missing column",
         {{"id", 1}},
         {{"nope", 2}},
         "ur_checks",
         "server-1",
         std::nullopt,
         "Query failed: db error: ERROR: column \"nope\" of relation \"ur_checks\" does not exist"},
        {"value the column cannot take",
         {{"id", 1}},
         {{"n", "many"}},
         "ur_checks",
         "server-1",
         std::nullopt,
         "Query failed: db error: ERROR: invalid input syntax for type integer: \"many\""},
        {"missing table",
         {{"id", 1}},
         {{"n", 2}},
         "ur_nope",
         "server-1",
         std::nullopt,
         "Query failed: db error: ERROR: relation \"public.ur_nope\" does not exist"},
        // Sent up to its byte 0 the text would be stored cut short.
        {"value with a byte 0",
         {{"id", 1}},
         {{"t", std::string("ab\0cd", 5)}},
         "ur_checks",
         "server-1",
         std::nullopt,
         "Query failed: error serializing parameter 0"},
    };
    for (const auto& c : cases) {
        auto answer = update(c.keys, c.updates, c.table, c.server);
        if (c.rejection) {
            ASSERT_FALSE(answer.ok()) << c.what;
            EXPECT_EQ(answer.error(), *c.rejection) << c.what;
            // A rejected call has no record, so the checks below do not apply to it.
            continue;
        }
        ASSERT_TRUE(answer.ok()) << c.what << ": " << answer.error();
        EXPECT_FALSE(answer->success) << c.what;
        EXPECT_EQ(answer->rows_affected, 0) << c.what;
        EXPECT_EQ(answer->error.value_or(""), *c.record_error) << c.what;
    }
    // The row still has both of its first values, so neither a rejected nor a failed update stored
    // any part of its input, including the text before the zero byte.
    EXPECT_EQ(rows("SELECT n, t FROM ur_checks"), R"({"n":1,"t":"keep"})"
                                                  "\n")
        << "no failed update may change the row";
}

}  // namespace
}  // namespace sondrel::test
