# tests/support/py/waiting.py: the Python suites' waits for a condition (ctl, web, Wine, soak):
# a probe called until it holds, or checked to hold for a while.
import time


def eventually(probe, timeout=5.0, interval=0.05, what="condition"):
    """Calls probe until it returns a true value and returns that; fails after timeout seconds,
    showing the probe's last value."""
    deadline = time.monotonic() + timeout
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
