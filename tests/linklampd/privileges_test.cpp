// tests/linklampd/privileges_test.cpp: giving up root after binding, each case in a child
// process so that the test process keeps its own identity. Inside scripts/netns-run.sh every
// case runs (root of the namespace, nobody mapped); outside it, the cases needing that skip.
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "linklampd/privileges.h"
#include "tests/support/test_namespace.h"

namespace {

// What a child that ran dropPrivileges reports afterwards.
struct AfterDrop {
    int result = -99;
    std::string error;
    int uid = -1, gid = -1;
    bool rootBack = true;         // it could become root again
    bool capabilities = true;     // any effective or permitted capability is left
    bool rootGroup = true;        // group 0 is among its groups
    bool rootGroupBefore = false; // it was among them before, as when sudo starts the service
};

// Whether this process has any effective or permitted capability.
bool anyCapability(void) {
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[2];
    memset(data, 0xFF, sizeof data);
    if (syscall(SYS_capget, &header, data) != 0)
        return true;
    return (data[0].effective | data[0].permitted | data[1].effective | data[1].permitted) != 0;
}

// Runs dropPrivileges in a child; what it returned and what the child is afterwards.
AfterDrop dropInChild(const char *user, bool allowRoot) {
    AfterDrop after;
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        gid_t rootOnly[1] = {0};
        int before = setgroups(1, rootOnly) == 0 ? 1 : 0;
        char text[512] = "";
        int r = dropPrivileges(user, allowRoot, text, sizeof text);
        int caps = anyCapability() ? 1 : 0;
        gid_t groups[64];
        int count = getgroups(64, groups);
        int rootGroup = count < 0 ? 1 : 0;
        for (int i = 0; i < count; i++)
            rootGroup |= groups[i] == 0 ? 1 : 0;
        int uid = (int)getuid(), gid = (int)getgid();
        int back = setuid(0) == 0 ? 1 : 0;
        char out[600];
        int n = snprintf(out, sizeof out, "%d %d %d %d %d %d %d %s", r, uid, gid, back, caps,
                         rootGroup, before, text);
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
        return after;
    in[n] = '\0';
    int back = 1, caps = 1, rootGroup = 1, before = 0, consumed = 0;
    sscanf(in, "%d %d %d %d %d %d %d %n", &after.result, &after.uid, &after.gid, &back, &caps,
           &rootGroup, &before, &consumed);
    after.rootGroupBefore = before != 0;
    after.rootBack = back != 0;
    after.capabilities = caps != 0;
    after.rootGroup = rootGroup != 0;
    after.error = in + consumed;
    return after;
}

TEST(Privileges, RootWithoutAUserIsRefusedUnlessAllowed) {
    if (geteuid() != 0)
        SKIP_OUTSIDE_TEST_NAMESPACE("needs root (of a private namespace)");
    AfterDrop after = dropInChild("", false);
    EXPECT_EQ(after.result, -1);
    EXPECT_NE(after.error.find("started as root without a user to become"), std::string::npos);
    after = dropInChild("", true);
    EXPECT_EQ(after.result, 0);
    EXPECT_EQ(after.uid, 0);
}

TEST(Privileges, UnknownUsersAndRootAreRefused) {
    if (geteuid() != 0)
        SKIP_OUTSIDE_TEST_NAMESPACE("needs root (of a private namespace)");
    AfterDrop after = dropInChild("no-such-user-linklampd", false);
    EXPECT_EQ(after.result, -1);
    EXPECT_NE(after.error.find("no such user 'no-such-user-linklampd'"), std::string::npos)
        << after.error;
    after = dropInChild("root", false);
    EXPECT_EQ(after.result, -1);
    EXPECT_NE(after.error.find("is root"), std::string::npos) << after.error;
}

TEST(Privileges, RootBecomesTheUserForGoodOrSaysWhyNot) {
    if (geteuid() != 0)
        SKIP_OUTSIDE_TEST_NAMESPACE("needs root (of a private namespace)");
    AfterDrop after = dropInChild("nobody", false);
    if (after.result != 0) {
        // Where only root is mapped (a user namespace of --map-root-user alone), no other user
        // exists to become, and the drop must say so.
        EXPECT_EQ(after.result, -1);
        EXPECT_NE(after.error.find("cannot become user 'nobody'"), std::string::npos)
            << after.error;
        EXPECT_EQ(after.uid, 0);
        SKIP_OUTSIDE_TEST_NAMESPACE("no second user to become here: " << after.error);
    }
    EXPECT_EQ(after.uid, 65534);
    EXPECT_EQ(after.gid, 65534);
    EXPECT_FALSE(after.rootBack);
    EXPECT_FALSE(after.capabilities);
    EXPECT_TRUE(after.rootGroupBefore);
    EXPECT_FALSE(after.rootGroup);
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
        SKIP_OUTSIDE_TEST_NAMESPACE("needs root to set the case up");
    int r = dropAmbientInChild();
    if (r == 2)
        SKIP_OUTSIDE_TEST_NAMESPACE("no second user to become here (a user namespace that maps "
                                    "only root)");
    EXPECT_EQ(r, 0);
}

} // namespace
