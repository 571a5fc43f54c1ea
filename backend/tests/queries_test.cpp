/*
 * Table-driven checks of the helpers that turn names and paging values into SQL text and flags.
 * Identifiers go in as a name paired with a byte length, and the quoting results come back as a
 * value or an error, which the tests flatten into one string so that a single comparison covers
 * both. The length used for the limit is given separately from the text, because a name can take a
 * different number of bytes in the database than in UTF-8. Several rows break two rules at once,
 * and these pin down which error is reported first.
 */
#include "queries.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sondrel {
namespace {

// These texts are compared in full, so rewording a message in the quoting code fails the tests.
// The sort clause cases spell the same texts out again and must change with them.
constexpr const char* kEmpty = "Identifier cannot be empty";
constexpr const char* kNullByte = "Identifier contains null byte";
constexpr const char* kTooLong = "Identifier exceeds maximum length of 63 characters";

/// The quoted text, or "error: " + the error text.
std::string outcome(const Result<std::string>& r) {
    // A quoted name begins with a double quote, so a successful result cannot be mistaken for the
    // "error: " form.
    return r.ok() ? r.value() : "error: " + r.error();
}

std::string error(const char* text) {
    return std::string("error: ") + text;
}

// "é" is two bytes in UTF-8: the limit counts bytes.
std::string two_byte_letters(int n) {
    // The result has 2 * n bytes: 31 letters give 62, just under the limit of 63, and 32 give 64,
    // just over it.
    std::string s;
    for (int i = 0; i < n; ++i) s += "\xc3\xa9";
    return s;
}

/// A name as a UTF-8 database measures it.
Identifier utf8(std::string_view name) {
    return {name, name.size()};
}

TEST(QuoteIdentifier, QuotesOrRejectsInCheckOrder) {
    struct Case {
        std::string name;
        std::string expected;
    };
    // Inner quotes are doubled before the outer pair is added, so a lone quote becomes four. Names
    // with a zero byte are built with an explicit length or count, since a plain literal would end
    // at that byte.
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
        EXPECT_EQ(outcome(quote_identifier(utf8(c.name))), c.expected)
            << "name of " << c.name.size() << " bytes: " << c.name;
    }
}

TEST(QuoteIdentifier, TheLimitCountsTheLengthInTheDatabase) {
    // 63 letters "é" are 63 bytes in a LATIN1 database and 126 in UTF-8; the server counts the former.
    const std::string latin = two_byte_letters(63);
    EXPECT_EQ(outcome(quote_identifier({latin, 63})), '"' + latin + '"')
        << "a name of 63 bytes in the database's encoding must be quoted";
    EXPECT_EQ(outcome(quote_identifier({two_byte_letters(31), 64})), error(kTooLong))
        << "a name of 64 bytes there must be refused, however short in UTF-8";
}

TEST(DatabaseLength, CountsBytesAsTheDatabaseHoldsThemOrLeavesItToTheServer) {
    const std::string e = "\xc3\xa9";          // é: one byte in the single-byte encodings
    const std::string euro = "\xe2\x82\xac";   // €: one byte in WIN1252
    const std::string zhe = "\xd0\x96";        // Ж: one byte in KOI8R and ISO_8859_5
    const std::string kanji = "\xe6\xbc\xa2";  // 漢: two bytes in EUC_JP, by its table
    struct Case {
        std::string name;
        const char* encoding;
        // Empty means that no length could be worked out here, which is different from a length of
        // 0.
        std::optional<std::size_t> expected;
    };
    // The same text gives different counts: é plus € is 2 + 3 = 5 bytes in UTF8, while € plus "x"
    // is 1 + 1 = 2 in WIN1252.
    const Case cases[] = {
        {"tab_1", "UTF8", 5},
        {e + euro, "UTF8", 5},
        {e + euro, "SQL_ASCII", 5},  // stored as sent
        {two_byte_letters(40), "LATIN1", 40},
        {"caf" + e, "LATIN9", 4},
        {euro + "x", "WIN1252", 2},
        {zhe + zhe, "KOI8R", 2},
        {zhe, "ISO_8859_5", 1},
        {"tab_1", "EUC_JP", 5},  // ASCII is one byte everywhere
        {kanji, "EUC_JP", std::nullopt},
        {e, "EUC_JP", std::nullopt},  // three bytes there (JIS X 0212), unlike most characters
        {e, "MULE_INTERNAL", std::nullopt},
        {e, "", std::nullopt},  // an encoding not known
    };
    for (const auto& c : cases) {
        EXPECT_EQ(database_length(c.name, c.encoding), c.expected)
            << c.name << " in " << c.encoding << ": bytes as the server counts them, or nothing";
    }
}

TEST(QuoteQualifiedIdentifier, JoinsQuotedPartsAndReportsTheSchemaFirst) {
    struct Case {
        std::string schema;
        std::string table;
        std::string expected;
    };
    // Two rows have faults in both parts: an empty schema with a 64-byte table reports the empty
    // name, and the reverse reports the length, so the schema's error wins whichever kind it is.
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
        EXPECT_EQ(outcome(quote_qualified_identifier(utf8(c.schema), utf8(c.table))), c.expected)
            << "schema '" << c.schema << "', table '" << c.table << "'";
    }
}

TEST(TableOrderClause, DirectionWordsAndQuoting) {
    struct Case {
        std::optional<std::string> order_by;
        std::optional<std::string> order_dir;
        const char* expected;  // the clause, or the error text
        // Selects whether the expected text is matched against the clause or against the error.
        bool ok;
    };
    // Without a column the clause is empty and even "sideways" is accepted, but with a column the
    // name is checked before the direction. The literal with U+017F is split because "c" is a hex
    // digit and would otherwise be read as part of the \xBF escape.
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
        std::optional<Identifier> order_by;
        // Converted only when present, so that a missing column stays distinct from an empty name,
        // which is an error.
        if (c.order_by) order_by = utf8(*c.order_by);
        auto clause = table_order_clause(order_by, c.order_dir);
        const std::string what = c.order_by.value_or("(none)") + " / " + c.order_dir.value_or("(none)");
        // A mismatch here ends the whole test, so the text is compared only once success or
        // failure is as expected.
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
    // More rows remain only while limit + offset is strictly below total: 100 + 150 against 250 is
    // false. The largest value plus 1 wraps to the smallest, which is below 5, hence true; a plain
    // signed addition would be undefined behaviour on that row.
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
