// linklampd/privileges.cpp: becoming the configured user, or dropping capabilities.
#include "linklampd/privileges.h"

#include <errno.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "linklampd/service_log.h"

// Clears the ambient set, then the effective, permitted and inheritable sets.
static int dropCapabilities(char *error, size_t size) {
    // EINVAL is let through because a kernel that does not know ambient capabilities answers with
    // it, and then there is no such set to clear.
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
        snprintf(error, size, "cannot clear the ambient capabilities: %s", strerror(errno));
        return -1;
    }
    struct __user_cap_header_struct header;
    // This header version spreads the capability bits over two 32-bit elements, so capset reads
    // both; a single struct would make it read past the end.
    struct __user_cap_data_struct data[2];
    memset(&header, 0, sizeof header);
    memset(data, 0, sizeof data);
    header.version = _LINUX_CAPABILITY_VERSION_3;
    // The zeroed data stands for empty sets, and the zeroed pid in the header means the calling
    // thread alone.
    if (syscall(SYS_capset, &header, data) != 0) {
        snprintf(error, size, "cannot drop the capabilities: %s", strerror(errno));
        return -1;
    }
    return 0;
}

int dropPrivileges(const char *user, bool allowRoot, char *error, size_t size) {
    if (geteuid() != 0 && getuid() != 0)
        return dropCapabilities(error, size);
    if (user == NULL || user[0] == '\0') {
        if (allowRoot) {
            logLine("warning: running as root: no user to become");
            return 0;
        }
        snprintf(error, size,
                 "started as root without a user to become: set user in [service] (or run it "
                 "as an unprivileged user with CAP_NET_BIND_SERVICE, as the unit does)");
        return -1;
    }
    struct passwd *account = getpwnam(user);
    if (account == NULL) {
        snprintf(error, size, "no such user '%s'", user);
        return -1;
    }
    if (account->pw_uid == 0) {
        snprintf(error, size, "user '%s' is root; name an unprivileged user", user);
        return -1;
    }
    // The order matters: setting the groups needs root's rights, which setuid gives up. Evaluation
    // stops at the first call that fails, so errno belongs to that one.
    if (initgroups(account->pw_name, account->pw_gid) != 0 || setgid(account->pw_gid) != 0 ||
        setuid(account->pw_uid) != 0) {
        snprintf(error, size, "cannot become user '%s': %s", user, strerror(errno));
        return -1;
    }
    // Tries to get root back instead of trusting the calls above. If it succeeds the process may
    // be root again, so a caller must not carry on after this -1.
    if (setuid(0) == 0 || geteuid() == 0) {
        snprintf(error, size, "root could be taken back after becoming '%s'", user);
        return -1;
    }
    return 0;
}
