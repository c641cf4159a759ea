// linklampd/machine_checks.cpp: checks of a configuration against this machine.
#include "linklampd/machine_checks.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "linklampd/service_log.h"

namespace {

// Who the commands run as: this process, or the user it becomes when it is root.
struct RunAs {
    bool self; // the commands run as this process's own user
    uid_t uid;
    gid_t gids[64];
    int gidCount;
};

// The user of the packaged unit (User= of linklampd.service): --check-config run as root on a
// file without a user key checks as this user, when it exists, as the unit will run the service.
const char UNIT_USER[] = "linklampd";

// Adds "PATH:LINE: text" (or "PATH: text" for line 0) to list.
void add(std::vector<std::string> *list, const char *path, int line, const char *format, ...)
    LINKLAMP_PRINTF(4, 5);

void add(std::vector<std::string> *list, const char *path, int line, const char *format, ...) {
    va_list args;
    va_start(args, format);
    list->push_back(locatedMessage(path, line, format, args));
    va_end(args);
}

// True when the file of s may be executed by who.
bool executableBy(const char *program, const struct stat &s, const RunAs &who) {
    if (who.self)
        return access(program, X_OK) == 0;
    if (who.uid == 0)
        return (s.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    if (s.st_uid == who.uid)
        return (s.st_mode & S_IXUSR) != 0;
    for (int k = 0; k < who.gidCount; k++)
        if (who.gids[k] == s.st_gid)
            return (s.st_mode & S_IXGRP) != 0;
    return (s.st_mode & S_IXOTH) != 0;
}

// Checks the program of one command.
void checkProgram(const char *path, int line, const char *key, const ArgumentList &args,
                  const RunAs &who, std::vector<std::string> *errors) {
    if (args.empty())
        return;
    char program[LOG_QUOTED_SIZE];
    quoteBytes(args[0].data(), args[0].size(), program, sizeof program);
    struct stat s;
    if (stat(args[0].c_str(), &s) != 0) {
        add(errors, path, line, "%s: the program %s %s", key, program,
            errno == ENOENT ? "does not exist" : strerror(errno));
    } else if (!S_ISREG(s.st_mode)) {
        add(errors, path, line, "%s: the program %s is not a regular file", key, program);
    } else if (!executableBy(args[0].c_str(), s, who)) {
        add(errors, path, line,
            "%s: the program %s is not executable by the user the commands "
            "run as",
            key, program);
    }
}

// True when address is one of this machine's now: binding a socket to it (any port) works.
bool isLocalAddress(const struct in_addr &address) {
    if (address.s_addr == htonl(INADDR_ANY))
        return true;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true; // cannot tell: the start will
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr = address;
    bool local = bind(fd, (struct sockaddr *)&a, sizeof a) == 0 || errno != EADDRNOTAVAIL;
    close(fd);
    return local;
}

// The file a table was read from, for messages: path when it was not recorded.
const char *fileOf(const std::string &file, const char *path) {
    return file.empty() ? path : file.c_str();
}

} // namespace

int checkServiceConfig(const char *path, const ServiceConfig &config, bool allowRoot,
                       bool checkOnly, std::vector<std::string> *errors,
                       std::vector<std::string> *warnings) {
    size_t before = errors->size();
    RunAs who;
    who.self = true;
    who.uid = geteuid();
    who.gidCount = 0;
    bool root = geteuid() == 0 || getuid() == 0;
    uid_t userUid = (uid_t)-1;
    // Without a user key the unit decides: its User= (checked as such when it exists).
    std::string userName = config.user;
    if (userName.empty() && checkOnly && root && !allowRoot && getpwnam(UNIT_USER) != NULL)
        userName = UNIT_USER;
    if (!userName.empty()) {
        struct passwd *account = getpwnam(userName.c_str());
        char user[LOG_QUOTED_SIZE];
        quoteBytes(userName.data(), userName.size(), user, sizeof user);
        if (account == NULL) {
            add(errors, path, config.userLine, "user: no such user %s", user);
        } else if (account->pw_uid == 0) {
            add(errors, path, config.userLine, "user: %s is root; name an unprivileged user", user);
        } else {
            userUid = account->pw_uid;
            if (root) {
                who.self = false;
                who.uid = account->pw_uid;
                who.gidCount = 64;
                if (getgrouplist(account->pw_name, account->pw_gid, who.gids, &who.gidCount) < 0)
                    who.gidCount = 0;
            }
        }
    } else if (checkOnly && root && !allowRoot) {
        add(errors, path, 0,
            "user: started as root without a user to become: set user in [service], or create "
            "the system user linklampd, which the unit runs the service as (or run it as an "
            "unprivileged user with CAP_NET_BIND_SERVICE, as the unit does)");
    }
    for (const ConnectionConfig &c : config.connections) {
        if (!c.check.empty())
            checkProgram(fileOf(c.file, path), c.checkLine, "check", c.check, who, errors);
        checkProgram(fileOf(c.file, path), c.dialLine, "dial", c.dial, who, errors);
        checkProgram(fileOf(c.file, path), c.hangupLine, "hangup", c.hangup, who, errors);
    }
    // The files decide what runs: nobody but root and the service's own user may change them,
    // nor add a file to the drop-in directory. (Group root's write permission, as a umask of 002
    // gives root's files, changes nothing.)
    std::vector<std::string> files = config.files;
    if (files.empty())
        files.push_back(path);
    files.push_back(dropInDirectory(path));
    for (const std::string &file : files) {
        struct stat s;
        if (stat(file.c_str(), &s) != 0)
            continue;
        bool directory = S_ISDIR(s.st_mode);
        if (s.st_uid != 0 && s.st_uid != geteuid() && s.st_uid != userUid)
            add(errors, file.c_str(), 0,
                "owned by uid %d: it must belong to root or to the user the service runs as",
                (int)s.st_uid);
        if ((s.st_mode & S_IWOTH) != 0 || ((s.st_mode & S_IWGRP) != 0 && s.st_gid != 0))
            add(errors, file.c_str(), 0,
                "writable by others or by a group other than root's (mode %04o): make it %s",
                (unsigned)(s.st_mode & 07777), directory ? "0755 or 0750" : "0644 or 0640");
    }
    if (checkOnly) {
        for (size_t k = 0; k < config.listen.size(); k++) {
            if (isLocalAddress(config.listen[k]))
                continue;
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &config.listen[k], text, sizeof text);
            add(warnings, path, k < config.listenLines.size() ? config.listenLines[k] : 0,
                "listen: %s is not an address of this machine now; the service serves it once "
                "it appears",
                text);
        }
    }
    return (int)(errors->size() - before);
}

std::string serviceGroupName(const ServiceConfig &config, bool allowRoot) {
    const char *user = !config.user.empty()           ? config.user.c_str()
                       : geteuid() == 0 && !allowRoot ? UNIT_USER
                                                      : NULL;
    struct passwd *account = user != NULL ? getpwnam(user) : getpwuid(geteuid());
    struct group *group = account != NULL ? getgrgid(account->pw_gid) : NULL;
    return group != NULL ? group->gr_name : UNIT_USER;
}

void checkWakeMachine(const char *path, const ServiceConfig &config, bool allowRoot,
                      std::vector<std::string> *warnings) {
    const WakeConfig *wake = &config.wake;
    for (const WakeHost &h : wake->hosts) {
        if (if_nametoindex(h.interfaceName.c_str()) != 0)
            continue;
        char interfaceText[LOG_QUOTED_SIZE], name[LOG_QUOTED_SIZE];
        add(warnings, fileOf(h.file, path), h.interfaceLine,
            "interface: %s of host %s does not exist (now); a wake of it fails until it does",
            quoteBytes(h.interfaceName.data(), h.interfaceName.size(), interfaceText,
                       sizeof interfaceText),
            quoteBytes(h.name.data(), h.name.size(), name, sizeof name));
    }
    // Each file holding a password, the main one and drop-ins alike.
    std::vector<std::string> files = config.files;
    if (files.empty())
        files.push_back(path);
    for (const std::string &file : files) {
        bool anyPassword = false;
        for (const WakeHost &h : wake->hosts)
            anyPassword = anyPassword || (h.hasPassword && fileOf(h.file, path) == file);
        struct stat st;
        if (!anyPassword || stat(file.c_str(), &st) != 0 || (st.st_mode & S_IROTH) == 0)
            continue;
        // Root-only (600) would keep the service from reading it again at a reload.
        std::string group = serviceGroupName(config, allowRoot);
        add(warnings, file.c_str(), 0,
            "holds a SecureOn password but is readable by others (mode %03o); make it readable "
            "by root and the service's group only: chown root:%s %s && chmod 640 %s",
            (unsigned)(st.st_mode & 0777), group.c_str(), file.c_str(), file.c_str());
    }
}
