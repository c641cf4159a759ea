// net/poller.h: the status poller, the program's main loop on a thread of its own.
#pragma once

// The poller thread's body: cycles of one exchange, its effects and a wait on wakeSemaphore,
// until stopRequested is found set after a wait (or before the first cycle). Returns 0.
unsigned pollerMain(void *unused);

// Brings the connection list up to date with a connections text (poller thread): an unchanged
// non-empty text leaves the list and its selection alone; otherwise the text is stored as
// lastConnectionsText, the list cleared, Dial and Hangup disabled (the selection is gone) and
// every entry added in order.
void updateConnectionList(const char *text);
