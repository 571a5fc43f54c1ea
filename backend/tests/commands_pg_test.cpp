// The program's own statements on the session the user's editor shares, against the real server: a failed
// read or row update leaves the user's transaction as it was, and reads answer the same whatever the user
// SET in the session.
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "answers.hpp"
#include "pg_fixture.hpp"

namespace sondrel::test {
namespace {

using nlohmann::json;

class OwnStatementsPg : public PgTest {
protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : test) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        schema = "own_" + test;
        admin_exec("DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema);
    }

    /// The user's statement in the editor; its answer as JSON.
    json user(const std::string& sql) {
        auto answer = run_sync(db_execute_query(state, sql, std::nullopt, std::nullopt, server));
        EXPECT_TRUE(answer.ok()) << sql << ": " << answer.error();
        return answer.ok() ? json::parse(to_json(answer.value())) : json();
    }

    /// The user's statement, which must complete; the first cell of its first row.
    json user_value(const std::string& sql) {
        auto answer = user(sql);
        EXPECT_EQ(answer.value("status", ""), "completed") << sql << ": " << answer.dump();
        if (!answer.contains("result") || answer["result"]["rows"].empty()) return nullptr;
        const auto& row = answer["result"]["rows"][0];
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
    return answer.ok() ? to_json(answer.value()) : "error: " + answer.error();
}

TEST_F(OwnStatementsPg, FailedReadsAndUpdatesLeaveTheUserTransactionAsItWas) {
    admin_exec("CREATE TABLE " + schema + ".t (id integer PRIMARY KEY, v text)");
    const std::string t = schema + ".t";
    EXPECT_EQ(user("BEGIN")["status"], "completed");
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
             UpdateRowRequest bad{schema, "t", {{"id", 1}}, {{"id", "not a number"}}};
             return text(run_sync(db_update_row(state, bad, server)));
         }},
    };
    for (const auto& c : failing) {
        const auto answer = c.run();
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
    EXPECT_NE(listed.error().find("current transaction is aborted"), std::string::npos) << listed.error();
    EXPECT_EQ(user("ROLLBACK")["status"], "completed");
    EXPECT_TRUE(run_sync(db_list_schemas(state, server)).ok()) << "after ROLLBACK the reads work again";
}

TEST_F(OwnStatementsPg, ReadsAnswerUnderTheSettingsTheSessionOpenedWith) {
    // A type outside the test's schema, named by format_type with or without its schema by search_path.
    const std::string color = schema + "_color";
    admin_exec("DROP TYPE IF EXISTS public." + color + " CASCADE; CREATE TYPE public." + color +
               " AS ENUM ('red')");
    admin_exec("CREATE TABLE " + schema +
               ".t (id integer PRIMARY KEY, at timestamptz, d date, span interval, " +
               "b bytea, f float8, c public." + color + " DEFAULT 'red')");
    admin_exec("INSERT INTO " + schema +
               ".t VALUES (1, '2024-01-02 03:04:05+00', '2024-01-02', '1 day 02:03:04', '\\x0102', "
               "0.30000000000000004, 'red')");
    admin_exec("CREATE FUNCTION " + schema + ".paint(c public." + color +
               ") RETURNS text LANGUAGE sql AS 'SELECT c::text'");

    auto functions = run_sync(db_list_functions(state, schema, server));
    ASSERT_TRUE(functions.ok() && functions->functions.size() == 1) << text(functions);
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
        ASSERT_NE(user_value(row_text), plain_row)
            << c.label << ": the settings must change the server's text";
        const auto settings = user_value(user_settings);

        EXPECT_EQ(reads(), before) << c.label << ": the program's reads must answer as before the user's SET";

        EXPECT_EQ(user_value(user_settings), settings) << c.label << ": the user's settings stay the user's";
        // The reads neither end the user's transaction block nor leave one of their own open.
        const bool in_block = c.user_statements.front() == "BEGIN";
        EXPECT_EQ(user("SAVEPOINT probe")["status"], in_block ? "completed" : "error") << c.label;
        EXPECT_EQ(user(c.undo)["status"], "completed") << c.label;
        EXPECT_EQ(user_value(row_text), plain_row) << c.label;
    }
}

TEST_F(OwnStatementsPg, SettingLiteralsReadBackAsWritten) {
    // The settings captured at connect travel back as literals, whatever the server's string settings.
    const std::string values[] = {"\"$user\", public", "it's", "C:\\dir\\", "Europe/Zürich", ""};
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
