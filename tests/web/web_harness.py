# tests/web/web_harness.py: the parts of the linklamp-web suites: linklampd (simulated, or with a
# configuration that has machines to wake on loopback), linklamp-web with a configuration of the
# case's own, HTTP from a chosen 127.0.0.0/8 source, event streams, a scripted gateway on a UDP
# socket, and the services' logs. The
# services run as the suites' shared tests/support/py/linklampd_process.py runs them: a
# sanitizer report in a log fails the case that ran the program.
import http.client
import json
import os
import re
import signal
import socket
import sys
import tempfile
import threading
import time

_here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(_here, "..", "support", "py"))
import linklampd_process  # noqa: E402
from waiting import eventually  # noqa: E402

LINKLAMPD = os.environ.get("LINKLAMPD", "")
LINKLAMP_WEB = os.environ.get("LINKLAMP_WEB", "")

_next_port = [18000]


def free_port():
    _next_port[0] += 1
    return _next_port[0]


class Gateway(linklampd_process.Linklampd):
    """linklampd: --simulate on address, or with a file that also names hosts to wake."""

    def __init__(self, workdir, address="127.0.0.1", extra=(), hosts=False):
        self.address = address
        log = os.path.join(workdir, "linklampd-%s.log" % address)
        if hosts:
            conf = os.path.join(workdir, "linklampd-%s.toml" % address)
            with open(conf, "w") as f:
                f.write(GATEWAY_WITH_HOSTS % {"address": address})
            os.chmod(conf, 0o644)
            arguments = linklampd_process.configured_arguments(conf)
        else:
            arguments = linklampd_process.simulated_arguments(address, extra)
        linklampd_process.Linklampd.__init__(self, LINKLAMPD, arguments, log)

    def control_lines(self):
        """The log lines of dials, hang-ups and wakes: what reached the service beyond polls."""
        return [l for l in self.text().splitlines()
                if re.search(r"\b(dial|hang-up|hangup|wake) of\b", l)]

    def received(self):
        """The service's own count of received datagrams (SIGUSR1 logs the counters)."""
        before = self.text().count("received ")
        self.process.send_signal(signal.SIGUSR1)
        eventually(lambda: self.text().count("received ") > before, 5,
                   what="linklampd's counters")
        return int(re.findall(r"received (\d+)", self.text())[-1])


GATEWAY_WITH_HOSTS = """
[service]
listen = ["%(address)s"]
status_clients = ["127.0.0.0/8"]
control_clients = ["127.0.0.0/8"]
wake_clients = ["127.0.0.0/8"]
wake_rate = 100
wake_burst = 100
wake_host_rate = 100
wake_host_burst = 100

[[connection]]
name = "ISP"
interface = "llnone0"
dial = ["/bin/true"]
hangup = ["/bin/true"]

[[host]]
name = "Office PC"
mac = "00-00-5e-00-53-01"
interface = "lo"
port = 40009
repeat = 1

[[host]]
name = "NAS"
mac = "00-00-5e-00-53-02"
interface = "lo"
port = 40009
repeat = 1
"""


class Web(linklampd_process.LoggedProcess):
    """linklamp-web on 127.0.0.1:PORT with the given configuration keys (TOML text) and
    further options (extra)."""

    def __init__(self, workdir, gateway="127.0.0.1", settings="", port=None, use_file=True,
                 listen_address="127.0.0.1", extra=()):
        self.port = port or free_port()
        self.host = listen_address
        log = os.path.join(workdir, "web-%d.log" % self.port)
        argv = [LINKLAMP_WEB, "--gateway", gateway, "--listen",
                "%s:%d" % (listen_address, self.port)] + list(extra)
        if use_file:
            conf = os.path.join(workdir, "web-%d.toml" % self.port)
            with open(conf, "w") as f:
                f.write(settings)
            argv += ["--config", conf]
        linklampd_process.LoggedProcess.__init__(self, argv, log)
        try:
            eventually(lambda: "asking linklampd" in self.text() or not self.running(), 20,
                       interval=0.02, what="linklamp-web to start")
            assert self.running(), self.text()
        except AssertionError:
            self.stop()
            raise

    def request(self, method, path, body=None, headers=None, source="127.0.0.1", host=None,
                timeout=5):
        """One request from source; returns (status, headers dict, body bytes)."""
        c = http.client.HTTPConnection(self.host, self.port, timeout=timeout,
                                       source_address=(source, 0))
        h = {"Host": host if host is not None else "%s:%d" % (self.host, self.port)}
        h.update(headers or {})
        try:
            c.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            for k, v in h.items():
                c.putheader(k, v)
            data = body.encode() if isinstance(body, str) else body
            if data is not None:
                c.putheader("Content-Length", str(len(data)))
            c.endheaders(data)
            r = c.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
        finally:
            c.close()

    def control(self, action, name, source="127.0.0.1", headers=None, auth=None, timeout=5):
        h = {"Content-Type": "application/json", "X-LinkLamp": "1"}
        if auth:
            import base64
            h["Authorization"] = "Basic " + base64.b64encode(auth.encode()).decode()
        h.update(headers or {})
        h = {k: v for k, v in h.items() if v is not None}
        return self.request("POST", "/api/" + action, json.dumps({"name": name}), h, source,
                            timeout=timeout)

    def status(self):
        s, _, b = self.request("GET", "/api/status")
        assert s == 200
        return json.loads(b)

    def wait_status(self, predicate, timeout, what):
        return eventually(lambda: (lambda st: st if predicate(st) else None)(self.status()),
                          timeout, interval=0.02, what=what)


class FakeGateway:
    """A gateway played by the test on address:7: each datagram it gets is kept with its time in
    requests, and answered with what answer(data) gives (bytes), or not at all (None)."""

    def __init__(self, address):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind((address, 7))
        self.socket.settimeout(0.2)
        self.requests = []
        self.stopping = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def answer(self, data):
        raise NotImplementedError

    def run(self):
        while not self.stopping:
            try:
                data, peer = self.socket.recvfrom(2048)
            except socket.timeout:
                continue
            self.requests.append((time.monotonic(), data))
            reply = self.answer(data)
            if reply is not None:
                self.socket.sendto(reply, peer)

    def stop(self):
        self.stopping = True
        self.thread.join()
        self.socket.close()


class EventStream:
    """An open /api/events stream read with its own socket; events() gives the status events."""

    def __init__(self, web, source="127.0.0.1"):
        self.sock = socket.create_connection((web.host, web.port), timeout=5,
                                             source_address=(source, 0))
        self.sock.sendall(("GET /api/events HTTP/1.1\r\nHost: %s:%d\r\n"
                           "Accept: text/event-stream\r\n\r\n" % (web.host, web.port)).encode())
        self.buffer = b""

    def next_status(self, timeout):
        end = time.monotonic() + timeout
        while True:
            m = re.search(rb"event: status\ndata: (.*?)\n\n", self.buffer)
            if m:
                self.buffer = self.buffer[m.end():]
                return json.loads(m.group(1))
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError("no status event in time")
            self.sock.settimeout(left)
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError("the event stream ended")
            self.buffer += chunk

    def close(self):
        self.sock.close()


def workdir():
    return tempfile.mkdtemp(prefix="linklamp-web-test.")
