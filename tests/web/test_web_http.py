# tests/web/test_web_http.py: linklamp-web over real HTTP from outside, against the real
# linklampd: the API's answers, and every refusal of who may see and who may act, with
# linklampd's log showing that nothing of a refused request reached it.
import http.client
import json
import os
import socket
import subprocess
import time

import pytest

import linklampd_process
from waiting import eventually
from web_harness import Gateway, Web, EventStream, LINKLAMP_WEB

SECURITY_HEADERS = {
    "content-security-policy": "default-src 'self'; frame-ancestors 'none'",
    "x-content-type-options": "nosniff",
    "referrer-policy": "no-referrer",
}


def check_security_headers(headers, what):
    for name, value in SECURITY_HEADERS.items():
        assert name in headers, "%s: no %s header" % (what, name)
        assert headers[name].startswith(value), "%s: %s is %r" % (what, name, headers[name])
    for name in headers:
        assert not name.startswith("access-control-"), "%s: a CORS header %s" % (what, name)


def status_of_raw_request(web, text):
    """Sends text as it is on a connection of its own; returns the answer's status code."""
    with socket.create_connection((web.host, web.port), timeout=5) as s:
        s.sendall(text.encode())
        answer = b""
        while b"\r\n" not in answer:
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
    return int(answer.split()[1])


def test_page_status_and_the_api_answers(services):
    gw = services(Gateway, "127.0.0.1", ("--dial-time", "1.5", "--hangup-time", "1"))
    web = services(Web, settings="")
    for path, kind in (("/", "text/html"), ("/style.css", "text/css"),
                       ("/app.js", "text/javascript")):
        s, h, b = web.request("GET", path)
        assert s == 200 and h["content-type"].startswith(kind), path
        check_security_headers(h, path)
    s, h, b = web.request("GET", "/")
    assert b"<script" in b and b"src=\"app.js\"" in b and b"<style" not in b
    assert b"onclick" not in b and b"style=" not in b  # nothing inline: the CSP allows none

    st = web.wait_status(lambda st: st["state"] == "disconnected", 5, "the first answer")
    assert list(st)[:4] == ["gateway", "state", "connections", "lamp"]
    assert st["gateway"] == "127.0.0.1" and st["line"] == "Disconnected" and st["lamp"] == "off"
    assert [c["name"] for c in st["connections"]] == ["ISP", "Office DSL", "Backup Modem"]
    office = st["connections"][1]
    assert {k: office[k] for k in ("name", "name_hex", "up")} == {
        "name": "Office DSL", "name_hex": "4f66666963652044534c", "up": False}
    # Its details follow (linklampd --simulate gives them): test_web_details.py.
    assert office["cause"] == "start" and "address" not in office

    # The keys are those of linklampctl status --json.
    ctl = os.environ.get("LINKLAMPCTL")
    if ctl:
        out = subprocess.run([ctl, "--gateway", "127.0.0.1", "status", "--json"],
                             capture_output=True, text=True, timeout=10)
        assert out.returncode == 1, out.stderr  # its exit code for disconnected
        theirs = json.loads(out.stdout)
        # The same values; the rates beside the details are the page's own.
        ours = dict(st, connections=[{k: v for k, v in c.items() if k not in ("rx_rate", "tx_rate")}
                                     for c in st["connections"]])
        assert {k: ours[k] for k in theirs} == theirs

    assert web.control("hangup", "ISP")[0] == 409  # it is down: nothing started
    assert web.control("dial", "Nowhere")[0] == 404
    s, h, b = web.control("dial", "ISP")
    assert s == 202 and json.loads(b)["outcome"] == "started", b
    check_security_headers(h, "202")
    st = web.status()
    assert st["state"] == "busy" and st["lamp"] == "dial" and st["line"] == "Sent command: dial ISP"
    assert web.control("dial", "Office DSL")[0] == 409  # busy
    web.wait_status(lambda st: st["lamp"] == "on", 10, "Connected")
    assert web.control("hangup", "ISP")[0] == 202
    assert web.status()["lamp"] == "busy"
    web.wait_status(lambda st: st["lamp"] == "off", 10, "Disconnected")
    assert [l for l in gw.control_lines() if "dial of 'ISP'" in l]

    s, h, b = web.request("GET", "/metrics")
    assert s == 200 and h["content-type"].startswith("text/plain; version=0.0.4")
    text = b.decode()
    for line in ('linklamp_connection_up{name="ISP"} 0', 'linklamp_connection_up{name="Office DSL"} 0',
                 'linklamp_gateway_state{state="disconnected"} 1',
                 'linklamp_control_requests_total{outcome="started"} 2',
                 'linklamp_control_requests_total{outcome="unknown_name"} 1',
                 'linklamp_control_requests_total{outcome="busy"} 1',
                 'linklamp_control_requests_total{outcome="not_started"} 1'):
        assert line in text.splitlines(), line
    assert "linklamp_polls_total" in text and "linklamp_event_clients 0" in text
    assert web.request("GET", "/healthz")[0] == 200

    # Without linklampd: 502 for control, "No response from ..." and the neutral lamp.
    gw.stop()
    st = web.wait_status(lambda st: st["lamp"] == "neutral", 10, "the neutral lamp")
    assert st["line"] == "No response from 127.0.0.1" and st["state"] == "no answer"
    assert st["connections"] == []  # the keys of linklampctl status --json: always a list
    assert web.request("GET", "/healthz")[0] == 503
    assert web.control("dial", "ISP")[0] == 502
    assert "linklamp_poll_failures_total 0" not in web.request("GET", "/metrics")[2].decode()


def test_wake_with_hosts_from_linklampd(services):
    gw = services(Gateway, "127.0.0.3", hosts=True)
    receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    receiver.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    receiver.bind(("0.0.0.0", 40009))
    receiver.settimeout(3)
    web = services(Web, gateway="127.0.0.3", settings="")
    st = web.wait_status(lambda st: st["hosts"], 5, "the hosts")
    assert st["hosts"] == ["Office PC", "NAS"]
    s, h, b = web.control("wake", "Office PC")
    assert s == 202 and json.loads(b)["outcome"] == "sent"
    packet, _ = receiver.recvfrom(2000)
    assert packet == b"\xff" * 6 + bytes.fromhex("00005e005301") * 16
    assert web.control("wake", "Lab")[0] == 404
    assert [l for l in gw.control_lines() if "wake of 'Office PC'" in l]
    assert not [l for l in gw.control_lines() if "Lab" in l]
    receiver.close()


def test_hosts_only_for_wake_clients(services, work):
    """A gateway whose wake_clients leave the web out: no hosts, no answer to "hosts"."""
    import web_harness
    conf = os.path.join(work, "gw.toml")
    with open(conf, "w") as f:
        f.write(web_harness.GATEWAY_WITH_HOSTS.replace('wake_clients = ["127.0.0.0/8"]',
                                                       'wake_clients = ["127.0.0.9"]')
                % {"address": "127.0.0.4"})
    os.chmod(conf, 0o644)
    gw = linklampd_process.configured(web_harness.LINKLAMPD, conf, os.path.join(work, "gw4.log"))
    try:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.settimeout(1)
        s.bind(("127.0.0.1", 0))
        s.sendto(b"hosts\0", ("127.0.0.4", 7))
        with pytest.raises(socket.timeout):
            s.recvfrom(2000)
        s.close()
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.settimeout(5)
        s.bind(("127.0.0.9", 0))
        s.sendto(b"hosts\0", ("127.0.0.4", 7))
        assert s.recvfrom(2000)[0] == b"hosts\nOffice\xa0PC\nNAS\n"
        s.close()
        eventually(lambda: "no reply to 127.0.0.1:" in gw.text()
                   and "asked for the hosts to wake" in gw.text(), 10,
                   what="the refusal's log line")
        web = services(Web, gateway="127.0.0.4", settings="")
        st = web.wait_status(lambda st: st["state"] == "disconnected", 5, "the first answer")
        assert st["hosts"] == []
        assert web.control("wake", "NAS")[0] == 404
    finally:
        gw.stop()


def test_view_clients_get_nothing(services):
    gw = services(Gateway)
    web = services(Web, settings='view_clients = ["127.0.0.1"]\ncontrol_clients = ["127.0.0.1"]\n')
    assert web.request("GET", "/")[0] == 200
    for source in ("127.0.0.2", "127.0.0.3", "127.0.0.4"):
        for _ in range(5):
            with pytest.raises((ConnectionError, http.client.HTTPException, OSError)):
                web.request("GET", "/api/status", source=source)
    with pytest.raises((ConnectionError, http.client.HTTPException, OSError)):
        web.control("dial", "ISP", source="127.0.0.2")
    # One log line for the lot (at most one per 10 s), and nothing reached linklampd.
    lines = [l for l in web.text().splitlines() if "outside view_clients" in l]
    assert len(lines) == 1, lines
    assert gw.control_lines() == []
    assert "linklamp_refused_connections_total 16" in web.request("GET", "/metrics")[2].decode()


def test_every_control_refusal_reaches_nothing(services):
    gw = services(Gateway)
    web = services(Web, settings='view_clients = ["127.0.0.0/8"]\ncontrol_clients = ["127.0.0.1"]\n'
                                 'control_burst = 100\ncontrol_rate = 100\n')
    web.wait_status(lambda st: st["state"] == "disconnected", 5, "the first answer")
    own = "http://127.0.0.1:%d" % web.port
    cases = [
        ("outside control_clients", {}, "127.0.0.2", 403),
        ("no Content-Type", {"Content-Type": None}, "127.0.0.1", 403),
        ("a form's Content-Type", {"Content-Type": "application/x-www-form-urlencoded"},
         "127.0.0.1", 403),
        ("text/plain", {"Content-Type": "text/plain"}, "127.0.0.1", 403),
        ("no X-LinkLamp", {"X-LinkLamp": None}, "127.0.0.1", 403),
        ("X-LinkLamp 0", {"X-LinkLamp": "0"}, "127.0.0.1", 403),
        ("another Origin", {"Origin": "http://evil.example"}, "127.0.0.1", 403),
        ("an Origin of another port", {"Origin": "http://127.0.0.1:1"}, "127.0.0.1", 403),
        ("an Origin that only begins with the page's", {"Origin": own + ".evil.example"},
         "127.0.0.1", 403),
        ("the null Origin", {"Origin": "null"}, "127.0.0.1", 403),
    ]
    for what, headers, source, status in cases:
        for action in ("dial", "hangup", "wake"):
            s, h, b = web.control(action, "ISP", source=source, headers=headers)
            assert s == status, (what, action, s, b)
            check_security_headers(h, what)
    # The page's own origin may.
    s, h, b = web.control("dial", "Office DSL", headers={"Origin": own})
    assert s == 202, b
    assert [l for l in gw.control_lines() if "ISP" in l] == []
    assert len(gw.control_lines()) == 1
    # A GET of a control path is not a control request; neither is any other method.
    assert web.request("GET", "/api/dial")[0] == 405
    assert web.request("PUT", "/api/status")[0] == 405
    # Bad bodies.
    for body in ("", "{", "[]", '{"name": 1}', '{"name": ""}', '{"name": "a\\u0001b"}',
                 '{"nam": "ISP"}', '{"name": "%s"}' % ("x" * 300)):
        s, h, b = web.request("POST", "/api/dial", body,
                              {"Content-Type": "application/json", "X-LinkLamp": "1"})
        assert s == 400, (body, s)
        check_security_headers(h, "400")
    assert len(gw.control_lines()) == 1


def test_host_header_against_dns_rebinding(services):
    services(Gateway)
    web = services(Web, settings='server_names = ["gateway.lan"]\n')
    port = web.port
    for host in ("127.0.0.1:%d" % port, "127.0.0.1", "gateway.lan", "GATEWAY.LAN:%d" % port):
        s, h, _ = web.request("GET", "/", host=host)
        assert s == 200, host
    # Without a file the names are the listen address and localhost; a file names its own.
    bare = services(Web, use_file=False)
    assert bare.request("GET", "/", host="localhost:%d" % bare.port)[0] == 200
    assert bare.request("GET", "/", host="gateway.lan")[0] == 421
    for host in ("localhost:%d" % port, "evil.example", "evil.example:%d" % port, "gateway.lan.evil.example",
                 "127.0.0.2:%d" % port, "gateway.lan:1", ""):
        s, h, b = web.request("GET", "/api/status", host=host)
        assert s == 421, (host, s)
        check_security_headers(h, "421")
        s, h, b = web.request("POST", "/api/dial", '{"name":"ISP"}',
                              {"Content-Type": "application/json", "X-LinkLamp": "1"}, host=host)
        assert s == 421
    # No Host header at all (HTTP/1.0 may leave it out) names no server of this service either.
    body = '{"name":"ISP"}'
    for request in ("GET /api/status HTTP/1.0\r\n\r\n",
                    "POST /api/dial HTTP/1.0\r\nContent-Type: application/json\r\n"
                    "X-LinkLamp: 1\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body)):
        assert status_of_raw_request(web, request) == 421, request


def test_control_password_with_basic(services, work):
    gw = services(Gateway, "127.0.0.1", ("--dial-time", "30"))
    out = subprocess.run([LINKLAMP_WEB, "--hash-password"], input="sesame open\n",
                         capture_output=True, text=True, timeout=30)
    assert out.returncode == 0, out.stderr
    hashed = out.stdout.strip()
    assert hashed.startswith("$argon2id$") and "sesame" not in hashed
    web = services(Web, settings='control_password_hash = "%s"\ncontrol_burst = 20\n' % hashed)
    web.wait_status(lambda st: st["state"] == "disconnected", 5, "the first answer")
    s, h, b = web.control("dial", "ISP")
    assert s == 401 and h["www-authenticate"].startswith("Basic realm=")
    check_security_headers(h, "401")
    # A wrong password is wrong every time it is sent.
    for auth in ("x:wrong", "x:wrong", "x:sesame ope", "x:sesame ope"):
        assert web.control("dial", "ISP", auth=auth)[0] == 401, auth
    assert gw.control_lines() == []
    assert "sesame" not in web.text()
    # The password a browser sends by itself is no proof against another site's form: the
    # request still needs the page's marker.
    assert web.control("dial", "ISP", auth="anyone:sesame open",
                       headers={"X-LinkLamp": None})[0] == 403
    s, h, b = web.control("dial", "ISP", auth="anyone:sesame open")
    assert s == 202, b
    for auth in ("x:wrong", "x:wrong"):
        assert web.control("hangup", "ISP", auth=auth)[0] == 401, auth
    # Viewing needs no password.
    assert web.request("GET", "/api/status")[0] == 200
    assert len(gw.control_lines()) >= 1


def test_limits(services):
    gw = services(Gateway)
    web = services(Web, settings="control_rate = 0.5\ncontrol_burst = 3\nmax_event_clients = 3\n"
                                 "max_connections_per_source = 6\n")
    web.wait_status(lambda st: st["state"] == "disconnected", 5, "the first answer")
    # Control requests per source: the burst, then 429; another source has its own bucket.
    got = [web.control("hangup", "ISP")[0] for _ in range(5)]
    assert got == [409, 409, 409, 429, 429], got
    # Body and header sizes.
    s, h, _ = web.request("POST", "/api/dial", '{"name":"%s"}' % ("x" * 5000),
                          {"Content-Type": "application/json", "X-LinkLamp": "1"},
                          source="127.0.0.7")
    assert s in (413, 429), s
    try:
        s, h, _ = web.request("GET", "/", headers={"X-Big": "y" * 40000})
        assert s in (413, 431), s
    except (ConnectionError, OSError):
        pass  # closed without an answer is a refusal too
    # Event streams in all.
    streams = [EventStream(web, source="127.0.0.%d" % (20 + i)) for i in range(3)]
    for e in streams:
        e.next_status(10)
    s, h, b = web.request("GET", "/api/events", source="127.0.0.30")
    assert s == 503
    check_security_headers(h, "503")
    for e in streams:
        e.close()
    # Streams whose browser went away are found by the keep-alives, and free their places.
    eventually(lambda: "linklamp_event_clients 0" in web.request("GET", "/metrics")[2].decode(),
               20, what="the closed streams to be found gone")
    again = EventStream(web, source="127.0.0.31")
    again.next_status(10)
    again.close()
    # Connections per source: the 7th open one from a source is closed, others still served.
    held = [socket.create_connection(("127.0.0.1", web.port), source_address=("127.0.0.40", 0))
            for _ in range(6)]
    extra = socket.create_connection(("127.0.0.1", web.port), source_address=("127.0.0.40", 0))
    extra.settimeout(3)
    extra.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    try:
        assert extra.recv(100) == b""
    except ConnectionResetError:
        pass
    assert web.request("GET", "/", source="127.0.0.41")[0] == 200
    for s_ in held + [extra]:
        s_.close()
    # Only the three within the burst reached linklampd.
    assert len([l for l in gw.control_lines() if "ISP" in l]) == 3


# --check-config, as the unit runs it before each start on the file the admin edits: every
# problem as FILE:LINE, the count, and what a start would do; a password hash in a file others
# may read is warned about.
def test_check_config(work):
    hashed = "$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHRzYWx0$aGFzaGhhc2hoYXNoaGFzaGhhc2g"
    cases = [
        # (what, file text, mode, exit code, lines that must be there, texts that must not)
        ("a good file", 'listen = ["127.0.0.1:8077"]\n', 0o640, 0,
         ["%s: configuration OK, serving 1 address"], ["would not start", "warning"]),
        ("a typo", 'gateway = "127.0.0.1"\nlisten = ["127.0.0.1:8077"]\nview_clientz = []\n',
         0o640, 1,
         ["%s:3: view_clientz: unknown key",
          "the configuration has 1 problem; linklamp-web would not start with it"],
         ["configuration OK", "not starting"]),
        ("two problems", 'listen = ["nowhere"]\nmax_connections = 1\n', 0o640, 1,
         ["%s:1: listen: 'nowhere' is not ADDRESS:PORT (IPv4)",
          "%s:2: max_connections: must be a whole number from 16 to 65536",
          "the configuration has 3 problems; linklamp-web would not start with it"], []),
        ("a hash others may read", 'control_password_hash = "%s"\n' % hashed, 0o644, 0,
         ["warning: %s: holds control_password_hash but is readable by others (mode 644)"],
         []),
        ("a hash in the shipped mode", 'control_password_hash = "%s"\n' % hashed, 0o640, 0,
         ["%s: configuration OK"], ["warning"]),
    ]
    for what, text, mode, code, present, absent in cases:
        path = os.path.join(work, "check.toml")
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        out = subprocess.run([LINKLAMP_WEB, "--config", path, "--check-config"],
                             capture_output=True, text=True, timeout=30)
        said = out.stdout + out.stderr
        assert out.returncode == code, "%s: exit %d: %s" % (what, out.returncode, said)
        for line in present:
            assert (line % path if "%s" in line else line) in said, "%s: %s" % (what, said)
        for line in absent:
            assert line not in said, "%s: %s" % (what, said)
    out = subprocess.run([LINKLAMP_WEB, "--check-config"], capture_output=True, text=True,
                         timeout=30)
    assert out.returncode == 2 and "--check-config needs --config FILE" in out.stderr, out


# A listen address that is not this machine's yet is bound ahead (IP_FREEBIND) and served from
# the moment it appears, with one line as it comes and as it goes; the start does not wait.
def test_a_listen_address_is_awaited_and_served_when_it_comes(services):
    services(Gateway, "127.0.0.1")
    address = "192.0.2.77"
    subprocess.run(["ip", "addr", "del", address + "/32", "dev", "lo"], capture_output=True)
    web = services(Web, listen_address=address)
    assert "awaiting %s:%d" % (address, web.port) in web.text(), web.text()
    with pytest.raises(OSError):
        web.request("GET", "/healthz", timeout=1)
    try:
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
        came = "serving HTTP on %s:%d (the address is now this machine's)" % (address, web.port)
        eventually(lambda: came in web.text(), 10, what="the line of the address that came")
        eventually(lambda: web.request("GET", "/healthz")[0] == 200, 10, what="the address served")
    finally:
        subprocess.run(["ip", "addr", "del", address + "/32", "dev", "lo"], capture_output=True)
    went = "no longer serving HTTP on %s:%d: the address is gone" % (address, web.port)
    eventually(lambda: went in web.text(), 10, what="the line of the address that went")
    assert web.text().count(came) == 1 and web.text().count(went) == 1, web.text()


# Type=notify: READY=1 once the listen addresses are bound (a request is answered then), and
# STOPPING=1 at SIGTERM, on the socket NOTIFY_SOCKET names.
def test_ready_and_stopping_reach_systemd(work):
    path = os.path.join(work, "notify")
    notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    notify.bind(path)
    notify.settimeout(10)
    port = 18900
    env = dict(os.environ, NOTIFY_SOCKET=path)
    with open(os.path.join(work, "web.log"), "wb") as log:
        web = subprocess.Popen([LINKLAMP_WEB, "--listen", "127.0.0.1:%d" % port], env=env,
                               stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        try:
            assert b"READY=1" in notify.recv(4096)
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
            c.request("GET", "/healthz", headers={"Host": "127.0.0.1:%d" % port})
            assert c.getresponse().status in (200, 503)
            c.close()
            web.send_signal(15)
            assert b"STOPPING=1" in notify.recv(4096)
            assert web.wait(10) == 0
        finally:
            if web.poll() is None:
                web.kill()
                web.wait()
    notify.close()
