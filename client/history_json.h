// client/history_json.h: the JSON form of the gateway's usage records and state changes, whose
// keys linklampctl's --json output and linklamp-web's API share.
#pragma once

#include <nlohmann/json.hpp>

#include "client/codepage.h"
#include "client/history_view.h"

// One usage record: start (the gateway's local label), online_seconds, and rx_bytes and
// tx_bytes when the period had counters (absent, not null, when it had none).
nlohmann::ordered_json usageRecordJson(const UsageRecord *r);

// One state change: time (local, with its offset), name (decoded from page, spaces as
// spaces), name_hex (its bytes, spaces as
// spaces, as status's name_hex), from, to, requester (absent when none asked)
// and cause.
nlohmann::ordered_json historyEventJson(const HistoryEvent *e, CtlCodepage page);
