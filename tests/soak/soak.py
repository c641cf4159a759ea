#!/usr/bin/env python3
# tests/soak/soak.py: soaks a running linklamp.exe under Wine against a gateway that changes every cycle.
#
# Run by scripts/soak.sh inside the private network namespace, after linklamp.exe has been
# started under Wine against 127.0.0.2. This script is the gateway (UDP port 7 on 127.0.0.2, and
# a Wake-on-LAN receiver on port 7 of every address), drives the program through soakdriver.exe
# (timed window calls), and measures the program's Wine process from /proc and the wineserver's
# handle count. Every few hundred cycles it holds the gateway on known replies and checks that
# the status line, the list and the tray state follow them; there it also takes the figures.
#
# Fails (exit 1) on: a window call slower than 3 s or unanswered, a wake (Dial, Hangup, OK) that
# starts no cycle, the process gone, the status line, list or tray state not following the last
# reply, or handles, descriptors, threads or memory growing past their tolerance.
import argparse
import os
import select
import socket
import subprocess
import sys
import threading
import time

# The control ids come from the Wine suite's harness, which reads them from ui/ui.h.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine"))
from harness import (COMMAND_FIELD, DIAL, EXIT, GATEWAY_FIELD, HANGUP,  # noqa: E402
                     MAC_FIELD, MAC_HINT, OK, STATUS_LINE, WAKE)

GATEWAY = "127.0.0.2"
CALL_LIMIT_US = 3_000_000
WAKE_LIMIT_S = 3.5  # the longest cycle in progress (about 2 s) plus the new cycle's exchange

# What the gateway answers while it is not held, one entry per request in turn: the state
# changes every cycle, the list changes every few, and now and then it is busy, silent, odd or
# oversized. None is silence.
LISTS = [
    b"<ISP>\nOffice\xa0DSL\n",
    b"ISP\n<Office\xa0DSL>\nBackup\xa0Modem\n",
    b"Backup\xa0Modem\n",
    b"",
    b"<ISP>\nOffice\xa0DSL\n",
    b"<a>\nb\n<>\n<\n\n",
    # Texts that must stay texts: format sequences, names longer than 255 characters (cut on
    # the way to a request), an entry that fills most of the reply.
    b"%s%n%x%d\n<" + b"B" * 300 + b">\n" + b"C" * 1000 + b"\n",
]


def build_sequence():
    seq = []
    for k in range(200):
        lst = LISTS[k % len(LISTS)]
        kind = k % 10
        if k % 100 == 37:
            seq.append(None)  # silence: the cycle waits out its second
        elif k == 63:
            seq.append(b"1" + b"x" * 1499)  # longer than the 1400-byte read
        elif kind in (2, 5):
            seq.append(b"2")
        elif kind == 8:
            seq.append(b"7whatever\n")
        elif kind == 9 and k % 20 == 9:
            seq.append(b"")
        elif kind % 2 == 0:
            seq.append(b"1" + lst)
        else:
            seq.append(b"0" + lst + b"tail without line feed")
    return seq


class Gateway(threading.Thread):
    """The changing gateway on GATEWAY:7, and the Wake-on-LAN receiver."""

    def __init__(self):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((GATEWAY, 7))
        self.wake = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.wake.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.wake.bind(("0.0.0.0", 7))
        self.sequence = build_sequence()
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.requests = 0
        self.kinds = {"connect": 0, "dial": 0, "hangup": 0, "other": 0}
        self.hold = False
        self.held = None
        self.magic = 0
        self.position = 0

    def hold_reply(self, reply):
        with self.lock:
            self.hold = True
            self.held = reply

    def release(self):
        with self.lock:
            self.hold = False

    def wait_requests(self, above, limit):
        deadline = time.monotonic() + limit
        with self.lock:
            while self.requests <= above:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.changed.wait(left)
        return True

    def run(self):
        while True:
            ready, _, _ = select.select([self.sock, self.wake], [], [])
            if self.wake in ready:
                data, _ = self.wake.recvfrom(4096)
                if len(data) == 102 and data[:6] == b"\xff" * 6:
                    with self.lock:
                        self.magic += 1
            if self.sock in ready:
                data, source = self.sock.recvfrom(4096)
                if data.startswith(b"connect\0"):
                    kind = "connect"
                elif data.startswith(b"dial "):
                    kind = "dial"
                elif data.startswith(b"hangup "):
                    kind = "hangup"
                else:
                    kind = "other"
                with self.lock:
                    if self.hold:
                        reply = self.held
                    else:
                        reply = self.sequence[self.position % len(self.sequence)]
                        self.position += 1
                if reply is not None:
                    self.sock.sendto(reply, source)
                with self.lock:
                    self.requests += 1
                    self.kinds[kind] += 1
                    self.changed.notify_all()


class Fault(Exception):
    pass


class Driver:
    """soakdriver.exe under Wine: one command a line, answers timed."""

    def __init__(self, exe):
        self.proc = subprocess.Popen(["wine", exe], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True, bufsize=1)
        self.calls = 0
        self.max_us = 0
        self.max_what = ""
        self.menu_max_us = 0
        self.last_us = 0

    def ask(self, line, timed=True):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline()
        if not answer:
            raise Fault("driver ended (answer to %r)" % line)
        words = answer.split()
        if words[0] == "err":
            raise Fault("driver: %r -> %s" % (line, answer.strip()))
        micros = int(words[1])
        self.last_us = micros
        if timed:
            self.calls += 1
            if line == "menu":
                self.menu_max_us = max(self.menu_max_us, micros)
            elif micros > self.max_us:
                self.max_us, self.max_what = micros, line
            if micros > CALL_LIMIT_US and line != "menu":
                raise Fault("%r took %.3f s" % (line, micros / 1e6))
        return words[2:]

    def text(self, control):
        words = self.ask("text %d" % control)
        return bytes.fromhex(words[0]) if words else b""

    def items(self):
        words = self.ask("items")
        count = int(words[0])
        entries = [bytes.fromhex(h) for h in words[1].split(",")] if count else []
        return entries

    def close(self):
        try:
            self.ask("quit", timed=False)
        except Fault:
            pass
        self.proc.wait(timeout=10)


def find_wine_process(name, prefix):
    """Linux pid of the Wine process in our prefix whose program (first word) ends in `name`."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                cmd = f.read()
            words = cmd.replace(b"\0", b" ").split()
            if not words or not words[0].endswith(name.encode()):
                continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if ("WINEPREFIX=" + prefix).encode() in env:
            return int(entry)
    return None


def proc_figures(pid):
    status = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            status[key] = value.strip()
    return {
        "fds": len(os.listdir("/proc/%d/fd" % pid)),
        "threads": int(status["Threads"]),
        "rss_kb": int(status["VmRSS"].split()[0]),
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--cycles", type=int, default=10000)
    parser.add_argument("--restarts", type=int, default=1000)
    parser.add_argument("--checkpoint-every", type=int, default=500)
    parser.add_argument("--handle-tolerance", type=int, default=12)
    parser.add_argument("--fd-tolerance", type=int, default=6)
    # The wineserver's descriptors also serve the desktop, explorer and the driver, and its
    # caches move by a few dozen over a run; a leak of one a cycle moves it by thousands.
    parser.add_argument("--server-fd-tolerance", type=int, default=64)
    parser.add_argument("--thread-tolerance", type=int, default=1)
    parser.add_argument("--rss-tolerance-kb", type=int, default=6144)
    parser.add_argument("--ready", help="file to create once the gateway listens")
    args = parser.parse_args()

    gateway = Gateway()
    gateway.start()
    if args.ready:
        open(args.ready, "w").close()

    started = time.monotonic()
    driver = None
    history = []
    attached = None
    try:
        # The program starts in the tray and polls at once; wait for its window and first cycle.
        driver = Driver(args.driver)
        deadline = time.monotonic() + 60
        while True:
            try:
                driver.ask("attach", timed=False)
                break
            except Fault:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
        if not gateway.wait_requests(0, 30):
            raise Fault("the program sent no first request")
        pid = find_wine_process("linklamp.exe", args.prefix)
        server = find_wine_process("wineserver32", args.prefix) or \
            find_wine_process("wineserver", args.prefix)
        if pid is None or server is None:
            raise Fault("cannot find the program's or the wineserver's process")
        attached = proc_figures(pid)
        print("soak: at the first request: threads %d, fds %d, VmRSS %d kB" %
              (attached["threads"], attached["fds"], attached["rss_kb"]), flush=True)
        result = run_soak(args, gateway, driver, pid, server, history)
        driver_ok = True
    except Fault as fault:
        print("soak: FAIL: %s" % fault, flush=True)
        # What grew up to the last figures taken fails too: a leak can make a later check fail
        # before the end's figures.
        if len(history) >= 2:
            failures = growth_failures(args, history[0], history[-1])
            if failures:
                print("soak: FAIL: by checkpoint %d: %s" % (len(history), "; ".join(failures)),
                      flush=True)
        # The threads now, against the first figures (those at the first request when the fault
        # came before them): pollers left running can fail the first checkpoint's checks.
        if attached is not None:
            since = "the first figures" if history else "the first request"
            try:
                grown = proc_figures(pid)["threads"] - (history or [attached])[0]["threads"]
            except OSError:
                grown = 0
            if grown > args.thread_tolerance:
                print("soak: FAIL: at the fault: threads grew by %d since %s (limit %d)" %
                      (grown, since, args.thread_tolerance), flush=True)
        driver_ok = False
        result = None
    finally:
        if driver is not None:
            try:
                driver.close()
            except Exception:
                pass
    elapsed = time.monotonic() - started
    if not driver_ok:
        print("soak: FAIL after %.0f s, %d cycles" % (elapsed, gateway.requests), flush=True)
        return 1
    return result


class Soak:
    def __init__(self, args, gateway, driver, pid, server):
        self.args = args
        self.gateway = gateway
        self.driver = driver
        self.pid = pid
        self.server = server
        self.restarts = 0
        self.wakes = 0
        self.presses = {"dial": 0, "hangup": 0, "ok": 0, "wake": 0, "select": 0, "tray": 0,
                        "menu": 0}
        self.checkpoints = 0
        self.visible = False
        self.ok_in_cycle_us = 0

    def alive(self):
        words = self.driver.ask("alive", timed=False)
        if words[0] != "1":
            raise Fault("linklamp.exe ended with exit code %s" % words[1])

    def wake(self, line, what):
        before = self.gateway.requests
        self.driver.ask(line)
        self.presses[what] += 1
        self.wakes += 1
        if what == "ok":
            self.restarts += 1
            self.visible = False
        if not self.gateway.wait_requests(before, WAKE_LIMIT_S):
            raise Fault("%s started no cycle within %.1f s" % (what, WAKE_LIMIT_S))

    def wait_for(self, what, test, limit=3.0):
        deadline = time.monotonic() + limit
        while True:
            value = test()
            if value:
                return
            if time.monotonic() > deadline:
                raise Fault("checkpoint %d: %s" % (self.checkpoints, what()))
            time.sleep(0.02)

    def status(self):
        return self.driver.text(STATUS_LINE)

    def tray_text_check(self, expected):
        """The right button writes the tray state's text; a second one restores visibility."""
        for _ in range(2):
            self.driver.ask("tray 0x205")
            self.visible = not self.visible
            got = self.status()
            if got != expected:
                raise Fault("checkpoint %d: tray state says %r, the last reply %r" %
                            (self.checkpoints, got, expected))
        vis = self.driver.ask("visible", timed=False)[0] == "1"
        if vis != self.visible:
            raise Fault("checkpoint %d: window visible %s, expected %s" %
                        (self.checkpoints, vis, self.visible))

    def checkpoint(self):
        """Holds the gateway on known replies, checks what the program shows, takes figures."""
        self.checkpoints += 1
        n = self.checkpoints
        g = self.gateway
        up_list = [b"Check\xa0%d" % n, b"<Line\xa0%d>" % n]
        down_list = [b"Down\xa0%d" % n]

        def entries_are(expected):
            return lambda: sorted(self.driver.items()) == sorted(expected)

        # Connected, with a list no earlier reply carried: the list proves the reply is new.
        self.driver.ask("settext %d " % GATEWAY_FIELD + GATEWAY.encode().hex())
        g.hold_reply(b"1" + b"".join(e + b"\n" for e in up_list))
        self.wake("cmd %d" % OK, "ok")
        self.wait_for(lambda: "list %r after a connected reply" % self.driver.items(),
                      entries_are(up_list))
        got = self.status()
        if got != b"Connected":
            raise Fault("checkpoint %d: status %r after a connected reply" % (n, got))
        self.tray_text_check(b"Connected")
        if self.driver.ask("trayprobe", timed=False)[0] != "1":
            raise Fault("checkpoint %d: the tray icon is gone" % n)

        # Busy, then an unknown status byte so that nothing changes while the tray is read.
        g.hold_reply(b"2")
        self.wake("cmd %d" % HANGUP, "hangup")
        self.wait_for(lambda: "status %r after a busy reply" % self.status(),
                      lambda: self.status().startswith(b"Sent command: hangup "))
        g.hold_reply(b"7")
        g.wait_requests(g.requests, 2.0)
        self.tray_text_check(b"Busy")

        # Disconnected, again with a new list.
        g.hold_reply(b"0" + b"".join(e + b"\n" for e in down_list))
        self.wake("cmd %d" % DIAL, "dial")
        self.wait_for(lambda: "list %r after a disconnected reply" % self.driver.items(),
                      entries_are(down_list))
        got = self.status()
        if got != b"Disconnected":
            raise Fault("checkpoint %d: status %r after a disconnected reply" % (n, got))
        self.tray_text_check(b"Disconnected")

        # Silence: the cycle waits out its second and turns neutral. OK pressed while that
        # cycle waits must wait for it to finish (the longest a cycle holds the window), then
        # restart the poller, whose first cycle is silent too.
        g.hold_reply(None)
        self.wake("cmd %d" % DIAL, "dial")
        before = g.requests
        self.driver.ask("cmd %d" % OK)
        self.restarts += 1
        self.presses["ok"] += 1
        self.visible = False
        self.ok_in_cycle_us = max(self.ok_in_cycle_us, self.driver.last_us)
        if not g.wait_requests(before, WAKE_LIMIT_S):
            raise Fault("checkpoint %d: OK during a silent cycle started no cycle" % n)
        expected = b"No response from " + GATEWAY.encode()
        self.wait_for(lambda: "status %r after silence" % self.status(),
                      lambda: self.status() == expected and not self.driver.items())
        self.tray_text_check(expected)
        self.alive()
        figures = proc_figures(self.pid)
        counts = self.driver.ask("handles", timed=False)
        figures["handles"] = int(counts[3])  # entries in the system handle list
        figures["handle_table"] = int(counts[0])  # the process's handle table size
        figures["wine_threads"] = int(counts[1])
        figures["server_fds"] = len(os.listdir("/proc/%d/fd" % self.server))
        figures["cycles"] = g.requests
        g.release()
        return figures

    def step(self, k):
        """One action of the driver's round; the wakes wait for the cycle they start."""
        d = self.driver
        pattern = k % 12
        if pattern == 0:
            d.ask("select 0")
            self.presses["select"] += 1
        elif pattern == 1:
            self.wake("cmd %d" % DIAL, "dial")
        elif pattern == 2:
            d.ask("tray 0x205")
            self.presses["tray"] += 1
            self.visible = not self.visible
        elif pattern == 3:
            self.wake("cmd %d" % HANGUP, "hangup")
        elif pattern == 4:
            d.ask("cmd %d" % WAKE)
            self.presses["wake"] += 1
        elif pattern == 5:
            d.ask("select 1")
            self.presses["select"] += 1
        elif pattern == 6:
            self.wake("cmd %d" % DIAL, "dial")
        elif pattern == 7:
            d.ask("tray 0x203")
            self.presses["tray"] += 1
        elif pattern == 8:
            self.wake("cmd %d" % HANGUP, "hangup")
        elif pattern == 9:
            if self.visible:
                d.ask("tray 0x201")  # hides the shown window
                self.presses["tray"] += 1
                self.visible = False
            if (k // 12) % 4 == 0:
                d.ask("menu")  # opens the modal menu on the hidden window, then closes it
                self.presses["menu"] += 1
        elif pattern == 10:
            self.wake("cmd %d" % OK, "ok")
        else:
            d.ask("select 2")
            self.presses["select"] += 1
            self.settings_round(k // 12)

    def settings_round(self, rounds):
        """Now and then the user changes the settings: the gateway by name (a look-up every
        cycle), a bad MAC and back, a comment in the command field; OK applies each."""
        d = self.driver
        step = rounds % 10
        if step == 3:
            d.ask("settext %d " % COMMAND_FIELD + b"# not a command".hex())
            d.ask("settext %d " % GATEWAY_FIELD + b"gateway.test".hex())
            self.wake("cmd %d" % OK, "ok")
        elif step == 4:
            d.ask("settext %d" % COMMAND_FIELD)
            d.ask("settext %d " % GATEWAY_FIELD + GATEWAY.encode().hex())
            self.wake("cmd %d" % OK, "ok")
        elif step == 8:
            # A burst: Dial, Hangup, OK and Dial again as fast as the window takes them, so that
            # the wakes and the restart meet cycles in every phase.
            before = self.gateway.requests
            for line, what in (("cmd %d" % DIAL, "dial"), ("cmd %d" % HANGUP, "hangup"),
                               ("cmd %d" % OK, "ok"), ("cmd %d" % DIAL, "dial")):
                d.ask(line)
                self.presses[what] += 1
            self.restarts += 1
            self.visible = False
            if not self.gateway.wait_requests(before, WAKE_LIMIT_S):
                raise Fault("a burst of wakes started no cycle within %.1f s" % WAKE_LIMIT_S)
        elif step == 6:
            d.ask("settext %d " % MAC_FIELD + b"00-11-22-33-44".hex())
            self.wake("cmd %d" % OK, "ok")
            self.check_mac(b"<- Format xx-xx-xx-xx-xx-xx", "0")
            d.ask("settext %d " % MAC_FIELD + b"00-11-22-33-44-55".hex())
            self.wake("cmd %d" % OK, "ok")
            self.check_mac(b"", "1")

    def check_mac(self, hint, wake_enabled):
        got = self.driver.text(MAC_HINT)
        enabled = self.driver.ask("enabled %d" % WAKE, timed=False)[0]
        if got != hint or enabled != wake_enabled:
            raise Fault("after OK with the MAC field changed: hint %r, Wake enabled %s "
                        "(expected %r, %s)" % (got, enabled, hint, wake_enabled))


def growth_limits(args):
    """The tolerance of each figure's growth; None: shown, not judged."""
    # The handle table only grows (in powers of two) and is shown, not judged: the exact count
    # is the one judged.
    return {"handles": args.handle_tolerance, "handle_table": None, "fds": args.fd_tolerance,
            "server_fds": args.server_fd_tolerance, "threads": args.thread_tolerance,
            "wine_threads": args.thread_tolerance, "rss_kb": args.rss_tolerance_kb}


def growth_failures(args, first, last):
    """The figures that grew past their tolerance from first to last, as texts."""
    failures = []
    for key, limit in growth_limits(args).items():
        growth = last[key] - first[key]
        if limit is not None and growth > limit:
            failures.append("%s grew by %d (limit %d)" % (key, growth, limit))
    return failures


def run_soak(args, gateway, driver, pid, server, history):
    """The soak; history gets the figures of each checkpoint as they are taken."""
    soak = Soak(args, gateway, driver, pid, server)
    t0 = time.monotonic()
    # Warm-up: a few rounds so that lazily created resources exist before the first figures.
    k = 0
    while gateway.requests < 150:
        soak.step(k)
        k += 1
    first = soak.checkpoint()
    print("soak: start figures after %d cycles: %s" % (first["cycles"], fmt(first)), flush=True)
    history.append(first)
    next_check = gateway.requests + args.checkpoint_every
    while gateway.requests < args.cycles or soak.restarts < args.restarts:
        soak.step(k)
        k += 1
        if k % 24 == 0:
            soak.alive()
        if gateway.requests >= next_check:
            figures = soak.checkpoint()
            history.append(figures)
            print("soak: %6d cycles %5d restarts  %s" % (figures["cycles"], soak.restarts,
                                                        fmt(figures)), flush=True)
            next_check = gateway.requests + args.checkpoint_every
    last = soak.checkpoint()
    history.append(last)
    elapsed = time.monotonic() - t0

    # Exit as the user would, and take Wine's exit code.
    driver.ask("cmd %d" % EXIT)
    deadline = time.monotonic() + 10
    code = None
    while time.monotonic() < deadline:
        words = driver.ask("alive", timed=False)
        if words[0] == "0":
            code = int(words[1])
            break
        time.sleep(0.1)

    limits = growth_limits(args)
    growth = {key: last[key] - first[key] for key in limits}
    print("soak: figures:")
    print("  poll cycles        %d (connect %d, dial %d, hangup %d; %.0f s, %.0f cycles/s)" %
          (gateway.requests, gateway.kinds["connect"], gateway.kinds["dial"],
           gateway.kinds["hangup"], elapsed, gateway.requests / elapsed))
    print("  poller restarts    %d (OK)" % soak.restarts)
    print("  presses            %s" % ", ".join("%s %d" % kv for kv in soak.presses.items()))
    print("  magic packets seen %d" % gateway.magic)
    print("  window calls       %d, longest %.1f ms (%s); menu open+close longest %.1f ms" %
          (driver.calls, driver.max_us / 1000, driver.max_what, driver.menu_max_us / 1000))
    print("  OK during a silent cycle, longest %.1f ms (waits for the cycle to end)" %
          (soak.ok_in_cycle_us / 1000))
    print("  checkpoints        %d (status line, list and tray state followed every held "
          "reply)" % soak.checkpoints)
    for key, label in (("handles", "handles (system list)"),
                       ("handle_table", "handle table size"), ("fds", "fds of linklamp.exe"),
                       ("server_fds", "fds of wineserver"), ("threads", "threads (Linux)"),
                       ("wine_threads", "threads (Wine)"), ("rss_kb", "VmRSS kB")):
        limit = "shown only" if limits[key] is None else "limit %+d" % limits[key]
        print("  %-22s start %7d  end %7d  growth %+d (%s)" %
              (label, first[key], last[key], growth[key], limit))
    print("  exit code          %s" % code)
    failures = growth_failures(args, first, last)
    if gateway.requests < args.cycles:
        failures.append("only %d cycles" % gateway.requests)
    if code != 0:
        failures.append("exit code %s" % code)
    if failures:
        print("soak: FAIL: " + "; ".join(failures), flush=True)
        return 1
    print("soak: PASS: %d cycles, %d restarts, longest call %.1f ms, handles %d->%d, fds %d->%d, "
          "threads %d->%d, VmRSS %d->%d kB" %
          (gateway.requests, soak.restarts, driver.max_us / 1000, first["handles"],
           last["handles"], first["fds"], last["fds"], first["threads"], last["threads"],
           first["rss_kb"], last["rss_kb"]), flush=True)
    return 0


def fmt(f):
    return "handles %d (table %d) fds %d server-fds %d threads %d/%d VmRSS %d kB" % (
        f["handles"], f["handle_table"], f["fds"], f["server_fds"], f["threads"],
        f["wine_threads"], f["rss_kb"])


if __name__ == "__main__":
    sys.exit(main())
