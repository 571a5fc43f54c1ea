// Records that cross the command bridge: result rows already written as JSON.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "types.hpp"

namespace sondrel {
namespace {

TEST(JsonRows, RowsKeepTheirTextAcrossBuffers) {
    // Enough rows to fill several buffers, with one row larger than a buffer in between.
    JsonRows rows;
    std::vector<std::string> expected;
    for (int i = 0; i < 3000; ++i) {
        std::string row = "{\"i\":" + std::to_string(i) + ",\"pad\":\"" + std::string(i % 97, 'x') + "\"}";
        if (i == 1500) row = "{\"big\":\"" + std::string(200 * 1024, 'y') + "\"}";
        rows.next_row() += row;
        expected.push_back(row);
    }
    std::string joined;
    for (const auto& row : expected) joined += (joined.empty() ? "" : ",") + row;
    std::string written;
    rows.append_to(written);
    EXPECT_EQ(written, joined) << "the rows must be joined by exactly one comma, in order";
    EXPECT_EQ(rows.text_size(), joined.size());
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(rows[i], expected[i]) << "row " << i << " must read back as written";
    }
}

}  // namespace
}  // namespace sondrel
