// Pure pieces of the connection layer: the connection parameters.
#include <gtest/gtest.h>

#include "connect.hpp"

namespace sondrel {
namespace {

TEST(ConnectionParameters, EachFieldIsOneValueUnchanged) {
    ConnectRequest r{"db.example", 6543, "u s'er", "p=w \\ ' d", "", SslMode::require, "ignored"};
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"host", "db.example"},     {"port", "6543"}, {"user", "u s'er"},
        {"password", "p=w \\ ' d"}, {"dbname", ""},   {"sslmode", "require"}};
    EXPECT_EQ(connection_parameters(r), expected) << "no value may be split, quoted or changed";
}

}  // namespace
}  // namespace sondrel
