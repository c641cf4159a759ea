# tests/web/test_web_fds.py: linklamp-web as an attacker meets it from outside, against the real
# linklampd: more than 1,024 open event streams (descriptors past select's reach) while the
# gateway is still followed and a good client still served, requests whose framing or headers
# are in doubt refused with the connection closed, libmicrohttpd's own refusals, and a log that
# dropped connections and departed streams cannot flood. Loopback only.
import base64
import os
import re
import resource
import socket
import subprocess
import time

import pytest

from waiting import eventually
from web_harness import Gateway, Web, LINKLAMP_WEB
from test_web_load import open_streams, pump, figure

STREAMS = 1100  # beyond FD_SETSIZE (1024) descriptors in linklamp-web
SOURCES = ["127.0.3.%d" % (1 + i) for i in range(50)]  # 22 streams a source, within 32


def raise_descriptor_limit(count):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < count:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(count, hard), hard))
    assert resource.getrlimit(resource.RLIMIT_NOFILE)[0] >= count, "descriptor limit too low"


def metric(web, name):
    s, _, b = web.request("GET", "/metrics", source="127.0.0.200")
    assert s == 200
    m = re.search(r"^%s (\d+)$" % re.escape(name), b.decode(), re.M)
    assert m, name
    return int(m.group(1))


def timed(call):
    t0 = time.monotonic()
    result = call()
    return result, round((time.monotonic() - t0) * 1000)


def test_more_event_streams_than_select_can_watch(services):
    raise_descriptor_limit(4 * STREAMS)  # linklamp-web inherits it
    services(Gateway, "127.0.0.1", ("--dial-time", "2"))
    web = services(Web, settings="max_event_clients = 1200\nmax_connections = 2048\n"
                                 "request_timeout = 30\n")
    web.wait_status(lambda st: st["state"] == "disconnected", 5, "the first answer")
    _, page_ms_idle = timed(lambda: web.request("GET", "/", source="127.0.0.200"))
    figure("fds_page_ms_without_streams", page_ms_idle)

    sel, streams = open_streams(web, STREAMS, SOURCES)
    assert pump(sel, lambda: all(s["events"] for s in streams), time.monotonic() + 30), \
        "not every stream got its first status"
    assert not any(s.get("closed") for s in streams)
    figure("fds_streams_held", metric(web, "linklamp_event_clients"))
    # Every poll from now on opens its datagram socket above descriptor 1024. Two of them:
    polls = metric(web, "linklamp_polls_total")
    failures = metric(web, "linklamp_poll_failures_total")
    eventually(lambda: metric(web, "linklamp_polls_total") >= polls + 2, 10,
               what="two polls with the streams open")
    figure("fds_poll_failures_with_streams", metric(web, "linklamp_poll_failures_total") - failures)

    # A fresh good client under the attack: the page, the health, a dial.
    (page, _, _), page_ms = timed(lambda: web.request("GET", "/", source="127.0.0.200"))
    (health, _, _), health_ms = timed(lambda: web.request("GET", "/healthz", source="127.0.0.200"))
    for s in streams:
        s["events"].clear()
    t0 = time.monotonic()
    (dial, _, dial_body), dial_ms = timed(lambda: web.control("dial", "ISP", source="127.0.0.200"))
    figure("fds_page_status_and_ms_with_streams", "%d in %d ms" % (page, page_ms))
    figure("fds_healthz_status_and_ms_with_streams", "%d in %d ms" % (health, health_ms))
    figure("fds_dial_status_and_ms_with_streams", "%d in %d ms" % (dial, dial_ms))
    assert page == 200
    assert health == 200, "the gateway link lost linklampd beside %d streams" % STREAMS
    assert dial == 202, dial_body
    assert "SOCKET_ERROR" not in web.text()

    # Every stream sees the dial start, then end.
    def lamps():
        return [b"\"lamp\":\"dial\"" in e for s in streams for _, e in s["events"][:1]]

    pump(sel, lambda: len(lamps()) == STREAMS, t0 + 10)
    seen = lamps()
    figure("fds_streams_that_saw_the_dial", sum(seen))
    assert len(seen) == STREAMS and all(seen), "%d of %d streams saw the dial" % (
        sum(seen), STREAMS)
    for s in streams:
        s["events"].clear()
    assert pump(sel, lambda: all(s["events"] for s in streams), time.monotonic() + 10), \
        "not every stream saw the dial end"
    assert all(b"\"lamp\":\"on\"" in s["events"][-1][1] for s in streams)
    assert web.request("GET", "/healthz", source="127.0.0.200")[0] == 200
    for s in streams:
        s["sock"].close()


def exchange(web, data, source="127.0.0.1", timeout=5.0):
    """Sends data on a connection of its own and reads until the server closes it or timeout
    passes. Returns (status, headers, body, closed): status 0 when nothing came."""
    with socket.create_connection((web.host, web.port), timeout=timeout,
                                  source_address=(source, 0)) as s:
        s.sendall(data)
        answer = b""
        closed = False
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            s.settimeout(max(0.05, end - time.monotonic()))
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                break
            except ConnectionResetError:
                closed = True
                break
            if not chunk:
                closed = True
                break
            answer += chunk
    head, _, body = answer.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1]) if lines[0].startswith("HTTP/") else 0
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return status, headers, body, closed


def hashed_password(password):
    out = subprocess.run([LINKLAMP_WEB, "--hash-password"], input=password + "\n",
                         capture_output=True, text=True, timeout=30)
    assert out.returncode == 0, out.stderr
    return out.stdout.strip()


def basic(credentials):
    return "Basic " + base64.b64encode(credentials).decode()


def control_head(host, extra):
    return ("POST /api/dial HTTP/1.1\r\nHost: %s\r\nContent-Type: application/json\r\n"
            "X-LinkLamp: 1\r\n%s\r\n" % (host, extra)).encode("latin-1")


BODY = b'{"name":"ISP"}'
CHUNKED = b"%x\r\n%s\r\n0\r\n\r\n" % (len(BODY), BODY)

# Requests whose meaning two parsers may read two ways: each is refused with 400 and its
# connection closed, so that nothing after it on the connection is read as a request.
# (name, request bytes from the Host, whether the case configures the password)
DOUBTFUL_REQUESTS = [
    ("content-length and chunked",
     lambda h: control_head(h, "Content-Length: %d\r\nTransfer-Encoding: chunked\r\n"
                            % len(BODY)) + CHUNKED, False),
    ("chunked and content-length",
     lambda h: control_head(h, "Transfer-Encoding: chunked\r\nContent-Length: %d\r\n"
                            % len(CHUNKED)) + CHUNKED, False),
    ("two host headers",
     lambda h: ("GET /api/status HTTP/1.1\r\nHost: %s\r\nHost: evil.example\r\n\r\n"
                % h).encode(), False),
    ("two host headers, the other one first",
     lambda h: ("GET /api/status HTTP/1.1\r\nhost: evil.example\r\nHost: %s\r\n\r\n"
                % h).encode(), False),
    ("a NUL inside Host",
     lambda h: b"GET /api/status HTTP/1.1\r\nHost: " + h.encode() +
     b"\0.evil.example\r\n\r\n", False),
    ("a NUL inside another header",
     lambda h: b"GET /api/status HTTP/1.1\r\nHost: " + h.encode() +
     b"\r\nAccept: */*\0\r\nX-Other: 1\r\n\r\n", False),
    ("a folded header line",
     lambda h: ("GET /api/status HTTP/1.1\r\nHost: %s\r\nX-Folded: a\r\n b\r\n\r\n"
                % h).encode(), False),
    ("a coding other than chunked",
     lambda h: control_head(h, "Transfer-Encoding: gzip, chunked\r\n") + CHUNKED, False),
    ("a NUL inside the Basic password",
     lambda h: control_head(h, "Authorization: %s\r\nContent-Length: %d\r\n"
                            % (basic(b"any:sesame open\0and more"), len(BODY))) + BODY, True),
    ("a NUL inside the Basic user name",
     lambda h: control_head(h, "Authorization: %s\r\nContent-Length: %d\r\n"
                            % (basic(b"any\0one:sesame open"), len(BODY))) + BODY, True),
]


@pytest.mark.parametrize("name,request_of,password", DOUBTFUL_REQUESTS,
                         ids=[row[0] for row in DOUBTFUL_REQUESTS])
def test_doubtful_requests_are_refused_and_the_connection_closed(services, name, request_of,
                                                                 password):
    gw = services(Gateway, "127.0.0.1", ("--dial-time", "30"))
    settings = "request_timeout = 30\n"
    if password:
        settings += 'control_password_hash = "%s"\n' % hashed_password("sesame open")
    web = services(Web, settings=settings)
    web.wait_status(lambda st: st["state"] == "disconnected", 5, "the first answer")
    host = "%s:%d" % (web.host, web.port)
    # A second, good request behind the doubtful one on the same connection is never read.
    follow = ("GET /api/status HTTP/1.1\r\nHost: %s\r\n\r\n" % host).encode()
    status, headers, body, closed = exchange(web, request_of(host) + follow)
    assert status == 400, (name, status, body)
    assert closed, "%s: the connection stayed open after the refusal" % name
    assert body.count(b"HTTP/1.1") == 0, "%s: the request behind it was answered" % name
    assert headers.get("connection", "").lower() == "close"
    assert headers.get("x-content-type-options") == "nosniff"
    assert gw.control_lines() == []
    # The good request alone is served, and the same one with a good password is taken.
    assert exchange(web, follow.replace(b"\r\n\r\n", b"\r\nConnection: close\r\n\r\n"))[0] == 200
    if password:
        s, _, b = web.control("dial", "ISP", auth="any:sesame open")
        assert s == 202, b


# Heads that are unusual but mean one thing to every parser: served as any other.
SOUND_HEADS = [
    ("line feeds only", "GET /api/status HTTP/1.1\nHost: %s\nAccept: */*\n\n"),
    ("an empty value",
     "GET /api/status HTTP/1.1\r\nHost: %s\r\nX-Empty:\r\nX-Blank: \r\n\r\n"),
    ("spaces and tabs after the colon", "GET /api/status HTTP/1.1\r\nHost: \t %s\r\n\r\n"),
    ("HTTP/1.0 with a body",
     "POST /api/status HTTP/1.0\r\nHost: %s\r\nContent-Length: 2\r\n\r\n{}"),
    ("chunked alone",
     "POST /api/status HTTP/1.1\r\nHost: %s\r\nTransfer-Encoding: Chunked\r\n\r\n"
     "2\r\n{}\r\n0\r\n\r\n"),
]


def test_sound_heads_are_served(services):
    services(Gateway, "127.0.0.1")
    web = services(Web, settings="request_timeout = 30\n")
    web.wait_status(lambda st: st["state"] == "disconnected", 5, "the first answer")
    host = "%s:%d" % (web.host, web.port)
    for name, text in SOUND_HEADS:
        status, headers, body, _ = exchange(web, (text % host).encode(), timeout=2)
        expected = 405 if text.startswith("POST") else 200  # a POST of the status: use GET
        assert status == expected, (name, status, body)
        assert headers.get("x-content-type-options") == "nosniff", name


# libmicrohttpd answers these itself, before linklamp-web sees the request; its 0.9.75 has no
# hook to add headers to them (the man page says so). What they must do: refuse, carry nothing
# of the request back, and close the connection.
LIBRARY_REFUSALS = [
    ("URI too long", lambda h: ("GET /%s HTTP/1.1\r\nHost: %s\r\n\r\n"
                                % ("a" * 20000, h)).encode(), (414,)),
    ("headers too large", lambda h: ("GET / HTTP/1.1\r\nHost: %s\r\nX-Big: %s\r\n\r\n"
                                     % (h, "b" * 20000)).encode(), (413, 431)),
    ("HTTP/2.0 as text", lambda h: ("GET / HTTP/2.0\r\nHost: %s\r\n\r\n" % h).encode(), (505,)),
    ("a NUL inside the version",
     lambda h: ("GET / HTTP/1.1\0junk\r\nHost: %s\r\n\r\n" % h).encode(), (400,)),
    ("a header line without a colon",
     lambda h: ("GET / HTTP/1.1\r\nHost: %s\r\nno colon here\r\n\r\n" % h).encode(), (400,)),
]


def test_the_library_own_refusals(services):
    services(Gateway, "127.0.0.1")
    web = services(Web, settings="request_timeout = 30\n")
    web.wait_status(lambda st: st["state"] == "disconnected", 5, "the first answer")
    host = "%s:%d" % (web.host, web.port)
    for name, request_of, statuses in LIBRARY_REFUSALS:
        status, headers, body, closed = exchange(web, request_of(host))
        assert status in statuses, (name, status, body[:200])
        assert closed, "%s: the connection stayed open" % name
        assert b"aaaa" not in body and b"bbbb" not in body, name
        assert "script" not in body.decode("latin-1").lower(), name


def test_dropped_connections_and_streams_do_not_flood_the_log(services):
    services(Gateway, "127.0.0.1")
    web = services(Web, settings="request_timeout = 30\nmax_event_clients = 600\n")
    web.wait_status(lambda st: st["state"] == "disconnected", 5, "the first answer")
    before = len(web.text().splitlines())
    host = "%s:%d" % (web.host, web.port)
    # Connections dropped in the middle of their headers, dropped with a reset, and streams
    # whose browser goes away: 300 of each from 30 sources.
    for i in range(300):
        s = socket.create_connection((web.host, web.port),
                                     source_address=("127.0.4.%d" % (1 + i % 30), 0))
        s.sendall(("GET / HTTP/1.1\r\nHost: %s\r\nX-Half: " % host).encode())
        s.close()
    for i in range(300):
        s = socket.create_connection((web.host, web.port),
                                     source_address=("127.0.5.%d" % (1 + i % 30), 0))
        s.sendall(("GET /app.js HTTP/1.1\r\nHost: %s\r\n\r\n" % host).encode())
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
        s.close()  # a reset, with the answer unread
    sel, streams = open_streams(web, 300, ["127.0.6.%d" % (1 + i) for i in range(30)])
    assert pump(sel, lambda: all(s["events"] for s in streams), time.monotonic() + 20)
    for s in streams:
        s["sock"].setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
        s["sock"].close()
    # The keep-alives find the departed streams (a write fails) within about 10 s.
    eventually(lambda: metric(web, "linklamp_event_clients") == 0, 30,
               what="the departed streams to be found")
    lines = web.text().splitlines()[before:]
    figure("log_lines_after_900_dropped", len(lines))
    assert len(lines) <= 10, "\n".join(lines[:20])
    # The next line of a kind, 10 s after the last, counts those left out in between: one more
    # stream goes away now and then until its line comes.
    def departed_streams_counted():
        sel, more = open_streams(web, 1, ["127.0.6.1"])
        pump(sel, lambda: more[0]["events"], time.monotonic() + 5)
        more[0]["sock"].setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
        more[0]["sock"].close()
        return re.findall(r"Failed to send.*/api/events.*\(and (\d+) more like it", web.text())

    left_out = eventually(departed_streams_counted, 40, interval=1, what="the counted line")
    figure("log_departed_streams_in_one_counted_line", int(left_out[0]) + 1)
    assert int(left_out[0]) >= 250, left_out
    # A page and a dial are still served, and logged as before.
    assert web.request("GET", "/")[0] == 200
    assert web.control("dial", "ISP")[0] == 202
    eventually(lambda: "dial of 'ISP'" in web.text(), 5, what="the dial's log line")
