// Table data pages: paging a real table.
#include "pg_fixture.hpp"
#include "queries.hpp"

namespace sondrel::test {
namespace {

using nlohmann::json;

// Apart from the failure cases, the tests read their tables through page, which waits for
// db_get_table_data to finish, so the assertions work on a complete answer.
class TableDataPg : public PgTest {
protected:
    // The table comes first and the schema last, unlike in the request, so that a test can leave
    // out the schema and the sorting. The Result is handed back unopened: a caller checks ok()
    // before reading through it.
    Result<GetTableDataResponse> page(std::string table, std::int64_t limit, std::int64_t offset,
                                      std::optional<std::string> order_by = std::nullopt,
                                      std::optional<std::string> order_dir = std::nullopt,
                                      std::string schema = "public") {
        // The fields are filled by position. Schema and table are both strings, so swapping them
        // would still compile and only show up as a failing query.
        GetTableDataRequest request{std::move(schema),   std::move(table),    limit, offset,
                                    std::move(order_by), std::move(order_dir)};
        return run_sync(db_get_table_data(state, std::move(request), server));
    }
};

TEST_F(TableDataPg, PagesThroughTwoHundredFiftyRows) {
    // The ids run from 1 to 250 without gaps, so in id order the row at offset k has id k + 1. The
    // expected first_id values rest on this.
    admin_exec(
        "DROP TABLE IF EXISTS td_paging; CREATE TABLE td_paging (id int PRIMARY KEY, label text); "
        "INSERT INTO td_paging SELECT g, 'row ' || g FROM generate_series(1, 250) g");
    struct Case {
        std::int64_t limit, offset;
        std::size_t rows;
        bool has_more;
        int first_id;
    };
    // has_more follows offset + rows < 250: 100 + 100 leaves more, 200 + 50 does not. A limit of 0
    // returns no rows yet still reports more at offset 0, but not at offset 250. Where no row is
    // expected, first_id is an unused 0.
    const Case cases[] = {
        {100, 0, 100, true, 1},  {100, 100, 100, true, 101}, {100, 200, 50, false, 201},
        {100, 300, 0, false, 0}, {0, 0, 0, true, 0},         {0, 250, 0, false, 0},
    };
    for (const auto& c : cases) {
        // Without a sort column PostgreSQL promises no row order, and first_id could not be
        // predicted.
        auto answer = page("td_paging", c.limit, c.offset, "id");
        ASSERT_TRUE(answer.ok()) << answer.error();
        // The total counts the whole table, not the page, and so stays 250 even at offset 300.
        EXPECT_EQ(answer->total_count, 250) << c.offset;
        EXPECT_EQ(answer->rows.size(), c.rows) << c.offset;
        EXPECT_EQ(answer->has_more, c.has_more) << c.limit << "/" << c.offset;
        // Empty pages have no rows[0] to read. The others are compared as text, for example
        // {"id":101,"label":"row 101"} at offset 100.
        if (c.rows > 0) {
            EXPECT_EQ(answer->rows[0],
                      json({{"id", c.first_id}, {"label", "row " + std::to_string(c.first_id)}}).dump())
                << c.offset;
        }
    }
    auto columns = page("td_paging", 1, 0)->columns;
    ASSERT_EQ(columns.size(), 2U);
    EXPECT_EQ(columns[0].name, "id");
    EXPECT_EQ(columns[0].data_type, "integer") << "table data shows the catalogue's type text";
    // The primary key makes id NOT NULL, while label has no such constraint.
    EXPECT_FALSE(columns[0].is_nullable);
    EXPECT_EQ(columns[1].name, "label");
    EXPECT_TRUE(columns[1].is_nullable);
}

TEST_F(TableDataPg, SortsInEitherDirection) {
    // The doubled quote in SQL creates a column named we"ird. The rows go in as 2, 3, 1, an order
    // that no case expects, so an unsorted answer fails.
    admin_exec(
        "DROP TABLE IF EXISTS td_order; CREATE TABLE td_order (n int, \"we\"\"ird\" text); "
        "INSERT INTO td_order VALUES (2, 'b'), (3, 'a'), (1, 'c')");
    struct Case {
        std::optional<std::string> order_by;
        std::optional<std::string> order_dir;
        std::vector<int> order;
    };
    // A missing direction means ascending, and upper or lower case makes no difference. The
    // letters run against the numbers: we"ird descending is c, b, a, which is n = 1, 2, 3. Sorting
    // by n instead, or ignoring DESC, would give 3, 2, 1.
    const Case cases[] = {
        {"n", std::nullopt, {1, 2, 3}}, {"n", "asc", {1, 2, 3}},        {"n", "desc", {3, 2, 1}},
        {"n", "Desc", {3, 2, 1}},       {"we\"ird", "DESC", {1, 2, 3}},
    };
    for (const auto& c : cases) {
        auto answer = page("td_order", 10, 0, c.order_by, c.order_dir);
        ASSERT_TRUE(answer.ok()) << answer.error();
        std::vector<int> order;
        for (std::size_t r = 0; r < answer->rows.size(); ++r)
            order.push_back(json::parse(answer->rows[r])["n"].get<int>());
        // Each case names a sort column, so order_by can be dereferenced here; the direction may
        // be missing and needs a fallback.
        EXPECT_EQ(order, c.order) << *c.order_by << " " << c.order_dir.value_or("");
    }
}

TEST_F(TableDataPg, FailuresRejectTheCall) {
    admin_exec("DROP TABLE IF EXISTS td_failures; CREATE TABLE td_failures (n int)");
    struct Case {
        const char* what;
        GetTableDataRequest request;
        std::string server;
        const char* error;
    };
    // The cases with an empty name or a bad direction expect a fixed text instead of a database
    // error. With both "" and "up" wrong, the column's error is the one expected, which pins the
    // order of the checks. Negative limits and offsets are expected to reach the server and come
    // back as its own error, so td_failures has to exist.
    const Case cases[] = {
        {"empty schema",
         {"", "whatever", 10, 0, std::nullopt, std::nullopt},
         "server-1",
         "Identifier cannot be empty"},
        {"empty table",
         {"public", "", 10, 0, std::nullopt, std::nullopt},
         "server-1",
         "Identifier cannot be empty"},
        {"bad direction", {"public", "td_failures", 10, 0, "n", "up"}, "server-1", "Invalid sort direction"},
        {"empty sort column wins over the direction",
         {"public", "td_failures", 10, 0, "", "up"},
         "server-1",
         "Identifier cannot be empty"},
        {"sort column the table lacks",
         {"public", "td_failures", 10, 0, "nope", std::nullopt},
         "server-1",
         "Query failed: db error: ERROR: column \"nope\" does not exist"},
        {"negative limit",
         {"public", "td_failures", -1, 0, std::nullopt, std::nullopt},
         "server-1",
         "Query failed: db error: ERROR: LIMIT must not be negative"},
        {"negative offset",
         {"public", "td_failures", 1, -1, std::nullopt, std::nullopt},
         "server-1",
         "Query failed: db error: ERROR: OFFSET must not be negative"},
        {"unknown server",
         {"public", "td_failures", 10, 0, std::nullopt, std::nullopt},
         "nope",
         "No connection found for server 'nope'"},
    };
    for (const auto& c : cases) {
        // The call bypasses page because page always uses the fixture's server, while these cases
        // choose their own.
        auto answer = run_sync(db_get_table_data(state, c.request, c.server));
        ASSERT_FALSE(answer.ok()) << c.what;
        EXPECT_EQ(answer.error(), c.error) << c.what;
    }
}

TEST_F(TableDataPg, EmptyTableAndCellsOfEveryType) {
    admin_exec(
        "DROP TABLE IF EXISTS td_types; CREATE TABLE td_types (i2 int2, n numeric, d date, b bytea, "
        "a int4[], j jsonb, big int8, f float4); "
        "DROP TABLE IF EXISTS td_empty; CREATE TABLE td_empty (x int, y text)");
    auto empty = page("td_empty", 100, 0);
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(empty->columns.size(), 2U) << "columns come from the catalogue even without rows";
    EXPECT_TRUE(empty->rows.empty());
    EXPECT_EQ(empty->total_count, 0);
    EXPECT_FALSE(empty->has_more);

    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold. In the second row
    // j is the JSON value null, while the other cells are SQL NULL.
    admin_exec(
        "INSERT INTO td_types VALUES (7, 1.50, '2024-01-02', '\\xdead', '{1,2}', '{\"b\":1,\"a\":[true]}', "
        "9007199254740993, 1.5), (NULL, NULL, NULL, NULL, NULL, 'null', NULL, NULL)");
    auto typed = page("td_types", 100, 0);
    ASSERT_TRUE(typed.ok()) << typed.error();
    ASSERT_EQ(typed->rows.size(), 2U);
    // The int8 and the numeric arrive as strings, which keeps the last digit of the one and the
    // trailing zero of 1.50. The jsonb cell is nested as JSON, while the array and the bytea are
    // PostgreSQL's text. Keys are in name order, not column order.
    EXPECT_EQ(typed->rows[0],
              R"({"a":"{1,2}","b":"\\xdead","big":"9007199254740993","d":"2024-01-02","f":1.5,"i2":7,)"
              R"("j":{"a":[true],"b":1},"n":"1.50"})");
    EXPECT_EQ(typed->rows[1],
              R"({"a":null,"b":null,"big":null,"d":null,"f":null,"i2":null,"j":null,"n":null})");
}

TEST_F(TableDataPg, NonFiniteFloatsAreTheirTextsNullStaysNull) {
    // 2.5 and -0.125 are exact in binary, so their texts carry no rounding digits in either float
    // width.
    admin_exec(
        "DROP TABLE IF EXISTS td_floats; CREATE TABLE td_floats (k int, r float4, d float8); "
        "INSERT INTO td_floats VALUES (1, 'NaN', 'NaN'), (2, 'Infinity', 'Infinity'), "
        "(3, '-Infinity', '-Infinity'), (4, NULL, NULL), (5, 2.5, -0.125)");
    auto answer = page("td_floats", 100, 0, "k");
    ASSERT_TRUE(answer.ok()) << answer.error();
    const std::vector<std::string> expected = {
        R"({"d":"NaN","k":1,"r":"NaN"})",
        R"({"d":"Infinity","k":2,"r":"Infinity"})",
        R"({"d":"-Infinity","k":3,"r":"-Infinity"})",
        R"({"d":null,"k":4,"r":null})",
        R"({"d":-0.125,"k":5,"r":2.5})",
    };
    // The loop below indexes both lists by the expected size, so a differing count has to stop the
    // test here.
    ASSERT_EQ(answer->rows.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(answer->rows[i], expected[i]) << "NaN and the infinities are texts, NULL is null";
    }
}

}  // namespace
}  // namespace sondrel::test
