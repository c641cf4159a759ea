# tests/web/test_web_load.py: linklamp-web under load from many 127.0.0.0/8 sources, against the
# real linklampd: slow half-open connections while a browser's requests still get through, and
# 1,000 event streams (one poll per cycle at linklampd whatever their number, memory bounded,
# every stream gets a change within 1 s). Bounded in count and time; loopback only.
import os
import selectors
import socket
import threading
import time

from web_harness import Gateway, Web, EventStream

REPORT = os.environ.get("LINKLAMP_WEB_FIGURES")  # a file the benchmark reads the figures from


def figure(name, value):
    print("%s: %s" % (name, value))
    if REPORT:
        with open(REPORT, "a") as f:
            f.write("%s=%s\n" % (name, value))


def open_streams(web, count, sources):
    """count event streams, spread over sources; returns the selector and the streams."""
    sel = selectors.DefaultSelector()
    streams = []
    for i in range(count):
        s = socket.socket()
        s.bind((sources[i % len(sources)], 0))
        s.connect((web.host, web.port))
        s.sendall(("GET /api/events HTTP/1.1\r\nHost: %s:%d\r\n\r\n"
                   % (web.host, web.port)).encode())
        s.setblocking(False)
        stream = {"sock": s, "buffer": b"", "events": []}
        sel.register(s, selectors.EVENT_READ, stream)
        streams.append(stream)
    return sel, streams


def pump(sel, until, deadline):
    """Reads every stream until until() holds or deadline (monotonic) passes."""
    while not until() and time.monotonic() < deadline:
        for key, _ in sel.select(timeout=0.05):
            stream = key.data
            chunk = stream["sock"].recv(65536)
            if not chunk:
                sel.unregister(stream["sock"])
                stream["closed"] = True
                continue
            stream["buffer"] += chunk
            while b"\n\n" in stream["buffer"]:
                event, stream["buffer"] = stream["buffer"].split(b"\n\n", 1)
                if b"event: status" in event:
                    stream["events"].append((time.monotonic(), event))
    return until()


def test_slow_half_open_connections_do_not_shut_out_a_browser(services):
    services(Gateway, "127.0.0.1", ("--dial-time", "1"))
    web = services(Web, settings="request_timeout = 3\nmax_connections_per_source = 16\n")
    web.wait_status(lambda st: st["state"] == "disconnected", 5, "the first answer")
    # 500 from 50 sources: 250 that stop after a part of their headers, 250 that send one more
    # byte a second (each still within the time-out, so they hold their places).
    slow, trickling = [], []
    for i in range(500):
        s = socket.socket()
        s.bind(("127.0.1.%d" % (1 + i % 50), 0))
        s.connect((web.host, web.port))
        s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")  # never finished
        (slow if i % 2 == 0 else trickling).append(s)
    stop = threading.Event()

    def trickle():
        while not stop.wait(1.0):
            for s in trickling:
                try:
                    s.send(b"x")
                except OSError:
                    pass

    trickler = threading.Thread(target=trickle)
    trickler.start()
    started = time.monotonic()
    # A browser from another source still gets the page, the status and a change in its stream.
    events = EventStream(web, source="127.0.0.200")
    events.next_status(2)
    for path in ("/", "/app.js", "/style.css", "/api/status"):
        assert web.request("GET", path, source="127.0.0.200")[0] == 200
    assert web.control("dial", "ISP", source="127.0.0.200")[0] == 202
    assert events.next_status(1)["lamp"] == "dial"
    assert time.monotonic() - started < 3, "the browser waited behind the slow connections"
    # The slow ones are closed after the request time-out of 3 s without progress.
    for s in slow:
        s.settimeout(max(0.1, started + 8 - time.monotonic()))
        try:
            s.recv(1000)  # the end of the stream (or an answer before it), or a reset
        except ConnectionResetError:
            pass
        except socket.timeout:
            raise AssertionError("a slow connection stayed open past 8 s")
        s.close()
    figure("slow_connections_closed_after_s", round(time.monotonic() - started, 1))
    # The trickling ones are still open, and a browser is still served beside them.
    assert web.request("GET", "/", source="127.0.0.201")[0] == 200
    assert events.next_status(3)["lamp"] in ("on", "off")
    stop.set()
    trickler.join()
    for s in trickling:
        s.close()
    events.close()


def test_a_thousand_event_streams(services):
    gw = services(Gateway, "127.0.0.1", ("--dial-time", "2"))
    web = services(Web, settings="max_event_clients = 1100\n")
    web.wait_status(lambda st: st["state"] == "disconnected", 5, "the first answer")
    idle = web.rss_kib()
    sources = ["127.0.2.%d" % (1 + i) for i in range(100)]  # 10 streams a source
    sel, streams = open_streams(web, 1000, sources)
    assert pump(sel, lambda: all(s["events"] for s in streams), time.monotonic() + 20), \
        "not every stream got its first status"
    assert not any(s.get("closed") for s in streams)
    # One poll per cycle at linklampd, for all streams together: over 5 s, 5 or 6 polls (and
    # perhaps one ask for the hosts), nowhere near one per stream.
    before = gw.received()
    t0 = time.monotonic()
    pump(sel, lambda: False, t0 + 5)
    datagrams = gw.received() - before
    elapsed = time.monotonic() - t0
    figure("linklampd_datagrams_in_5s_with_1000_streams", datagrams)
    assert elapsed - 2 <= datagrams <= elapsed + 3, datagrams
    rss = web.rss_kib()
    figure("rss_kib_idle", idle)
    figure("rss_kib_1000_streams", rss)
    # ThreadSanitizer's shadow memory multiplies what the program holds.
    bound = 512 if os.environ.get("LINKLAMP_WEB_SANITIZER") == "thread" else 64
    assert rss - idle < bound * 1024, "more than %d MiB for 1,000 streams" % bound
    # A change reaches every stream (within 1 s on a quiet machine: the figures; the bound here
    # leaves room for a loaded one and the sanitizers).
    for s in streams:
        s["events"].clear()
    t0 = time.monotonic()
    assert web.control("dial", "ISP", source="127.0.0.200")[0] == 202
    pump(sel, lambda: all(s["events"] for s in streams), t0 + 5.0)
    late = [s for s in streams if not s["events"]]
    assert not late, "%d streams got no change within 5 s" % len(late)
    delays = sorted(s["events"][0][0] - t0 for s in streams)
    figure("change_to_1000_streams_median_ms", round(delays[500] * 1000))
    figure("change_to_1000_streams_max_ms", round(delays[-1] * 1000))
    # ... and the end of the dial too, to all of them close together.
    for s in streams:
        s["events"].clear()
    pump(sel, lambda: all(s["events"] for s in streams) or False, time.monotonic() + 10)
    firsts = sorted(s["events"][0][0] for s in streams if s["events"])
    figure("change_end_spread_over_1000_streams_ms", round((firsts[-1] - firsts[0]) * 1000))
    assert len(firsts) == 1000 and firsts[-1] - firsts[0] < 5.0
    s, h, b = web.request("GET", "/metrics", source="127.0.0.200")
    assert "linklamp_event_clients 1000" in b.decode()
    # The per-source limit holds beside them: a source with 10 streams gets 22 more
    # connections, and the 33rd is closed.
    more = [socket.create_connection((web.host, web.port), source_address=(sources[0], 0))
            for _ in range(22)]
    extra = socket.create_connection((web.host, web.port), source_address=(sources[0], 0))
    extra.settimeout(3)
    extra.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    try:
        assert extra.recv(100) == b""
    except ConnectionResetError:
        pass
    for c in more + [extra]:
        c.close()
    for s in streams:
        s["sock"].close()
