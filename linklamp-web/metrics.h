// linklamp-web/metrics.h: the text of /metrics (metrics.cpp).
#pragma once

#include <string>

// A label value of the text format: backslash, double quote and line feed escaped.
std::string metricLabel(const std::string &text);

// The text of /metrics (Prometheus' text format), from web under web.lock.
std::string metricsText(void);
