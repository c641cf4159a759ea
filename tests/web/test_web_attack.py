# tests/web/test_web_attack.py: linklamp-web attacked from outside over loopback, against the real
# linklampd: a flood of wrong control passwords from 20 sources, and slow headers from many
# sources up to the connection cap, while a good client from another source is still answered.
# Each case prints the good client's waits as figures (LINKLAMP_WEB_FIGURES collects them).
import base64
import json
import os
import re
import socket
import subprocess
import threading
import time

from waiting import eventually
from web_harness import Gateway, Web, EventStream, LINKLAMP_WEB

REPORT = os.environ.get("LINKLAMP_WEB_FIGURES")
TICKS = os.sysconf("SC_CLK_TCK")


def figure(name, value):
    print("%s: %s" % (name, value))
    if REPORT:
        with open(REPORT, "a") as f:
            f.write("%s=%s\n" % (name, value))


def hashed(password):
    out = subprocess.run([LINKLAMP_WEB, "--hash-password"], input=password + "\n",
                         capture_output=True, text=True, timeout=30)
    assert out.returncode == 0, out.stderr
    return out.stdout.strip()


def metric(web, name):
    """The value of one metric line (name with its labels), 0 when absent."""
    text = web.request("GET", "/metrics", source="127.0.0.250", timeout=30)[2].decode()
    m = re.search(r"^%s (\d+)$" % re.escape(name), text, re.M)
    return int(m.group(1)) if m else 0


def timed(call):
    """(seconds the call took, its result)."""
    t0 = time.monotonic()
    result = call()
    return time.monotonic() - t0, result


def ms(seconds):
    return round(seconds * 1000, 1)


def test_wrong_passwords_from_20_sources_leave_others_answered(services):
    gw = services(Gateway, "127.0.0.1", ("--dial-time", "1"))
    web = services(Web, settings='control_password_hash = "%s"\n' % hashed("sesame open"))
    web.wait_status(lambda st: st["state"] == "disconnected", 5, "the first answer")
    events = EventStream(web, source="127.0.0.201")
    events.next_status(5)

    # 20 sources, each with 5 tries under way at a time, each try on a connection of its own
    # and 5 a second (past the source's control rate: those get 429 at once).
    stop = threading.Event()
    answers = {}
    lock = threading.Lock()

    def attacker(n):
        source = "127.0.3.%d" % n
        auth = "Basic " + base64.b64encode(b"u:wrong %d" % n).decode()
        while not stop.is_set():
            try:
                s = web.request("POST", "/api/dial", json.dumps({"name": "ISP"}),
                                {"Content-Type": "application/json", "X-LinkLamp": "1",
                                 "Authorization": auth}, source=source, timeout=60)[0]
            except OSError as e:
                s = type(e).__name__
            with lock:
                answers[s] = answers.get(s, 0) + 1
            stop.wait(0.2)

    threads = [threading.Thread(target=attacker, args=(n,)) for n in range(1, 21)
               for _ in range(5)]
    wrong_before = metric(web, 'linklamp_password_checks_total{outcome="wrong"}')
    cpu_before = web.cpu_ticks()
    started = time.monotonic()
    for t in threads:
        t.start()
    try:
        # The flood has reached the service: its first tries are being refused.
        eventually(lambda: answers.get(401, 0) >= 20, 30, what="the first wrong passwords")
        # The flood runs at least 25 s from then, and on until the good client's steps below are
        # done, however long a loaded machine takes for them: each is answered during the flood.
        flood_end = time.monotonic() + 25
        # A good client from another source: status requests, its first try of the password,
        # and a dial whose change reaches the open event stream. Each is answered while the
        # flood runs.
        waits = []
        status_until = time.monotonic() + 5
        while not waits or time.monotonic() < status_until:
            wait, (s, _, _) = timed(lambda: web.request("GET", "/api/status",
                                                        source="127.0.0.200", timeout=60))
            assert s == 200
            waits.append(wait)
            assert wait < 20, "a status request waited %.1f s during the flood" % wait
            stop.wait(0.02)  # a page's pace, not a flood of its own
        # The password is not remembered yet: it needs a hash while every hash is taken by the
        # flood, and gets one from what is kept for sources without a wrong password (a 429
        # meanwhile is retried, as a person would).
        tries = []
        # Tried at a person's pace, within the source's control rate (1 a second), so that the
        # dial after it finds its bucket; each try may wait for its hash while the flood runs.
        login_wait, _ = timed(lambda: eventually(
            lambda: tries.append(web.control("hangup", "ISP", source="127.0.0.202",
                                             auth="u:sesame open", timeout=30)[0])
            or tries[-1] == 409,
            15, interval=1.1, what="the good password checked during the flood"))
        assert set(tries) <= {409, 429}, tries
        # Now remembered: a dial from the same browser costs no hash.
        dial_wait, (s, _, b) = timed(lambda: web.control("dial", "ISP", source="127.0.0.202",
                                                         auth="u:sesame open", timeout=30))
        assert s == 202, b
        assert events.next_status(3)["lamp"] == "dial"
        remaining = flood_end - time.monotonic()
        if remaining > 0:
            stop.wait(remaining)
    finally:
        stop.set()
        for t in threads:
            t.join()
    elapsed = time.monotonic() - started
    cpu = (web.cpu_ticks() - cpu_before) / TICKS / elapsed
    wrong = metric(web, 'linklamp_password_checks_total{outcome="wrong"}') - wrong_before
    waits.sort()
    figure("password_flood_status_requests", len(waits))
    figure("password_flood_status_wait_median_ms", ms(waits[len(waits) // 2]))
    figure("password_flood_status_wait_max_ms", ms(waits[-1]))
    figure("password_flood_first_login_wait_ms", ms(login_wait))
    figure("password_flood_first_login_tries", len(tries))
    figure("password_flood_dial_wait_ms", ms(dial_wait))
    figure("password_flood_answers", sorted(answers.items(), key=str))
    figure("password_flood_wrong_checks_per_s", round(wrong / elapsed, 1))
    figure("password_flood_cpu_share_of_one_core", round(cpu, 2))
    assert len(waits) >= 10
    # Wrong passwords are hashed at most 4 a second overall (bursts of 8), and 1 a second
    # (bursts of 2) for sources without a recent wrong one: the rest is refused unhashed.
    assert 0 < wrong <= 5 * elapsed + 10, (wrong, elapsed)
    assert answers.get(429, 0) > 0 and not [a for a in answers if isinstance(a, str)], answers
    # Of all the dials only the good client's reached linklampd.
    dials = [l for l in gw.control_lines() if re.search(r"dial of .* requested by .*: started", l)]
    assert len(dials) == 1, dials
    # After the flood a wrong password is still wrong and the good one still good.
    assert eventually(lambda: web.control("hangup", "ISP", source="127.0.0.203",
                                          auth="u:wrong")[0] == 401, 10, interval=0.3,
                      what="a wrong password to be checked again")
    assert web.control("hangup", "ISP", source="127.0.0.204", auth="u:sesame open")[0] == 202
    assert "wrong" not in web.text() and "sesame" not in web.text()
    events.close()


def test_slow_headers_from_many_sources_leave_room_for_a_browser(services):
    services(Gateway, "127.0.0.1", ("--dial-time", "1"))
    # The finding at a smaller scale: a cap of 120 connections, and 6 sources holding 30 each
    # (under the per-source limit of 32), each adding a header line every 2 s (within the
    # request time-out of 10 s); every one the service closes is opened again.
    web = services(Web, settings="max_connections = 120\nrequest_deadline = 4\n")
    web.wait_status(lambda st: st["state"] == "disconnected", 5, "the first answer")
    events = EventStream(web, source="127.0.0.201")
    events.next_status(5)
    stop = threading.Event()
    reopened = [0]
    filled = threading.Event()

    def open_slow(i):
        s = socket.socket()
        s.settimeout(5)
        s.bind(("127.0.4.%d" % (1 + i % 6), 0))
        try:
            s.connect((web.host, web.port))
            s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        except OSError:
            pass
        return s

    def attack():
        held = [open_slow(i) for i in range(180)]
        filled.set()
        while not stop.wait(2.0):
            for i, s in enumerate(held):
                try:
                    s.sendall(b"X-Slow: still coming\r\n")
                except OSError:
                    s.close()
                    held[i] = open_slow(i)
                    reopened[0] += 1
        for s in held:
            s.close()

    attacker = threading.Thread(target=attack)
    attacker.start()
    try:
        assert filled.wait(30), "the attack's connections were not opened in time"
        # Fresh page loads from another source, each on a connection of its own, for three
        # deadlines: every one is answered.
        waits = []
        failed = []
        until = time.monotonic() + 12
        while time.monotonic() < until:
            for path in ("/", "/app.js", "/style.css", "/api/status"):
                try:
                    wait, (s, _, _) = timed(lambda: web.request("GET", path,
                                                                source="127.0.0.200"))
                    waits.append(wait)
                    if s != 200:
                        failed.append((path, s))
                except OSError as e:
                    failed.append((path, type(e).__name__))
            stop.wait(0.2)
        # The open event stream is no unfinished request: it is kept, and gets a change.
        try:
            dial = web.control("dial", "ISP", source="127.0.0.202")[0]
        except OSError as e:
            dial = type(e).__name__
        if dial == 202:
            assert events.next_status(3)["lamp"] == "dial"
        else:
            failed.append(("/api/dial", dial))
    finally:
        stop.set()
        attacker.join()
    waits.sort()
    figure("slow_headers_page_loads", len(waits))
    figure("slow_headers_page_loads_failed", len(failed))
    if waits:
        figure("slow_headers_page_load_wait_median_ms", ms(waits[len(waits) // 2]))
        figure("slow_headers_page_load_wait_max_ms", ms(waits[-1]))
    cut_deadline = metric(web, 'linklamp_requests_cut_total{reason="deadline"}')
    cut_room = metric(web, 'linklamp_requests_cut_total{reason="room"}')
    figure("slow_headers_cut_for_deadline", cut_deadline)
    figure("slow_headers_cut_for_room", cut_room)
    figure("slow_headers_reopened", reopened[0])
    assert not failed, "%d of %d page loads failed: %s" % (len(failed), len(waits) + len(failed),
                                                           failed[:10])
    assert cut_deadline > 0 and cut_room > 0, (cut_deadline, cut_room)
    events.close()


def test_a_request_has_a_deadline_of_its_own(services):
    services(Gateway)
    web = services(Web, settings="request_deadline = 3\n")
    web.wait_status(lambda st: st["state"] == "disconnected", 5, "the first answer")
    # Headers that keep coming, each within the request time-out (10 s): closed at the
    # deadline, without an answer.
    slow = socket.create_connection((web.host, web.port), source_address=("127.0.5.1", 0))
    slow.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
    started = time.monotonic()
    closed = None
    while closed is None and time.monotonic() - started < 10:
        try:
            slow.sendall(b"X-Slow: 1\r\n")
            slow.settimeout(0.5)
            closed = slow.recv(100) == b"" or None
        except socket.timeout:
            pass
        except OSError:
            closed = True
    slow.close()
    assert closed, "slow headers still accepted after 10 s"
    figure("slow_headers_closed_after_s", round(time.monotonic() - started, 1))
    # Headers that take 2 s in all, within the deadline, are answered.
    steady = socket.create_connection((web.host, web.port), source_address=("127.0.5.2", 0))
    steady.settimeout(5)
    steady.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n")
    for _ in range(4):
        time.sleep(0.5)  # a slow client's pace
        steady.sendall(b"X-Slow: 1\r\n")
    steady.sendall(b"\r\n")
    answer = steady.recv(100)
    steady.close()
    assert answer.startswith(b"HTTP/1.1 200"), answer


def test_request_deadline_is_checked(work):
    for text, code, said in (
            ("request_deadline = 0\n", 1,
             "%s:1: request_deadline: must be a whole number from 1 to 3600"),
            ("request_deadline = 3601\n", 1,
             "%s:1: request_deadline: must be a whole number from 1 to 3600"),
            ('request_deadline = "30"\n', 1,
             "%s:1: request_deadline: must be a whole number from 1 to 3600"),
            ("request_deadline = 3600\n", 0, "%s: configuration OK")):
        path = os.path.join(work, "check.toml")
        with open(path, "w") as f:
            f.write(text)
        out = subprocess.run([LINKLAMP_WEB, "--config", path, "--check-config"],
                             capture_output=True, text=True, timeout=30)
        assert out.returncode == code and said % path in out.stdout + out.stderr, (text, out)
