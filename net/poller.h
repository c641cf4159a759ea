// net/poller.h: the status poller, the program's main loop on a thread of its own.
#pragma once

// The poller thread's body: cycles of one exchange, its effects and a wait on wakeSemaphore,
// until stopRequested is found set after a wait (or before the first cycle). Returns 0.
unsigned pollerMain(void *unused);

// Results of restartPoller.
enum { RESTART_STARTED = 0, RESTART_GAVE_UP = 1, RESTART_FAILED = -1 };

// OK's restart of the poller (window thread): stops the running poller, if any (stopRequested,
// a release of wakeSemaphore, a wait for its thread that keeps the window answering, then the
// release it left taken back), sets the tray tip (effectSetTrayTip) while no poller runs, and
// starts body (pollerMain in the program) as the new poller in pollerThread. pollerRestarting is
// set meanwhile. Returns RESTART_STARTED; RESTART_FAILED when the new thread did not start
// (pollerThread is then null); RESTART_GAVE_UP when windowEnding was set during the wait: the
// old poller goes on (it ends with the process), no tip is set and none is started.
int restartPoller(unsigned (*body)(void *), const char *tip);

// Brings the connection list up to date with a connections text (poller thread): an unchanged
// non-empty text leaves the list and its selection alone; otherwise the text is stored as
// lastConnectionsText, the list cleared, Dial and Hangup disabled (the selection is gone) and
// every entry added in order.
void updateConnectionList(const char *text);
