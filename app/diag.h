// app/diag.h: the diagnostic channels: a message box, a line for an attached debugger, and the
// socket routines' failure lines. The Windows program links diag_win32.cpp, linklampctl and
// linklamp-web diag_stderr.cpp, and the tests a recording one; the gateway service needs none.
#pragma once

#if defined(__GNUC__)
#define LINKLAMP_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define LINKLAMP_PRINTF(f, a)
#endif

enum { DIAG_TEXT_SIZE = 32768 };

// diag_stderr.cpp: what its lines begin with ("linklampctl"), defined by the program.
extern const char DIAG_PROGRAM[];

// Formats into a 32,768-byte buffer and shows it in a message box captioned "LINKLAMP" with OK and
// Cancel, brought to the foreground; blocks the calling thread until it is closed. Returns the
// button pressed (ignored by every caller).
int showMessage(const char *format, ...) LINKLAMP_PRINTF(1, 2);

// Formats into a 32,768-byte buffer and passes it to the debugger output. Returns the length of
// the text, or -1 with nothing emitted when formatting failed.
int debugMessage(const char *format, ...) LINKLAMP_PRINTF(1, 2);

// Formats into a 32,768-byte buffer and writes it as it is (the text carries its own line feeds)
// to the program's console channel: standard output, flushed at once, in the Windows program and
// the gateway service; standard error in the command-line client. Returns the length written, or
// -1 with nothing written when formatting failed.
int consoleMessage(const char *format, ...) LINKLAMP_PRINTF(1, 2);
