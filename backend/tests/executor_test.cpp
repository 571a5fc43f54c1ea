// Execution ids and the row update's statement, without a database.
#include <string>

#include <gtest/gtest.h>

#include "executor.hpp"

namespace sondrel {
namespace {

// Each rejected row breaks the accepted form in one way: upper case, hyphens left out, braces, a
// digit too few or too many, an underscore in a hyphen's place, a letter past f, no text. The row
// of zeros is accepted, so the check looks at the shape and not at version or variant digits.
TEST(ExecutionId, OnlyLowerCaseHyphenatedUuids) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", true},    {"00000000-0000-0000-0000-000000000000", true},
        {"A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11", false},   {"a0eebc999c0b4ef8bb6d6bb9bd380a11", false},
        {"{a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11}", false}, {"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a1", false},
        {"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a111", false},  {"a0eebc99_9c0b-4ef8-bb6d-6bb9bd380a11", false},
        {"g0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", false},   {"", false},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the streamed text tells which row
    // failed.
    for (const auto& c : cases) EXPECT_EQ(is_execution_id(c.text), c.valid) << c.text;
    EXPECT_TRUE(is_execution_id(new_uuid_v4())) << "drawn ids must pass the same check";
}

TEST(PsqlCommand, FoundPastBlanksAndCommentsOnly) {
    struct Case {
        const char* sql;
        // The expected command keeps its backslash and any suffix such as `+`, and stops before
        // the first blank. No value means that the text does not start with a backslash command.
        std::optional<std::string_view> command;
    };
    const Case cases[] = {
        {"\\d people", "\\d"},
        {"\\dt+", "\\dt+"},
        {" \t\n\\copy t to 'f'", "\\copy"},
        {"-- describe it\n\\d people", "\\d"},
        {"/* a /* nested */ comment */\\x", "\\x"},
        {"SELECT '\\d'", std::nullopt},
        {"-- \\d in a comment", std::nullopt},
        {"/* \\d unterminated", std::nullopt},
        {"/* a /* nested */ \\d */ SELECT 1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(psql_command(c.sql), c.command) << c.sql;
}

// Schema and table are fixed here, so rows built with it differ in keys and updates alone.
UpdateRowRequest update_request(nlohmann::json keys, nlohmann::json updates) {
    return UpdateRowRequest{"public", "items", std::move(keys), std::move(updates)};
}

TEST(BuildRowUpdate, ChecksRunInOrderAndTheFirstFailureDecides) {
    using nlohmann::json;
    struct Case {
        const char* what;
        json keys;
        json updates;
        // The whole message is compared. The order is: updates are an object, updates are not
        // empty, keys are an object, keys are not empty. Rows with both sides invalid pin it: keys
        // `5` with empty updates must give "No updates provided".
        const char* error;
    };
    const Case cases[] = {
        {"updates an array, keys invalid too", json::array(), json::array({1}), "Updates must be an object"},
        {"updates null", json::object(), nullptr, "Updates must be an object"},
        {"updates a string", json{{"id", 1}}, "x", "Updates must be an object"},
        {"updates empty, keys invalid too", 5, json::object(), "No updates provided"},
        {"keys not an object", json::array(), json{{"a", 1}}, "Primary key values must be an object"},
        {"keys null", nullptr, json{{"a", 1}}, "Primary key values must be an object"},
        {"keys empty", json::object(), json{{"a", 1}}, "No primary key values provided"},
    };
    for (const auto& c : cases) {
        auto built = build_row_update(update_request(c.keys, c.updates));
        // This has to be an ASSERT, because error() on the next line is meaningful for a failed
        // result alone.
        ASSERT_FALSE(built.ok()) << c.what;
        EXPECT_EQ(built.error(), c.error) << c.what;
    }
}

// Placeholder numbers run on from SET into WHERE. In the first row a and b take $1 and $2, then
// code and id take $3 and $4, although the request names id and b first.
TEST(BuildRowUpdate, ItemsInKeyByteOrderValuesOnlyAsParameters) {
    using nlohmann::json;
    struct Case {
        const char* what;
        UpdateRowRequest request;
        const char* sql;
        // Element n-1 is the value of $n. Strings go in as they are, without JSON quotes, other
        // values as their JSON text, and a null adds no element.
        std::vector<Param> params;
        // Maps a key column to the schema whose `=` compares it; a column not listed uses
        // pg_catalog.
        KeyOperatorSchemas key_schemas = {};
    };
    const Case cases[] = {
        {"keys sorted, SET placeholders before WHERE ones",
         update_request(json{{"id", 7}, {"code", "x"}}, json{{"b", "two"}, {"a", 1}}),
         R"(UPDATE "public"."items" SET "a" = $1, "b" = $2 WHERE "code" OPERATOR(pg_catalog.=) $3 AND "id" OPERATOR(pg_catalog.=) $4)",
         {std::string("1"), std::string("two"), std::string("x"), std::string("7")}},
        {"null takes no placeholder",
         update_request(json{{"k", nullptr}, {"m", 2}}, json{{"a", nullptr}, {"b", true}}),
         R"(UPDATE "public"."items" SET "a" = NULL, "b" = $1 WHERE "k" IS NULL AND "m" OPERATOR(pg_catalog.=) $2)",
         {std::string("true"), std::string("2")}},
        {"numbers, arrays and objects as compact JSON text",
         update_request(json{{"id", -3}},
                        json{{"f", 1.5}, {"j", json{{"z", 1}, {"a", json::array({1, "x"})}}}, {"g", false}}),
         R"(UPDATE "public"."items" SET "f" = $1, "g" = $2, "j" = $3 WHERE "id" OPERATOR(pg_catalog.=) $4)",
         {std::string("1.5"), std::string("false"), std::string(R"({"a":[1,"x"],"z":1})"),
          std::string("-3")}},
        {"injection-looking strings stay parameters",
         update_request(json{{"id", "1 OR 1=1"}}, json{{"t", "x'; DROP TABLE items; --"}}),
         R"(UPDATE "public"."items" SET "t" = $1 WHERE "id" OPERATOR(pg_catalog.=) $2)",
         {std::string("x'; DROP TABLE items; --"), std::string("1 OR 1=1")}},
        {"double quotes in names are doubled",
         UpdateRowRequest{"s\"x", "t\"y", json{{"i\"d", 1}}, json{{"c\" = 1, \"d", 2}}},
         R"(UPDATE "s""x"."t""y" SET "c"" = 1, ""d" = $1 WHERE "i""d" OPERATOR(pg_catalog.=) $2)",
         {std::string("2"), std::string("1")}},
        {"a key of a type from another schema compares with that schema's operator",
         update_request(json{{"id", 1}, {"tag", "a=>1"}}, json{{"n", 2}}),
         R"(UPDATE "public"."items" SET "n" = $1 WHERE "id" OPERATOR(pg_catalog.=) $2 AND "tag" OPERATOR("e""xt".=) $3)",
         {std::string("2"), std::string("1"), std::string("a=>1")},
         {{"tag", "e\"xt"}}},
    };
    for (const auto& c : cases) {
        auto built = build_row_update(c.request, c.key_schemas);
        ASSERT_TRUE(built.ok()) << c.what << ": " << built.error();
        EXPECT_EQ(built->sql, c.sql) << c.what;
        EXPECT_EQ(built->params, c.params) << c.what;
    }
}

}  // namespace
}  // namespace sondrel
