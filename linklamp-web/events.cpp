// linklamp-web/events.cpp: the event streams of /api/events: each suspended while nothing changed,
// resumed by the gateway link when the status changes or a keep-alive is due.
#include "linklamp-web/events.h"

#include <string.h>

#include <microhttpd.h>

#include "linklamp-web/answers.h"
#include "linklamp-web/web.h"

namespace {

enum {
    EVENT_RETRY_MS = 1000, // the browser's wait before it opens a stream again
    EVENT_BLOCK_MAX = 4096 // bytes of the buffer libmicrohttpd fills from a stream
};

// One open /api/events stream. Written under web.lock.
struct EventClient {
    struct MHD_Connection *connection;
    uint64_t sent;       // the version last sent
    std::string pending; // bytes still to send
    size_t offset;
    bool started;
    bool suspended;
    int64_t lastSendMs;
};
std::vector<EventClient *> eventClients;

ssize_t readEvents(void *cls, uint64_t, char *buffer, size_t max) {
    EventClient *e = (EventClient *)cls;
    int64_t now = webClockMs();
    std::lock_guard<std::mutex> hold(web.lock);
    if (web.stop)
        return MHD_CONTENT_READER_END_OF_STREAM;
    if (e->offset >= e->pending.size()) {
        e->pending.clear();
        e->offset = 0;
        if (!e->started) {
            e->pending = "retry: " + std::to_string(EVENT_RETRY_MS) + "\n\n";
            e->started = true;
        }
        if (e->sent != web.version && !web.eventText.empty()) {
            e->pending += web.eventText;
            e->sent = web.version;
        } else if (e->pending.empty() && now - e->lastSendMs >= WEB_KEEPALIVE_MS / 2) {
            // (half the period: the resume that asks for it may come a little early)
            e->pending = ": keep-alive\n\n";
        }
    }
    if (e->pending.empty()) {
        // Nothing to send: the stream waits, off the daemon's loop, until a change resumes it.
        e->suspended = true;
        MHD_suspend_connection(e->connection);
        return 0;
    }
    size_t n = e->pending.size() - e->offset;
    if (n > max)
        n = max;
    memcpy(buffer, e->pending.data() + e->offset, n);
    e->offset += n;
    e->lastSendMs = now;
    return (ssize_t)n;
}

void freeEvents(void *cls) {
    EventClient *e = (EventClient *)cls;
    std::lock_guard<std::mutex> hold(web.lock);
    for (size_t i = 0; i < eventClients.size(); i++) {
        if (eventClients[i] == e) {
            eventClients[i] = eventClients.back();
            eventClients.pop_back();
            break;
        }
    }
    web.eventClients--;
    delete e;
}

} // namespace

enum MHD_Result openEvents(struct MHD_Connection *c) {
    EventClient *e = new EventClient();
    e->connection = c;
    e->sent = 0;
    e->offset = 0;
    e->started = false;
    e->suspended = false;
    e->lastSendMs = webClockMs();
    {
        std::lock_guard<std::mutex> hold(web.lock);
        if (web.eventClients >= web.config.maxEventClients) {
            delete e;
            e = NULL;
        } else {
            eventClients.push_back(e);
            web.eventClients++;
        }
    }
    if (e == NULL)
        return answerJson(c, MHD_HTTP_SERVICE_UNAVAILABLE, "too many event streams");
    struct MHD_Response *r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, EVENT_BLOCK_MAX,
                                                               readEvents, e, freeEvents);
    if (r == NULL) {
        freeEvents(e);
        return MHD_NO;
    }
    addCommonHeaders(r, "text/event-stream");
    enum MHD_Result result = MHD_queue_response(c, MHD_HTTP_OK, r);
    MHD_destroy_response(r);
    return result;
}

void httpWakeEventClients(void) {
    std::vector<struct MHD_Connection *> resume;
    {
        std::lock_guard<std::mutex> hold(web.lock);
        for (EventClient *e : eventClients) {
            if (e->suspended) {
                e->suspended = false;
                resume.push_back(e->connection);
            }
        }
    }
    // A suspended connection cannot end, so each one is still there.
    for (struct MHD_Connection *c : resume)
        MHD_resume_connection(c);
}
