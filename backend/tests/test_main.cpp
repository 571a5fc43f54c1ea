// The test programs' entry: every test, then the back end's orderly end, so that no runtime thread is
// still at work while exit tears down what it uses.
#include <gtest/gtest.h>

#include "lib.hpp"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    sondrel::shutdown();
    return status;
}
