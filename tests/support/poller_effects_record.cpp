// tests/support/poller_effects_record.cpp: poller effects that record instead of touching a window.
#include "tests/support/poller_effects_record.h"

#include "tests/support/test_lock.h"
#include <ostream>

#include "app/monitor_state.h"
#include "net/poller_effects.h"

// Appends each effect call to one list under effectsLock, so the order between different kinds of
// effect is kept, and hands tests copies of it. Tray tips are cut before they are recorded.
static TestLock effectsLock;
static std::vector<RecordedEffect> effects;

static void record(const char *kind, std::string text, std::string tip = "") {
    TestLockHold hold(effectsLock);
    effects.push_back({kind, std::move(text), std::move(tip)});
}

void effectSetStatusLine(const char *text) {
    record("status", text);
}
void effectClearList(void) {
    record("clear", "");
}
// The length decides where the entry ends, so it needs no terminating null.
void effectAddListEntry(const char *entry, unsigned length) {
    record("add", std::string(entry, length));
}
void effectDisableDialHangup(void) {
    record("disable", "");
}
void effectSetTrayTip(const char *tip) {
    std::string cut(tip);
    // Leaves room for the terminating null: a TRAY_TIP_SIZE of 64 would keep 63 characters.
    if (cut.size() > TRAY_TIP_SIZE - 1)
        cut.resize(TRAY_TIP_SIZE - 1);
    record("tip", "", cut);
}
void effectSetTrayPicture(const char *iconName, const char *tip) {
    // Made under stateLock, as the program's tray call is.
    lockAcquire(monitor.stateLock);
    std::string cut(tip);
    if (cut.size() > TRAY_TIP_SIZE - 1)
        cut.resize(TRAY_TIP_SIZE - 1);
    // Released before record takes effectsLock, so this function never holds both locks and sets
    // no order between them.
    lockRelease(monitor.stateLock);
    record("tray", iconName, cut);
}

void PrintTo(const RecordedEffect &effect, std::ostream *out) {
    *out << effect.kind << "(" << effect.text << (effect.tip.empty() ? "" : ", tip " + effect.tip)
         << ")";
}

std::vector<RecordedEffect> recordedEffects(void) {
    TestLockHold hold(effectsLock);
    return effects;
}

void clearRecordedEffects(void) {
    TestLockHold hold(effectsLock);
    effects.clear();
}
