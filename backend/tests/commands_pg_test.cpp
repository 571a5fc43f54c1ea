// The program's own statements on the session the user's editor shares, against the real server: a failed
// read or row update leaves the user's transaction as it was, reads answer the same whatever the user
// SET in the session, another session's lock holds them back for a bounded time only, and a session the
// server ended says why and whether the user's transaction went with it.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <libpq-fe.h>

#include "answers.hpp"
#include "pg_fixture.hpp"

namespace sondrel::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

/// A session of another program, over blocking libpq, that runs the statements it is given.
class OtherSession {
public:
    // port must live until the connect call returns, as the array holds its c_str(). The failure
    // check is an EXPECT because ASSERT returns from the function and cannot be used in a
    // constructor; after a failed connect conn_ is still a handle for PQfinish to free.
    explicit OtherSession(const PgEnv& env) {
        const std::string port = std::to_string(env.port);
        const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
        const char* values[] = {env.host.c_str(),     port.c_str(),         env.user.c_str(),
                                env.password.c_str(), env.database.c_str(), nullptr};
        conn_ = PQconnectdbParams(keys, values, 0);
        EXPECT_EQ(PQstatus(conn_), CONNECTION_OK) << PQerrorMessage(conn_);
    }
    // Closing the connection makes the server roll back an open transaction and release its locks.
    // The lock test relies on this to let go of its table locks at the end of a scope.
    ~OtherSession() { PQfinish(conn_); }
    OtherSession(const OtherSession&) = delete;
    OtherSession& operator=(const OtherSession&) = delete;

    // Blocks until the server has answered, and accepts just statements that return no rows: a
    // SELECT ends in PGRES_TUPLES_OK and would be reported as a failure.
    void run(const std::string& sql) {
        PGresult* res = PQexec(conn_, sql.c_str());
        EXPECT_EQ(PQresultStatus(res), PGRES_COMMAND_OK) << sql << ": " << PQerrorMessage(conn_);
        PQclear(res);
    }

private:
    PGconn* conn_ = nullptr;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Gives each test an empty schema of its own, and calls through which the test acts as the user in
// the editor (user, user_value) or as the program (table_data), by default on the same server, so
// that both meet in one session.
class OwnStatementsPg : public PgTest {
protected:
    void SetUp() override {
        PgTest::SetUp();
        // The base SetUp may have skipped or failed, and its return does not stop this one;
        // without the check the schema would be created with no server ready.
        if (IsSkipped() || HasFatalFailure()) return;
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The name goes into SQL unquoted, where the server folds it to lower case, and also as
        // plain text into calls that look it up, so it must be lower case from the start.
        // PostgreSQL cuts names at 63 bytes; with own_ in front, a test's name has 59, and less if
        // the test adds a suffix to the schema.
        for (char& c : test) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        schema = "own_" + test;
        admin_exec("DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema);
    }

    /// The user's statement in the editor of `on` (the test's server by default); its answer as JSON.
    json user(const std::string& sql, const std::string& on = {}) {
        auto answer =
            run_sync(db_execute_query(state, sql, std::nullopt, std::nullopt, on.empty() ? server : on));
        // ok() tells that the call got an answer, not that the SQL worked: a statement the server
        // refuses still arrives here as an answer with status error.
        EXPECT_TRUE(answer.ok()) << sql << ": " << answer.error();
        return answer.ok() ? json::parse(to_json(answer.value())) : json();
    }

    /// The user's statement, which must complete; the first cell of its first row.
    json user_value(const std::string& sql, const std::string& on = {}) {
        auto answer = user(sql, on);
        EXPECT_EQ(answer.value("status", ""), "completed") << sql << ": " << answer.dump();
        if (!answer.contains("result") || answer["result"]["rows"].empty()) return nullptr;
        const auto& row = answer["result"]["rows"][0];
        // A row is an object keyed by column name, and the JSON library keeps its keys sorted, so
        // begin() is sure to be the first column when the query returns a single one.
        return row.begin().value();
    }

    Result<GetTableDataResponse> table_data(const std::string& table,
                                            std::optional<std::string> order_by = std::nullopt) {
        return run_sync(
            db_get_table_data(state, {schema, table, 100, 0, std::move(order_by), std::nullopt}, server));
    }

    std::string schema;
};

template <class T>
std::string text(const Result<T>& answer) {
    // An error gets a prefix of its own so that a test can search answers and failures as one kind
    // of text and still tell them apart.
    return answer.ok() ? to_json(answer.value()) : "error: " + answer.error();
}

TEST_F(OwnStatementsPg, FailedReadsAndUpdatesLeaveTheUserTransactionAsItWas) {
    admin_exec("CREATE TABLE " + schema + ".t (id integer PRIMARY KEY, v text)");
    const std::string t = schema + ".t";
    EXPECT_EQ(user("BEGIN")["status"], "completed");
    // The row exists in the open transaction alone, which makes it the probe: if a later failure
    // rolled the block back or left it failed, the count below could not come back as 1.
    EXPECT_EQ(user("INSERT INTO " + t + " VALUES (1, 'typed')")["status"], "completed");

    // Each of the program's own statements that the server refuses inside the user's transaction block.
    struct Case {
        const char* label;
        std::function<std::string()> run;
    };
    const std::vector<Case> failing = {
        {"table data of a table dropped since the tree loaded", [&] { return text(table_data("gone")); }},
        {"columns of a table dropped since the tree loaded",
         [&] { return text(run_sync(db_get_table_columns(state, schema, "gone", server))); }},
        {"table data sorted by a column the table lacks", [&] { return text(table_data("t", "nope")); }},
        {"a row update the server refuses",
         [&] {
             // The row is found by id 1; the new value cannot be converted to integer, so the
             // refusal comes from the server.
             UpdateRowRequest bad{schema, "t", {{"id", 1}}, {{"id", "not a number"}}};
             return text(run_sync(db_update_row(state, bad, server)));
         }},
    };
    for (const auto& c : failing) {
        const auto answer = c.run();
        // The prefix shows that the server itself refused, so the case did put an error into the
        // user's block. PostgreSQL fails a whole block after an error, so the count that follows
        // can work just if the program undid its own statement alone.
        EXPECT_NE(answer.find("db error: ERROR: "), std::string::npos)
            << c.label << ": the server's refusal must reach the caller, got " << answer;
        EXPECT_EQ(user_value("SELECT count(*) FROM " + t), 1)
            << c.label << ": the user's transaction must go on with its row";
    }

    // What succeeds runs inside the user's transaction: it sees the row, and an update joins it.
    auto page = table_data("t");
    ASSERT_TRUE(page.ok()) << page.error();
    EXPECT_EQ(page->total_count, 1) << "a read inside the transaction sees the user's uncommitted row";
    UpdateRowRequest edit{schema, "t", {{"id", 1}}, {{"v", "edited"}}};
    auto updated = run_sync(db_update_row(state, edit, server));
    ASSERT_TRUE(updated.ok() && updated->success) << text(updated);

    auto committed = user("COMMIT");
    EXPECT_EQ(committed["status"], "completed") << committed.dump();
    EXPECT_EQ(admin_value(*env, "SELECT v FROM " + t + " WHERE id = 1"), "edited")
        << "the insert and the edit must be committed";
}

TEST_F(OwnStatementsPg, AnswersSayWhereTheSessionStandsTowardsATransactionBlock) {
    admin_exec("CREATE TABLE " + schema + ".t (id integer PRIMARY KEY, v text)");
    admin_exec("INSERT INTO " + schema + ".t VALUES (1, 'a')");
    const std::string t = schema + ".t";
    // id is JSON so that one helper makes both the edit that works, with 1, and the one the server
    // refuses, with "x". Parsing the text as JSON means that a refused edit must come back as an
    // answer and not as an error Result, whose text would not parse.
    const auto edit = [&](const json& id) {
        UpdateRowRequest request{schema, "t", {{"id", id}}, {{"v", "edited"}}};
        return json::parse(text(run_sync(db_update_row(state, request, server))));
    };
    struct Step {
        const char* label;
        std::function<json()> run;
        const char* status;
        const char* state;
    };
    // The steps share one session and run in this order: each expected state follows from the
    // steps before. After an error the server marks the block failed and refuses work there until
    // the block ends. It completes a COMMIT of such a block by rolling back, which is why that
    // step reads completed and idle.
    const std::vector<Step> steps = {
        {"a statement outside a block", [&] { return user("SELECT 1"); }, "completed", "idle"},
        {"BEGIN", [&] { return user("BEGIN"); }, "completed", "inTransaction"},
        {"a write inside the block", [&] { return user("INSERT INTO " + t + " VALUES (2, 'b')"); },
         "completed", "inTransaction"},
        {"a row edit joins the block", [&] { return edit(1); }, "", "inTransaction"},
        {"a refused row edit leaves the block as it was", [&] { return edit("x"); }, "", "inTransaction"},
        {"a statement the server refuses", [&] { return user("SELECT 1 / 0"); }, "error", "failed"},
        {"a statement in the failed block", [&] { return user("SELECT 1"); }, "error", "failed"},
        {"a row edit in the failed block", [&] { return edit(1); }, "", "failed"},
        {"ROLLBACK", [&] { return user("ROLLBACK"); }, "completed", "idle"},
        {"a row edit outside a block", [&] { return edit(1); }, "", "idle"},
        {"BEGIN again", [&] { return user("BEGIN"); }, "completed", "inTransaction"},
        {"COMMIT", [&] { return user("COMMIT"); }, "completed", "idle"},
        {"BEGIN once more", [&] { return user("BEGIN"); }, "completed", "inTransaction"},
        {"a failure in it", [&] { return user("SELECT 1 / 0"); }, "error", "failed"},
        {"COMMIT of the failed block", [&] { return user("COMMIT"); }, "completed", "idle"},
        {"a backslash command, never sent", [&] { return user("\\dt"); }, "error", "idle"},
    };
    for (const auto& step : steps) {
        const json answer = step.run();
        if (*step.status) {
            EXPECT_EQ(answer.value("status", ""), step.status) << step.label << ": " << answer.dump();
        }
        EXPECT_EQ(answer.value("transactionStatus", "(none)"), step.state)
            << step.label << ": the answer must say where the session stands, got " << answer.dump();
    }
}

TEST_F(OwnStatementsPg, InAFailedTransactionReadsFailWithTheServersReason) {
    EXPECT_EQ(user("BEGIN")["status"], "completed");
    EXPECT_EQ(user("SELECT 1 / 0")["status"], "error");
    auto listed = run_sync(db_list_schemas(state, server));
    ASSERT_FALSE(listed.ok());
    // The program's reads share the failed block, so they are refused too, and the caller must see
    // that reason rather than an empty list.
    EXPECT_NE(listed.error().find("current transaction is aborted"), std::string::npos) << listed.error();
    EXPECT_EQ(user("ROLLBACK")["status"], "completed");
    EXPECT_TRUE(run_sync(db_list_schemas(state, server)).ok()) << "after ROLLBACK the reads work again";
}

TEST_F(OwnStatementsPg, ReadsAnswerUnderTheSettingsTheSessionOpenedWith) {
    // A type outside the test's schema, named by format_type with or without its schema by search_path.
    const std::string color = schema + "_color";
    // The type lives in public, where the fixture's DROP SCHEMA does not reach, so the test drops
    // its own leftover. CASCADE takes with it what still uses the type.
    admin_exec("DROP TYPE IF EXISTS public." + color + " CASCADE; CREATE TYPE public." + color +
               " AS ENUM ('red')");
    admin_exec("CREATE TABLE " + schema +
               ".t (id integer PRIMARY KEY, at timestamptz, d date, span interval, " +
               "b bytea, f float8, c public." + color + " DEFAULT 'red')");
    // The values are chosen to print differently under the settings below: the timestamp by
    // TimeZone and DateStyle, the date by DateStyle, the interval by IntervalStyle, the bytes by
    // bytea_output, and 0.30000000000000004 by extra_float_digits, which shortens it to 0.3 at 0
    // or -3.
    admin_exec("INSERT INTO " + schema +
               ".t VALUES (1, '2024-01-02 03:04:05+00', '2024-01-02', '1 day 02:03:04', '\\x0102', "
               "0.30000000000000004, 'red')");
    admin_exec("CREATE FUNCTION " + schema + ".paint(c public." + color +
               ") RETURNS text LANGUAGE sql AS 'SELECT c::text'");

    auto functions = run_sync(db_list_functions(state, schema, server));
    ASSERT_TRUE(functions.ok() && functions->functions.size() == 1) << text(functions);
    // The argument list is kept as text from before the user's SETs. One of the two source reads
    // passes that text without an oid, so it must still match after search_path is emptied.
    const DatabaseFunction paint = functions->functions[0];
    // Every read the tree, the table view, the detail views and the schema cache make, as JSON.
    auto reads = [&] {
        return std::vector<std::string>{
            text(table_data("t")),
            text(run_sync(db_get_table_columns(state, schema, "t", server))),
            text(run_sync(db_list_schema_columns(state, schema, server))),
            text(run_sync(db_list_functions(state, schema, server))),
            text(run_sync(
                db_get_function_source(state, schema, "paint", paint.arguments, std::nullopt, server))),
            text(
                run_sync(db_get_function_source(state, schema, "paint", paint.arguments, paint.oid, server))),
        };
    };
    const auto before = reads();
    // The baseline must hold real answers: two equal errors would pass the comparison below and
    // prove nothing.
    for (const auto& answer : before) ASSERT_EQ(answer.rfind("error", 0), std::string::npos) << answer;
    const std::string row_text = "SELECT concat_ws(' | ', at, d, span, b, f, pg_catalog.format_type(" +
                                 std::string("pg_catalog.pg_typeof(c), NULL)) FROM ") + schema + ".t";
    const auto plain_row = user_value(row_text);
    const std::string user_settings =
        "SELECT concat_ws(' | ', current_setting('search_path'), current_setting('DateStyle'), "
        "current_setting('IntervalStyle'), current_setting('bytea_output'), "
        "current_setting('extra_float_digits'), current_setting('TimeZone'))";

    struct Case {
        const char* label;
        std::vector<std::string> user_statements;
        const char* undo;
    };
    const std::vector<Case> cases = {
        {"SET for the session",
         {"SET search_path = ''", "SET DateStyle = 'SQL, DMY'", "SET IntervalStyle = 'sql_standard'",
          "SET bytea_output = 'escape'", "SET extra_float_digits = -3", "SET TimeZone = 'Asia/Tokyo'"},
         "RESET ALL"},
        {"SET LOCAL in the user's transaction block",
         {"BEGIN", "SET LOCAL search_path = ''", "SET LOCAL DateStyle = 'German'",
          "SET LOCAL IntervalStyle = 'iso_8601'", "SET LOCAL bytea_output = 'escape'",
          "SET LOCAL extra_float_digits = 0", "SET LOCAL TimeZone = 'America/Lima'"},
         "COMMIT"},
    };
    for (const auto& c : cases) {
        for (const auto& sql : c.user_statements) EXPECT_EQ(user(sql)["status"], "completed") << sql;
        // If the server's text did not change, the settings had no effect and the equality below
        // would prove nothing.
        ASSERT_NE(user_value(row_text), plain_row)
            << c.label << ": the settings must change the server's text";
        // Taken before the reads and compared after them, so a program that switches settings for
        // its reads must put back the user's values, not the defaults.
        const auto settings = user_value(user_settings);

        EXPECT_EQ(reads(), before) << c.label << ": the program's reads must answer as before the user's SET";

        EXPECT_EQ(user_value(user_settings), settings) << c.label << ": the user's settings stay the user's";
        // The reads neither end the user's transaction block nor leave one of their own open.
        const bool in_block = c.user_statements.front() == "BEGIN";
        // SAVEPOINT works in a transaction block and is an error outside one, so its status tells
        // whether a block is open after the reads.
        EXPECT_EQ(user("SAVEPOINT probe")["status"], in_block ? "completed" : "error") << c.label;
        EXPECT_EQ(user(c.undo)["status"], "completed") << c.label;
        EXPECT_EQ(user_value(row_text), plain_row) << c.label;
    }
}

/// Whether the answer carries a warning that the client encoding `encoding` was set back to UTF8.
bool says_encoding_set_back(const json& answer, const std::string& encoding) {
    // A missing notices field counts as an empty list. The severity, the encoding's name and the
    // phrase must meet in a single notice, so parts spread over two do not count.
    for (const auto& notice : answer.value("notices", json::array())) {
        const auto message = notice.value("message", "");
        if (notice.value("severity", "") == "WARNING" && message.find(encoding) != std::string::npos &&
            message.find("set back to UTF8") != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_F(OwnStatementsPg, TextStaysAsTypedWhateverClientEncodingTheUserSets) {
    const std::string word = "caf\xc3\xa9 \xe2\x82\xac";  // read as LATIN1, its UTF-8 bytes are other letters
    const std::string accented = schema + "_\xc3\xa9t\xc3\xa9";
    // The literal is in two pieces because a hex escape takes as many hex digits as follow:
    // written together, the escape for a2 would swallow the b of ble.
    const std::string accented_table =
        "t\xc3\xa2"
        "ble";
    const std::string t = schema + ".t";
    admin_exec("DROP SCHEMA IF EXISTS \"" + accented + "\" CASCADE");
    admin_exec("CREATE TABLE " + t + " (id integer PRIMARY KEY, v text); CREATE SCHEMA \"" + accented +
               "\"; CREATE TABLE \"" + accented + "\".\"" + accented_table + "\" (v text); INSERT INTO \"" +
               accented + "\".\"" + accented_table + "\" VALUES ('" + word + "')");

    struct Case {
        const char* label;
        std::vector<std::string> user_statements;  // the last one changes the client encoding
        std::vector<std::string> after;
    };
    const std::vector<Case> cases = {
        {"SET client_encoding", {"SET client_encoding = 'LATIN1'"}, {}},
        {"SET NAMES", {"SET NAMES 'LATIN1'"}, {}},
        {"set_config", {"SELECT pg_catalog.set_config('client_encoding', 'LATIN1', false)"}, {}},
        {"SET LOCAL in a transaction block", {"BEGIN", "SET LOCAL client_encoding TO 'LATIN1'"}, {"COMMIT"}},
    };
    int id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new key for each case: the table keeps the earlier rows, and the row checked on the
        // page is the last one.
        ++id;
        for (const auto& sql : c.user_statements) {
            auto answer = user(sql);
            EXPECT_EQ(answer["status"], "completed") << answer.dump();
            // The loop binds references into the vector, so comparing addresses finds the last
            // statement. That is the one that changes the encoding; the BEGIN before SET LOCAL is
            // not expected to warn.
            if (&sql == &c.user_statements.back()) {
                EXPECT_TRUE(says_encoding_set_back(answer, "LATIN1")) << answer.dump();
            }
        }
        auto inserted = user("INSERT INTO " + t + " VALUES (" + std::to_string(id) + ", '" + word + "')");
        EXPECT_EQ(inserted["status"], "completed") << inserted.dump();
        // Had the server read the bytes as LATIN1, the two bytes of é would count as two letters
        // and the length would be 5.
        EXPECT_EQ(user_value("SELECT pg_catalog.length('caf\xc3\xa9')"), 4) << "é is one character";
        EXPECT_EQ(user_value("SELECT v FROM " + t + " WHERE id = " + std::to_string(id)), word);

        auto page = table_data("t");
        ASSERT_TRUE(page.ok()) << page.error();
        EXPECT_EQ(json::parse(page->rows[page->rows.size() - 1]), json({{"id", id}, {"v", word}}));
        auto schemas = run_sync(db_list_schemas(state, server));
        ASSERT_TRUE(schemas.ok()) << schemas.error();
        EXPECT_TRUE(std::any_of(schemas->schemas.begin(), schemas->schemas.end(),
                                [&](const DatabaseSchema& s) { return s.name == accented; }))
            << "the schema is listed by its name";
        auto tables = run_sync(db_list_tables(state, accented, server));
        ASSERT_TRUE(tables.ok()) << tables.error();
        ASSERT_EQ(tables->tables.size(), 1U) << "its table is listed";
        EXPECT_EQ(tables->tables[0].table_name, accented_table);
        auto opened = run_sync(
            db_get_table_data(state, {accented, accented_table, 10, 0, std::nullopt, std::nullopt}, server));
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_EQ(opened->rows[0], json({{"v", word}}).dump());

        // The last case inserted inside a block, so its COMMIT has to come before psql, a session
        // apart, can see the row.
        for (const auto& sql : c.after) EXPECT_EQ(user(sql)["status"], "completed") << sql;
        EXPECT_EQ(psql_value(*env, "SELECT v FROM " + t + " WHERE id = " + std::to_string(id)), word)
            << "psql must read back what was typed";
    }
}

TEST_F(OwnStatementsPg, RowsSentAfterTheEncodingChangedAreNeverShownAltered) {
    // The server writes each row in the encoding in force as it sends it: from the change on, LATIN1.
    auto plain = user("SELECT pg_catalog.set_config('client_encoding', 'LATIN1', false) AS now");
    EXPECT_EQ(plain["status"], "completed") << plain.dump();
    EXPECT_EQ(plain["result"]["rows"], json::parse(R"([{"now":"LATIN1"}])")) << "ASCII reads alike in both";
    EXPECT_TRUE(says_encoding_set_back(plain, "LATIN1")) << plain.dump();

    // Here the second column is not ASCII: é sent as LATIN1 is the single byte E9, not the two
    // bytes of UTF-8. Such a row would read wrongly as UTF-8, so the statement is answered as an
    // error without rows.
    auto mixed = user(
        "SELECT pg_catalog.set_config('client_encoding', 'LATIN1', false) AS now, 'caf\xc3\xa9' AS word");
    EXPECT_EQ(mixed["status"], "error") << mixed.dump();
    EXPECT_FALSE(mixed.contains("result")) << "rows that may be in LATIN1 must not be shown";
    EXPECT_NE(mixed.value("error", "").find("changed client_encoding to LATIN1"), std::string::npos)
        << mixed.dump();
    EXPECT_TRUE(says_encoding_set_back(mixed, "LATIN1")) << mixed.dump();
    EXPECT_EQ(user_value("SELECT 'caf\xc3\xa9' AS word"), "caf\xc3\xa9") << "the next statement reads UTF-8";
}

TEST_F(OwnStatementsPg, SqlAsciiNamesThatAreNotUtf8AreRefusedNeverShownAsOne) {
    OwnDatabase db("own_sql_ascii", "SQL_ASCII");
    // Raw bytes: the fixture's session speaks the database's own encoding, which takes any byte.
    const std::string ff = "\xff", fe = "\xfe";
    // The paired names and keys differ in one byte that is not valid UTF-8. Showing a replacement
    // character for it would make each pair read alike, so an edit or a lookup could hit the wrong
    // one.
    admin_exec("CREATE TABLE \"tab" + ff + "\" (k text PRIMARY KEY); CREATE TABLE \"tab" + fe +
                   "\" (k text PRIMARY KEY); CREATE TABLE keyed (k text PRIMARY KEY, v text, \"c" + ff +
                   "\" int, \"c" + fe + "\" int); INSERT INTO keyed VALUES ('" + ff + "', 'ff', 1, 2), ('" +
                   fe + "', 'fe', 3, 4)",
               db.name());
    ASSERT_TRUE(connect_to("ascii", db.name()));
    auto run = [&](const std::string& sql) {
        auto answer = run_sync(db_execute_query(state, sql, std::nullopt, std::nullopt, "ascii"));
        EXPECT_TRUE(answer.ok()) << answer.error();
        return answer.ok() ? json::parse(to_json(answer.value())) : json();
    };

    // As psql's \encoding SQL_ASCII does; the session is set back to UTF-8, whose bytes the server checks.
    auto set = run("SET client_encoding = 'SQL_ASCII'");
    EXPECT_EQ(set["status"], "completed") << set.dump();
    EXPECT_TRUE(says_encoding_set_back(set, "SQL_ASCII")) << set.dump();

    const std::string refused = "invalid byte sequence for encoding \"UTF8\"";
    auto tables = run_sync(db_list_tables(state, "public", "ascii"));
    ASSERT_FALSE(tables.ok()) << "two names must never be listed as one text: " << text(tables);
    EXPECT_NE(tables.error().find(refused), std::string::npos) << tables.error();
    auto page =
        run_sync(db_get_table_data(state, {"public", "keyed", 10, 0, std::nullopt, std::nullopt}, "ascii"));
    ASSERT_FALSE(page.ok()) << "two columns must never become one key: " << text(page);
    EXPECT_NE(page.error().find(refused), std::string::npos) << page.error();
    // The bad bytes arrive by different routes: as table names in the data, as key values, and in
    // the last query, which finds no row, through the column names alone.
    for (const char* sql : {"SELECT relname FROM pg_catalog.pg_class WHERE relname::text LIKE 'tab%'",
                            "SELECT k, v FROM keyed", "SELECT * FROM keyed WHERE k = 'none'"}) {
        auto answer = run(sql);
        EXPECT_EQ(answer["status"], "error") << sql << ": " << answer.dump();
        EXPECT_NE(answer.value("error", "").find(refused), std::string::npos) << sql << ": " << answer.dump();
    }

    // An edit addressed by the text a replacement character shows matches neither row.
    UpdateRowRequest edit{"public", "keyed", {{"k", "\xef\xbf\xbd"}}, {{"v", "changed"}}};
    auto updated = run_sync(db_update_row(state, edit, "ascii"));
    ASSERT_TRUE(updated.ok()) << updated.error();
    EXPECT_EQ(updated->rows_affected, 0) << text(updated);
    EXPECT_EQ(psql_value(*env, "SELECT string_agg(v, ',' ORDER BY v) FROM keyed", db.name()), "fe,ff")
        << "no row may change";
    EXPECT_TRUE(run_sync(db_disconnect(state, "ascii")).ok());
}

TEST_F(OwnStatementsPg, AnotherSessionsLockHoldsOwnStatementsBackForTheBoundOnly) {
    admin_exec("CREATE TABLE " + schema + ".locked (id integer PRIMARY KEY, v text DEFAULT 'x')");
    admin_exec("INSERT INTO " + schema + ".locked VALUES (1, 'a')");
    // No default to read: the first statement the lock holds back is the page's own.
    admin_exec("CREATE TABLE " + schema + ".locked_plain (id integer PRIMARY KEY)");
    const std::string t = schema + ".locked";
    struct Case {
        const char* label;
        std::vector<std::string> user_statements;  // on a session of its own, before the lock is taken
        std::function<std::string(const std::string&)> call;
        const char* kept_from;
    };
    // The cases differ in what the session has been through before the wait: nothing, an earlier
    // statement, or an open block. A time limit applied on just one of these paths would leave the
    // others waiting until the lock is released.
    const std::vector<Case> cases = {
        {"tables of the schema, before any statement of the user's",
         {},
         [&](const std::string& on) { return text(run_sync(db_list_tables(state, schema, on))); },
         "reading"},
        {"columns with a default, after a statement of the user's",
         {"SELECT 1"},
         [&](const std::string& on) {
             return text(run_sync(db_get_table_columns(state, schema, "locked", on)));
         },
         "reading"},
        {"table data of a table without defaults, before any statement of the user's",
         {},
         [&](const std::string& on) {
             return text(run_sync(
                 db_get_table_data(state, {schema, "locked_plain", 100, 0, std::nullopt, std::nullopt}, on)));
         },
         "reading"},
        {"table data inside the user's transaction block",
         {"BEGIN"},
         [&](const std::string& on) {
             return text(run_sync(
                 db_get_table_data(state, {schema, "locked", 100, 0, std::nullopt, std::nullopt}, on)));
         },
         "reading"},
        {"a row edit, before any statement of the user's",
         {},
         [&](const std::string& on) {
             UpdateRowRequest edit{schema, "locked", {{"id", 1}}, {{"v", "b"}}};
             return text(run_sync(db_update_row(state, edit, on)));
         },
         "writing"},
        {"a row edit inside the user's transaction block",
         {"BEGIN"},
         [&](const std::string& on) {
             UpdateRowRequest edit{schema, "locked", {{"id", 1}}, {{"v", "b"}}};
             return text(run_sync(db_update_row(state, edit, on)));
         },
         "writing"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new server for each case, named locked-1, locked-2 and so on, because a session used
        // by a former case could not stand for one without a statement of the user's.
        const std::string on = "locked-" + std::to_string(++n);
        ASSERT_TRUE(run_sync(db_connect(state, env->request(on)))->success);
        for (const auto& sql : c.user_statements) EXPECT_EQ(user(sql, on)["status"], "completed") << sql;
        {
            // Its scope is the time the lock is held: the checks after the block need the table
            // free, and the destructor's disconnect releases it.
            OtherSession holder(*env);
            holder.run("BEGIN");
            // ACCESS EXCLUSIVE conflicts with even the lock of a plain SELECT, so reads wait as
            // well as edits. The statement names both tables, locked and locked_plain.
            holder.run("LOCK TABLE " + t + ", " + t + "_plain IN ACCESS EXCLUSIVE MODE");
            const auto started = std::chrono::steady_clock::now();
            const auto answer = c.call(on);
            const double took = seconds_since(started);
            std::printf("%s: answered after %.2f s\n", c.label, took);
            // The message has two parts: the program's own sentence, ending in reading or writing,
            // and the server's reason with lock timeout in it.
            EXPECT_NE(
                answer.find(std::string("a lock held by another session kept this from ") + c.kept_from),
                std::string::npos)
                << c.label << ": the failure must say what held it back, got " << answer;
            EXPECT_NE(answer.find("lock timeout"), std::string::npos)
                << c.label << ": the server's reason follows, got " << answer;
            // The lower limit rules out a call that fails without waiting. It must stay below
            // kOwnLockWaitSeconds, so look at it again when that constant changes. The upper one
            // allows 2 s on top for the rest of the call.
            EXPECT_GE(took, 4.5) << c.label << ": the lock is waited for";
            EXPECT_LT(took, kOwnLockWaitSeconds + 2.0) << c.label << ": but only for the bound";
        }
        if (!c.user_statements.empty() && c.user_statements.front() == "BEGIN") {
            // The value a shows two things: the block still accepts statements, and the edit that
            // timed out left no change.
            EXPECT_EQ(user_value("SELECT v FROM " + t, on), "a")
                << c.label << ": the user's transaction goes on after the wait";
            // The tag is checked and not the status, because the server completes a COMMIT of a
            // failed block too, but tags it ROLLBACK.
            EXPECT_EQ(user("COMMIT", on)["commandTag"], "COMMIT") << c.label;
        }
        ASSERT_TRUE(run_sync(db_disconnect(state, on)).ok());
    }

    // The bound is the program's own: the user's lock_timeout is as the user set it after an edit and
    // a read, inside a transaction block and outside one.
    EXPECT_EQ(user("SET lock_timeout = '42s'")["status"], "completed");
    // The empty string stands for no block: the same edit and read run with and without one.
    for (const char* block : {"BEGIN", ""}) {
        if (*block) EXPECT_EQ(user(block)["status"], "completed");
        UpdateRowRequest edit{schema, "locked", {{"id", 1}}, {{"v", "c"}}};
        auto edited = run_sync(db_update_row(state, edit, server));
        EXPECT_TRUE(edited.ok() && edited->success) << text(edited);
        EXPECT_TRUE(table_data("locked").ok());
        // SHOW runs in the user's session after both calls, so a limit set there by the program
        // and not put back would appear instead of 42s.
        EXPECT_EQ(user_value("SHOW lock_timeout"), "42s") << (*block ? "inside" : "outside") << " a block";
        if (*block) EXPECT_EQ(user("COMMIT")["commandTag"], "COMMIT");
    }
    EXPECT_EQ(admin_value(*env, "SELECT v FROM " + t), "c");
}

TEST_F(OwnStatementsPg, TwoServersOnOneDatabaseDoNotWaitOnEachOtherForGood) {
    admin_exec("CREATE TABLE " + schema + ".t (id integer)");
    ASSERT_TRUE(run_sync(db_connect(state, env->request("a")))->success);
    EXPECT_EQ(user("BEGIN", "a")["status"], "completed");
    // The ALTER holds an ACCESS EXCLUSIVE lock on the table until its transaction ends, so b's
    // read of it has to wait.
    EXPECT_EQ(user("ALTER TABLE " + schema + ".t ADD COLUMN added integer", "a")["status"], "completed");

    // Server b expands the schema's tables, then the user commits on a, which waits behind b's read.
    const auto started = std::chrono::steady_clock::now();
    // Started as a future because both calls must be under way at once. The read waits for a's
    // lock, while the COMMIT that would release it waits behind the read, so the read's time limit
    // is what breaks the circle.
    auto listed = asio::co_spawn(runtime(), db_list_tables(state, schema, server), asio::use_future);
    // Gives the read time to reach the server and start waiting before the COMMIT is issued.
    std::this_thread::sleep_for(300ms);
    auto committed = asio::co_spawn(
        runtime(), db_execute_query(state, "COMMIT", std::nullopt, std::nullopt, "a"), asio::use_future);
    ASSERT_EQ(listed.wait_for(std::chrono::seconds(kOwnLockWaitSeconds + 2)), std::future_status::ready)
        << "b's read must end at the bound";
    const double read_took = seconds_since(started);
    ASSERT_EQ(committed.wait_for(5s), std::future_status::ready) << "a's COMMIT must run after b's read";
    const double commit_took = seconds_since(started);
    std::printf("b's read answered after %.2f s, a's COMMIT after %.2f s\n", read_took, commit_took);
    auto read = listed.get();
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().find("a lock held by another session kept this from reading"), std::string::npos)
        << read.error();
    auto commit = committed.get();
    ASSERT_TRUE(commit.ok()) << commit.error();
    EXPECT_EQ(commit->command_tag, "COMMIT");
    EXPECT_EQ(admin_value(*env, "SELECT count(*) FROM pg_attribute WHERE attrelid = '" + schema +
                                    ".t'::regclass AND attname = 'added'"),
              "1")
        << "the user's ALTER must be committed";
    EXPECT_TRUE(run_sync(db_list_tables(state, schema, server)).ok()) << "b reads once the lock is gone";
}

TEST_F(OwnStatementsPg, ATransactionTheServerEndedIsSaidLostWithTheServersReason) {
    admin_exec("CREATE TABLE " + schema + ".t (id integer)");
    const std::string role = "sondrel_idle_in_transaction";
    // Roles belong to the whole server and outlive the schema, and CREATE ROLE has no IF NOT
    // EXISTS, so the block creates the role when it is missing and the ALTER below sets its
    // password and timeout on each run.
    admin_exec("DO $$BEGIN IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = '" + role +
               "') THEN CREATE ROLE " + role + " LOGIN; END IF; END$$");
    // The timeout is a setting of the role, so the server applies it at login to each session this
    // role opens. The grants are renewed because the schema and table are new.
    admin_exec("ALTER ROLE " + role + " PASSWORD 'idle'; ALTER ROLE " + role +
               " SET idle_in_transaction_session_timeout = '1s'; GRANT USAGE ON SCHEMA " + schema + " TO " +
               role + "; GRANT ALL ON " + schema + ".t TO " + role);
    auto request = env->request("idle");
    request.username = role;
    request.password = "idle";

    struct Case {
        const char* label;
        std::function<Err()> next_call;  // the failure of the call that meets the ended session
    };
    // Turns an answer of whatever type into its error. A call that wrongly succeeds gives an error
    // with the text answered, which then shows in the failed checks.
    auto failure = [](auto answer) { return answer.ok() ? Err{"answered"} : std::move(answer).take_error(); };
    const std::vector<Case> cases = {
        {"a tree read", [&] { return failure(run_sync(db_list_schemas(state, "idle"))); }},
        {"the table view",
         [&] {
             return failure(run_sync(
                 db_get_table_data(state, {schema, "t", 100, 0, std::nullopt, std::nullopt}, "idle")));
         }},
        {"the user's COMMIT",
         [&] {
             return failure(run_sync(db_execute_query(state, "COMMIT", std::nullopt, std::nullopt, "idle")));
         }},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(run_sync(db_connect(state, request))->success) << c.label;
        EXPECT_EQ(user("BEGIN", "idle")["status"], "completed");
        EXPECT_EQ(user("INSERT INTO " + schema + ".t VALUES (1)", "idle")["status"], "completed");
        std::this_thread::sleep_for(2s);  // the server ends the session after 1 s

        // The server closed the session while the program was idle, and this call is the one
        // expected to report it; the COMMIT after it finds the reopened session.
        const Err met = c.next_call();
        EXPECT_EQ(met.code, kSessionLostCode) << c.label << ": " << met.text;
        EXPECT_NE(met.text.find("FATAL: terminating connection due to idle-in-transaction timeout"),
                  std::string::npos)
            << c.label << ": the server's reason must be in the answer, got " << met.text;
        EXPECT_TRUE(met.transaction_lost) << c.label;
        EXPECT_NE(met.text.find(client_text::kTransactionLost), std::string::npos)
            << c.label << ": " << met.text;
        EXPECT_EQ(met.reopen_error, std::nullopt) << c.label << ": the session is open again";
        EXPECT_NE(rejection_json(met).find(R"("transactionLost":true)"), std::string::npos) << c.label;

        // What the user runs next runs on the new session, outside any block: nothing was committed.
        auto commit = user("COMMIT", "idle");
        // PostgreSQL answers COMMIT outside a block with a warning and not an error, so it
        // completes; the count of 0 shows that the INSERT went with the old session.
        EXPECT_EQ(commit["status"], "completed") << c.label << ": " << commit.dump();
        EXPECT_EQ(admin_value(*env, "SELECT count(*) FROM " + schema + ".t"), "0") << c.label;
    }

    // A session the server ends outside a transaction block loses no transaction.
    ASSERT_TRUE(run_sync(db_connect(state, request))->success);
    auto pid = user_value("SELECT pg_backend_pid()", "idle");
    // pid is a JSON number, so dump() gives its bare digits. Ending the backend while it sits idle
    // outside a block tests the opposite case: the session is lost but transaction_lost must stay
    // false.
    admin_exec("SELECT pg_terminate_backend(" + pid.dump() + ")");
    std::this_thread::sleep_for(200ms);
    const Err met = failure(run_sync(db_list_schemas(state, "idle")));
    EXPECT_EQ(met.code, kSessionLostCode) << met.text;
    EXPECT_NE(met.text.find("terminating connection due to administrator command"), std::string::npos)
        << met.text;
    EXPECT_FALSE(met.transaction_lost) << met.text;
    EXPECT_EQ(met.text.find(client_text::kTransactionLost), std::string::npos) << met.text;
}

TEST_F(OwnStatementsPg, SettingLiteralsReadBackAsWritten) {
    // The settings captured at connect travel back as literals, whatever the server's string settings.
    const std::string values[] = {"\"$user\", public", "it's", "C:\\dir\\", "Europe/Zürich", ""};
    // A backslash at the end is the hard value: where the server takes backslashes as escapes, it
    // would swallow the closing quote. The others try double quotes, a single quote, a letter
    // outside ASCII and no text.
    for (const auto& value : values) {
        for (const char* strings : {"on", "off"}) {
            EXPECT_EQ(admin_value(*env, std::string("SET standard_conforming_strings = ") + strings +
                                            "; SELECT " + escape_literal(value)),
                      value)
                << "standard_conforming_strings " << strings;
        }
    }
}

}  // namespace
}  // namespace sondrel::test
