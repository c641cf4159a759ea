// linklampd/command_process.h: running the configured dial, hang-up and check commands: argument
// lists executed directly (no shell), in a process group of their own, with a fixed small
// environment, standard input from /dev/null and their output on a pipe the service reads.
// Nothing received from the network is ever part of a command.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "linklampd/command_output.h"

typedef std::vector<std::string> ArgumentList;

// The environment every command gets.
extern const char *const COMMAND_ENVIRONMENT[];

// Starts args (args[0] an absolute path) and returns its process id, with *outputFd the
// non-blocking read end of the pipe that is its standard output and error (the caller closes
// it). Returns -1 with errno set when it cannot start, errno then being execve's own error when
// the program could not be run (ENOENT, EACCES, ENOEXEC...). Main thread.
pid_t commandStart(const ArgumentList &args, int *outputFd);

// How a command ended, or that it has not.
enum CommandState { COMMAND_RUNNING = 0, COMMAND_EXITED = 1, COMMAND_KILLED = 2 };

// Looks without waiting whether pid has ended. COMMAND_EXITED sets *code to its exit code,
// COMMAND_KILLED to the signal number. Main thread.
CommandState commandPoll(pid_t pid, int *code);

// Sends signal to the command's whole process group.
void commandSignal(pid_t pid, int signal);

// How commandRun ended.
enum CommandResult { RUN_EXITED = 0, RUN_KILLED = 1, RUN_TIMED_OUT = 2, RUN_NOT_STARTED = 3 };

// Runs args and waits at most timeoutMs for it; past that the process group is killed (SIGKILL)
// and reaped (given up after another second). RUN_EXITED sets *code to the exit code, RUN_KILLED to
// the signal; RUN_NOT_STARTED leaves errno set as commandStart does. The output goes to output
// (started here under its label and keep setting, left for the caller's outputFinish), or when
// output is NULL it is read and dropped. Main thread.
CommandResult commandRun(const ArgumentList &args, int64_t timeoutMs, int *code,
                         CommandOutput *output = NULL);

// True when the network interface exists and is up and running (IFF_UP and IFF_RUNNING).
// Main thread (it keeps one socket for the look-ups).
bool interfaceIsUp(const char *name);

// Formats args for a log line, each argument quoted, cut to size. Returns out.
const char *formatArguments(const ArgumentList &args, char *out, size_t size);
