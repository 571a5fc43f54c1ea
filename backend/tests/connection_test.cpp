// Pure pieces of the connection layer: array literals, libpq's connect failures, connection parameters.
#include <gtest/gtest.h>

#include "connection.hpp"

namespace sondrel {
namespace {

using Items = std::vector<std::optional<std::string>>;

// An outer nullopt means the literal is rejected, while an inner one is a NULL element. So `{}`
// gives an empty list, `{""}` a list with one empty string, and quoted "NULL" stays text. A bounds
// prefix such as `[0:1]=` is dropped, but nested arrays are refused rather than flattened.
TEST(ParseTextArray, Literals) {
    struct Case {
        const char* literal;
        std::optional<Items> expected;
    };
    const Case cases[] = {
        {"{}", Items{}},
        {"{a,b}", Items{"a", "b"}},
        {R"({"a b","c,d","e\"f","g\\h"})", Items{"a b", "c,d", "e\"f", "g\\h"}},
        {"{NULL,\"NULL\",null}", Items{std::nullopt, "NULL", "null"}},
        {"{\"\"}", Items{""}},
        {"[0:1]={x,y}", Items{"x", "y"}},
        {"{{1,2},{3,4}}", std::nullopt},
        {"{\"unterminated}", std::nullopt},
        {"a,b", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_text_array(c.literal), c.expected) << c.literal;
    }
}

// A server's FATAL line keeps its own words, without the address prefix and the trailing newline;
// the other rows are replaced by a fixed text. The last row pins the fallback for a message that
// matches nothing.
TEST(ClassifyConnectError, LibpqMessagesMapToTheClientTexts) {
    struct Case {
        const char* message;
        const char* expected;
    };
    const Case cases[] = {
        {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password authentication failed "
         "for "
         "user \"bob\"\n",
         "db error: FATAL: password authentication failed for user \"bob\""},
        {"connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the server running "
         "on "
         "that host and accepting TCP/IP connections?\n",
         "error connecting to server"},
        {"server does not support SSL, but SSL was required\n", "error performing TLS handshake"},
        {"fe_sendauth: no password supplied\n", "invalid configuration"},
        {"server closed the connection unexpectedly\n", "connection closed"},
        {"something nobody expected\n", "error communicating with the server"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_connect_error(c.message), c.expected) << c.message;
    }
}

TEST(ConnectionParameters, EachFieldIsOneValueUnchanged) {
    // Spaces, quotes, backslashes and `=` would need escaping in a single connection string, so
    // these values show that the pairs carry them raw. The empty database name still yields its
    // pair, and the last field must not appear at all.
    ConnectRequest r{"db.example", 6543, "u s'er", "p=w \\ ' d", "", SslMode::require, "ignored"};
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"host", "db.example"},     {"port", "6543"}, {"user", "u s'er"},
        {"password", "p=w \\ ' d"}, {"dbname", ""},   {"sslmode", "require"}};
    EXPECT_EQ(connection_parameters(r), expected) << "no value may be split, quoted or changed";
}

}  // namespace
}  // namespace sondrel
