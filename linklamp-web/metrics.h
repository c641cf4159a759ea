// linklamp-web/metrics.h: the text of /metrics (metrics.cpp).
#pragma once

#include <string>

// The text of /metrics (Prometheus' text format), from web under web.lock.
std::string metricsText(void);
