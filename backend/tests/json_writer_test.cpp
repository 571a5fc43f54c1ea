// JSON text as the answers write it: strings with the house escapes, numbers, dynamic values.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "json_writer.hpp"

namespace sondrel {
namespace {

using nlohmann::json;

// The string starts empty, so a comparison covers the whole output: a stray byte before or after
// the value would fail the test.
std::string json_text(const json& value) {
    std::string out;
    write_json_value(out, value);
    return out;
}

std::string string_text(std::string_view s) {
    std::string out;
    write_json_string(out, s);
    return out;
}

TEST(WriteJsonString, EscapesOnlyQuoteBackslashAndControls) {
    struct Case {
        // A std::string, not a C string, because one input begins with a zero byte and needs its
        // explicit length of 3.
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"", R"("")"},
        {"a\"b\\c\td\x01z", R"("a\"b\\c\td\u0001z")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\0\x1f\x0b", 3), R"("\u0000\u001f\u000b")"},
        {"/\x7f", "\"/\x7f\""},
        {"\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80\""},
        {"\xc2\x85", "\"\xc2\x85\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(string_text(c.input), c.expected) << "escaping of " << c.expected;
    }
}

TEST(WriteJsonString, SpecialBytesAnywhereInLongText) {
    // Long text is scanned a word at a time: each byte that needs care must be found at every offset.
    struct Case {
        std::string input;
        std::string expected;
    };
    // Expected texts leave out the enclosing quotes, which the loop adds. The last four rows must
    // not be mistaken for special bytes or harm their neighbours, while 0xff followed by a plain
    // letter turns into exactly one replacement character.
    const Case cases[] = {
        {"\"", R"(\")"},
        {"\\", R"(\\)"},
        {"\x01", R"(\u0001)"},
        {"\x1f", R"(\u001f)"},
        {"\n", R"(\n)"},
        {"\xc3\xbc", "\xc3\xbc"},
        {"\xff", "\xef\xbf\xbd"},
        {"\x7f", "\x7f"},
        {" ", " "},
        {"~", "~"},
    };
    for (const Case& c : cases) {
        for (std::size_t at = 0; at < 20; ++at) {
            // Different fill letters on each side expose a run that is lost, repeated or copied
            // from the wrong place. At offset 3 the text is "aaa", the byte under test, then
            // seventeen "b".
            const std::string before(at, 'a');
            const std::string after(20 - at, 'b');
            EXPECT_EQ(string_text(before + c.input + after), "\"" + before + c.expected + after + "\"")
                << "byte " << c.expected << " at offset " << at;
        }
    }
}

// The number of replacements matters. A cut-off but otherwise valid start counts once, so e2 82
// before "x" gives one; bytes that cannot belong together count singly, so ed a0 80 gives three
// and f4 90 80 80 gives four.
TEST(WriteJsonString, ReplacesInvalidUtf8) {
    const std::string r = "\xef\xbf\xbd";
    struct Case {
        const char* label;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"stray continuation byte", "a\x80z", "\"a" + r + "z\""},
        {"byte that never occurs", "\xff", "\"" + r + "\""},
        {"truncated at the end", "a\xe2\x82", "\"a" + r + "\""},
        {"truncated before ASCII", "\xe2\x82x", "\"" + r + "x\""},
        {"overlong encoding", "\xc0\xaf", "\"" + r + r + "\""},
        {"surrogate", "\xed\xa0\x80", "\"" + r + r + r + "\""},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\"" + r + r + r + r + "\""},
        {"escape after invalid byte", "\xff\"", "\"" + r + "\\\"\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(string_text(c.input), c.expected) << c.label << ": invalid UTF-8 must become U+FFFD";
    }
}

// A double keeps a fraction or an exponent, so 5432.0 is never written like the integer 5432. The
// exponent form starts at 1e16 and at 1e-6, while 1e15 and 1e-5 are still written out. NaN and
// infinity have no JSON form and become null.
TEST(WriteJsonValue, NumbersInShortestForm) {
    struct Case {
        json value;
        const char* expected;
    };
    // The two integer limits must not pass through a double: 18446744073709551615 would round up
    // to 18446744073709551616.
    const Case cases[] = {
        {json(0), "0"},
        {json(-7), "-7"},
        {json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {json(1.5), "1.5"},
        {json(-2.5), "-2.5"},
        {json(5432.0), "5432.0"},
        {json(0.0), "0.0"},
        {json(-0.0), "-0.0"},
        {json(0.1 + 0.2), "0.30000000000000004"},
        {json(1e15), "1000000000000000.0"},
        {json(1e16), "1e16"},
        {json(1.2345678901234568e17), "1.2345678901234568e17"},
        {json(0.0001), "0.0001"},
        {json(1e-5), "0.00001"},
        {json(1e-6), "1e-6"},
        {json(1.5e-7), "1.5e-7"},
        {json(1.7976931348623157e308), "1.7976931348623157e308"},
        {json(5e-324), "5e-324"},
        {json(std::numeric_limits<double>::quiet_NaN()), "null"},
        {json(-std::numeric_limits<double>::infinity()), "null"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json_text(c.value), c.expected) << "number written in its shortest round-trip form";
    }
}

// Keys compare as raw bytes: the empty key first, "Z" (5a) before "z" (7a), and "é" (c3 a9) last.
TEST(WriteJsonValue, CompactWithMembersInKeyByteOrder) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {R"({ "b": 1, "a": [true, false, null, -3, "x\ny"], "c": {} })",
         R"({"a":[true,false,null,-3,"x\ny"],"b":1,"c":{}})"},
        {R"({"\u00e9": 1, "z": 2, "Z": 3, "": 4})", "{\"\":4,\"Z\":3,\"z\":2,\"\xc3\xa9\":1}"},
        {R"({"k\"ey": [[], [1.0, 2.50]]})", R"({"k\"ey":[[],[1.0,2.5]]})"},
        {R"("tab\there")", R"("tab\there")"},
        {"[]", "[]"},
    };
    // Parsing drops the input's spacing and spelling, so the output depends on the value alone:
    // 2.50 comes back as 2.5.
    for (const Case& c : cases) {
        EXPECT_EQ(json_text(json::parse(c.input)), c.expected) << "writing of " << c.input;
    }
}

}  // namespace
}  // namespace sondrel
