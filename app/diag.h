// app/diag.h: the two diagnostic channels, a message box and a line for an attached debugger.
// The Windows program links diag_win32.cpp, the native build diag_posix.cpp (standard error),
// and the tests a recording version.
#pragma once

#if defined(__GNUC__)
#define LINKLAMP_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define LINKLAMP_PRINTF(f, a)
#endif

enum { DIAG_TEXT_SIZE = 32768 };

// Formats into a 32,768-byte buffer and shows it in a message box captioned "LINKLAMP" with OK and
// Cancel, brought to the foreground; blocks the calling thread until it is closed. Returns the
// button pressed (ignored by every caller).
int showMessage(const char *format, ...) LINKLAMP_PRINTF(1, 2);

// Formats into a 32,768-byte buffer and passes it to the debugger output. Returns the length of
// the text, or -1 with nothing emitted when formatting failed.
int debugMessage(const char *format, ...) LINKLAMP_PRINTF(1, 2);
