// linklampd/service_log.cpp: log lines on standard error that never block the loop, and the
// quoting of network bytes.
#include "linklampd/service_log.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "app/text_rules.h"

namespace {

// How standard error is written without waiting: a socket (the journal's stream) with
// MSG_DONTWAIT, a pipe through a non-blocking open file of its own, anything else (a terminal,
// a file) only when poll says it takes data now.
enum LogSink { SINK_UNSET = 0, SINK_SOCKET, SINK_NONBLOCKING, SINK_POLL };

enum { LOG_LINE_SIZE = 2048 + 64 };

struct LogState {
    LogSink sink;
    uint64_t dropped;            // lines dropped since the stream last took one
    char pending[LOG_LINE_SIZE]; // the rest of a line a socket took only in part
    size_t pendingLength;
};

LogState logState;

// Held while a line is written: the loop and the history's writer thread both log. The write
// never waits, so neither holds it for long.
pthread_mutex_t logLock = PTHREAD_MUTEX_INITIALIZER;

// Chooses how standard error is written, once.
void chooseSink(void) {
    struct stat s;
    logState.sink = SINK_POLL;
    if (fstat(2, &s) != 0)
        return;
    if (S_ISSOCK(s.st_mode)) {
        logState.sink = SINK_SOCKET;
    } else if (S_ISFIFO(s.st_mode)) {
        // A pipe of our own opening: O_NONBLOCK on it does not change the file that others
        // (a shell, a test) may share with this process.
        int fd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 && dup2(fd, 2) == 2)
            logState.sink = SINK_NONBLOCKING;
        if (fd >= 0)
            close(fd);
    }
}

// Writes what the stream takes now of length bytes. Returns the count taken (0 when full).
size_t writeNow(const char *data, size_t length) {
    if (logState.sink == SINK_UNSET)
        chooseSink();
    ssize_t n;
    if (logState.sink == SINK_SOCKET) {
        n = send(2, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) {
            logState.sink = SINK_POLL;
            return writeNow(data, length);
        }
    } else {
        if (logState.sink == SINK_POLL) {
            struct pollfd p = {2, POLLOUT, 0};
            if (poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0)
                return 0;
        }
        n = write(2, data, length);
    }
    return n > 0 ? (size_t)n : 0;
}

// Writes a whole line, or keeps the rest of it when the stream took a part. False when the
// stream took nothing (the line is lost) or an earlier rest is still waiting.
bool writeLine(const char *line, size_t length) {
    if (logState.pendingLength > 0) {
        size_t n = writeNow(logState.pending, logState.pendingLength);
        memmove(logState.pending, logState.pending + n, logState.pendingLength - n);
        logState.pendingLength -= n;
        if (logState.pendingLength > 0)
            return false;
    }
    size_t n = writeNow(line, length);
    if (n == 0)
        return false;
    if (n < length) {
        memcpy(logState.pending, line + n, length - n);
        logState.pendingLength = length - n;
    }
    return true;
}

// Says how many lines were dropped, once the stream takes data again. False while it does not.
bool writeDroppedNote(void) {
    if (logState.dropped == 0)
        return true;
    char note[160];
    int n =
        snprintf(note, sizeof note, "%s%llu log lines were dropped while the log stream was full\n",
                 logPrefix(), (unsigned long long)logState.dropped);
    if (n < 0 || !writeLine(note, (size_t)n))
        return false;
    logState.dropped = 0;
    return true;
}

} // namespace

const char *logPrefix(void) {
    static const char *prefix = NULL;
    if (prefix != NULL)
        return prefix;
    prefix = "linklampd: ";
    // systemd names the journal's stream as "DEVICE:INODE"; a standard error passed on to
    // something else (a redirection, a pipe) keeps the prefix.
    const char *stream = getenv("JOURNAL_STREAM");
    unsigned long long device = 0, inode = 0;
    struct stat s;
    if (stream != NULL && sscanf(stream, "%llu:%llu", &device, &inode) == 2 && fstat(2, &s) == 0 &&
        (unsigned long long)s.st_dev == device && (unsigned long long)s.st_ino == inode)
        prefix = "";
    return prefix;
}

void logLine(const char *format, ...) {
    char line[LOG_LINE_SIZE];
    pthread_mutex_lock(&logLock);
    int prefix = snprintf(line, sizeof line, "%s", logPrefix());
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line + prefix, 2048, format, args);
    va_end(args);
    if (n < 0) {
        pthread_mutex_unlock(&logLock);
        return;
    }
    size_t length = (size_t)prefix + (n < 2047 ? (size_t)n : 2047);
    line[length++] = '\n';
    if (!writeDroppedNote() || !writeLine(line, length))
        logState.dropped++;
    pthread_mutex_unlock(&logLock);
}

void logFlush(void) {
    pthread_mutex_lock(&logLock);
    if (logState.pendingLength == 0 || writeLine("", 0))
        writeDroppedNote();
    pthread_mutex_unlock(&logLock);
}

const char *quoteBytes(const void *data, size_t length, char *out, size_t size) {
    const unsigned char *bytes = (const unsigned char *)data;
    size_t used = 0;
    if (size < 3) {
        if (size > 0)
            out[0] = '\0';
        return out;
    }
    out[used++] = '\'';
    for (size_t i = 0; i < length; i++) {
        unsigned char c = bytes[i];
        char piece[4];
        size_t pieceLength;
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '\'') {
            piece[0] = (char)c;
            pieceLength = 1;
        } else if (c == '\\' || c == '\'') {
            piece[0] = '\\';
            piece[1] = (char)c;
            pieceLength = 2;
        } else {
            piece[0] = '\\';
            piece[1] = 'x';
            piece[2] = hexDigitChar(c >> 4);
            piece[3] = hexDigitChar(c);
            pieceLength = 4;
        }
        if (used + pieceLength + 2 > size)
            break; // room is kept for the closing quote and the NUL
        for (size_t k = 0; k < pieceLength; k++)
            out[used++] = piece[k];
    }
    out[used++] = '\'';
    out[used] = '\0';
    return out;
}

const char *formatEndpoint(uint32_t address, uint16_t port, char *out, size_t size) {
    struct in_addr a;
    a.s_addr = address;
    char dotted[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &a, dotted, sizeof dotted) == NULL)
        snprintf(dotted, sizeof dotted, "?");
    snprintf(out, size, "%s:%u", dotted, (unsigned)port);
    return out;
}
