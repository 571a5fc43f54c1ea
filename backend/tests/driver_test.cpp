// The driver program's own handling of request lines, over its JSON-lines protocol; no server needed.
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "driver_process.hpp"

namespace sondrel::test {
namespace {

TEST(DriverRequests, DeepNestingIsAnsweredAndTheDriverGoesOn) {
    // Each of these used to kill the driver with SIGSEGV; none needs a server.
    const auto nested = [](int levels, std::string_view open, std::string_view close) {
        std::string text;
        for (int i = 0; i < levels; ++i) text += open;
        for (int i = 0; i < levels; ++i) text += close;
        return text;
    };
    const std::string lines[] = {
        R"({"id":)" + nested(75000, "[", "]") + R"(,"cmd":"db_cancel_query","args":{"executionId":"x"}})",
        R"({"id":)" + nested(60000, "{\"a\":", "}") +
            R"(,"cmd":"db_cancel_query","args":{"executionId":"x"}})",
        R"({"id":1,"cmd":"db_update_row","args":{"serverId":"s","request":{"schemaName":"p","tableName":"t",)"
        R"("primaryKeyValues":{},"updates":)" +
            nested(60000, "{\"a\":", "}") + "}}}",
    };
    Driver driver;
    for (const auto& line : lines) {
        EXPECT_EQ(driver.send_line(line),
                  nlohmann::json::parse(
                      R"({"id":null,"err":"request nests arrays and objects deeper than 512 levels"})"))
            << line.substr(0, 80);
    }
    EXPECT_EQ(driver.call("db_cancel_query", {{"executionId", "x"}})["ok"]["message"],
              "No query with this ID running")
        << "the driver must answer the next request";
}

}  // namespace
}  // namespace sondrel::test
