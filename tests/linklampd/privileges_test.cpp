// tests/linklampd/privileges_test.cpp: giving up root after binding, each case in a child
// process so that the test process keeps its own identity.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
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

// In a child: becomes nobody keeping CAP_NET_BIND_SERVICE as an ambient capability, as the
// unit starts the service, then drops. Exit code 0: all capabilities gone; 1: still there;
// 2: this machine cannot set the case up.
int dropAmbientInChild(void) {
    pid_t pid = fork();
    if (pid == 0) {
        if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        struct __user_cap_data_struct data[2];
        memset(data, 0, sizeof data);
        const unsigned bit = 1u << CAP_NET_BIND_SERVICE;
        data[0].effective = data[0].permitted = data[0].inheritable = bit;
        if (syscall(SYS_capset, &header, data) != 0 ||
            prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_BIND_SERVICE, 0, 0) != 0)
            _exit(2);
        char error[256];
        if (dropPrivileges("", false, error, sizeof error) != 0)
            _exit(1);
        memset(data, 0xFF, sizeof data);
        if (syscall(SYS_capget, &header, data) != 0)
            _exit(1);
        bool none = data[0].effective == 0 && data[0].permitted == 0 && data[0].inheritable == 0 &&
                    data[1].permitted == 0;
        bool ambient =
            prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, CAP_NET_BIND_SERVICE, 0, 0) == 1;
        _exit(none && !ambient ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

TEST(Privileges, AsAnotherUserEveryCapabilityIsDroppedAmbientOnesIncluded) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to set the case up";
    int r = dropAmbientInChild();
    if (r == 2)
        GTEST_SKIP() << "no second user to become here (a user namespace that maps only root)";
    EXPECT_EQ(r, 0);
}

} // namespace
