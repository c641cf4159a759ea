// linklampd/command_process.cpp: fork and exec of argument lists, time limits, interface state.
#include "linklampd/command_process.h"

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "linklampd/clock.h"
#include "linklampd/service_log.h"

const char *const COMMAND_ENVIRONMENT[] = {
    "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", NULL};

// In the child: default signal handling, nothing blocked, /dev/null as input, the output pipe
// as standard output and error, no other descriptors but the close-on-exec status pipe, then the
// program. When execve fails its error number goes up the status pipe. Only async-signal-safe
// calls.
static void execChild(char *const *argv, int outputFd, int statusFd) {
    setpgid(0, 0);
    // A command must get the signals it is stopped with: when they cannot be unblocked it is
    // not run, and the error goes up the status pipe as a failed execve's would.
    sigset_t none;
    sigemptyset(&none);
    if (sigprocmask(SIG_SETMASK, &none, NULL) != 0) {
        int error = errno;
        ssize_t ignored = write(statusFd, &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    for (int s = 1; s < NSIG; s++)
        if (s != SIGKILL && s != SIGSTOP)
            signal(s, SIG_DFL);
    int in = open("/dev/null", O_RDONLY);
    if (in >= 0 && in != 0) {
        dup2(in, 0);
        close(in);
    }
    dup2(outputFd, 1);
    dup2(outputFd, 2);
    if (statusFd != 3) {
        dup2(statusFd, 3);
        fcntl(3, F_SETFD, FD_CLOEXEC);
    }
#if defined(SYS_close_range)
    if (syscall(SYS_close_range, 4u, ~0u, 0u) != 0)
#endif
        for (int fd = 4; fd < 65536; fd++)
            close(fd);
    execve(argv[0], argv, (char *const *)COMMAND_ENVIRONMENT);
    int error = errno;
    ssize_t ignored = write(3, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

pid_t commandStart(const ArgumentList &args, int *outputFd) {
    *outputFd = -1;
    if (args.empty() || args[0].empty() || args[0][0] != '/') {
        errno = EINVAL;
        return -1;
    }
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(NULL);
    int output[2], status[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        return -1;
    if (pipe2(status, O_CLOEXEC) != 0) {
        int error = errno;
        close(output[0]);
        close(output[1]);
        errno = error;
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0)
        execChild(argv.data(), output[1], status[1]);
    int forkError = errno;
    close(output[1]);
    close(status[1]);
    if (pid < 0) {
        close(output[0]);
        close(status[0]);
        errno = forkError;
        return -1;
    }
    setpgid(pid, pid); // also here, so that a signal right after the start reaches the group
    // The status pipe closes at a successful execve; an error number arrives when it failed.
    int execError = 0;
    ssize_t n;
    do
        n = read(status[0], &execError, sizeof execError);
    while (n < 0 && errno == EINTR);
    close(status[0]);
    if (n == (ssize_t)sizeof execError) {
        close(output[0]);
        while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
        }
        errno = execError;
        return -1;
    }
    fcntl(output[0], F_SETFL, fcntl(output[0], F_GETFL) | O_NONBLOCK);
    *outputFd = output[0];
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
    if (pid > 0 && kill(-pid, signal) != 0)
        kill(pid, signal);
}

CommandResult commandRun(const ArgumentList &args, int64_t timeoutMs, int *code,
                         CommandOutput *output) {
    int fd = -1;
    pid_t pid = commandStart(args, &fd);
    if (pid < 0)
        return RUN_NOT_STARTED;
    CommandOutput own;
    if (output == NULL)
        output = &own;
    if (output == &own) {
        outputStart(output, fd, "command", true);
    } else {
        char label[sizeof output->label];
        snprintf(label, sizeof label, "%s", output->label);
        outputStart(output, fd, label, output->keep);
    }
    int64_t deadline = monotonicMs() + timeoutMs;
    CommandResult result = RUN_TIMED_OUT;
    for (;;) {
        if (output->fd >= 0 && !outputRead(output))
            outputClosePipe(output);
        CommandState state = commandPoll(pid, code);
        if (state != COMMAND_RUNNING) {
            result = state == COMMAND_EXITED ? RUN_EXITED : RUN_KILLED;
            break;
        }
        if (monotonicMs() >= deadline)
            break;
        struct pollfd p = {output->fd, POLLIN, 0};
        poll(&p, output->fd >= 0 ? 1 : 0, 2);
    }
    if (result == RUN_TIMED_OUT) {
        // Killed; reaped when it has gone, which a process stuck in the kernel may not do at
        // once.
        commandSignal(pid, SIGKILL);
        for (int i = 0; i < 1000 && commandPoll(pid, code) == COMMAND_RUNNING; i++) {
            struct timespec pause = {0, 1000 * 1000};
            nanosleep(&pause, NULL);
        }
    }
    if (output == &own)
        outputFinish(output, false);
    return result;
}

bool interfaceIsUp(const char *name) {
    struct ifreq request;
    memset(&request, 0, sizeof request);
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
        if (n < 0 || (size_t)n >= size - used)
            break;
        used += (size_t)n;
    }
    return out;
}
