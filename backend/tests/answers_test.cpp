// The JSON text of each answer record and of a rejection.
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "answers.hpp"

namespace sondrel {
namespace {

using nlohmann::json;

/// Result rows from their JSON texts, as the executor appends them.
JsonRows json_rows(std::initializer_list<std::string_view> rows) {
    // The builder starts with no rows, so an empty list would hand back rows that were never
    // begun. The texts are string literals at both call sites, so the views stay valid while they
    // are read here.
    JsonRows out;
    // Each text opens a row of its own and goes in verbatim: nothing parses or escapes it, which
    // is why `{"id":null}` reappears unchanged in the expected answer. A text must therefore be a
    // complete JSON object. It must not carry a comma, since the separator between two rows is
    // already supplied when the answer is written.
    for (std::string_view row : rows) out.next_row() += row;
    return out;
}

// Every answer is written while the table below is built, before the first comparison; an
// exception from one writer would end the test with no case compared. The comparison is on the
// text itself because parsing both sides into `json` would sort the object keys and hide a member
// written out of order.
TEST(ToJson, AnswerRecordsInDeclaredOrder) {
    // The members are given by position, so two neighbouring booleans or texts could be swapped
    // without a compile error. Nullable and primary key are opposite here, and opposite again in
    // `with_default`, so a mix-up of the two shows in the written text. The missing default must
    // leave no `defaultValue` member at all, not a null one.
    const ColumnInfo no_default{"id", "integer", false, std::nullopt, true, 1};
    // The default is SQL text, and its single quotes need no escape in JSON, so `'x'::text` is
    // written as it stands. The position -3 checks that a negative number keeps its sign and is
    // not clamped.
    const ColumnInfo with_default{"n", "text", true, "'x'::text", false, -3};
    // Shared by the table data case and the statement with every member; a change here has to be
    // made in both expected texts.
    const ColumnMeta meta{"id", "int4", true};

    // Local to this test. A failure is identified by its label, as the loop prints no index.
    struct Case {
        const char* label;
        // Held as a string of its own, so that the equality check compares characters and not
        // pointers, and so that the text outlives the temporary answer record it was written from.
        std::string written;
        // Longer texts are split into adjacent raw literals, which the compiler joins with nothing
        // between them. A comma at the end of a piece is therefore part of the JSON, and a line
        // break in the source is not.
        std::string expected;
    };
    // The order written is not always the order of the initialisers: in `e-3` the tag `UPDATE 5`
    // is given after the time 3 and the error, yet `commandTag` is expected before
    // `executionTimeMs`; a function's `source` likewise follows its `oid`. The numeric limits must
    // come out as exact integers, 18446744073709551615 and -9223372036854775808, without rounding
    // or exponent. A rejection without a code is a bare JSON string, one with a code is an object,
    // and `SESSION_LOST` adds `reopened`, which is false exactly in the case that carries a
    // `reopenError`.
    const Case cases[] = {
        {"connect ok", to_json(ConnectResponse{true, "c-1", "PostgreSQL 15", std::nullopt}),
         R"({"success":true,"connectionId":"c-1","serverVersion":"PostgreSQL 15"})"},
        {"connect failed", to_json(ConnectResponse{false, "", "", "Connection failed: db error"}),
         R"({"success":false,"connectionId":"","serverVersion":"","error":"Connection failed: db error"})"},
        {"disconnect", to_json(DisconnectResponse{false}), R"({"success":false})"},
        {"test connection", to_json(TestConnectionResponse{true, 0, std::nullopt}),
         R"({"success":true,"latencyMs":0})"},
        {"test connection failed",
         to_json(TestConnectionResponse{false, std::numeric_limits<std::uint64_t>::max(), "boom"}),
         R"({"success":false,"latencyMs":18446744073709551615,"error":"boom"})"},
        {"schemas", to_json(ListSchemasResponse{{{"public", false, 0}, {"pg_catalog", true, -1}}}),
         R"({"schemas":[{"name":"public","isSystem":false,"tableCount":0},)"
         R"({"name":"pg_catalog","isSystem":true,"tableCount":-1}]})"},
        {"no schemas", to_json(ListSchemasResponse{}), R"({"schemas":[]})"},
        {"tables",
         to_json(ListTablesResponse{
             {{"s", "t", 10, std::numeric_limits<std::int64_t>::min(), false, {"a", "b"}}}}),
         R"({"tables":[{"schemaName":"s","tableName":"t","estimatedRowCount":10,)"
         R"("sizeBytes":-9223372036854775808,"hasOid":false,"primaryKeyColumns":["a","b"]}]})"},
        {"columns, default absent and present",
         to_json(GetColumnsResponse{{no_default, with_default}, {"id"}}),
         R"({"columns":[{"name":"id","dataType":"integer","isNullable":false,"isPrimaryKey":true,)"
         R"("ordinalPosition":1},{"name":"n","dataType":"text","isNullable":true,)"
         R"("defaultValue":"'x'::text","isPrimaryKey":false,"ordinalPosition":-3}],"primaryKeyColumns":["id"]})"},
        {"table data",
         to_json(GetTableDataResponse{{meta}, json_rows({R"({"id":1})", R"({"id":null})"}), 2, false}),
         R"({"columns":[{"name":"id","dataType":"int4","isNullable":true}],)"
         R"("rows":[{"id":1},{"id":null}],"totalCount":2,"hasMore":false})"},
        {"empty table data", to_json(GetTableDataResponse{}),
         R"({"columns":[],"rows":[],"totalCount":0,"hasMore":false})"},
        {"cancelled statement",
         to_json(ExecuteQueryResponse{
             "e-1", "cancelled", std::nullopt, std::nullopt, 12, "Query cancelled", std::nullopt, {}}),
         R"({"executionId":"e-1","status":"cancelled","executionTimeMs":12,"error":"Query cancelled",)"
         R"("notices":[]})"},
        {"statement without columns or rows",
         to_json(ExecuteQueryResponse{"e-2",
                                      "completed",
                                      QueryResult{"e-2", {}, {}, std::nullopt, false},
                                      std::nullopt,
                                      0,
                                      std::nullopt,
                                      std::nullopt,
                                      {}}),
         R"({"executionId":"e-2","status":"completed","result":{"executionId":"e-2","columns":[],"rows":[],)"
         R"("hasMore":false},"executionTimeMs":0,"notices":[]})"},
        {"statement with every member",
         to_json(ExecuteQueryResponse{"e-3",
                                      "completed",
                                      QueryResult{"e-3", {meta}, json_rows({R"({"id":7})"}), 1001, true},
                                      5,
                                      3,
                                      "x",
                                      "UPDATE 5",
                                      {{"WARNING", "set \"back\""}},
                                      "inTransaction"}),
         R"({"executionId":"e-3","status":"completed","result":{"executionId":"e-3",)"
         R"("columns":[{"name":"id","dataType":"int4","isNullable":true}],"rows":[{"id":7}],)"
         R"("totalRowCount":1001,"hasMore":true},"rowsAffected":5,"commandTag":"UPDATE 5","executionTimeMs":3,)"
         R"("error":"x","notices":[{"severity":"WARNING","message":"set \"back\""}],)"
         R"("transactionStatus":"inTransaction"})"},
        {"statement with notices",
         to_json(ExecuteQueryResponse{
             "e-4",
             "completed",
             std::nullopt,
             std::nullopt,
             1,
             std::nullopt,
             "COMMIT",
             {{"WARNING", "there is no transaction in progress"}, {"NOTICE", "n \"1\"", "d", "h"}},
             std::nullopt,
             7}),
         R"({"executionId":"e-4","status":"completed","commandTag":"COMMIT","executionTimeMs":1,)"
         R"("notices":[{"severity":"WARNING","message":"there is no transaction in progress"},)"
         R"({"severity":"NOTICE","message":"n \"1\"","detail":"d","hint":"h"}],"noticesDropped":7})"},
        {"cancel", to_json(CancelQueryResponse{false, "Query not found or already completed"}),
         R"({"success":false,"message":"Query not found or already completed"})"},
        {"update row failed", to_json(UpdateRowResponse{false, 0, "bad", std::nullopt}),
         R"({"success":false,"rowsAffected":0,"error":"bad"})"},
        {"update row", to_json(UpdateRowResponse{true, 1, std::nullopt, "idle"}),
         R"({"success":true,"rowsAffected":1,"transactionStatus":"idle"})"},
        {"users", to_json(ListUsersResponse{{{"u", true, false, true, false, {}}}}),
         R"({"users":[{"name":"u","isSuperuser":true,"canLogin":false,"canCreateDb":true,)"
         R"("canCreateRole":false,"memberOf":[]}]})"},
        {"functions",
         to_json(ListFunctionsResponse{{{"s", "f", "a integer", "void", "plpgsql", std::nullopt, 16384}}}),
         R"({"functions":[{"schemaName":"s","functionName":"f","arguments":"a integer",)"
         R"("returnType":"void","language":"plpgsql","oid":16384}]})"},
        {"function with source",
         to_json(ListFunctionsResponse{{{"s", "f", "", "int", "sql", "select 1", 7}}}),
         R"({"functions":[{"schemaName":"s","functionName":"f","arguments":"","returnType":"int",)"
         R"("language":"sql","oid":7,"source":"select 1"}]})"},
        {"indexes", to_json(ListIndexesResponse{{{"s", "t", "t_pkey", {"id"}, true, true, 8192, "btree"}}}),
         R"({"indexes":[{"schemaName":"s","tableName":"t","indexName":"t_pkey","columns":["id"],)"
         R"("isUnique":true,"isPrimary":true,"sizeBytes":8192,"indexType":"btree"}]})"},
        {"stats", to_json(GetStatsResponse{{"db", 1, 2, 3, 4, 100, "PostgreSQL 15.4"}}),
         R"({"stats":{"databaseName":"db","sizeBytes":1,"tableCount":2,"indexCount":3,)"
         R"("activeConnections":4,"maxConnections":100,"postgresVersion":"PostgreSQL 15.4"}})"},
        {"function source", to_json(GetFunctionSourceResponse{"CREATE FUNCTION f()\n", "plpgsql"}),
         R"({"source":"CREATE FUNCTION f()\n","language":"plpgsql","isAggregate":false})"},
        {"credential stored", to_json(StoreCredentialResponse{}), "{}"},
        {"credential", to_json(GetCredentialResponse{"p\"w"}), R"({"secret":"p\"w"})"},
        {"credential deleted", to_json(DeleteCredentialResponse{true}), R"({"deleted":true})"},
        {"plain failure", rejection_json(Err{"No connection found for server 's'"}),
         R"("No connection found for server 's'")"},
        {"failure with a code", rejection_json(Err{"No password stored for k\"1", "NOT_FOUND"}),
         R"({"code":"NOT_FOUND","message":"No password stored for k\"1"})"},
        {"session lost and opened again",
         rejection_json(Err{"Query failed: connection closed", "SESSION_LOST", std::nullopt}),
         R"({"code":"SESSION_LOST","message":"Query failed: connection closed","reopened":true,)"
         R"("transactionLost":false})"},
        {"session lost for good",
         rejection_json(Err{"Query failed: connection closed", "SESSION_LOST",
                            "Connection failed: error connecting to server"}),
         R"({"code":"SESSION_LOST","message":"Query failed: connection closed","reopened":false,)"
         R"("reopenError":"Connection failed: error connecting to server","transactionLost":false})"},
        {"session lost inside the user's transaction",
         rejection_json(Err{"Query failed: connection closed", "SESSION_LOST", std::nullopt, true}),
         R"({"code":"SESSION_LOST","message":"Query failed: connection closed","reopened":true,)"
         R"("transactionLost":true})"},
        {"texts escaped", to_json(CancelQueryResponse{true, "q\"\\\t\x01"}),
         R"({"success":true,"message":"q\"\\\t\u0001"})"},
    };
    // The checks inside do not stop the test, so one run reports every case that differs.
    for (const Case& c : cases) {
        // Spacing counts too: the expected texts have no blanks between members, so a writer that
        // began to indent would fail here even though the JSON meant the same.
        EXPECT_EQ(c.written, c.expected)
            << c.label << ": members in declared order, absent optionals left out";
        // This guards the expected texts as well: a comma forgotten both in the writer and in the
        // hand-written text would pass the comparison above but not this. `accept` returns false
        // on bad syntax instead of throwing, and it takes a bare string as a whole document, which
        // the plain rejection needs.
        EXPECT_TRUE(json::accept(c.written)) << c.label << ": written text must be valid JSON";
    }
}

}  // namespace
}  // namespace sondrel
