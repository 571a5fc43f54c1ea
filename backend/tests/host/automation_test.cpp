// What the program tells an automation session about itself.
#include <string_view>

#include <gtest/gtest.h>

#include "host/app_config.hpp"
#include "host/automation.hpp"

namespace sondrel::host {
namespace {

TEST(Automation, ReportsTheVersionAsThreeNumbers) {
    struct Case {
        std::string_view text;
        unsigned major, minor, micro;
    };
    // Missing or unreadable parts count as 0: "3.4" gives micro 0, and "x.7.8" gives major 0 yet
    // still keeps 7 and 8.
    const Case cases[] = {
        {"0.1.0", 0, 1, 0}, {"2.50.6", 2, 50, 6}, {"3.4", 3, 4, 0}, {"x.7.8", 0, 7, 8}, {"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        const VersionNumbers v = version_numbers(c.text);
        EXPECT_EQ(v.major, c.major) << "major of \"" << c.text << "\"";
        EXPECT_EQ(v.minor, c.minor) << "minor of \"" << c.text << "\"";
        EXPECT_EQ(v.micro, c.micro) << "micro of \"" << c.text << "\"";
    }
    // Of the built-in version only the minor number is compared, so moving to 0.2.0 fails here
    // until the expected 1 is changed too.
    const VersionNumbers ours = version_numbers(config::kVersion);
    EXPECT_EQ(ours.minor, 1u) << "the session is told version 0.1.0";
}

}  // namespace
}  // namespace sondrel::host
