#!/usr/bin/env python3
# bench/history_figures.py: linklampd's history figures: the status reply's delay while the
# history's syncs are slow, and the number of database writes against what is allowed.
#
# Usage: history_figures.py LINKLAMPD FSYNC_LIB SECONDS [BEFORE_LINKLAMPD]
# 1. Delay: LINKLAMPD --simulate with ISP dialled, polled with "connect" at 20 a second for
#    SECONDS from one client (each request waits for its reply, at most 5 s), in three runs:
#    without a state directory, with --state-dir and --history-every 1 (a write a second), and
#    the same with FSYNC_LIB preloaded making every fsync and fdatasync take 500 ms (a slow SD
#    card); BEFORE_LINKLAMPD, when given, also in the last run (another build to compare).
#    Prints the median, 99th percentile and worst delay and the requests left unanswered.
# 2. Writes: LINKLAMPD with --history-every 1 for SECONDS, ISP hung up and dialled in turn every
#    5 s: the transactions it committed (its own count, logged at the stop, "closed after N
#    writes") against one per second while a connection is up, plus one per change and one at
#    the start and one at the stop. Scaled: the service writes once a minute by default.
# Must run inside scripts/netns-run.sh (127.0.0.1:7). Prints lines and "RESULT key=value" lines.
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import time

LIMITS = ["--status-from", "127.0.0.1/32", "--control-from", "127.0.0.1/32",
          "--rate", "100000", "--burst", "100000", "--allow-root"]


class Service:
    """One linklampd, its standard error kept in a file."""

    def __init__(self, program, args, env_extra, folder):
        self.log_path = os.path.join(folder, "linklampd.log")
        env = dict(os.environ)
        env.update(env_extra)
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen([program, "--simulate"] + LIMITS + args, env=env,
                                        stderr=self.log)
        end = time.monotonic() + 30
        while time.monotonic() < end and "ready" not in self.text():
            time.sleep(0.05)

    def text(self):
        with open(self.log_path) as f:
            return f.read()

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=60)
        self.log.close()
        return self.text()


def ask(word, wait=5.0, port=0):
    """The reply to word (sent with its NUL) from a fresh socket, and its delay in ms."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", port))
    s.connect(("127.0.0.1", 7))
    s.settimeout(wait)
    start = time.monotonic()
    s.send(word.encode("latin-1") + b"\0")
    try:
        reply = s.recv(2048)
    except socket.timeout:
        reply = None
    delay = (time.monotonic() - start) * 1000.0
    s.close()
    return reply, delay


def wait_status(want, seconds=10):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        reply, _ = ask("connect", 1.0)
        if reply and reply[:1] == want:
            return True
        time.sleep(0.05)
    return False


def poll_delays(seconds):
    """Polls status at 20 a second for seconds; the delays (ms) and the count unanswered."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.connect(("127.0.0.1", 7))
    delays, lost = [], 0
    end = time.monotonic() + seconds
    slot = time.monotonic()
    while time.monotonic() < end:
        start = time.monotonic()
        s.send(b"connect\0")
        s.settimeout(5.0)
        try:
            s.recv(2048)
            delays.append((time.monotonic() - start) * 1000.0)
        except socket.timeout:
            lost += 1
        slot += 0.05
        pause = slot - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        else:
            slot = time.monotonic()
    s.close()
    return delays, lost


def delay_run(label, program, history, slow_lib, seconds):
    with tempfile.TemporaryDirectory(prefix="linklamp-bench-history.") as folder:
        args, env = [], {}
        if history:
            state = os.path.join(folder, "state")
            os.mkdir(state)
            args = ["--state-dir", state, "--history-every", "1"]
        if slow_lib:
            env = {"LD_PRELOAD": slow_lib, "LINKLAMP_FSYNC_DELAY_MS": "500"}
        service = Service(program, args, env, folder)
        ask("dial ISP", 5.0, 40100)
        up = wait_status(b"1")
        delays, lost = poll_delays(seconds)
        service.stop()
    delays.sort()
    worst = delays[-1] if delays else float("nan")
    p99 = delays[min(len(delays) - 1, int(len(delays) * 0.99))] if delays else float("nan")
    median = statistics.median(delays) if delays else float("nan")
    print(f"  {label}: {len(delays)} replies, {lost} unanswered (5 s); delay median "
          f"{median:.2f} ms, 99th percentile {p99:.2f} ms, worst {worst:.1f} ms"
          + ("" if up else " (ISP never came up)"))
    return worst, p99, lost


def writes_run(program, seconds):
    with tempfile.TemporaryDirectory(prefix="linklamp-bench-history.") as folder:
        state = os.path.join(folder, "state")
        os.mkdir(state)
        service = Service(program, ["--state-dir", state, "--history-every", "1"], {}, folder)
        start = time.monotonic()
        ask("dial ISP", 5.0, 40101)
        wait_status(b"1")
        up_at, up_seconds, changes, up = time.monotonic(), 0.0, 1, True
        while time.monotonic() - start < seconds:
            time.sleep(5)
            now = time.monotonic()
            if up:
                up_seconds += now - up_at
            ask("hangup ISP" if up else "dial ISP", 5.0, 40101)
            wait_status(b"0" if up else b"1")
            up, up_at = not up, time.monotonic()
            changes += 1
        if up:
            up_seconds += time.monotonic() - up_at
        log = service.stop()
    found = re.search(r"closed after (\d+) writes", log)
    writes = int(found.group(1)) if found else -1
    allowed = int(up_seconds) + 1 + changes + 2
    print(f"  writes with --history-every 1 over {seconds} s: {writes} transactions; ISP up "
          f"{up_seconds:.0f} s, {changes} changes: at most {allowed} allowed (one a second while "
          f"up, one per change, the start and the stop)")
    return writes, allowed


def main():
    program, slow_lib, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3])
    before = sys.argv[4] if len(sys.argv) > 4 else None
    print("  status reply delay, polling at 20/s, ISP up:")
    delay_run("without a state directory", program, False, None, seconds)
    delay_run("history written every second", program, True, None, seconds)
    worst, p99, lost = delay_run("history every second, each sync 500 ms", program, True,
                                 slow_lib, seconds)
    print(f"RESULT history_slow_sync_worst_ms={worst:.1f}")
    print(f"RESULT history_slow_sync_p99_ms={p99:.2f}")
    print(f"RESULT history_slow_sync_unanswered={lost}")
    if before:
        b_worst, b_p99, b_lost = delay_run("the other build, each sync 500 ms", before, True,
                                           slow_lib, seconds)
        print(f"RESULT history_slow_sync_before_worst_ms={b_worst:.1f}")
        print(f"RESULT history_slow_sync_before_unanswered={b_lost}")
    writes, allowed = writes_run(program, seconds)
    print(f"RESULT history_writes={writes}")
    print(f"RESULT history_writes_allowed={allowed}")
    return 0 if writes >= 0 else 1


if __name__ == "__main__":
    sys.exit(main())
