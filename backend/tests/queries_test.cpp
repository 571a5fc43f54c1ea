#include "queries.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sondrel {
namespace {

constexpr const char* kEmpty = "Identifier cannot be empty";
constexpr const char* kNullByte = "Identifier contains null byte";
constexpr const char* kTooLong = "Identifier exceeds maximum length of 63 characters";

/// The quoted text, or "error: " + the error text.
std::string outcome(const Result<std::string>& r) {
    return r.ok() ? r.value() : "error: " + r.error();
}

std::string error(const char* text) {
    return std::string("error: ") + text;
}

// "é" is two bytes in UTF-8: the limit counts bytes.
std::string two_byte_letters(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\xc3\xa9";
    return s;
}

TEST(QuoteIdentifier, QuotesOrRejectsInCheckOrder) {
    struct Case {
        std::string name;
        std::string expected;
    };
    const Case cases[] = {
        {"users", R"("users")"},
        {"MixedCase", R"("MixedCase")"},
        {"with blank", R"("with blank")"},
        {"a.b", R"("a.b")"},
        {R"(say "hi")", R"("say ""hi""")"},
        {R"(")", R"("""")"},
        {"", error(kEmpty)},
        {std::string("a\0b", 3), error(kNullByte)},
        {std::string(63, 'a'), '"' + std::string(63, 'a') + '"'},
        {std::string(64, 'a'), error(kTooLong)},
        {two_byte_letters(31), '"' + two_byte_letters(31) + '"'},
        {two_byte_letters(32), error(kTooLong)},
        // The byte-0 check comes before the length check.
        {std::string(70, 'a') + std::string(1, '\0'), error(kNullByte)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(quote_identifier(c.name)), c.expected)
            << "name of " << c.name.size() << " bytes: " << c.name;
    }
}

TEST(QuoteQualifiedIdentifier, JoinsQuotedPartsAndReportsTheSchemaFirst) {
    struct Case {
        std::string schema;
        std::string table;
        std::string expected;
    };
    const Case cases[] = {
        {"public", "t", R"("public"."t")"},
        {"s", "a.b", R"("s"."a.b")"},
        {R"(my "s")", "Tbl", R"("my ""s"""."Tbl")"},
        {"", std::string(64, 'x'), error(kEmpty)},
        {std::string(64, 'x'), "", error(kTooLong)},
        {"s", "", error(kEmpty)},
        {"s", std::string("t\0", 2), error(kNullByte)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(quote_qualified_identifier(c.schema, c.table)), c.expected)
            << "schema '" << c.schema << "', table '" << c.table << "'";
    }
}

TEST(TableOrderClause, DirectionWordsAndQuoting) {
    struct Case {
        std::optional<std::string> order_by;
        std::optional<std::string> order_dir;
        const char* expected;  // the clause, or the error text
        bool ok;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "", true},
        {std::nullopt, "sideways", "", true},
        {"id", std::nullopt, "ORDER BY \"id\"", true},
        {"id", "asc", "ORDER BY \"id\" ASC", true},
        {"id", "Desc", "ORDER BY \"id\" DESC", true},
        {"id", "DESC", "ORDER BY \"id\" DESC", true},
        {"id",
         "de\xC5\xBF"
         "c",
         "ORDER BY \"id\" DESC", true},  // U+017F upper-cases to S
        {"Mixed \"q\"", "desc", "ORDER BY \"Mixed \"\"q\"\"\" DESC", true},
        {"id", "descending", "Invalid sort direction", false},
        {"id", "DESC ", "Invalid sort direction", false},
        {"id", "", "Invalid sort direction", false},
        {"id", "d\xC3\xA9sc", "Invalid sort direction", false},
        {"", "sideways", "Identifier cannot be empty", false},
        {std::string("a\0b", 3), "ASC", "Identifier contains null byte", false},
        {std::string(64, 'x'), "ASC", "Identifier exceeds maximum length of 63 characters", false},
    };
    for (const auto& c : cases) {
        auto clause = table_order_clause(c.order_by, c.order_dir);
        const std::string what = c.order_by.value_or("(none)") + " / " + c.order_dir.value_or("(none)");
        ASSERT_EQ(clause.ok(), c.ok) << what;
        EXPECT_EQ(clause.ok() ? clause.value() : clause.error(), c.expected) << what;
    }
}

TEST(PageHasMore, SignedComparisonOfAWrappingSum) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::int64_t limit, offset, total;
        bool has_more;
    };
    const Case cases[] = {
        {100, 0, 250, true},    {100, 100, 250, true}, {100, 200, 250, false},
        {100, 150, 250, false}, {0, 249, 250, true},   {0, 250, 250, false},
        {10, 0, 0, false},      {kMax, 1, 5, true},  // wraps negative
        {-20, 10, 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page_has_more(c.limit, c.offset, c.total), c.has_more)
            << c.limit << " + " << c.offset << " < " << c.total;
    }
}

}  // namespace
}  // namespace sondrel
