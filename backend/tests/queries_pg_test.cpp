// Catalogue statements and table data pages against the real server, through their commands. Every
// catalogue test works in schemas (and roles) named after itself, so tests can run in parallel against
// one server.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "answers.hpp"
#include "pg_fixture.hpp"
#include "queries.hpp"

namespace sondrel::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// std::tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes,
// so each byte is taken as unsigned char. The string is passed by value and rewritten in place,
// leaving the caller's copy as it was.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Turns a lower-case fixture name into one that differs from it only in letter case. The filter
// tests send such a name to show that schema and table names are compared exactly.
std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

/// A name as SQL text, for fixture statements.
std::string ident(const std::string& name) {
    // Wraps the name in double quotes and doubles each quote inside it, so we"ird becomes
    // "we""ird". Quoting also keeps the letter case, which PostgreSQL would otherwise fold to
    // lower case.
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// Returns a pointer into `items`, or null when no item has that name; the first match wins. The
// vector must outlive the pointer, and callers assert that it is not null before they read through
// it.
template <class T, class Name>
const T* find_by(const std::vector<T>& items, Name name_of, const std::string& name) {
    auto it = std::find_if(items.begin(), items.end(), [&](const T& item) { return name_of(item) == name; });
    return it == items.end() ? nullptr : &*it;
}

// Gives each catalogue test a schema of its own, made in SetUp, and drops the roles the test asked
// for in TearDown. Tests create their objects through admin_exec and then run the commands through
// `state` and `server` from the base fixture. Names come from the test's own name, so two tests
// with the same name must not share a server.
class CataloguePg : public PgTest {
protected:
    void SetUp() override {
        PgTest::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be checked again here. Without this line the schema would be created even though the
        // base fixture had given up.
        if (IsSkipped() || HasFatalFailure()) return;
        schema = make_schema("");
    }

    // Schemas stay behind on the throwaway server: dropping them while tests beside this one list the
    // whole catalogue would pull objects out from under those listings' size and signature lookups.
    void TearDown() override {
        // Roles belong to the whole server and not to a schema, so leaving the schemas in place
        // does not excuse them. IF EXISTS is needed because a name is recorded before the test
        // creates the role, and the test may stop in between.
        for (const auto& r : roles_) admin_exec("DROP ROLE IF EXISTS " + ident(r));
    }

    /// A fresh schema named after the running test, plus `suffix`.
    std::string make_schema(const std::string& suffix) {
        // For the test StatsDescribeTheCurrentDatabase and an empty suffix this gives
        // cat_statsdescribethecurrentdatabase. PostgreSQL cuts identifiers at 63 bytes, so prefix,
        // test name and suffix must fit together within that; otherwise the returned name would no
        // longer equal the one in the catalogue.
        std::string name =
            "cat_" + lower(::testing::UnitTest::GetInstance()->current_test_info()->name()) + suffix;
        // An earlier run against the same server leaves its schema behind, so the old one goes
        // first, with CASCADE to take its tables and functions along. Every test therefore starts
        // from an empty schema.
        admin_exec("DROP SCHEMA IF EXISTS " + ident(name) + " CASCADE; CREATE SCHEMA " + ident(name));
        return name;
    }

    /// A role name unique to this test; dropped after the test.
    std::string role(const std::string& suffix) {
        // This only builds and records the name; the test has to issue CREATE ROLE itself. The
        // name starts with `schema`, so it can only be called once SetUp has filled that in.
        std::string name = schema + "_" + suffix;
        roles_.push_back(name);
        return name;
    }

    // Looks up the manager's id for the fixture's server, for tests that send a statement of their
    // own. value() is taken without a check, so the server must be connected.
    std::string connection_id() { return run_sync(get_connection_id(state, server)).value(); }

    // Name of the schema made for the running test, unquoted: commands take it as it is, while SQL
    // text needs ident() around it. It stays empty when the base fixture skipped or failed.
    std::string schema;

private:
    // Names handed out by role(), in the order of the calls. TearDown drops them in that same
    // order.
    std::vector<std::string> roles_;
};

// Fills one schema with every kind of relation and a second one with everything except ordinary
// tables, then checks the counts, the system flag, the hidden toast schemas and the order of the
// whole listing.
TEST_F(CataloguePg, SchemasCountOrdinaryTablesAndHideToast) {
    std::string only_others = make_schema("_others");
    // Setting search_path inside the batch lets the statements after it use bare table names. It
    // is switched halfway, so the second group of objects lands in the other schema.
    admin_exec("SET search_path = " + ident(schema) +
               ";"
               "CREATE TABLE one (a int); CREATE TABLE two (a int); CREATE VIEW v AS SELECT 1 AS x;"
               "CREATE SEQUENCE seq; CREATE MATERIALIZED VIEW mv AS SELECT 1 AS x;"
               "CREATE TABLE parted (k int) PARTITION BY RANGE (k);"
               "CREATE TABLE parted_a PARTITION OF parted FOR VALUES FROM (0) TO (10);"
               "CREATE TABLE parted_b PARTITION OF parted FOR VALUES FROM (10) TO (20);"
               "SET search_path = " +
               ident(only_others) +
               ";"
               "CREATE VIEW v AS SELECT 1 AS x; CREATE SEQUENCE seq;"
               "CREATE TABLE parted (k int) PARTITION BY RANGE (k);"
               // The first temporary table of a session creates the pg_temp_N and pg_toast_temp_N schemas.
               "CREATE TEMP TABLE cat_temp (a int);");

    auto answer = run_sync(db_list_schemas(state, server));
    ASSERT_TRUE(answer.ok()) << answer.error();
    const auto& schemas = answer->schemas;
    auto by_name = [&](const std::string& name) {
        return find_by(
            schemas, [](const DatabaseSchema& s) { return s.name; }, name);
    };

    // The pointer is asserted first because the lines after it read through it. The same pattern
    // guards the second schema below.
    ASSERT_TRUE(by_name(schema));
    EXPECT_FALSE(by_name(schema)->is_system);
    // The four are one, two, parted_a and parted_b. The partitioned parent holds no rows itself
    // and is left out, as are the two views and the sequence.
    EXPECT_EQ(by_name(schema)->table_count, 4)
        << "two tables and two partitions; views, sequences and parents "
           "do not count";
    ASSERT_TRUE(by_name(only_others));
    EXPECT_EQ(by_name(only_others)->table_count, 0);
    // These schemas exist in the database without the test creating them, so their presence shows
    // that the listing is not limited to user schemas. Whether they count as system schemas is
    // checked in the loop further down.
    for (const char* name : {"pg_catalog", "information_schema", "public"}) {
        EXPECT_TRUE(by_name(name)) << name << " must be listed";
    }
    EXPECT_TRUE(std::any_of(schemas.begin(), schemas.end(), [](const DatabaseSchema& s) {
        return s.name.rfind("pg_temp_", 0) == 0;
    })) << "temporary schemas must be listed";

    // rfind with position 0 tests for a prefix without searching the rest of the string. The
    // prefix pg_toast also covers pg_toast_temp_N, while pg_temp_N is listed and must be marked as
    // a system schema. The schema public falls outside the rule and must come back as a user
    // schema.
    for (const auto& s : schemas) {
        EXPECT_NE(s.name.rfind("pg_toast", 0), 0U) << s.name << ": toast schemas must never be listed";
        bool system =
            s.name == "pg_catalog" || s.name == "information_schema" || s.name.rfind("pg_temp", 0) == 0;
        EXPECT_EQ(s.is_system, system) << s.name;
    }
    // false sorts before true, so user schemas come first, and names decide within each group.
    // std::string compares bytes, so the listing has to use byte order too, not the order of some
    // locale.
    auto order = [](const DatabaseSchema& s) { return std::tie(s.is_system, s.name); };
    EXPECT_TRUE(std::is_sorted(schemas.begin(), schemas.end(), [&](const auto& x, const auto& y) {
        return order(x) < order(y);
    })) << "user schemas first, then system schemas, each by name";
}

// Covers which relations are listed, the exact match on the schema name, and the primary key
// columns with names that are awkward to carry in an array. A last part reads pg_catalog, whose
// tables have no row in the user-table statistics.
TEST_F(CataloguePg, TablesListOrdinaryTablesWithKeyOrder) {
    admin_exec("SET search_path = " + ident(schema) +
               ";"
               "CREATE TABLE \"Keyed\" (a int, b int, c text, PRIMARY KEY (b, a));"
               "CREATE TABLE plain (x int); INSERT INTO plain SELECT generate_series(1, 100);"
               "CREATE TABLE odd (\"NULL\" int, \"a, \"\"b\"\"} \\c\" int, PRIMARY KEY (\"a, \"\"b\"\"} "
               "\\c\", \"NULL\"));"
               "CREATE VIEW v AS SELECT 1 AS x;"
               "CREATE TABLE parted (k int) PARTITION BY RANGE (k);"
               "CREATE TABLE parted_1 PARTITION OF parted FOR VALUES FROM (0) TO (10);");

    struct Case {
        std::string schema_name;
        std::vector<std::string> tables;
    };
    // The view v and the parent table parted are missing from the expected names, while the
    // partition parted_1 is there. A schema that does not exist gives an empty list and not an
    // error.
    const Case cases[] = {
        {schema, {"Keyed", "odd", "parted_1", "plain"}},
        {upper(schema), {}},  // names compare exactly
        {"cat_no_such_schema", {}},
    };
    for (const auto& c : cases) {
        auto answer = run_sync(db_list_tables(state, c.schema_name, server));
        ASSERT_TRUE(answer.ok()) << c.schema_name << ": " << answer.error();
        std::vector<std::string> names;
        for (const auto& t : answer->tables) {
            names.push_back(t.table_name);
            EXPECT_EQ(t.schema_name, c.schema_name) << "every record carries the schema as sent";
            EXPECT_FALSE(t.has_oid);
        }
        EXPECT_EQ(names, c.tables) << "ordinary tables and partitions of " << c.schema_name << ", by name";
    }

    auto answer = run_sync(db_list_tables(state, schema, server));
    // The references below pick tables by position: Keyed is 0, odd is 1, parted_1 is 2 and plain
    // is 3. The size has to be asserted first, or a shorter answer would be read past its end.
    ASSERT_TRUE(answer.ok() && answer->tables.size() == 4);
    const auto& keyed = answer->tables[0];
    const auto& odd = answer->tables[1];
    const auto& plain = answer->tables[3];
    // The table declares its columns as a, b but its key as (b, a), so the two orders give
    // different answers. db_get_table_columns reports the other order for such a key, as its own
    // test shows.
    EXPECT_EQ(keyed.primary_key_columns, (std::vector<std::string>{"b", "a"}))
        << "key order, not column order";
    EXPECT_EQ(odd.primary_key_columns, (std::vector<std::string>{"a, \"b\"} \\c", "NULL"}))
        << "names that need quoting inside an array, and a column named NULL, come back unchanged";
    // A table without a primary key must give an empty list and still be listed. Its hundred rows
    // take up storage, so the size that follows has to be above zero.
    EXPECT_TRUE(plain.primary_key_columns.empty());
    EXPECT_GT(plain.size_bytes, 0);

    auto catalog = run_sync(db_list_tables(state, "pg_catalog", server));
    ASSERT_TRUE(catalog.ok()) << catalog.error();
    auto pg_class = find_by(
        catalog->tables, [](const TableInfo& t) { return t.table_name; }, "pg_class");
    ASSERT_TRUE(pg_class);
    EXPECT_EQ(pg_class->primary_key_columns, std::vector<std::string>{"oid"});
    // A table without a statistics entry must still be listed, with 0 as its estimate. If the
    // statistics were joined in a way that demands a match, these tables would drop out and
    // pg_class would not have been found above.
    for (const auto& t : catalog->tables) {
        EXPECT_EQ(t.estimated_row_count, 0)
            << t.table_name << ": the collector's user-table view has no entry";
    }
}

// Drops a column from the middle of a table and checks every field of the remaining ones in turn.
// PostgreSQL does not reuse the position of a dropped column, so positions cannot be derived from
// the index in the answer.
TEST_F(CataloguePg, ColumnsInAttributeOrderWithDefaultsAndGaps) {
    admin_exec("CREATE TABLE " + ident(schema) +
               ".t (a int, b text NOT NULL DEFAULT 'x', gone int, id serial, price numeric(10,2),"
               " label varchar(20), PRIMARY KEY (b, a));"
               "ALTER TABLE " +
               ident(schema) + ".t DROP COLUMN gone;");

    auto answer = run_sync(db_get_table_columns(state, schema, "t", server));
    ASSERT_TRUE(answer.ok()) << answer.error();
    struct Expected {
        std::string name;
        std::string data_type;
        bool is_nullable;
        std::optional<std::string> default_value;
        bool is_primary_key;
        std::int32_t ordinal_position;
    };
    // The column gone held position 3, so id keeps 4 and the list runs 1, 2, 4, 5, 6. Column a is
    // not nullable only because it is in the key, and id because serial implies NOT NULL. The
    // default of id names its sequence without quotes, which works because the schema name is all
    // lower case.
    const Expected expected[] = {
        {"a", "integer", false, std::nullopt, true, 1},
        {"b", "text", false, "'x'::text", true, 2},
        {"id", "integer", false, "nextval('" + schema + ".t_id_seq'::regclass)", false, 4},
        {"price", "numeric(10,2)", true, std::nullopt, false, 5},
        {"label", "character varying(20)", true, std::nullopt, false, 6},
    };
    // The loop indexes both lists with the same counter, so the sizes must agree before it starts.
    ASSERT_EQ(answer->columns.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& got = answer->columns[i];
        const auto& want = expected[i];
        EXPECT_EQ(got.name, want.name) << "column " << i;
        EXPECT_EQ(got.data_type, want.data_type) << want.name;
        EXPECT_EQ(got.is_nullable, want.is_nullable) << want.name;
        EXPECT_EQ(got.default_value, want.default_value) << want.name;
        EXPECT_EQ(got.is_primary_key, want.is_primary_key) << want.name;
        EXPECT_EQ(got.ordinal_position, want.ordinal_position)
            << want.name << ": the dropped column leaves a gap";
    }
    // The key was declared as (b, a), yet this command reports it in column order. db_list_tables
    // gives the declared order for the same kind of key, so the two answers must not be compared
    // directly.
    EXPECT_EQ(answer->primary_key_columns, (std::vector<std::string>{"a", "b"}))
        << "key columns in attribute order here";

    // The local variable hides the `json` alias brought in at the top, which is why the type is
    // spelled out in full here. Parsing the text shows the difference between a missing key and
    // one holding null.
    auto json = nlohmann::json::parse(to_json(answer.value()));
    EXPECT_FALSE(json["columns"][0].contains("defaultValue"))
        << "a column without default has no defaultValue key";
    EXPECT_EQ(json["columns"][1]["defaultValue"], "'x'::text");
}

// Creates tables whose names differ only in case or need quoting, each with a column named after
// its index. The column that comes back therefore proves which table was opened. One name uses the
// full 63 characters.
TEST_F(CataloguePg, ColumnsFindExactlyTheQuotedTable) {
    const std::vector<std::string> names = {"MixedCase",      "mixedcase", "with blank",
                                            "with \"quote\"", "with.dot",  std::string(63, 'n')};
    std::string sql;
    // The statements are gathered into one batch. For the first two names they create "MixedCase"
    // with col_0 and "mixedcase" with col_1, which only stay apart when the command quotes the
    // name.
    for (std::size_t i = 0; i < names.size(); ++i) {
        sql +=
            "CREATE TABLE " + ident(schema) + "." + ident(names[i]) + " (col_" + std::to_string(i) + " int);";
    }
    admin_exec(sql);

    for (std::size_t i = 0; i < names.size(); ++i) {
        auto answer = run_sync(db_get_table_columns(state, schema, names[i], server));
        ASSERT_TRUE(answer.ok()) << names[i] << ": " << answer.error();
        ASSERT_EQ(answer->columns.size(), 1U) << names[i];
        EXPECT_EQ(answer->columns[0].name, "col_" + std::to_string(i))
            << "the table named exactly " << names[i];
    }

    struct Failure {
        std::string schema_name;
        std::string table_name;
        std::string error;
    };
    // The 64-letter name is the telling case: PostgreSQL would cut it to 63 letters and find the
    // table created above, so it has to be refused before it is sent. The last case needs a schema
    // public without a table called MixedCase.
    const Failure failures[] = {
        {schema, "", "Identifier cannot be empty"},
        {"", "MixedCase", "Identifier cannot be empty"},
        {schema, std::string(64, 'n'), "Identifier exceeds maximum length of 63 characters"},
        {"public", "MixedCase",
         "Query failed: db error: ERROR: relation \"public.MixedCase\" does not exist"},
    };
    for (const auto& f : failures) {
        auto answer = run_sync(db_get_table_columns(state, f.schema_name, f.table_name, server));
        ASSERT_FALSE(answer.ok()) << f.schema_name << "." << f.table_name;
        EXPECT_EQ(answer.error(), f.error) << f.schema_name << "." << f.table_name;
    }

    // Against a connection the manager does not hold, any statement would fail with "Connection not
    // found": a name that cannot be quoted must be refused before that.
    auto& manager = state->connection_manager->value;
    // The connection id does not exist in either call, so the error tells how far the call got. An
    // empty table name stops at the quoting step, before the connection is looked up.
    auto unquotable = run_sync(get_table_columns(manager, "ghost", schema, ""));
    EXPECT_EQ(unquotable.error(), "Identifier cannot be empty");
    // The counterpart with a valid name: it passes the quoting step and only then fails on the
    // missing connection. Without it, the call above would not show which check comes first.
    auto sent = run_sync(get_table_columns(manager, "ghost", schema, "MixedCase"));
    EXPECT_EQ(sent.error(), "Connection not found: ghost");
}

// Compares the command that lists a whole schema with the two narrower ones: table names against
// db_list_tables, and columns against db_get_table_columns for each table. A second schema with
// its own table t shows that equal table names do not mix.
TEST_F(CataloguePg, SchemaColumnsListEachTableAsItsOwnListingDoes) {
    const std::string other = make_schema("_other");
    admin_exec("CREATE TABLE " + ident(schema) +
               ".t (a int, b text NOT NULL DEFAULT 'x', gone int, id serial, PRIMARY KEY (b, a));"
               "ALTER TABLE " +
               ident(schema) +
               ".t DROP COLUMN gone;"
               "CREATE TABLE " +
               ident(schema) +
               ".\"MixedCase\" (\"Col\" varchar(20));"
               "CREATE TABLE " +
               ident(schema) +
               ".bare ();"
               "CREATE TABLE " +
               ident(schema) +
               ".p (k int) PARTITION BY RANGE (k);"
               "CREATE TABLE " +
               ident(schema) + ".p1 PARTITION OF " + ident(schema) +
               ".p FOR VALUES FROM (0) TO (10);"
               "CREATE VIEW " +
               ident(schema) +
               ".v AS SELECT 1 AS one;"
               "CREATE TABLE " +
               ident(other) + ".t (elsewhere int);");

    auto answer = run_sync(db_list_schema_columns(state, schema, server));
    ASSERT_TRUE(answer.ok()) << answer.error();
    auto listed = run_sync(db_list_tables(state, schema, server));
    ASSERT_TRUE(listed.ok()) << listed.error();
    std::vector<std::string> names;
    for (const auto& table : answer->tables) names.push_back(table.table_name);
    std::vector<std::string> expected_names;
    for (const auto& table : listed->tables) expected_names.push_back(table.table_name);
    EXPECT_EQ(names, expected_names)
        << "the ordinary tables of the schema, in the order db_list_tables gives";
    // The fixed list catches a mistake that both listings might share. In byte order the capital M
    // comes before b, so MixedCase is first; the parent p and the view v do not appear.
    EXPECT_EQ(names, (std::vector<std::string>{"MixedCase", "bare", "p1", "t"}));

    for (const auto& table : answer->tables) {
        auto own = run_sync(db_get_table_columns(state, schema, table.table_name, server));
        ASSERT_TRUE(own.ok()) << table.table_name << ": " << own.error();
        // The schema-wide listing leaves defaults out, so they are cleared here before comparing.
        // Column b and the serial column id would differ otherwise.
        for (auto& column : own->columns) column.default_value.reset();
        // Both sides are wrapped in the same response type with an empty key list, so only the
        // columns are compared. Each column still carries its own primary key flag, which keeps
        // the key under test.
        EXPECT_EQ(to_json(GetColumnsResponse{table.columns, {}}),
                  to_json(GetColumnsResponse{own->columns, {}}))
            << table.table_name
            << " must list the columns its own listing gives, keys included, defaults left out";
    }
    // Position 1 is the table bare, as fixed by the list of names above. It has no columns at all,
    // so an approach that starts from columns would miss the table.
    EXPECT_TRUE(answer->tables[1].columns.empty()) << "a table without columns is listed with none";

    auto missing = run_sync(db_list_schema_columns(state, schema + "_none", server));
    ASSERT_TRUE(missing.ok()) << missing.error();
    EXPECT_TRUE(missing->tables.empty()) << "a schema that does not exist has no tables";

    // From here the command is called by name with JSON arguments, after connecting a server of
    // its own under the id drv. This checks the argument names and the shape of the reply, which
    // direct calls do not touch.
    Driver driver;
    auto connected = driver.call("db_connect", {{"request", env->request_json("drv")}});
    ASSERT_EQ(connected["ok"]["success"], true) << connected.dump();
    auto reply = driver.call("db_list_schema_columns", {{"schemaName", other}, {"serverId", "drv"}});
    // Both sides are parsed JSON, so the order of the keys does not matter, but an extra or
    // missing key does. The only column listed is the one of the table t in the other schema.
    EXPECT_EQ(reply["ok"],
              nlohmann::json::parse(R"({"tables":[{"tableName":"t","columns":[)"
                                    R"({"name":"elsewhere","dataType":"integer","isNullable":true,)"
                                    R"("isPrimaryKey":false,"ordinalPosition":1}]}]})"))
        << reply.dump();
    EXPECT_EQ(driver.call("db_list_schema_columns", {{"schemaName", other}, {"serverId", "nope"}})["err"],
              "No connection found for server 'nope'");
}

// Builds a chain in which member belongs to a and b, and a belongs to base. Membership in base is
// therefore indirect and must not show up for member.
TEST_F(CataloguePg, UsersListEveryRoleWithDirectMemberships) {
    std::string base = role("base"), a = role("a"), b = role("b"), member = role("member"),
                lonely = role("lonely");
    admin_exec("CREATE ROLE " + ident(base) + "; CREATE ROLE " + ident(a) + " IN ROLE " + ident(base) +
               "; CREATE ROLE " + ident(b) + "; CREATE ROLE " + ident(member) +
               " LOGIN CREATEDB CREATEROLE IN ROLE " + ident(a) + ", " + ident(b) + "; CREATE ROLE " +
               ident(lonely) + ";");

    auto answer = run_sync(db_list_users(state, server));
    ASSERT_TRUE(answer.ok()) << answer.error();
    const auto& users = answer->users;
    auto by_name = [&](const std::string& name) {
        return find_by(
            users, [](const DatabaseUser& u) { return u.name; }, name);
    };

    ASSERT_TRUE(by_name(member));
    // Works on a copy, since sorting changes the list and its order in the answer is not checked.
    // After sorting, the name ending in _a comes before the one ending in _b.
    auto member_of = by_name(member)->member_of;
    std::sort(member_of.begin(), member_of.end());
    EXPECT_EQ(member_of, (std::vector<std::string>{a, b})) << "direct memberships only";
    EXPECT_TRUE(by_name(member)->can_login);
    EXPECT_TRUE(by_name(member)->can_create_db);
    EXPECT_TRUE(by_name(member)->can_create_role);
    EXPECT_FALSE(by_name(member)->is_superuser);

    // A role without memberships has to be listed with an empty list. CREATE ROLE gives neither
    // login nor the right to create databases unless asked, so both flags must be false.
    ASSERT_TRUE(by_name(lonely));
    EXPECT_TRUE(by_name(lonely)->member_of.empty());
    EXPECT_FALSE(by_name(lonely)->can_login);
    EXPECT_FALSE(by_name(lonely)->can_create_db);

    // The check needs the configured test user to be a superuser.
    ASSERT_TRUE(by_name(env->user));
    EXPECT_TRUE(by_name(env->user)->is_superuser);
    EXPECT_TRUE(by_name("pg_monitor")) << "predefined roles are listed";
    // The search looks for a neighbouring pair that is equal or out of order, so reaching the end
    // means the names rise strictly. A role listed once for each of its memberships, as could
    // happen to member with two, would be caught as an equal pair.
    EXPECT_TRUE(std::adjacent_find(users.begin(), users.end(),
                                   [](const auto& x, const auto& y) { return x.name >= y.name; }) ==
                users.end())
        << "each role once, by name";
}

// Lists two overloads, a procedure and a function with a capital in its name, then tries filters
// that match nothing and finally no filter at all.
TEST_F(CataloguePg, FunctionsOfOneSchemaWithOverloadsAndProcedures) {
    std::string s = ident(schema);
    admin_exec("CREATE FUNCTION " + s + ".f(a int) RETURNS int LANGUAGE sql AS 'SELECT a';" +
               "CREATE FUNCTION " + s + ".f(a text) RETURNS text LANGUAGE sql AS 'SELECT a';" +
               "CREATE PROCEDURE " + s + ".p() LANGUAGE plpgsql AS 'BEGIN END';" + "CREATE FUNCTION " + s +
               ".\"Upper\"() RETURNS void LANGUAGE sql AS '';");

    auto answer = run_sync(db_list_functions(state, schema, server));
    ASSERT_TRUE(answer.ok()) << answer.error();
    const auto& functions = answer->functions;
    ASSERT_EQ(functions.size(), 4U);
    struct Expected {
        std::string name;
        std::string arguments;
        std::string return_type;
        std::string language;
    };
    const Expected expected[] = {
        {"Upper", "", "void", "sql"},
        {"f", "a integer", "integer", "sql"},
        {"f", "a text", "text", "sql"},
        {"p", "", "", "plpgsql"},  // a procedure has no result type
    };
    // The two overloads have no defined order between them.
    auto sorted = functions;
    // The copy is sorted by name and arguments so that the overloads of f have fixed places: "a
    // integer" before "a text". The loop checks the original list by name only, and everything
    // else on the sorted copy.
    std::sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) {
        return std::tie(x.function_name, x.arguments) < std::tie(y.function_name, y.arguments);
    });
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(functions[i].function_name, expected[i].name) << "by name, overloads side by side";
        EXPECT_EQ(sorted[i].schema_name, schema);
        EXPECT_EQ(sorted[i].arguments, expected[i].arguments) << expected[i].name;
        EXPECT_EQ(sorted[i].return_type, expected[i].return_type) << expected[i].name;
        EXPECT_EQ(sorted[i].language, expected[i].language) << expected[i].name;
        EXPECT_FALSE(sorted[i].source);
    }
    // A listing carries no source text, and its JSON must leave the key out altogether instead of
    // sending null.
    EXPECT_EQ(to_json(answer.value()).find("\"source\""), std::string::npos);

    // An empty string is a filter like any other and matches no schema; only a missing value means
    // no filter, as in the call below.
    for (const std::string& other : {std::string(), upper(schema)}) {
        auto none = run_sync(db_list_functions(state, other, server));
        ASSERT_TRUE(none.ok()) << none.error();
        EXPECT_TRUE(none->functions.empty()) << "schema filter '" << other << "' matches exactly";
    }

    auto all = run_sync(db_list_functions(state, std::nullopt, server));
    ASSERT_TRUE(all.ok()) << all.error();
    // Tests running beside this one may add functions at any time, so the unfiltered list is held
    // to its cap of 500, its excluded schemas and its order, and not to an exact content.
    EXPECT_LE(all->functions.size(), 500U);
    for (const auto& f : all->functions) {
        EXPECT_TRUE(f.schema_name != "pg_catalog" && f.schema_name != "information_schema") << f.schema_name;
    }
    EXPECT_TRUE(
        std::is_sorted(all->functions.begin(), all->functions.end(), [](const auto& x, const auto& y) {
            return std::tie(x.schema_name, x.function_name) < std::tie(y.schema_name, y.function_name);
        }));
}

// Looks functions up by schema, name and argument text. The schema and one of the functions have
// names with blanks, capitals and quotes, so the statement has to find them without relying on
// plain names.
TEST_F(CataloguePg, FunctionSourceByNameAndArguments) {
    const std::string odd = make_schema(" Odd\"Q");
    const std::string s = ident(schema), o = ident(odd);
    // Quotes are doubled once more inside each function body, because the body is itself a SQL
    // string: ''!'' is stored as '!'. That stored form is what the expected fragments look for.
    admin_exec(
        "CREATE FUNCTION " + s + ".add(a int, b int DEFAULT 1) RETURNS int LANGUAGE sql AS 'SELECT a + b';" +
        "CREATE FUNCTION " + s + ".f(a int) RETURNS int LANGUAGE plpgsql AS 'BEGIN RETURN a + 41; END';" +
        "CREATE FUNCTION " + s +
        ".f(a text) RETURNS text LANGUAGE plpgsql AS 'BEGIN RETURN a || ''!''; END';" + "CREATE PROCEDURE " +
        s + ".p() LANGUAGE plpgsql AS 'BEGIN END';" + "CREATE FUNCTION " + o +
        ".\"it's \"\"Mixed\"\"\"(\"Weird Arg\" text) RETURNS text LANGUAGE sql " + "AS 'SELECT 1::text';" +
        "CREATE AGGREGATE " + s + ".total(int) (SFUNC = int4pl, STYPE = int)");
    // One record describes both outcomes. An empty source_holds marks a call that must fail, and
    // language_or_error then holds the error text instead of the language.
    struct Case {
        const char* label;
        std::string schema_name;
        std::string function_name;
        std::string arguments;
        std::vector<std::string> source_holds;  // empty: the call fails
        std::string language_or_error;
    };
    const std::string add_args = "a integer, b integer DEFAULT 1";
    // The argument text has to equal the server's full form, with parameter names and defaults: "a
    // integer, b integer DEFAULT 1" finds add, while "a integer" alone does not. A failed lookup
    // repeats the names and arguments just as they were sent.
    const Case cases[] = {
        {"plain SQL",
         schema,
         "add",
         add_args,
         {"CREATE OR REPLACE FUNCTION " + schema + ".add(" + add_args + ")", "SELECT a + b", "LANGUAGE sql"},
         "sql"},
        {"overload by integer", schema, "f", "a integer", {"RETURNS integer", "a + 41"}, "plpgsql"},
        {"overload by text", schema, "f", "a text", {"RETURNS text", "a || '!'"}, "plpgsql"},
        {"procedure", schema, "p", "", {"CREATE OR REPLACE PROCEDURE"}, "plpgsql"},
        {"names that need quoting", odd, "it's \"Mixed\"", "\"Weird Arg\" text", {"SELECT 1::text"}, "sql"},
        {"missing overload", schema, "f", "a bigint", {}, "Function " + schema + ".f(a bigint) not found"},
        {"argument list must match whole",
         schema,
         "add",
         "a integer",
         {},
         "Function " + schema + ".add(a integer) not found"},
        {"text is never spliced",
         schema,
         "f",
         "a integer') OR true --",
         {},
         "Function " + schema + ".f(a integer') OR true --) not found"},
    };
    for (const Case& c : cases) {
        auto answer = run_sync(
            db_get_function_source(state, c.schema_name, c.function_name, c.arguments, std::nullopt, server));
        if (c.source_holds.empty()) {
            // If the call succeeds where it should fail, the word "answered" is compared with the
            // expected error. The mismatch is then reported with its label, and the loop goes on
            // to the next case.
            EXPECT_EQ(answer.ok() ? "answered" : answer.error(), c.language_or_error) << c.label;
            continue;
        }
        ASSERT_TRUE(answer.ok()) << c.label << ": " << answer.error();
        // Only fragments are searched for, so the layout the server gives the definition does not
        // matter. The whole text is printed when a fragment is missing.
        for (const auto& part : c.source_holds) {
            EXPECT_NE(answer->source.find(part), std::string::npos) << c.label << ": " << part << " in\n"
                                                                    << answer->source;
        }
        EXPECT_EQ(answer->language, c.language_or_error) << c.label;
        EXPECT_FALSE(answer->is_aggregate) << c.label;
    }
    // The server prints no definition of an aggregate: it answers what is known instead of failing.
    auto total = run_sync(db_get_function_source(state, schema, "total", "integer", std::nullopt, server));
    // The parameter of the aggregate has no name, so its argument text is just "integer". The call
    // must succeed with an empty source, and is_aggregate is what tells this apart from a function
    // whose text is missing.
    ASSERT_TRUE(total.ok()) << total.error();
    EXPECT_TRUE(total->is_aggregate);
    EXPECT_EQ(total->source, "");
    EXPECT_EQ(total->language, "internal");
    EXPECT_NE(to_json(total.value()).find("\"isAggregate\":true"), std::string::npos)
        << to_json(total.value());
    // The two overloads are told apart: neither answer holds the other's body.
    auto by_int = run_sync(db_get_function_source(state, schema, "f", "a integer", std::nullopt, server));
    ASSERT_TRUE(by_int.ok());
    EXPECT_EQ(by_int->source.find("'!'"), std::string::npos);
}

// Looks functions up by oid, with the name still sent along. One function is dropped after its oid
// was read, which leaves a number that no longer leads to a routine.
TEST_F(CataloguePg, FunctionSourceByOid) {
    const std::string s = ident(schema);
    admin_exec("CREATE FUNCTION " + s + ".f(a int) RETURNS int LANGUAGE sql AS 'SELECT a + 41';" +
               "CREATE FUNCTION " + s + ".f(a text) RETURNS text LANGUAGE sql AS 'SELECT a || ''!''';" +
               "CREATE FUNCTION " + s + ".gone() RETURNS int LANGUAGE sql AS 'SELECT 1'");
    auto listed = run_sync(db_list_functions(state, schema, server));
    ASSERT_TRUE(listed.ok()) << listed.error();
    // Keys have the form f(a integer), so the overloads get separate entries; a map by name alone
    // would keep only one of them. The size check confirms that all three functions were
    // collected.
    std::map<std::string, std::int64_t> oids;
    for (const auto& f : listed->functions) oids[f.function_name + "(" + f.arguments + ")"] = f.oid;
    ASSERT_EQ(oids.size(), 3U);
    // The drop has to come after the listing, since the oid could not be read any more once the
    // function is gone.
    admin_exec("DROP FUNCTION " + s + ".gone()");

    struct Case {
        const char* label;
        std::string function_name;
        std::int64_t oid;
        std::string holds_or_error;
    };
    // The argument text sent beside the oid plays no part: it is deliberately wrong in every case.
    const std::string missing = "Function " + schema + ".gone(whatever) not found";
    // The third case sends the oid of f under the name gone and must fail, so oid and name have to
    // agree. The error text shows the arguments as sent, which is why it reads gone(whatever).
    const Case cases[] = {
        {"one overload", "f", oids["f(a integer)"], "a + 41"},
        {"the other overload", "f", oids["f(a text)"], "'!'"},
        {"an oid under another name", "gone", oids["f(a integer)"], missing},
        {"a dropped routine", "gone", oids["gone()"], missing},
    };
    for (const auto& c : cases) {
        auto answer =
            run_sync(db_get_function_source(state, schema, c.function_name, "whatever", c.oid, server));
        // Either outcome is checked against the same field. A call that fails when it should
        // succeed compares its error with a code fragment such as "a + 41", and one that succeeds
        // when it should fail searches the source for the error text, so both mismatches are
        // reported.
        if (answer.ok()) {
            EXPECT_NE(answer->source.find(c.holds_or_error), std::string::npos) << c.label << ":\n"
                                                                                << answer->source;
        } else {
            EXPECT_EQ(answer.error(), c.holds_or_error) << c.label;
        }
    }
}

// Creates 510 functions, ten more than the cap of 500. lpad fills the numbers to four digits, so
// that text order equals number order: fn_0000 comes first and the cap falls after fn_0499. The
// schema name goes into the block as a SQL string, so it must not contain a single quote.
TEST_F(CataloguePg, FunctionsStopAtFiveHundred) {
    admin_exec(
        "DO $$ BEGIN FOR i IN 0..509 LOOP EXECUTE format("
        "'CREATE FUNCTION %I.%I() RETURNS int LANGUAGE sql AS ''SELECT 1''', '" +
        schema + "', 'fn_' || lpad(i::text, 4, '0')); END LOOP; END $$;");

    auto mine = run_sync(db_list_functions(state, schema, server));
    ASSERT_TRUE(mine.ok()) << mine.error();
    ASSERT_EQ(mine->functions.size(), 500U) << "the first 500 by name";
    EXPECT_EQ(mine->functions.front().function_name, "fn_0000");
    EXPECT_EQ(mine->functions.back().function_name, "fn_0499");

    // This schema alone holds more than 500 functions, so the unfiltered list must be exactly
    // full, whatever other tests create meanwhile.
    auto all = run_sync(db_list_functions(state, std::nullopt, server));
    ASSERT_TRUE(all.ok()) << all.error();
    EXPECT_EQ(all->functions.size(), 500U);
}

// Checks how each kind of index is described, then which indexes the schema and table filters let
// through. The second schema holds a table of the same name, so that a filter on the table alone
// has something to find in both.
TEST_F(CataloguePg, IndexesWithFiltersExpressionsAndIncludes) {
    std::string second = make_schema("_b");
    // A table name no other test uses, in both schemas, for the table-only filter.
    std::string shared = schema + "_t";
    std::string s = ident(schema), t = ident(shared);
    // The indexes cover expressions, included columns, a hash index, a column called NULL and a
    // key that runs against the column order. Table u exists only to add an index that the table
    // filter must leave out.
    admin_exec("CREATE TABLE " + s + "." + t +
               " (a int CONSTRAINT pk PRIMARY KEY, b text, c int, d int, \"NULL\" int);" +  //
               "CREATE INDEX i_expr ON " + s + "." + t + " (c, lower(b));" +                //
               "CREATE INDEX i_only_expr ON " + s + "." + t + " (lower(b));" +              //
               "CREATE UNIQUE INDEX i_incl ON " + s + "." + t + " (d) INCLUDE (c, b);" +    //
               "CREATE INDEX i_hash ON " + s + "." + t + " USING hash (b);" + "CREATE INDEX i_null ON " + s +
               "." + t + " (\"NULL\");" +                                               //
               "CREATE INDEX i_reordered ON " + s + "." + t + " (c, a);" +              //
               "CREATE INDEX i_sum ON " + s + "." + t + " ((a + c) DESC, \"NULL\");" +  //
               "CREATE TABLE " + s + ".u (x int PRIMARY KEY);" +                        //
               "CREATE TABLE " + ident(second) + "." + t + " (z int PRIMARY KEY);");

    struct Expected {
        std::string name;
        std::vector<std::string> columns;
        bool is_unique;
        bool is_primary;
        std::string type;
    };
    // Listed by index name, which is also the order the answer must have. The index i_reordered
    // gives c before a although the table declares a first, so columns follow the index and not
    // the table.
    const std::vector<Expected> expected = {
        {"i_expr", {"c", "lower(b)"}, false, false, "btree"},  // an expression as the server prints it
        {"i_hash", {"b"}, false, false, "hash"},
        {"i_incl", {"d", "c", "b"}, true, false, "btree"},  // included columns after the key
        {"i_null", {"NULL"}, false, false, "btree"},        // a column's name, not a missing one
        {"i_only_expr", {"lower(b)"}, false, false, "btree"},
        {"i_reordered", {"c", "a"}, false, false, "btree"},
        {"i_sum", {"(a + c)", "NULL"}, false, false, "btree"},  // no ordering, a name never quoted
        {"pk", {"a"}, true, true, "btree"},
    };
    auto answer = run_sync(db_list_indexes(state, schema, shared, server));
    ASSERT_TRUE(answer.ok()) << answer.error();
    // The loop reads both lists by the same position, so a different number of indexes has to stop
    // the test here.
    ASSERT_EQ(answer->indexes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& got = answer->indexes[i];
        const auto& want = expected[i];
        EXPECT_EQ(got.index_name, want.name) << "by index name";
        EXPECT_EQ(got.schema_name, schema);
        EXPECT_EQ(got.table_name, shared);
        EXPECT_EQ(got.columns, want.columns) << want.name;
        EXPECT_EQ(got.is_unique, want.is_unique) << want.name;
        EXPECT_EQ(got.is_primary, want.is_primary) << want.name;
        EXPECT_EQ(got.index_type, want.type) << want.name;
        EXPECT_GT(got.size_bytes, 0) << want.name;
    }

    using Names = std::vector<std::string>;
    // A missing value means no filter on that part. The expected names are given in full order,
    // because the comparison below covers order as well as content.
    struct Filter {
        std::optional<std::string> schema_name;
        std::optional<std::string> table_name;
        Names indexes;  // schema.index
    };
    Names in_shared;
    for (const auto& e : expected) in_shared.push_back(schema + "." + e.name);
    // The index of u goes last because indexes are ordered by table name before index name, and
    // the shared table's name starts with c. PostgreSQL names an unnamed primary key after its
    // table, hence u_pkey.
    Names whole_schema = in_shared;
    whole_schema.push_back(schema + ".u_pkey");
    // The second schema's name is the first one plus _b, so it sorts after it and its single index
    // closes the list.
    Names both_schemas = in_shared;
    both_schemas.push_back(second + "." + shared + "_pkey");
    const Filter filters[] = {
        {schema, std::nullopt, whole_schema},
        {std::nullopt, shared, both_schemas},
        {upper(schema), std::nullopt, {}},
        {schema, upper(shared), {}},
    };
    // The last two filters change only the letter case of a name and must find nothing, which
    // shows an exact comparison for schemas and for tables.
    for (const auto& f : filters) {
        auto listed = run_sync(db_list_indexes(state, f.schema_name, f.table_name, server));
        ASSERT_TRUE(listed.ok()) << listed.error();
        Names names;
        for (const auto& index : listed->indexes) names.push_back(index.schema_name + "." + index.index_name);
        EXPECT_EQ(names, f.indexes) << "schema " << f.schema_name.value_or("(none)") << ", table "
                                    << f.table_name.value_or("(none)");
    }

    auto all = run_sync(db_list_indexes(state, std::nullopt, std::nullopt, server));
    ASSERT_TRUE(all.ok()) << all.error();
    const auto& indexes = all->indexes;
    EXPECT_LE(indexes.size(), 500U);
    for (const auto& index : indexes) {
        EXPECT_TRUE(index.schema_name != "pg_catalog" && index.schema_name != "information_schema")
            << index.schema_name;
    }
    // std::tie holds references, which is fine here because the items live in the vector while
    // they are compared. The three fields give the order: schema, then table, then index.
    auto key = [](const DatabaseIndex& i) { return std::tie(i.schema_name, i.table_name, i.index_name); };
    EXPECT_TRUE(std::is_sorted(indexes.begin(), indexes.end(),
                               [&](const auto& x, const auto& y) { return key(x) < key(y); }));
    // A full list of 500 may have been cut off before pg_toast, so its absence would prove
    // nothing. With fewer rows nothing was cut, and the text column of the table above guarantees
    // at least one toast index.
    if (indexes.size() < 500) {
        EXPECT_TRUE(std::any_of(indexes.begin(), indexes.end(), [](const DatabaseIndex& i) {
            return i.schema_name == "pg_toast";
        })) << "toast indexes are listed without a schema filter";
    }
}

// Other tests share the server, so counts and sizes are only checked against a lower limit. The
// database name and the connection limit do not depend on them and are compared exactly.
TEST_F(CataloguePg, StatsDescribeTheCurrentDatabase) {
    // The primary key brings an index with it, so this one statement makes sure that both the
    // table count and the index count are at least 1.
    admin_exec("CREATE TABLE " + ident(schema) + ".t (a int PRIMARY KEY)");
    auto answer = run_sync(db_get_stats(state, server));
    ASSERT_TRUE(answer.ok()) << answer.error();
    const auto& stats = answer->stats;
    EXPECT_EQ(stats.database_name, env->database);
    EXPECT_GT(stats.size_bytes, 0);
    EXPECT_GE(stats.table_count, 1);
    EXPECT_GE(stats.index_count, 1);
    EXPECT_GE(stats.active_connections, 1) << "our own session counts";
    // Reads the setting with a separate statement on the same connection, so the expected limit
    // comes from the server and is not written into the test.
    auto setting = run_sync(state->connection_manager->value.query(
        connection_id(), "SELECT setting::bigint FROM pg_settings WHERE name = 'max_connections'"));
    ASSERT_TRUE(setting.ok());
    EXPECT_EQ(stats.max_connections, setting->i64(0, 0).value());
    EXPECT_EQ(stats.postgres_version.rfind("PostgreSQL ", 0), 0U) << stats.postgres_version;
}

// Runs every catalogue command three times: with an unknown server, with a server whose session is
// gone, and with the working one. The last call can only finish if the failures before it gave the
// shared manager back.
TEST_F(CataloguePg, FrameFailuresReleaseTheManager) {
    // Listings stay in pg_catalog: tests running beside this one drop their own objects, and an object
    // dropped between the catalogue scan and its size lookup would fail a server-wide listing.
    // Each command as a function of the server id, answering its error text or "ok".
    using Command = std::function<std::string(const std::string&)>;
    // Each command has its own result type, so a generic lambda reduces them all to a string. That
    // lets them share one table and one loop.
    auto text = [](auto result) { return result.ok() ? std::string("ok") : result.error(); };
    const std::pair<const char*, Command> commands[] = {
        {"db_list_schemas", [&](const std::string& s) { return text(run_sync(db_list_schemas(state, s))); }},
        {"db_list_tables",
         [&](const std::string& s) { return text(run_sync(db_list_tables(state, "public", s))); }},
        {"db_get_table_columns",
         [&](const std::string& s) {
             return text(run_sync(db_get_table_columns(state, "pg_catalog", "pg_am", s)));
         }},
        {"db_list_users", [&](const std::string& s) { return text(run_sync(db_list_users(state, s))); }},
        {"db_list_functions",
         [&](const std::string& s) { return text(run_sync(db_list_functions(state, "pg_catalog", s))); }},
        {"db_list_indexes",
         [&](const std::string& s) {
             return text(run_sync(db_list_indexes(state, "pg_catalog", std::nullopt, s)));
         }},
        {"db_get_stats", [&](const std::string& s) { return text(run_sync(db_get_stats(state, s))); }},
        {"db_get_function_source",
         [&](const std::string& s) {
             return text(run_sync(db_get_function_source(state, "pg_catalog", "now", "", std::nullopt, s)));
         }},
    };
    // A server whose recorded session the manager no longer holds.
    const std::string gone = "00000000-0000-4000-8000-000000000000";
    // The entry is written straight into the map of servers. The name lookup then succeeds, and
    // the failure happens one step later, when the manager is asked for the session.
    state->server_connections->value["ghost"] = gone;

    // The order inside the loop matters: both failures come first, and the working call follows as
    // the test of what they left behind. A lock that was still held would block that call, not
    // give a wrong text.
    for (const auto& [name, run] : commands) {
        EXPECT_EQ(run("nope"), "No connection found for server 'nope'") << name;
        EXPECT_EQ(run("ghost"), "Connection not found: " + gone) << name;
        EXPECT_EQ(run(server), "ok") << name << " must run after failures: the manager was released";
    }
}

// Holds the manager's lock by hand and starts two commands for different servers. Both have to
// wait, since there is one lock for all servers and not one for each.
TEST_F(CataloguePg, CallsForAnyServerWaitForTheManager) {
    auto second = run_sync(db_connect(state, env->request("server-2")));
    ASSERT_TRUE(second.ok() && second->success);

    auto held = run_sync(state->connection_manager->mutex.lock());
    // co_spawn starts the command on the runtime's threads and returns a future at once, so the
    // test can watch it while it holds the lock. run_sync would not return here.
    auto schemas = asio::co_spawn(runtime(), db_list_schemas(state, server), asio::use_future);
    auto users = asio::co_spawn(runtime(), db_list_users(state, "server-2"), asio::use_future);
    // A timeout is the expected result. The second wait can be much shorter because that call was
    // started before the first wait and has already had those 300 ms to finish.
    EXPECT_EQ(schemas.wait_for(300ms), std::future_status::timeout) << "must wait for the held manager";
    EXPECT_EQ(users.wait_for(10ms), std::future_status::timeout) << "another server's call must wait too";
    // The lock has to be given up before get(), which waits without a limit for commands that need
    // that same lock.
    held.unlock();
    EXPECT_TRUE(schemas.get().ok());
    EXPECT_TRUE(users.get().ok());
}

// Calls each command by name with JSON arguments and looks only for its answer key, since the
// content is checked in the tests above. One reply is compared in full, followed by two errors.
TEST_F(CataloguePg, DriverAnswersTheCatalogueCommands) {
    admin_exec("CREATE TABLE " + ident(schema) + ".t (id int PRIMARY KEY, note text DEFAULT 'n')");
    Driver driver;
    auto connected = driver.call("db_connect", {{"request", env->request_json("drv")}});
    ASSERT_EQ(connected["ok"]["success"], true) << connected.dump();

    using nlohmann::json;
    struct Case {
        const char* command;
        json args;
        const char* answer_key;
    };
    // Optional arguments may be null or left out: db_list_functions gets a null schemaName,
    // db_list_indexes has no tableName, and db_get_function_source has no oid.
    const Case cases[] = {
        {"db_list_schemas", {{"serverId", "drv"}}, "schemas"},
        {"db_list_tables", {{"schemaName", schema}, {"serverId", "drv"}}, "tables"},
        {"db_get_table_columns",
         {{"schemaName", schema}, {"tableName", "t"}, {"serverId", "drv"}},
         "columns"},
        {"db_list_users", {{"serverId", "drv"}}, "users"},
        {"db_list_functions", {{"schemaName", nullptr}, {"serverId", "drv"}}, "functions"},
        {"db_list_indexes", {{"schemaName", schema}, {"serverId", "drv"}}, "indexes"},
        {"db_get_stats", {{"serverId", "drv"}}, "stats"},
        {"db_get_function_source",
         {{"schemaName", "pg_catalog"}, {"functionName", "now"}, {"arguments", ""}, {"serverId", "drv"}},
         "source"},
    };
    for (const auto& c : cases) {
        auto reply = driver.call(c.command, c.args);
        EXPECT_TRUE(reply.contains("ok") && reply["ok"].contains(c.answer_key))
            << c.command << ": " << reply.dump();
    }

    auto columns = driver.call("db_get_table_columns",
                               {{"schemaName", schema}, {"tableName", "t"}, {"serverId", "drv"}});
    // The full reply fixes the key names and shows that defaultValue appears for note but not for
    // id, which has no default.
    EXPECT_EQ(columns["ok"],
              json::parse(R"({"columns":[)"
                          R"({"name":"id","dataType":"integer","isNullable":false,"isPrimaryKey":true,)"
                          R"("ordinalPosition":1},{"name":"note","dataType":"text","isNullable":true,)"
                          R"("defaultValue":"'n'::text","isPrimaryKey":false,"ordinalPosition":2}],)"
                          R"("primaryKeyColumns":["id"]})"));
    EXPECT_EQ(driver.call("db_get_table_columns",
                          {{"schemaName", schema}, {"tableName", ""}, {"serverId", "drv"}})["err"],
              "Identifier cannot be empty");
    EXPECT_EQ(driver.call("db_list_users", {{"serverId", "nope"}})["err"],
              "No connection found for server 'nope'");
}

// ---- table data ----

class TableDataPg : public PgTest {
protected:
    // Builds the request and runs it against the fixture's server. The struct is filled by
    // position and starts with the schema, while here the schema comes last so that it can default
    // to public. The tables of these tests live there under td_ names, each dropped and created
    // again by its own test.
    Result<GetTableDataResponse> page(std::string table, std::int64_t limit, std::int64_t offset,
                                      std::optional<std::string> order_by = std::nullopt,
                                      std::optional<std::string> order_dir = std::nullopt,
                                      std::string schema = "public") {
        GetTableDataRequest request{std::move(schema),   std::move(table),    limit, offset,
                                    std::move(order_by), std::move(order_dir)};
        return run_sync(db_get_table_data(state, std::move(request), server));
    }
};

// Walks through 250 rows page by page, past the end, and with a limit of zero. Sorting by id makes
// the first row of each page predictable.
TEST_F(TableDataPg, PagesThroughTwoHundredFiftyRows) {
    admin_exec(
        "DROP TABLE IF EXISTS td_paging; CREATE TABLE td_paging (id int PRIMARY KEY, label text); "
        "INSERT INTO td_paging SELECT g, 'row ' || g FROM generate_series(1, 250) g");
    struct Case {
        std::int64_t limit, offset;
        std::size_t rows;
        bool has_more;
        int first_id;
    };
    // has_more means that offset plus returned rows is below the total. For 100/200 the page holds
    // 50 rows and 200 + 50 reaches 250, so it is false; for 0/0 nothing is returned, yet 0 is
    // below 250, so it is true. The total stays 250 even for an empty page.
    const Case cases[] = {
        {100, 0, 100, true, 1},  {100, 100, 100, true, 101}, {100, 200, 50, false, 201},
        {100, 300, 0, false, 0}, {0, 0, 0, true, 0},         {0, 250, 0, false, 0},
    };
    for (const auto& c : cases) {
        auto answer = page("td_paging", c.limit, c.offset, "id");
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(answer->total_count, 250) << c.offset;
        EXPECT_EQ(answer->rows.size(), c.rows) << c.offset;
        EXPECT_EQ(answer->has_more, c.has_more) << c.limit << "/" << c.offset;
        // Cases without rows carry 0 as first_id, a filler that must not be compared, and rows[0]
        // would not exist.
        if (c.rows > 0) {
            // A row arrives as JSON text and is compared as text. The expected side is dumped with
            // its keys in sorted order, id before label, so the answer must use that order too.
            EXPECT_EQ(answer->rows[0],
                      json({{"id", c.first_id}, {"label", "row " + std::to_string(c.first_id)}}).dump())
                << c.offset;
        }
    }
    // The columns are copied out of a temporary result, which is gone at the end of the statement.
    // One row is enough, because the column list does not depend on the page.
    auto columns = page("td_paging", 1, 0)->columns;
    ASSERT_EQ(columns.size(), 2U);
    EXPECT_EQ(columns[0].name, "id");
    EXPECT_EQ(columns[0].data_type, "integer") << "table data shows the catalogue's type text";
    EXPECT_FALSE(columns[0].is_nullable);
    EXPECT_EQ(columns[1].name, "label");
    EXPECT_TRUE(columns[1].is_nullable);
}

// Sorts a small table by a number and by a column whose name contains a quote, with the direction
// missing or in different letter case.
TEST_F(TableDataPg, SortsInEitherDirection) {
    admin_exec(
        "DROP TABLE IF EXISTS td_order; CREATE TABLE td_order (n int, \"we\"\"ird\" text); "
        "INSERT INTO td_order VALUES (2, 'b'), (3, 'a'), (1, 'c')");
    struct Case {
        std::optional<std::string> order_by;
        std::optional<std::string> order_dir;
        std::vector<int> order;
    };
    // A missing direction means ascending. In the last case the text column runs c, b, a when
    // descending, and those rows hold n = 1, 2, 3, so the expected numbers rise.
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
        EXPECT_EQ(order, c.order) << *c.order_by << " " << c.order_dir.value_or("");
    }
}

/// Code points as UTF-8.
std::string utf8_text(const std::u32string& text) {
    // Encodes up to three bytes per code point, so the input must stay within the basic plane.
    // U+00E9 takes the second branch: 0xC0 | 3 is C3 and 0x80 | 0x29 is A9. U+6F22 takes the third
    // and gives E6 BC A2.
    std::string out;
    for (const char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

/// Code points of the basic plane as a quoted identifier in Unicode escapes: plain ASCII, which reads the
/// same in every client encoding.
std::string escaped_ident(const std::u32string& text) {
    // Every character is written as a backslash and four hex digits, so é becomes \00e9 and x
    // becomes \0078. Quotes in the name need no doubling this way. Five characters and the closing
    // zero fit the buffer of eight.
    std::string out = "U&\"";
    for (const char32_t c : text) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\%04x", static_cast<unsigned>(c));
        out += hex;
    }
    return out + "\"";
}

// The character comes first here, while the string constructor takes the count first.
std::u32string repeated(char32_t c, std::size_t n) {
    return std::u32string(n, c);
}

// Creates databases in two other encodings with names that fill the limit of 63 bytes there, then
// lists, opens, sorts and reads the table through a UTF-8 session. The limit has to be measured in
// the database's encoding, not in the bytes the program sends.
TEST_F(TableDataPg, NamesOfSixtyThreeBytesInTheDatabasesEncodingListAndOpen) {
    struct Case {
        const char* encoding;
        std::u32string schema, table, column;
        // The server would cut such a name to 63 bytes and open the table of the shorter name, so
        // the command must refuse it. In EUC_JP the 22 letters take 66 bytes, although they are
        // only 44 in UTF-8, so counting UTF-8 bytes would let them pass. The 63 LATIN1 letters are
        // 126 bytes in UTF-8 and must be accepted.
        std::u32string too_long;  // 64 bytes or more there: refused, never cut to the table's name
    };
    // In LATIN1 each letter is one byte (two in UTF-8); in EUC_JP a kanji is two bytes (three in UTF-8)
    // and "é" three (two in UTF-8), so 22 of them cut at 63 bytes would name the table of 21.
    const Case cases[] = {
        {"LATIN1", repeated(U'\u00df', 63), repeated(U'\u00e9', 63), repeated(U'\u00fc', 63),
         repeated(U'\u00e9', 64)},
        {"EUC_JP", repeated(U'\u6f22', 31) + U"x", repeated(U'\u00e9', 21), repeated(U'\u5b57', 31) + U"y",
         repeated(U'\u00e9', 22)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        // An encoding belongs to a whole database, so each case needs one of its own. The name is
        // in lower case and can be used without quotes in the statement below.
        OwnDatabase db("td_names_" + lower(c.encoding), c.encoding);
        const std::string table = escaped_ident(c.schema) + "." + escaped_ident(c.table);
        // The database's default client encoding is its own: the program's session must speak UTF-8 anyway.
        admin_exec("ALTER DATABASE " + db.name() + " SET client_encoding = '" + c.encoding + "'");
        // The second argument makes the statements run in the new database. All names are sent as
        // escapes, so they do not depend on the encoding of the session that creates them.
        admin_exec("CREATE SCHEMA " + escaped_ident(c.schema) + "; CREATE TABLE " + table + " (" +
                       escaped_ident(c.column) + " int PRIMARY KEY, n int); INSERT INTO " + table +
                       " VALUES (1, 10), (2, 20)",
                   db.name());
        // The session must be opened after the ALTER DATABASE above, because a changed database
        // setting only applies to new sessions. The commands below use the id names in place of
        // the fixture's server.
        ASSERT_TRUE(connect_to("names", db.name()));

        const std::string schema = utf8_text(c.schema);
        const std::string column = utf8_text(c.column);
        auto tables = run_sync(db_list_tables(state, schema, "names"));
        ASSERT_TRUE(tables.ok()) << tables.error();
        ASSERT_EQ(tables->tables.size(), 1U);
        EXPECT_EQ(tables->tables[0].table_name, utf8_text(c.table)) << "the table is listed by its name";

        // Sends the listed name straight back, as a client would do when a table is opened from
        // the list.
        auto columns = run_sync(db_get_table_columns(state, schema, utf8_text(c.table), "names"));
        ASSERT_TRUE(columns.ok()) << "the listed table's columns must open: " << columns.error();
        EXPECT_EQ(columns->primary_key_columns, std::vector<std::string>{column});

        // The long column name is also used for sorting. Descending order puts the row with key 2
        // first, so a sort that was ignored would be likely to show.
        auto data =
            run_sync(db_get_table_data(state, {schema, utf8_text(c.table), 10, 0, column, "desc"}, "names"));
        ASSERT_TRUE(data.ok()) << "the listed table must open, sorted by its column: " << data.error();
        EXPECT_EQ(data->total_count, 2);
        ASSERT_EQ(data->rows.size(), 2U);
        EXPECT_EQ(json::parse(data->rows[0]), json({{column, 2}, {"n", 20}}));

        auto longer = run_sync(db_get_table_data(
            state, {schema, utf8_text(c.too_long), 10, 0, std::nullopt, std::nullopt}, "names"));
        ASSERT_FALSE(longer.ok()) << "a name longer than the limit there must not open another table";
        EXPECT_EQ(longer.error(), "Identifier exceeds maximum length of 63 characters");
        // The next encoding connects under the same id, so this session is closed at the end of
        // each pass.
        EXPECT_TRUE(run_sync(db_disconnect(state, "names")).ok());
    }
}

// Collects the ways a page request can fail and checks the exact text of each. Some are refused by
// the program itself, others come back as errors from the server.
TEST_F(TableDataPg, FailuresRejectTheCall) {
    admin_exec("DROP TABLE IF EXISTS td_failures; CREATE TABLE td_failures (n int)");
    struct Case {
        const char* what;
        GetTableDataRequest request;
        std::string server;
        const char* error;
    };
    // The cases that expect "Query failed" must reach the database, so the fixture's connection
    // has to be registered as server-1. The request with an empty sort column and a bad direction
    // shows that the column is checked first. Negative limits are left to the server, whose own
    // message comes back.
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
        auto answer = run_sync(db_get_table_data(state, c.request, c.server));
        ASSERT_FALSE(answer.ok()) << c.what;
        EXPECT_EQ(answer.error(), c.error) << c.what;
    }
}

// Checks an empty table and then one row of values and one of NULLs over eight column types,
// comparing each row as exact JSON text.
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

    admin_exec(
        "INSERT INTO td_types VALUES (7, 1.50, '2024-01-02', '\\xdead', '{1,2}', '{\"b\":1,\"a\":[true]}', "
        "9007199254740993, 1.5), (NULL, NULL, NULL, NULL, NULL, 'null', NULL, NULL)");
    auto typed = page("td_types", 100, 0);
    ASSERT_TRUE(typed.ok()) << typed.error();
    ASSERT_EQ(typed->rows.size(), 2U);
    // Values that a JSON number might not keep are sent as text: 9007199254740993 is 2^53 + 1,
    // which a double cannot hold, and 1.50 would lose its last zero. The small integer and 1.5
    // stay numbers, jsonb is embedded as JSON, and arrays, dates and bytea use the server's text
    // form.
    EXPECT_EQ(typed->rows[0],
              R"({"a":"{1,2}","b":"\\xdead","big":"9007199254740993","d":"2024-01-02","f":1.5,"i2":7,)"
              R"("j":{"a":[true],"b":1},"n":"1.50"})");
    EXPECT_EQ(typed->rows[1],
              R"({"a":null,"b":null,"big":null,"d":null,"f":null,"i2":null,"j":"null","n":null})")
        << "a JSON null is its JSON text, apart from SQL NULL";
}

// JSON has no number for NaN or the infinities, so they have to travel as strings. The test covers
// both float widths and adds a row of NULLs, which must not be confused with them.
TEST_F(TableDataPg, NonFiniteFloatsAreTheirTextsNullStaysNull) {
    admin_exec(
        "DROP TABLE IF EXISTS td_floats; CREATE TABLE td_floats (k int, r float4, d float8); "
        "INSERT INTO td_floats VALUES (1, 'NaN', 'NaN'), (2, 'Infinity', 'Infinity'), "
        "(3, '-Infinity', '-Infinity'), (4, NULL, NULL), (5, 2.5, -0.125)");
    auto answer = page("td_floats", 100, 0, "k");
    ASSERT_TRUE(answer.ok()) << answer.error();
    // Keys come in sorted order, so d precedes k and r. The values 2.5 and -0.125 have exact
    // binary forms in both widths, so their printed text has no rounding digits.
    const std::vector<std::string> expected = {
        R"({"d":"NaN","k":1,"r":"NaN"})",
        R"({"d":"Infinity","k":2,"r":"Infinity"})",
        R"({"d":"-Infinity","k":3,"r":"-Infinity"})",
        R"({"d":null,"k":4,"r":null})",
        R"({"d":-0.125,"k":5,"r":2.5})",
    };
    // Rows are compared by position, which the sort on k makes reliable, and the size check keeps
    // the loop within the answer.
    ASSERT_EQ(answer->rows.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(answer->rows[i], expected[i]) << "NaN and the infinities are texts, NULL is null";
    }
}

}  // namespace
}  // namespace sondrel::test
