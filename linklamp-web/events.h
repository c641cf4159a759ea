// linklamp-web/events.h: the event streams of /api/events (events.cpp).
#pragma once

#include <microhttpd.h>

// Opens an event stream on c (503 past max_event_clients). HTTP's threads.
enum MHD_Result openEvents(struct MHD_Connection *c);
