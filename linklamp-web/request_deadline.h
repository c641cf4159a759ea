// linklamp-web/request_deadline.h: each request's whole deadline and room at the connection cap
// (request_deadline.cpp).
#pragma once

#include <string>

enum {
    WEB_DEADLINE_CHECK_MS = 250, // how often the request deadline is looked at
    WEB_CONNECTION_ROOM_MIN = 16 // connections beyond max_connections that libmicrohttpd
                                 // takes while the oldest unfinished ones are being closed
};

struct MHD_Connection;

int requestDeadlineStart(void);
void requestDeadlineStop(void);
// The connection limit to give libmicrohttpd: max_connections and a little room beyond it.
unsigned requestDaemonLimit(void);
// MHD_OPTION_NOTIFY_CONNECTION: a connection opened (closed 0) or closed (closed 1). At
// max_connections, an opening one closes the oldest unfinished request.
void requestConnectionNotice(struct MHD_Connection *c, void **socketContext, int closed);
// c's request has arrived whole (its deadline no longer runs).
void requestArrived(struct MHD_Connection *c);
// c's answer is done: the deadline of its next request runs from now.
void requestAnswered(struct MHD_Connection *c);
// The counters of closed unfinished requests as Prometheus text.
std::string requestDeadlineMetrics(void);
