// net/poller_effects.h: the poller's effects on the status window and the tray.
// The Windows program hands each of them to the window thread without waiting for it; the tests
// link a recording version. Called on the poller thread without stateLock held.
#pragma once

// Sets the status line (control 105) to text.
void effectSetStatusLine(const char *text);
// Empties the connection list (control 102).
void effectClearList(void);
// Adds one entry (length bytes at entry, no line feed) to the connection list.
void effectAddListEntry(const char *entry, unsigned length);
// Disables the Dial button (104), then the Hangup button (103).
void effectDisableDialHangup(void);
// Sets the tip (cut to 127 characters) and modifies the tray icon; the picture stays. Called by
// restartPoller on the window thread, while no poller runs.
void effectSetTrayTip(const char *tip);
// Loads the named picture, sets the tip (cut to 127 characters) and modifies the tray icon,
// all under stateLock.
void effectSetTrayPicture(const char *iconName, const char *tip);
