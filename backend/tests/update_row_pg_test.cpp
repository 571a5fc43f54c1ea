// Row updates against the real server: values stored as given, the validation order and failures.
#include <libpq-fe.h>

#include "pg_fixture.hpp"

namespace sondrel::test {
namespace {

using nlohmann::json;

// The tests change rows through update and read them back through rows, so an answer that claims
// success without the right stored values still fails.
class UpdateRowPg : public PgTest {
protected:
    // Keys and updates have the same type, so swapping them compiles and would turn the new values
    // into the row filter. A failure can show in two places: the Result itself, or a delivered
    // answer whose success is false.
    Result<UpdateRowResponse> update(json keys, json updates, std::string table,
                                     std::string server_id = "server-1") {
        UpdateRowRequest request{"public", std::move(table), std::move(keys), std::move(updates)};
        return run_sync(db_update_row(state, std::move(request), std::move(server_id)));
    }

    /// The rows of `sql` as JSON text, through the same conversion the page sees.
    std::string rows(const std::string& sql) {
        auto answer = run_sync(db_execute_query(state, sql, std::nullopt, std::nullopt, server));
        // A failed read becomes a text that no test expects, so it shows up as a mismatch in the
        // comparison.
        if (!answer.ok() || !answer->result) return "error";
        std::string out;
        const auto& rows = answer->result->rows;
        // Each row ends in a line break, the last one too, which is why the expected texts end in
        // "\n". No rows give an empty string.
        for (std::size_t r = 0; r < rows.size(); ++r) (out += rows[r]) += "\n";
        return out;
    }
};

TEST_F(UpdateRowPg, ValuesReachTheirColumnsUnchanged) {
    // Row 2 is never addressed by an update and serves as the control. The last column's name is
    // odd"name, with one quote.
    admin_exec(
        "DROP TABLE IF EXISTS ur_values; CREATE TABLE ur_values (id int PRIMARY KEY, t text, "
        "flag bool, amount numeric, doc jsonb, n int, \"odd\"\"name\" text); "
        "INSERT INTO ur_values (id, t, n) VALUES (1, 'one', 10), (2, 'two', 20)");
    struct Case {
        const char* what;
        json updates;
        const char* row;  // row 1 afterwards, selected as below
    };
    // The cases build on each other, because all of them update row 1 and nothing resets it. The
    // text stored by the first is still expected after the second, and the third clears t and flag
    // but leaves amount, doc and n. Reordering or removing a case changes the rows expected after
    // it.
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
        // The error text is compared before the success flag, so that a failing case prints the
        // server's message.
        EXPECT_EQ(answer->error.value_or(""), "") << c.what;
        EXPECT_TRUE(answer->success) << c.what;
        EXPECT_EQ(answer->rows_affected, 1) << c.what;
        // Nulls left out so that each case shows what it changed.
        EXPECT_EQ(rows("SELECT jsonb_strip_nulls(to_jsonb(v)) AS r FROM ur_values v WHERE id = 1"),
                  std::string(R"({"r":)") + c.row + "}\n")
            << c.what;
    }
    EXPECT_EQ(rows("SELECT t, n FROM ur_values WHERE id = 2"), R"({"n":20,"t":"two"})"
                                                               "\n")
        << "only the keyed row may change";
}

TEST_F(UpdateRowPg, KeysMatchEveryRowTheyDescribe) {
    // The table has no primary key: the update has to go by the keys it is given, not by a
    // constraint of the table.
    admin_exec(
        "DROP TABLE IF EXISTS ur_keys; CREATE TABLE ur_keys (id int, grp text, v text); "
        "INSERT INTO ur_keys VALUES (1, 'a', 'x'), (2, 'a', 'x'), (3, NULL, 'x'), (4, 'b', 'x')");
    struct Case {
        const char* what;
        json keys;
        json updates;
        std::int64_t affected;
    };
    // A null key has to become IS NULL, since a comparison with = NULL is never true and would
    // change 0 rows instead of 1. For grp b with id 1, no single row has both, so 0 is expected;
    // joining the keys with OR would change 2. In the last case id is both key and update: the row
    // is found by its old value 4 and then becomes 5.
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
        // Matching no row is not a failure: success stays true and only rows_affected says 0.
        EXPECT_TRUE(answer->success) << c.what << ": " << answer->error.value_or("");
        EXPECT_EQ(answer->rows_affected, c.affected) << c.what;
    }
    // The sort is needed because PostgreSQL may return updated rows in a different order than they
    // were inserted. A "w" in any row would mean that one of the cases expecting 0 rows had
    // written after all.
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
    // Each case sets exactly one of the two errors. The loop relies on this, as it dereferences
    // record_error whenever rejection is empty.
    struct Case {
        const char* what;
        json keys;
        json updates;
        std::string table;
        std::string server;
        std::optional<std::string> rejection;     // the call is rejected with this text
        std::optional<std::string> record_error;  // or answered with success false and this error
    };
    // Cases with several faults pin the order of the checks: the server first, then the type of
    // updates, then whether they are empty, then the same two checks for the keys. These faults
    // reject the call. Errors that arise from the statement or its parameters come back inside the
    // answer instead. The value with a byte 0 is built with an explicit length of 5, since the
    // constructor would otherwise stop after "ab".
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
        // A rejected call carries no answer record, so the checks on its fields have to be
        // skipped.
        if (c.rejection) {
            ASSERT_FALSE(answer.ok()) << c.what;
            EXPECT_EQ(answer.error(), *c.rejection) << c.what;
            continue;
        }
        ASSERT_TRUE(answer.ok()) << c.what << ": " << answer.error();
        EXPECT_FALSE(answer->success) << c.what;
        EXPECT_EQ(answer->rows_affected, 0) << c.what;
        EXPECT_EQ(answer->error.value_or(""), *c.record_error) << c.what;
    }
    // Several cases address the existing row with id 1, so a partly applied update would show here
    // as a changed n or t.
    EXPECT_EQ(rows("SELECT n, t FROM ur_checks"), R"({"n":1,"t":"keep"})"
                                                  "\n")
        << "no failed update may change the row";
}

}  // namespace
}  // namespace sondrel::test
