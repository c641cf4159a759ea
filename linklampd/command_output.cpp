// linklampd/command_output.cpp: reading a command's output pipe and quoting it into the log.
#include "linklampd/command_output.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "linklampd/service_log.h"

void outputClear(CommandOutput *out) {
    out->fd = -1;
    out->active = false;
    out->keep = false;
    out->label[0] = '\0';
    out->lineLength = 0;
    out->logged = out->unlogged = 0;
    out->keptLength = 0;
}

void outputStart(CommandOutput *out, int fd, const char *label, bool keep) {
    outputClear(out);
    out->active = true;
    out->fd = fd;
    out->keep = keep;
    snprintf(out->label, sizeof out->label, "%s", label);
}

// Logs (or keeps) one line or piece of a line of length bytes, within the run's limit.
static void emit(CommandOutput *out, const char *text, size_t length) {
    if (length == 0)
        return;
    size_t limit = out->keep ? OUTPUT_KEEP : OUTPUT_LOG_LIMIT;
    size_t room = out->logged < limit ? (size_t)(limit - out->logged) : 0;
    size_t take = length < room ? length : room;
    out->unlogged += length - take;
    if (take == 0)
        return;
    out->logged += take;
    if (out->keep) {
        memcpy(out->kept + out->keptLength, text, take);
        out->keptLength += take;
        return;
    }
    size_t shown = take;
    if (shown > 0 && text[shown - 1] == '\n')
        shown--;
    char quoted[4 * OUTPUT_CHUNK + 3];
    logLine("%s: output: %s", out->label, quoteBytes(text, shown, quoted, sizeof quoted));
}

// Adds received bytes to the line being read, emitting each line (with its line feed) and each
// full piece of a long line.
static void addBytes(CommandOutput *out, const char *data, size_t length) {
    for (size_t i = 0; i < length; i++) {
        out->line[out->lineLength++] = data[i];
        if (data[i] == '\n' || out->lineLength == sizeof out->line) {
            emit(out, out->line, out->lineLength);
            out->lineLength = 0;
        }
    }
}

bool outputRead(CommandOutput *out) {
    if (out->fd < 0)
        return false;
    size_t total = 0;
    char buffer[8192];
    while (total < OUTPUT_READ_PER_CALL) {
        ssize_t n = read(out->fd, buffer, sizeof buffer);
        if (n > 0) {
            addBytes(out, buffer, (size_t)n);
            total += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

void outputClosePipe(CommandOutput *out) {
    if (out->fd >= 0)
        close(out->fd);
    out->fd = -1;
}

void outputFinish(CommandOutput *out, bool logKept) {
    if (!out->active)
        return;
    out->active = false;
    // What the command wrote before it ended; a child it left behind with the pipe open is not
    // waited for.
    if (out->fd >= 0)
        outputRead(out);
    outputClosePipe(out);
    emit(out, out->line, out->lineLength);
    out->lineLength = 0;
    if (out->keep && logKept) {
        out->keep = false;
        size_t start = 0;
        for (size_t i = 0; i < out->keptLength; i++) {
            if (out->kept[i] == '\n' || i - start + 1 == OUTPUT_CHUNK) {
                char quoted[4 * OUTPUT_CHUNK + 3];
                size_t shown = i - start + (out->kept[i] == '\n' ? 0 : 1);
                logLine("%s: output: %s", out->label,
                        quoteBytes(out->kept + start, shown, quoted, sizeof quoted));
                start = i + 1;
            }
        }
        if (start < out->keptLength) {
            char quoted[4 * OUTPUT_CHUNK + 3];
            logLine("%s: output: %s", out->label,
                    quoteBytes(out->kept + start, out->keptLength - start, quoted, sizeof quoted));
        }
    }
    if (out->unlogged > 0 && (logKept || !out->keep))
        logLine("%s: %llu more bytes of output not logged", out->label,
                (unsigned long long)out->unlogged);
    out->keptLength = 0;
}
