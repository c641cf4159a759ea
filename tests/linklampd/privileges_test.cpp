// tests/linklampd/privileges_test.cpp: giving up root after binding, each case in a child
// process so that the test process keeps its own identity.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "linklampd/privileges.h"

namespace {

// Runs dropPrivileges in a child. Returns its result and error text; *uidAfter gets the
// child's user id afterwards and *rootBack whether it could become root again.
int dropInChild(const char *user, bool allowRoot, std::string *error, int *uidAfter,
                bool *rootBack) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        char text[512] = "";
        int r = dropPrivileges(user, allowRoot, text, sizeof text);
        char out[600];
        int back = setuid(0) == 0 ? 1 : 0;
        int n = snprintf(out, sizeof out, "%d %d %d %s", r, (int)getuid(), back, text);
        ssize_t ignored = write(fds[1], out, (size_t)n);
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    char in[600];
    ssize_t n = read(fds[0], in, sizeof in - 1);
    close(fds[0]);
    waitpid(pid, NULL, 0);
    if (n <= 0)
        return -99;
    in[n] = '\0';
    int r = 0, back = 0, consumed = 0;
    sscanf(in, "%d %d %d %n", &r, uidAfter, &back, &consumed);
    *rootBack = back != 0;
    *error = in + consumed;
    return r;
}

TEST(Privileges, RootWithoutAUserIsRefusedUnlessAllowed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root (of a private namespace)";
    std::string error;
    int uid = -1;
    bool back = false;
    EXPECT_EQ(dropInChild("", false, &error, &uid, &back), -1);
    EXPECT_NE(error.find("started as root without a user to become"), std::string::npos);
    EXPECT_EQ(dropInChild("", true, &error, &uid, &back), 0);
    EXPECT_EQ(uid, 0);
}

TEST(Privileges, UnknownUsersAndRootAreRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root (of a private namespace)";
    std::string error;
    int uid = -1;
    bool back = false;
    EXPECT_EQ(dropInChild("no-such-user-linklampd", false, &error, &uid, &back), -1);
    EXPECT_NE(error.find("no such user 'no-such-user-linklampd'"), std::string::npos) << error;
    EXPECT_EQ(dropInChild("root", false, &error, &uid, &back), -1);
    EXPECT_NE(error.find("is root"), std::string::npos) << error;
}

TEST(Privileges, RootBecomesTheUserForGoodOrSaysWhyNot) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root (of a private namespace)";
    std::string error;
    int uid = -1;
    bool back = true;
    int r = dropInChild("nobody", false, &error, &uid, &back);
    if (r == 0) {
        EXPECT_EQ(uid, 65534);
        EXPECT_FALSE(back);
    } else {
        // In a user namespace that maps only root, no other user exists to become.
        EXPECT_EQ(r, -1);
        EXPECT_NE(error.find("cannot become user 'nobody'"), std::string::npos) << error;
        EXPECT_EQ(uid, 0);
    }
}

} // namespace
