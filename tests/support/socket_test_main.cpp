// tests/support/socket_test_main.cpp: test entry that starts the socket library first.
#include <gtest/gtest.h>

#include "net/sockio.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (socketLibraryStartup() != 0) {
        fprintf(stderr, "socket library did not start\n");
        return 1;
    }
    int result = RUN_ALL_TESTS();
    socketLibraryCleanup();
    return result;
}
