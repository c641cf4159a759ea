// linklamp-web/request_deadline.cpp: each request's whole deadline (request line, headers, body)
// and room for newcomers at the connection cap: the unfinished requests in the order they began,
// the oldest closed first. libmicrohttpd's own time-out counts only time without progress.
#include "linklamp-web/request_deadline.h"

#include "linklamp-web/web.h"

#include <stdio.h>
#include <sys/socket.h>
#include <time.h>

#include <thread>

#include <microhttpd.h>

// One open connection of a daemon; its socket stays open until MHD tells of the close.
struct OpenConnection {
    int fd;
    int64_t startMs;      // when its current request began: the connection's start, or the
                          // end of the previous answer on a kept-alive connection
    bool unfinished;      // in the list below: its request has not arrived whole
    bool cut;             // shut down by us; MHD closes it
    OpenConnection *prev; // the list of unfinished requests, oldest first
    OpenConnection *next;
};

namespace {

// All below under lock.
std::mutex lock;
std::condition_variable wake;
std::thread watcher;
bool running;
bool stopping;
OpenConnection *oldest, *newest;
int openCount; // connections not cut
uint64_t cutForDeadline, cutForRoom;

void unlinkRequest(OpenConnection *o) {
    if (!o->unfinished)
        return;
    (o->prev != NULL ? o->prev->next : oldest) = o->next;
    (o->next != NULL ? o->next->prev : newest) = o->prev;
    o->prev = o->next = NULL;
    o->unfinished = false;
}

void appendRequest(OpenConnection *o, int64_t now) {
    o->startMs = now;
    o->unfinished = true;
    o->prev = newest;
    o->next = NULL;
    (newest != NULL ? newest->next : oldest) = o;
    newest = o;
}

// Shuts the connection's socket down: MHD finds the end on its next look and closes it (its own
// thread, its own time-out list). Under lock, so that the close has not come yet.
void cut(OpenConnection *o) {
    unlinkRequest(o);
    o->cut = true;
    openCount--;
    shutdown(o->fd, SHUT_RDWR);
}

// The log lines of cuts (a client causes them at will): each kind at most once per
// WEB_LOG_EVERY_MS, with the count. Not under lock.
void logCuts(uint64_t forDeadline, uint64_t forRoom) {
    for (uint64_t i = 0; i < forDeadline; i++)
        webLogAtWill("closed a request not whole within request_deadline");
    for (uint64_t i = 0; i < forRoom; i++)
        webLogAtWill("closed an unfinished request to make room at max_connections");
}

OpenConnection *recordOf(struct MHD_Connection *c) {
    const union MHD_ConnectionInfo *info =
        MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != NULL ? (OpenConnection *)info->socket_context : NULL;
}

void watcherMain(void) {
    std::unique_lock<std::mutex> hold(lock);
    while (!stopping) {
        wake.wait_for(hold, std::chrono::milliseconds(WEB_DEADLINE_CHECK_MS));
        int64_t now = webClockMs();
        int64_t limit = (int64_t)web.config.requestDeadline * 1000;
        uint64_t cuts = 0;
        while (oldest != NULL && now - oldest->startMs >= limit) {
            cut(oldest);
            cutForDeadline++;
            cuts++;
        }
        if (cuts > 0) {
            hold.unlock();
            logCuts(cuts, 0);
            hold.lock();
        }
    }
}

} // namespace

int requestDeadlineStart(void) {
    std::lock_guard<std::mutex> hold(lock);
    if (running)
        return 0;
    stopping = false;
    watcher = std::thread(watcherMain);
    running = true;
    return 0;
}

void requestDeadlineStop(void) {
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!running)
            return;
        stopping = true;
    }
    wake.notify_all();
    watcher.join();
    std::lock_guard<std::mutex> hold(lock);
    running = false;
}

unsigned requestDaemonLimit(void) {
    int room = web.config.maxConnections / 8;
    if (room < WEB_CONNECTION_ROOM_MIN)
        room = WEB_CONNECTION_ROOM_MIN;
    return (unsigned)(web.config.maxConnections + room);
}

void requestConnectionNotice(struct MHD_Connection *c, void **socketContext, int closed) {
    if (closed) {
        OpenConnection *o = (OpenConnection *)*socketContext;
        if (o == NULL)
            return;
        {
            std::lock_guard<std::mutex> hold(lock);
            unlinkRequest(o);
            if (!o->cut)
                openCount--;
        }
        delete o;
        *socketContext = NULL;
        return;
    }
    const union MHD_ConnectionInfo *info =
        MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info == NULL)
        return;
    OpenConnection *o = new OpenConnection();
    o->fd = info->connect_fd;
    o->cut = false;
    o->unfinished = false;
    o->prev = o->next = NULL;
    *socketContext = o;
    uint64_t cuts = 0;
    {
        std::lock_guard<std::mutex> hold(lock);
        appendRequest(o, webClockMs());
        openCount++;
        // At the cap the oldest unfinished request gives way (the newcomer's own, when every
        // other connection is an answer under way or an event stream).
        while (openCount > web.config.maxConnections && oldest != NULL) {
            cut(oldest);
            cutForRoom++;
            cuts++;
        }
    }
    logCuts(0, cuts);
}

void requestArrived(struct MHD_Connection *c) {
    OpenConnection *o = recordOf(c);
    if (o == NULL)
        return;
    std::lock_guard<std::mutex> hold(lock);
    unlinkRequest(o);
}

void requestAnswered(struct MHD_Connection *c) {
    OpenConnection *o = recordOf(c);
    if (o == NULL)
        return;
    std::lock_guard<std::mutex> hold(lock);
    if (o->cut)
        return;
    unlinkRequest(o);
    appendRequest(o, webClockMs());
}

std::string requestDeadlineMetrics(void) {
    uint64_t deadline, room;
    {
        std::lock_guard<std::mutex> hold(lock);
        deadline = cutForDeadline;
        room = cutForRoom;
    }
    char text[512];
    snprintf(text, sizeof text,
             "# HELP linklamp_requests_cut_total Connections closed with their request unfinished: "
             "past request_deadline, or the oldest at max_connections.\n"
             "# TYPE linklamp_requests_cut_total counter\n"
             "linklamp_requests_cut_total{reason=\"deadline\"} %llu\n"
             "linklamp_requests_cut_total{reason=\"room\"} %llu\n",
             (unsigned long long)deadline, (unsigned long long)room);
    return text;
}
