# tests/wine/peers.py: the program's peers on the network: the scripted test gateway on its
# addresses and a receiver of Wake-on-LAN packets.
import itertools
import socket
import subprocess
import threading
import time

from harness import eventually

# Payloads of the marker requests settle() sends; nothing else sends them.
_markers = itertools.count(1)

# Gateway addresses the test gateway serves; the names resolve through the namespace's hosts
# file (plus LONG_GATEWAY_NAME, added by the session for the long-name case).
GATEWAY = "127.0.0.2"
GATEWAY_NAME = "gateway.test"
OTHER_GATEWAY = "127.0.0.3"
LONG_GATEWAY = "127.0.0.4"
LONG_GATEWAY_NAME = "linklamp-long-gateway.test"  # 26 characters, more than the old 15
GATEWAY_ADDRESSES = (GATEWAY, OTHER_GATEWAY, LONG_GATEWAY)


class Gateway:
    """The scripted test gateway (test_gateway), fed commands on its standard input;
    its events are collected by a reader thread."""

    def __init__(self, exe, addresses, log):
        self.process = subprocess.Popen([exe], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=log, bufsize=0)
        self.lock = threading.Condition()
        self.events = []
        self.syncs = 0
        threading.Thread(target=self._read, daemon=True).start()
        for address in addresses:
            self.command("listen %s" % address)
        for address in addresses:
            self.wait_event(lambda e, a=address: e == ["ready", a], timeout=5)
        self.addresses = addresses

    def _read(self):
        for line in self.process.stdout:
            words = line.decode("ascii", "replace").rstrip("\n").split(" ")
            with self.lock:
                self.events.append(words)
                self.lock.notify_all()

    def command(self, line):
        self.process.stdin.write((line + "\n").encode("latin-1"))
        self.process.stdin.flush()

    def wait_event(self, match, timeout):
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for event in self.events:
                    if match(event):
                        return event
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("gateway event did not come; events: %r"
                                         % self.events[-20:])
                self.lock.wait(left)

    def sync(self, timeout=10):
        """Returns once the gateway has carried out every command sent before."""
        self.syncs += 1
        token = str(self.syncs)
        self.command("sync " + token)
        self.wait_event(lambda e: e == ["synced", token], timeout)

    def reset(self):
        """Silence on every address, no queued replies, no events kept."""
        for address in self.addresses:
            self.command("clear %s" % address)
            self.command("set %s silence" % address)
        self.settle()
        with self.lock:
            errors = [e for e in self.events if e[0] == "error"]
            self.events = []
        assert not errors, errors

    def settle(self, timeout=10.0):
        """Returns once the gateway has taken every command given and every datagram that had
        reached it before this call: a marker request sent to each address has come back as an
        event (the gateway takes its commands before the datagrams of the same moment, and an
        address's datagrams in order). The markers are left out of the events; they are answered as
        any request, so this is for silent addresses."""
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            sender.bind(("127.0.0.1", 0))
            markers = []
            for address in self.addresses:
                marker = b"linklamp-test-marker %d\n" % next(_markers)
                sender.sendto(marker, (address, 7))
                markers.append((address, marker.hex()))
            for address, marker in markers:
                self.wait_event(lambda e, a=address, m=marker: e[:2] == ["request", a]
                                and e[3:4] == [m], timeout)
        finally:
            sender.close()
        with self.lock:
            self.events = [e for e in self.events
                           if not (e[0] == "request" and len(e) > 3
                                   and bytes.fromhex(e[3]).startswith(b"linklamp-test-marker "))]

    def set(self, address, behaviour):
        """The standing answer of address, in force when this returns."""
        self.command("set %s %s" % (address, behaviour))
        self.sync()

    def queue(self, address, behaviour):
        """A one-shot answer of address, queued when this returns."""
        self.command("queue %s %s" % (address, behaviour))
        self.sync()

    def requests(self, address=None):
        """[(time, bytes)] of the requests received so far (on address, or on any)."""
        with self.lock:
            return [(float(e[2]), bytes.fromhex(e[3]) if len(e) > 3 else b"")
                    for e in self.events
                    if e[0] == "request" and (address is None or e[1] == address)]

    def wait_requests(self, address, count, timeout=5.0):
        """The first count requests to address, once they have arrived."""
        return eventually(lambda: (lambda r: r if len(r) >= count else None)(
            self.requests(address)), timeout, what="%d requests to %s" % (count, address))[:count]

    def wait_request(self, address, payload, after=0.0, timeout=5.0):
        """Time of the first request to address with exactly payload that came after `after`."""
        found = eventually(lambda: [t for t, data in self.requests(address)
                                    if data == payload and t > after],
                           timeout, what="request %r to %s" % (payload, address))
        return found[0]

    def stop(self):
        try:
            self.command("quit")
            self.process.wait(5)
        except Exception:
            self.process.kill()


IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)


class WakePacket:
    def __init__(self, when, data, sender, destination):
        self.when, self.data, self.sender, self.destination = when, data, sender, destination

    def __repr__(self):
        return "WakePacket(%r from %r to %r)" % (self.data.hex(), self.sender, self.destination)


class WakeReceiver:
    """A UDP socket on 0.0.0.0:7 that collects what arrives, among it the broadcast magic
    packets. It shares the port with the test gateway's sockets (both reuse the address)."""

    def __init__(self):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        # The destination address of each datagram comes with it (IP_PKTINFO).
        self.socket.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
        self.socket.bind(("0.0.0.0", 7))
        self.lock = threading.Lock()
        self.packets = []
        self.stopped = False
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while not self.stopped:
            try:
                data, ancillary, _, sender = self.socket.recvmsg(4096, 256)
            except OSError:
                return
            destination = None
            for level, kind, info in ancillary:
                if level == socket.IPPROTO_IP and kind == IP_PKTINFO and len(info) >= 12:
                    destination = socket.inet_ntoa(info[8:12])
            with self.lock:
                self.packets.append(WakePacket(time.monotonic(), data, sender, destination))

    def reset(self):
        with self.lock:
            self.packets = []

    def received(self):
        """The datagrams that came to port 7 other than status requests to the gateway."""
        with self.lock:
            return list(self.packets)

    def wait_packet(self, timeout=3.0):
        return eventually(lambda: self.received(), timeout, what="a Wake-on-LAN packet")[0]

    def stop(self):
        self.stopped = True
        self.socket.close()


def magic_packet(mac):
    return b"\xff" * 6 + bytes(mac) * 16
