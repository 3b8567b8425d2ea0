// The main of the unit tests over the tree's libraries: the host layer starts first, as in every
// program.

#include <gtest/gtest.h>

#include "platform/start.h"

int main(int argc, char** argv) {
    pc_start();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
