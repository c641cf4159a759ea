// tests/support/poller_effects_record.h: the poller's effects as a list the tests can read.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// One effect: its kind ("status", "clear", "add", "disable", "tray", "tip") and its texts.
struct RecordedEffect {
    std::string kind;
    std::string text; // status line, list entry, or the tray's picture name
    std::string tip;  // the tray tip ("tray", "tip"), cut as the tray record cuts it
    bool operator==(const RecordedEffect &other) const {
        return kind == other.kind && text == other.text && tip == other.tip;
    }
};

// How GoogleTest prints an effect in a failure message.
void PrintTo(const RecordedEffect &effect, std::ostream *out);

std::vector<RecordedEffect> recordedEffects(void);
void clearRecordedEffects(void);
