# tests/wine/harness.py: what every part of the Wine suite shares: the status window's control
# ids (read from ui/ui.h, the program's own header), the mouse and key codes the tests send,
# and the waiting helpers. The parts themselves are by concern: display.py (X server,
# screenshots, real input), wine.py (Wine prefix, window driver, the program seen through it),
# peers.py (test gateway and Wake-on-LAN receiver on the network). Everything runs inside the
# private network namespace (scripts/netns-run.sh); see conftest.py for how the parts are put
# together.
import os
import re
import time


def _ui_header_ids():
    """The #define NAME NUMBER lines of ui/ui.h."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "ui.h")
    with open(path) as handle:
        return {name: int(value) for name, value in
                re.findall(r"^#define (\w+) (\d+)\b", handle.read(), re.MULTILINE)}


# Control ids of the status window: those of ui/ui.h, and the dialog's OK and Exit (IDOK,
# IDCANCEL).
_IDS = _ui_header_ids()
GATEWAY_FIELD = _IDS["ID_GATEWAY_FIELD"]
CONNECTION_LIST = _IDS["ID_CONNECTION_LIST"]
HANGUP = _IDS["ID_HANGUP_BUTTON"]
DIAL = _IDS["ID_DIAL_BUTTON"]
STATUS_LINE = _IDS["ID_STATUS_LINE"]
WAKE = _IDS["ID_WAKE_BUTTON"]
MAC_FIELD = _IDS["ID_MAC_FIELD"]
MAC_HINT = _IDS["ID_MAC_HINT"]
COMMAND_FIELD = _IDS["ID_COMMAND_FIELD"]
OK = 1
EXIT = 2

# Mouse messages the notification area passes in the tray notification.
WM_LBUTTONDOWN = 0x201
WM_LBUTTONUP = 0x202
WM_LBUTTONDBLCLK = 0x203
WM_RBUTTONDOWN = 0x204
WM_RBUTTONUP = 0x205
WM_MOUSEMOVE = 0x200

VK_RETURN = 0x0D
VK_ESCAPE = 0x1B


def eventually(probe, timeout=5.0, interval=0.05, what="condition"):
    """Calls probe until it returns a true value and returns that; fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        last = probe()
        if last:
            return last
        if time.monotonic() >= deadline:
            raise AssertionError("timed out after %.1f s waiting for %s (last: %r)"
                                 % (timeout, what, last))
        time.sleep(interval)


def stays(probe, duration, interval=0.1, what="condition"):
    """Checks that probe stays true for duration seconds."""
    start = time.monotonic()
    deadline = start + duration
    while time.monotonic() < deadline:
        value = probe()
        assert value, "%s stopped holding after %.2f s (got %r)" % (
            what, time.monotonic() - start, value)
        time.sleep(interval)


def ansi(text):
    """The bytes of a text in the program's ANSI code page (Windows-1252 under Wine's C locale)."""
    return text.encode("cp1252") if isinstance(text, str) else text
