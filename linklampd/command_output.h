// linklampd/command_output.h: what a running command writes, read from its pipe without ever
// waiting and quoted into the log, at most OUTPUT_LOG_LIMIT bytes of each run (the rest counted).
#pragma once

#include <stddef.h>
#include <stdint.h>

enum {
    OUTPUT_LOG_LIMIT = 64 * 1024, // bytes of one run's output quoted into the log
    OUTPUT_CHUNK = 400,           // a longer line is logged in pieces of this many bytes
    OUTPUT_KEEP = 1024,           // bytes of a check's output kept for outputFinish
    OUTPUT_READ_PER_CALL = 64 * 1024
};

struct CommandOutput {
    int fd;          // read end of the command's pipe (non-blocking), or -1
    bool active;     // started and not yet finished
    bool keep;       // keep the output (up to OUTPUT_KEEP) for outputFinish instead of logging it
    char label[300]; // what the lines are logged under, e.g. "dial of 'ISP'"
    char line[OUTPUT_CHUNK]; // the line being read
    size_t lineLength;
    uint64_t logged;   // bytes quoted into the log (or kept)
    uint64_t unlogged; // bytes past the limit, only counted
    char kept[OUTPUT_KEEP];
    size_t keptLength;
};

// Makes out idle (no pipe).
void outputClear(CommandOutput *out);

// Starts reading fd (the read end of a command's output pipe, owned from now on) for the lines
// of label. With keep, lines are kept for outputFinish, as for a check command, whose output is
// only worth a log line when its outcome changed.
void outputStart(CommandOutput *out, int fd, const char *label, bool keep);

// Reads what is waiting (at most OUTPUT_READ_PER_CALL bytes) and logs the whole lines. Returns
// false once the pipe is closed at the other end or when out is idle.
bool outputRead(CommandOutput *out);

// Closes the pipe (its other end was closed), keeping what was read for outputFinish.
void outputClosePipe(CommandOutput *out);

// After the command ended: reads what is still waiting, logs the unfinished line, the kept lines
// when logKept, and the count of bytes not logged, then closes the pipe.
void outputFinish(CommandOutput *out, bool logKept);
