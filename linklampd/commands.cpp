// linklampd/commands.cpp: fork and exec of argument lists, time limits, interface state.
#include "linklampd/commands.h"

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "linklampd/daemon_log.h"

// Runs argument lists as child processes in process groups of their own and learns of their end by
// polling. commandStart forks, the child cleans itself up in execChild and calls execve, and
// commandPoll reaps it; commandRun joins these under a deadline and falls back on commandSignal. A
// started pid has to be polled until it is no longer running, or it stays a zombie. A failed
// execve is not a failed start: it shows up later as exit code 127.
const char *const COMMAND_ENVIRONMENT[] = {
    "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", NULL};

// In the child: default signal handling, nothing blocked, /dev/null as input, standard error as
// output, no other descriptors, then the program. Only async-signal-safe calls.
static void execChild(char *const *argv) {
    setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
    // Ignored signals stay ignored across execve, so they must be reset here or the program would
    // inherit them.
    for (int s = 1; s < NSIG; s++)
        if (s != SIGKILL && s != SIGSTOP)
            signal(s, SIG_DFL);
    int in = open("/dev/null", O_RDONLY);
    // If descriptor 0 was closed, open returns 0 itself, and closing it would take the input away
    // again.
    if (in >= 0 && in != 0) {
        dup2(in, 0);
        close(in);
    }
    dup2(2, 1);
#if defined(SYS_close_range)
    // The loop below is the body of this if: it runs when the call fails, or unconditionally where
    // the call is not defined.
    if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
#endif
        for (int fd = 3; fd < 65536; fd++)
            close(fd);
    execve(argv[0], argv, (char *const *)COMMAND_ENVIRONMENT);
    static const char FAILED[] = "linklampd: a command could not be started (execve failed)\n";
    ssize_t ignored = write(2, FAILED, sizeof FAILED - 1);
    (void)ignored;
    // Unlike exit, this runs no atexit handlers and flushes no stdio buffers copied from the
    // parent.
    _exit(127);
}

pid_t commandStart(const ArgumentList &args) {
    if (args.empty() || args[0].empty() || args[0][0] != '/') {
        errno = EINVAL;
        return -1;
    }
    // Built before the fork, since allocating memory in the child is not async-signal-safe. The
    // pointers borrow the strings of args.
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(NULL);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
        execChild(argv.data());
    setpgid(pid, pid); // also here, so that a signal right after the start reaches the group
    return pid;
}

CommandState commandPoll(pid_t pid, int *code) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR))
        return COMMAND_RUNNING;
    if (r < 0) {
        *code = 0; // already reaped: count it as ended
        return COMMAND_EXITED;
    }
    if (WIFEXITED(status)) {
        *code = WEXITSTATUS(status);
        return COMMAND_EXITED;
    }
    *code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return COMMAND_KILLED;
}

void commandSignal(pid_t pid, int signal) {
    // A negative pid addresses the group; if that fails, the process alone gets the signal.
    if (pid > 0 && kill(-pid, signal) != 0)
        kill(pid, signal);
}

CommandResult commandRun(const ArgumentList &args, int64_t timeoutMs, int *code) {
    pid_t pid = commandStart(args);
    if (pid < 0)
        return RUN_NOT_STARTED;
    int64_t deadline = monotonicMs() + timeoutMs;
    for (;;) {
        CommandState state = commandPoll(pid, code);
        if (state == COMMAND_EXITED)
            return RUN_EXITED;
        if (state == COMMAND_KILLED)
            return RUN_KILLED;
        // Tested after the poll, so even a timeout of 0 looks at the command once.
        if (monotonicMs() >= deadline)
            break;
        struct timespec pause = {0, 2 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
    // Killed; reaped when it has gone, which a process stuck in the kernel may not do at once.
    commandSignal(pid, SIGKILL);
    // At most 1000 pauses of 1 ms, about a second. A successful reap also sets *code, normally to
    // SIGKILL's number, though the result is still RUN_TIMED_OUT.
    for (int i = 0; i < 1000 && commandPoll(pid, code) == COMMAND_RUNNING; i++) {
        struct timespec pause = {0, 1000 * 1000};
        nanosleep(&pause, NULL);
    }
    return RUN_TIMED_OUT;
}

bool interfaceIsUp(const char *name) {
    struct ifreq request;
    memset(&request, 0, sizeof request);
    // Equal length is refused too, leaving room for the terminating NUL that memset supplies.
    if (strlen(name) >= sizeof request.ifr_name)
        return false;
    memcpy(request.ifr_name, name, strlen(name));
    static int fd = -1; // kept open: interfaces are looked at for every reply
    if (fd < 0)
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    return ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP) != 0 &&
           (request.ifr_flags & IFF_RUNNING) != 0;
}

const char *formatArguments(const ArgumentList &args, char *out, size_t size) {
    size_t used = 0;
    out[0] = '\0';
    for (const std::string &a : args) {
        char quoted[LOG_QUOTED_SIZE];
        quoteBytes(a.data(), a.size(), quoted, sizeof quoted);
        int n = snprintf(out + used, size - used, "%s%s", used > 0 ? " " : "", quoted);
        // snprintf returns the length it wanted, so n >= size - used means the text was cut; the
        // cut, terminated text stays in out.
        if (n < 0 || (size_t)n >= size - used)
            break;
        used += (size_t)n;
    }
    return out;
}
