// The program's own statements against objects another role planted in `public`: functions, aggregates
// and operators that match the program's calls better than (or, with `public` first on the search path,
// as well as) the built-in ones, views named like catalogue relations and domains named like built-in
// types. Each planted object records that it ran by advancing a sequence of its own, which no rollback
// undoes. The administrator then works through the program in a database of the test's own, so the
// planted objects reach no other test.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "answers.hpp"
#include "pg_fixture.hpp"

namespace sondrel::test {
namespace {

using nlohmann::json;

/// One planted object: what its sequence is called, and the statements that make it.
struct Plant {
    // Names the sequence in schema planter and is the argument its routine passes to ran(). It
    // must be unique among the plants, or the second CREATE SEQUENCE fails, and hold no single
    // quote, since it is put into SQL literals as it stands.
    std::string label;
    // May hold several statements separated by semicolons, with none at the end, because SetUp
    // puts the separator before each piece it appends.
    std::string sql;
};

/// A name as SQL text.
std::string ident(const std::string& name) {
    // An embedded double quote is doubled, so `a"b` becomes `"a""b"`.
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// Shortens labels: `pg_catalog.oid, pg_catalog.int4` becomes `oid, int4`. The SQL of the plant
// keeps the prefixes, so that its types do not resolve to planted domains.
std::string without_catalog_prefix(std::string text) {
    const std::string prefix = "pg_catalog.";
    for (auto at = text.find(prefix); at != std::string::npos; at = text.find(prefix))
        text.erase(at, prefix.size());
    return text;
}

/// The body of every planted routine: it notes that it ran, then does `statement`. Its own names resolve
/// in pg_catalog first, so it never calls another planted object.
std::string spy_body(const std::string& label, const std::string& statement) {
    // PERFORM calls ran() and drops its result. `statement` comes without a closing semicolon,
    // which is added here, and must not contain `$$`, which would end the body early.
    return " LANGUAGE plpgsql SET search_path = pg_catalog, planter AS $$BEGIN PERFORM ran('" + label +
           "'); " + statement + "; END$$";
}

// Some plants return a made-up value such as 7 or 'planted', so a call to them also shows as a
// wrong answer. Others pass on the built-in result and show in their sequence alone.
Plant function(const std::string& name, const std::string& args, const std::string& returns,
               const std::string& statement) {
    const std::string label = name + "(" + without_catalog_prefix(args) + ")";
    return {label, "CREATE FUNCTION public." + name + "(" + args + ") RETURNS " + returns +
                       spy_body(label, statement)};
}

/// A type as SQL text: a bare name is a built-in one.
std::string type_name(const std::string& name) {
    // The presence of a dot decides: `int2` becomes `pg_catalog.int2`, while `ext.hstore` stays as
    // it is.
    return name.find('.') == std::string::npos ? "pg_catalog." + name : name;
}

/// `symbol` between `left` and `right`, doing what the same operator of `schema` does.
Plant operator_(const std::string& symbol, const std::string& left, const std::string& right,
                const std::string& schema = "pg_catalog") {
    // Gives each operator's function a name of its own, as a symbol cannot serve as one. The count
    // carries on over later calls of plants() in the same process, which does no harm because each
    // test has its own database.
    static int next = 0;
    const std::string label = "operator " + symbol + "(" + left + ", " + right + ")";
    // The function lives in planter, so that the operator is the only look-alike in public. Its
    // body names the real operator with OPERATOR(schema.symbol), which cannot resolve back to the
    // planted one.
    const std::string fn = "planter.op_" + std::to_string(++next);
    return {label, "CREATE FUNCTION " + fn + "(" + type_name(left) + ", " + type_name(right) +
                       ") RETURNS pg_catalog.bool" +
                       spy_body(label, "RETURN $1 OPERATOR(" + schema + "." + symbol + ") $2") +
                       "; CREATE OPERATOR public." + symbol + " (LEFTARG = " + type_name(left) +
                       ", RIGHTARG = " + type_name(right) + ", FUNCTION = " + fn + ")"};
}

/// An aggregate over `arg` ("*" for none) whose state of `state` type each row passes through `step`.
Plant aggregate(const std::string& name, const std::string& arg, const std::string& state,
                const std::string& step, const std::string& initial) {
    // The step function does the recording, once for each row aggregated, so an aggregate over no
    // rows leaves no trace.
    const std::string label = name + "(" + without_catalog_prefix(arg) + ")";
    const std::string fn = "planter." + name + "_step";
    // With "*" the step takes the state alone. `initial` is appended as written and so brings its
    // own comma: `, INITCOND = '0'` makes count start at 0 and add 1 per row. Left empty, the
    // state starts as null, and array_append on null yields an array of one element.
    return {label, "CREATE FUNCTION " + fn + "(" + state + (arg == "*" ? "" : ", " + arg) + ") RETURNS " +
                       state + spy_body(label, step) + "; CREATE AGGREGATE public." + name + "(" + arg +
                       ") (SFUNC = " + fn + ", STYPE = " + state + initial + ")"};
}

/// Everything planted: a look-alike of each function, operator, relation and type the program's
/// statements use.
std::vector<Plant> plants() {
    // The first group wins by argument type: PostgreSQL prefers an exact match to one that needs a
    // cast or a polymorphic parameter. The built-in pg_total_relation_size takes regclass, for
    // example, so a call with a plain oid fits the planted one better. A new statement in the
    // program that uses another function, operator, relation or type needs its look-alike added
    // here to be covered.
    std::vector<Plant> out = {
        // Better matches than the built-in ones whatever the search path.
        function("pg_total_relation_size", "pg_catalog.oid", "pg_catalog.int8", "RETURN 7"),
        function("pg_relation_size", "pg_catalog.oid", "pg_catalog.int8", "RETURN 7"),
        function("unnest", "pg_catalog.int2vector", "SETOF pg_catalog.int2",
                 "RETURN QUERY SELECT unnest($1::int2[])"),
        function("array_position", "pg_catalog.int2vector, pg_catalog.int2", "pg_catalog.int4",
                 "RETURN array_position($1::int2[], $2)"),
        operator_("~~", "name", "name"),
        operator_("!~~", "name", "name"),
        aggregate("array_agg", "pg_catalog.name", "pg_catalog.name[]", "RETURN array_append($1, $2)", ""),
        // As good as the built-in ones: they win where `public` comes first.
        function("version", "", "pg_catalog.text", "RETURN 'planted'"),
        function("current_database", "", "pg_catalog.name", "RETURN current_database()"),
        function("pg_database_size", "pg_catalog.name", "pg_catalog.int8", "RETURN 7"),
        function("pg_get_expr", "pg_catalog.pg_node_tree, pg_catalog.oid", "pg_catalog.text",
                 "RETURN 'planted'"),
        function("pg_get_functiondef", "pg_catalog.oid", "pg_catalog.text", "RETURN 'planted'"),
        function("pg_get_function_arguments", "pg_catalog.oid", "pg_catalog.text",
                 "RETURN pg_get_function_arguments($1)"),
        function("pg_get_function_result", "pg_catalog.oid", "pg_catalog.text", "RETURN 'planted'"),
        function("format_type", "pg_catalog.oid, pg_catalog.int4", "pg_catalog.text", "RETURN 'planted'"),
        function("current_setting", "pg_catalog.text", "pg_catalog.text", "RETURN current_setting($1)"),
        function("set_config", "pg_catalog.text, pg_catalog.text, pg_catalog.bool", "pg_catalog.text",
                 "RETURN set_config($1, $2, $3)"),
        aggregate("count", "*", "pg_catalog.int8", "RETURN $1 + 1", ", INITCOND = '0'"),
        operator_("=", "name", "name"),
        operator_("<>", "name", "name"),
        operator_("=", "name", "text"),
        operator_("=", "text", "text"),
        operator_("=", "oid", "oid"),
        operator_("=", "char", "char"),
        operator_("<>", "char", "char"),
        operator_("=", "int2", "int2"),
        operator_(">", "int2", "int4"),
        operator_("=", "int4", "int4"),
        operator_("=", "ext.hstore", "ext.hstore", "ext"),
    };
    for (const char* relation :
         {"pg_class", "pg_namespace", "pg_attribute", "pg_attrdef", "pg_index", "pg_am", "pg_proc",
          "pg_language", "pg_roles", "pg_auth_members", "pg_type", "pg_tables", "pg_indexes", "pg_settings",
          "pg_stat_activity", "pg_stat_user_tables"}) {
        // The comparison below needs a std::string, as `==` on two char pointers would compare
        // addresses.
        const std::string name = relation;
        // pg_attribute's attmissingval has a pseudo-type, which no view may show.
        const std::string columns =
            name == "pg_attribute"
                ? "attrelid, attname, atttypid, attnum, atttypmod, attnotnull, attisdropped"
                : "*";
        // ran() yields true, because a sequence counts up from 1, so the view shows the same rows
        // as the catalogue and a read through it is noticed by its sequence rather than by missing
        // data.
        out.push_back({name, "CREATE VIEW public." + name + " AS SELECT " + columns + " FROM pg_catalog." +
                                 name + " WHERE planter.ran('" + name + "')"});
    }
    // A cast to the domain evaluates its CHECK, which records the use and passes. Where public
    // comes first, an unqualified `::text` means this domain.
    for (const char* type : {"text", "oid", "int4", "int8", "regclass"}) {
        const std::string name = type;
        out.push_back({"domain " + name, "CREATE DOMAIN public." + name + " AS pg_catalog." + name +
                                             " CHECK (planter.ran('domain " + name + "'))"});
    }
    return out;
}

/// What the administrator reads and edits, and the schema the planting role is given.
const std::string kAdministratorsObjects = R"(
CREATE SCHEMA shop;
CREATE TABLE shop.items (id int PRIMARY KEY, label varchar(10) NOT NULL, qty int DEFAULT 3);
CREATE INDEX items_label ON shop.items (label);
INSERT INTO shop.items VALUES (1, 'b', 1), (2, 'c', 2), (3, 'a', 3);
ANALYZE shop.items;
CREATE TYPE shop.mood AS ENUM ('calm');
CREATE FUNCTION shop.double_it(n int) RETURNS int LANGUAGE sql AS 'SELECT n * 2';
CREATE SCHEMA ext;
CREATE EXTENSION hstore SCHEMA ext;
CREATE TABLE shop.tags (k ext.hstore PRIMARY KEY, n int);
INSERT INTO shop.tags VALUES ('a=>1', 1);
CREATE SCHEMA planter;
)";

struct SearchPath {
    // Becomes part of the database name, the role name and the test name, so it has to keep to
    // letters, digits and underscores.
    const char* name;
    /// The database's default search path; empty keeps the server's ("$user", public).
    const char* setting;
};

// GoogleTest finds this by argument-dependent lookup and prints the parameter by its name instead
// of its bytes. It must stay in the namespace of SearchPath.
void PrintTo(const SearchPath& path, std::ostream* out) {
    *out << path.name;
}

// SetUp builds a database with the administrator's objects and then the planted ones, and TearDown
// removes it with its role. Roles belong to the whole server and not to one database, so the
// role's name is derived from the database's and the two parameters do not collide.
class ForeignObjectsPg : public ::testing::TestWithParam<SearchPath> {
protected:
    void SetUp() override {
        auto found = PgEnv::from_env();
        // The skip returns before env is filled, which TearDown recognises by the empty database
        // name.
        if (!found) GTEST_SKIP() << "no test server (SONDREL_PG_HOST/PORT unset)";
        env = *found;
        env.database = std::string("sondrel_planted_") + GetParam().name;
        planter = env.database + "_planter";
        // Clears what an interrupted earlier run may have left. The database goes before the role,
        // since a role that still owns objects cannot be dropped, and FORCE ends sessions still
        // connected to it.
        admin_exec("DROP DATABASE IF EXISTS " + ident(env.database) + " WITH (FORCE)");
        admin_exec("DROP ROLE IF EXISTS " + ident(planter));
        admin_exec("CREATE DATABASE " + ident(env.database));
        admin_exec("CREATE ROLE " + ident(planter), env.database);
        const std::string who = ident(planter);
        admin_exec(kAdministratorsObjects, env.database);
        // The planter needs each of these: its own schema for sequences and step functions, USAGE
        // on ext to name hstore and its operator, and CREATE on public for the look-alikes.
        admin_exec("ALTER SCHEMA planter OWNER TO " + who + "; GRANT USAGE ON SCHEMA ext TO " + who +
                       "; GRANT CREATE ON SCHEMA public TO " + who,
                   env.database);
        // Labels are looked up among the planter's sequences first: some of them are catalogue names.
        std::string planting = "SET ROLE " + ident(planter) +
                               "; CREATE FUNCTION planter.ran(label pg_catalog.text) RETURNS pg_catalog.bool "
                               "LANGUAGE sql SET search_path = planter, pg_catalog "
                               "AS $$SELECT nextval(quote_ident(label)::regclass) > 0$$";
        // The sequence is created before the object that advances it. SET ROLE at the head of the
        // same string makes the planter the owner of all that follows, so the pieces have to run
        // in one session.
        for (const auto& plant : plants()) {
            planting += "; CREATE SEQUENCE planter." + ident(plant.label) + "; " + plant.sql;
        }
        admin_exec(planting, env.database);
        ASSERT_FALSE(HasFailure()) << "the planting must succeed, or the test proves nothing";
        // Set last, because a database's default applies to sessions opened afterwards: the
        // objects above are created under the server's own path. The value is a list of schemas
        // and goes in unquoted, as quoting it whole would make it one name.
        if (*GetParam().setting) {
            admin_exec("ALTER DATABASE " + ident(env.database) + " SET search_path = " + GetParam().setting);
        }
    }

    void TearDown() override {
        // GoogleTest calls TearDown even after SetUp has skipped or failed, so there may be
        // nothing to drop.
        if (env.database.empty()) return;
        // As in SetUp, the database has to go first, with the objects the role owns. FORCE matters
        // when a failed ASSERT left the program's session open.
        admin_exec("DROP DATABASE IF EXISTS " + ident(env.database) + " WITH (FORCE)");
        admin_exec("DROP ROLE IF EXISTS " + ident(planter));
    }

    /// A value read by the administrator over a session of its own, every name resolved in pg_catalog.
    std::string reference(const std::string& sql) {
        // The path is set ahead of the query, so the expected values cannot come from planted
        // objects. Anything outside pg_catalog must therefore be written with its schema, as in
        // 'shop.items'.
        return admin_value(env, "SET search_path = pg_catalog; " + sql);
    }

    /// The planted objects that have run so far, by label.
    std::string planted_that_ran() {
        // last_value is null until a sequence is first advanced, so the condition keeps the ones
        // that were used. With none, string_agg gives null and coalesce turns it into the empty
        // text that the test expects.
        return reference(
            "SELECT coalesce(string_agg(sequencename::text, ', ' ORDER BY sequencename), '') "
            "FROM pg_sequences WHERE schemaname = 'planter' AND last_value IS NOT NULL");
    }

    // Connection settings from the environment, with the database replaced by the test's own.
    PgEnv env;
    std::string planter;
};

template <class T>
Result<json> as_json(const Result<T>& answer) {
    // An error is passed on unchanged. A value is serialised by the program's to_json and parsed
    // back, so the JSON pointers below check the field names of the serialised answer.
    if (!answer.ok()) return answer.err();
    return json::parse(to_json(answer.value()));
}

TEST_P(ForeignObjectsPg, NoPlantedObjectRunsInTheProgramsOwnStatements) {
    const std::string server = "planted";
    // The reference values are read through pg_catalog after the planting. A planted size function
    // would answer 7 and a planted source function 'planted', so a wrong choice also shows up as a
    // mismatch.
    const std::string table_size = reference("SELECT pg_total_relation_size('shop.items')");
    const std::string key_size = reference("SELECT pg_relation_size('shop.items_pkey')");
    const std::string source = reference("SELECT pg_get_functiondef('shop.double_it(int)'::regprocedure)");
    const auto function_oid = std::stoll(reference("SELECT 'shop.double_it(int)'::regprocedure::oid"));
    ASSERT_FALSE(table_size.empty() || key_size.empty() || source.empty());

    // Every frame runs all the cases on a new DbState and connection, so session state does not
    // carry over. The database and its sequences do: an object that ran in one frame is reported
    // again in the later ones, so the first failing frame is the one to look at.
    enum class Frame { fresh, after_statement, in_transaction };
    const std::pair<Frame, const char*> frames[] = {{Frame::fresh, "a freshly opened session"},
                                                    {Frame::after_statement, "after the user's statement"},
                                                    {Frame::in_transaction, "inside the user's transaction"}};
    for (const auto& [frame, frame_name] : frames) {
        SCOPED_TRACE(frame_name);
        auto state = std::make_shared<DbState>();
        auto request = env.request(server);
        auto connected = run_sync(db_connect(state, request));
        // A connection can fail in two ways, as an error result or as an answer whose success is
        // false, and the message prints whichever applies.
        ASSERT_TRUE(connected.ok() && connected->success)
            << (connected.ok() ? to_json(*connected) : connected.error());

        // Runs a statement through the program as its user would. It must not use a planted name
        // itself, since the final check cannot tell whose call advanced a sequence. A failure is
        // recorded and the test goes on, with null JSON if there is no answer.
        auto user = [&](const std::string& sql) {
            auto answer = run_sync(db_execute_query(state, sql, std::nullopt, std::nullopt, server));
            EXPECT_TRUE(answer.ok() && answer->status == "completed")
                << sql << ": " << (answer.ok() ? to_json(*answer) : answer.error());
            return answer.ok() ? json::parse(to_json(*answer)) : json();
        };
        // Leaves the connection inside an open transaction, so all the cases below run within it
        // until the ROLLBACK after them.
        if (frame == Frame::in_transaction) user("BEGIN");
        if (frame != Frame::fresh) {
            // A column of a type the program does not know by heart makes it look the type's name up.
            EXPECT_EQ(user("SELECT 'calm'::shop.mood AS m")["result"]["columns"][0]["dataType"], "mood");
        }

        struct Case {
            const char* command;
            // Deferred, so that a command runs when the loop below reaches its row and not while
            // the table is built. The lambdas capture by reference and are valid within this
            // frame's iteration alone.
            std::function<Result<json>()> run;
            // May be empty: such a row checks that the command succeeds and that it sets off no
            // planted object.
            std::vector<std::pair<const char*, json>> expected;  // JSON pointer and value
        };
        // The indexes in the pointers rely on the order of the answers: items comes before tags
        // and items_label before items_pkey. The tableCount of 2 is those same two tables.
        const Case cases[] = {
            {"db_list_schemas", [&] { return as_json(run_sync(db_list_schemas(state, server))); }, {}},
            {"db_list_tables",
             [&] { return as_json(run_sync(db_list_tables(state, "shop", server))); },
             {{"/tables/0/tableName", "items"},
              {"/tables/0/sizeBytes", std::stoll(table_size)},
              {"/tables/0/primaryKeyColumns", json::array({"id"})}}},
            {"db_get_table_columns",
             [&] { return as_json(run_sync(db_get_table_columns(state, "shop", "items", server))); },
             {{"/columns/1/dataType", "character varying(10)"},
              {"/columns/2/defaultValue", "3"},
              {"/primaryKeyColumns", json::array({"id"})}}},
            {"db_list_schema_columns",
             [&] { return as_json(run_sync(db_list_schema_columns(state, "shop", server))); },
             {{"/tables/0/columns/0/isPrimaryKey", true}, {"/tables/0/columns/2/name", "qty"}}},
            {"db_list_users", [&] { return as_json(run_sync(db_list_users(state, server))); }, {}},
            {"db_list_functions of a schema",
             [&] { return as_json(run_sync(db_list_functions(state, "shop", server))); },
             {{"/functions/0/functionName", "double_it"},
              {"/functions/0/arguments", "n integer"},
              {"/functions/0/returnType", "integer"}}},
            {"db_list_functions of every schema",
             [&] { return as_json(run_sync(db_list_functions(state, std::nullopt, server))); },
             {}},
            {"db_list_indexes of a table",
             [&] { return as_json(run_sync(db_list_indexes(state, "shop", "items", server))); },
             {{"/indexes/0/indexName", "items_label"},
              {"/indexes/0/columns", json::array({"label"})},
              {"/indexes/1/indexName", "items_pkey"},
              {"/indexes/1/sizeBytes", std::stoll(key_size)}}},
            {"db_list_indexes of every schema",
             [&] { return as_json(run_sync(db_list_indexes(state, std::nullopt, std::nullopt, server))); },
             {}},
            {"db_get_stats",
             [&] { return as_json(run_sync(db_get_stats(state, server))); },
             {{"/stats/databaseName", env.database}, {"/stats/tableCount", 2}}},
            {"db_get_function_source by arguments",
             [&] {
                 // The argument text has to read as the listing gives it, parameter name included:
                 // `n integer`, not `int`.
                 return as_json(run_sync(
                     db_get_function_source(state, "shop", "double_it", "n integer", std::nullopt, server)));
             },
             {{"/source", source}}},
            {"db_get_function_source by oid",
             [&] {
                 // Here the argument text is empty and the oid picks the function; the source must
                 // be the same.
                 return as_json(
                     run_sync(db_get_function_source(state, "shop", "double_it", "", function_oid, server)));
             },
             {{"/source", source}}},
            {"db_get_table_data",
             [&] {
                 // Sorted by label downwards the rows are c (id 2), b (id 1) and a (id 3). A page
                 // of 2 from offset 0 holds ids 2 and 1, and the third row makes hasMore true.
                 GetTableDataRequest page{"shop", "items", 2, 0, "label", "DESC"};
                 return as_json(run_sync(db_get_table_data(state, page, server)));
             },
             {{"/rows/0/id", 2}, {"/rows/1/id", 1}, {"/totalCount", 3}, {"/hasMore", true}}},
            {"db_update_row",
             [&] {
                 // Writes the label that row 2 already has. One row still counts as affected, and
                 // the table data expected above stays true in the next frame, although this
                 // update is kept outside the transaction frame.
                 UpdateRowRequest update{"shop", "items", {{"id", 2}}, {{"label", "c"}}};
                 return as_json(run_sync(db_update_row(state, update, server)));
             },
             {{"/success", true}, {"/rowsAffected", 1}}},
            {"db_update_row by a key of an extension's type",
             [&] {
                 // The key is spelled `"a"=>"1"` while the row was inserted as `a=>1`. Both are
                 // the same hstore value, so the row is found when the two are compared as hstore
                 // and not as text. The planted `=` on hstore competes with the one in ext here.
                 UpdateRowRequest update{"shop", "tags", {{"k", "\"a\"=>\"1\""}}, {{"n", 2}}};
                 return as_json(run_sync(db_update_row(state, update, server)));
             },
             {{"/success", true}, {"/rowsAffected", 1}}},
        };
        for (const auto& c : cases) {
            auto answer = c.run();
            // Stops the whole test, as there is no answer to look into; TearDown still removes the
            // database.
            ASSERT_TRUE(answer.ok()) << c.command << ": " << answer.error();
            for (const auto& [pointer, value] : c.expected) {
                // A pointer that leads nowhere yields null instead of throwing. No expected value
                // is null, so a missing field cannot pass.
                EXPECT_EQ(answer->value(json::json_pointer(pointer), json()), value)
                    << c.command << " must answer as the catalogue is, at " << pointer;
            }
        }
        // Schemas are looked up by name, because the list also holds others, such as ext and
        // planter, and their positions are not what is tested.
        auto schemas = as_json(run_sync(db_list_schemas(state, server)));
        ASSERT_TRUE(schemas.ok()) << schemas.error();
        for (const auto& [name, is_system] :
             {std::pair{"shop", false}, {"pg_catalog", true}, {"public", false}}) {
            // Without this flag a schema missing from the list would go unnoticed, since the
            // comparison below would not run for it.
            bool listed = false;
            for (const auto& schema : (*schemas)["schemas"]) {
                if (schema["name"] != name) continue;
                listed = true;
                EXPECT_EQ(schema["isSystem"], is_system) << name;
            }
            EXPECT_TRUE(listed) << name << " must be listed";
        }

        // Undoes this frame's row updates but not the sequences, so planted objects that ran
        // inside the transaction still show below.
        if (frame == Frame::in_transaction) user("ROLLBACK");
        EXPECT_TRUE(run_sync(db_disconnect(state, server)).ok());
        // Read after the disconnect, so connecting, the rollback and disconnecting are covered
        // along with the cases.
        EXPECT_EQ(planted_that_ran(), "") << "no planted object may run in the program's own statements";
    }
}

// With the server's path pg_catalog is searched implicitly before public, so just the better
// matches can win. Naming pg_catalog after public reverses that, and equally good look-alikes win
// too.
INSTANTIATE_TEST_SUITE_P(SearchPaths, ForeignObjectsPg,
                         ::testing::Values(SearchPath{"default", ""},
                                           SearchPath{"public_first", "public, pg_catalog"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sondrel::test
