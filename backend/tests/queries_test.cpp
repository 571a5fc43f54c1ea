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

}  // namespace
}  // namespace sondrel
