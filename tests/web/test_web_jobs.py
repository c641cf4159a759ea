# tests/web/test_web_jobs.py: linklamp-web's HTTP part by its jobs, from outside: the route
# table (each path with each method it takes and some it does not, HEAD beside GET, exact paths
# only, a control row's access rule before its handler) and the log sink's held-back lines.
import json
import socket

import pytest

from waiting import eventually
from web_harness import Gateway, Web

CONTROL = {"Content-Type": "application/json", "X-LinkLamp": "1"}
MEDIA_TYPES = ("text/", "application/")  # an expected text that is no outcome

# (method, path, body, headers, status, content type or outcome). HEAD answers as GET, without
# a body; a method a row does not take is 405 with the row's method; a path that is no row and
# no page file is 404 for GET and 405 for anything else.
CASES = [
    ("GET", "/", None, {}, 200, "text/html"),
    ("HEAD", "/", None, {}, 200, "text/html"),
    ("GET", "/index.html", None, {}, 200, "text/html"),
    ("GET", "/style.css", None, {}, 200, "text/css"),
    ("GET", "/app.js", None, {}, 200, "text/javascript"),
    ("GET", "/api/status", None, {}, 200, "application/json"),
    ("HEAD", "/api/status", None, {}, 200, "application/json"),
    ("GET", "/api/status", "ignored", {}, 200, "application/json"),
    ("GET", "/metrics", None, {}, 200, "text/plain"),
    ("GET", "/healthz", None, {}, 200, "text/plain"),
    ("GET", "/nothing-here", None, {}, 404, "not found"),
    ("GET", "/api/status/", None, {}, 404, "not found"),
    ("GET", "/api/dialx", None, {}, 404, "not found"),
    ("POST", "/api/status", "{}", CONTROL, 405, "use GET"),
    ("POST", "/", "{}", CONTROL, 405, "use GET"),
    ("PUT", "/metrics", None, {}, 405, "use GET"),
    ("DELETE", "/nothing-here", None, {}, 405, "use GET"),
    ("POST", "/api/dial/", '{"name": "ISP"}', CONTROL, 405, "use GET"),
    ("GET", "/api/dial", None, {}, 405, "use POST"),
    ("HEAD", "/api/hangup", None, {}, 405, "use POST"),
    ("PUT", "/api/wake", '{"name": "ISP"}', CONTROL, 405, "use POST"),
    # A control row's checks come before its body is read.
    ("POST", "/api/dial", '{"name": "ISP"}', {"X-LinkLamp": "1"}, 403,
     "a control request needs Content-Type: application/json"),
    ("POST", "/api/hangup", '{"name": "ISP"}', {"Content-Type": "application/json"}, 403,
     "a control request needs X-LinkLamp: 1"),
    ("POST", "/api/wake", "[]", CONTROL, 400,
     'the body must be {"name": "..."} or {"name_hex": "..."}'),
    ("POST", "/api/dial", '{"name": "%s"}' % ("x" * 2000), CONTROL, 413, "the body is too large"),
]


def test_each_route_answers_its_methods(services):
    gw = services(Gateway)
    web = services(Web, settings="control_rate = 1000\ncontrol_burst = 1000\n")
    web.wait_status(lambda s: s.get("state") not in (None, "no answer"), 20,
                    "the first answer of the gateway")
    for method, path, body, headers, status, expected in CASES:
        what = "%s %s" % (method, path)
        s, h, b = web.request(method, path, body, headers)
        assert s == status, (what, s, b)
        if method == "HEAD":
            assert b == b"", (what, b)
        if expected.startswith(MEDIA_TYPES):
            assert h.get("content-type", "").startswith(expected), (what, h)
            assert method == "HEAD" or b != b"", what
        elif method != "HEAD":
            assert json.loads(b)["outcome"] == expected, (what, b)
    # None of them reached linklampd as a request.
    assert gw.control_lines() == []


@pytest.mark.parametrize("action", ["dial", "hangup", "wake"])
def test_each_control_row_reaches_its_own_request(services, action):
    gw = services(Gateway, hosts=True)
    web = services(Web)
    web.wait_status(lambda s: s.get("state") not in (None, "no answer"), 20,
                    "the first answer of the gateway")
    name = "NAS" if action == "wake" else "ISP"
    s, _, b = web.control(action, name)
    assert s < 500, b
    lines = gw.control_lines()
    assert len(lines) == 1, lines
    word = {"dial": "dial", "hangup": "hang", "wake": "wake"}[action]
    assert word in lines[0], lines


def test_lines_a_client_causes_are_held_back(services):
    services(Gateway)
    web = services(Web, settings='view_clients = ["127.0.0.1"]\ncontrol_clients = ["127.0.0.1"]\n'
                   'request_deadline = 1\n')
    web.wait_status(lambda s: s.get("state") not in (None, "no answer"), 20,
                    "the first answer of the gateway")
    # Refused sources: closed at accept.
    for source in ("127.0.6.1", "127.0.6.2", "127.0.6.3"):
        with pytest.raises(OSError):
            web.request("GET", "/", source=source)
    # Requests that never end their head: closed at the deadline.
    slow = []
    for _ in range(3):
        s = socket.create_connection((web.host, web.port), source_address=("127.0.0.1", 0))
        s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        s.settimeout(10)
        slow.append(s)
    for s in slow:
        assert s.recv(100) == b"", "an unfinished request was answered"
        s.close()
    eventually(lambda: 'linklamp_requests_cut_total{reason="deadline"} 3' in
               web.request("GET", "/metrics")[2].decode(), 10, what="the cuts counted")
    # One line of each kind within the period, the first as it came (the cut's line is
    # written just after its count, so it is waited for).
    def cut_lines():
        return [l for l in web.text().splitlines() if "not whole within request_deadline" in l]
    eventually(cut_lines, 10, what="the deadline's log line")
    lines = web.text().splitlines()
    refused = [l for l in lines if "outside view_clients" in l]
    assert len(refused) == 1 and "127.0.6.1" in refused[0], refused
    cut = cut_lines()
    assert len(cut) == 1, cut
