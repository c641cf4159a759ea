# tests/ctl/ctl_harness.py: the pieces the linklampctl tests drive: the client, the scripted test
# gateway (driven as the Wine suite drives it) and a datagram receiver; linklampd itself comes
# from the suites' shared tests/support/py/linklampd_process.py.
import os
import select
import signal
import socket
import subprocess
import sys
import time

_here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(_here, "..", "support", "py"))
sys.path.insert(0, os.path.join(_here, "..", "wine"))
import peers  # noqa: E402  the Wine suite's driver of the scripted test gateway
from waiting import eventually  # noqa: E402

# Addresses of the scripted gateway (port 7); each case sets the answers it needs.
GATEWAY = "127.0.0.40"
OTHER = "127.0.0.41"
SCRIPTED_ADDRESSES = (GATEWAY, OTHER)
# A name of the namespace's hosts file that resolves to GATEWAY is not needed: the hosts file
# has gateway.test for 127.0.0.2, which no test gateway here serves.
NO_GATEWAY = "127.0.0.49"  # nothing listens here



class Result:
    def __init__(self, code, out, err):
        self.code, self.out, self.err = code, out, err

    def __repr__(self):
        return "Result(code=%r, out=%r, err=%r)" % (self.code, self.out, self.err)


class Client:
    """linklampctl, run as a whole process; standard output as bytes with line feeds (the
    Windows build's CR LF read back as LF)."""

    def __init__(self, path, runner, env):
        self.path, self.runner, self.env = path, runner, env
        self.windows = bool(runner)

    def argv(self, args):
        """Bytes arguments reach the native client as they are; Wine takes a command line as
        text and hands the program its ANSI form (Windows-1252 under Wine's default locale), so
        for the Windows build they are given as the text they stand for in that code page."""
        return self.runner + [self.path] + [
            a if isinstance(a, str) else a.decode("cp1252") if self.windows else os.fsdecode(a)
            for a in args]

    def _clean(self, data):
        return data.replace(b"\r\n", b"\n") if self.windows else data

    def run(self, *args, env=None, timeout=60):
        full = dict(self.env)
        full.update(env or {})
        done = subprocess.run(self.argv(args), env=full, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=timeout)
        return Result(done.returncode, self._clean(done.stdout), self._clean(done.stderr))

    def run_with_mount(self, source, target, *args):
        """run, in a mount namespace of its own in which source is bound over target."""
        script = 'mount --bind "$1" "$2" && shift 2 && exec "$@"'
        done = subprocess.run(["unshare", "--mount", "sh", "-c", script, "sh", source, target]
                              + self.argv(args), env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=60)
        return Result(done.returncode, self._clean(done.stdout), self._clean(done.stderr))

    def start(self, *args):
        """A running client (watch): lines of its standard output come through read_line."""
        return Running(subprocess.Popen(self.argv(args), env=self.env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, stdin=subprocess.DEVNULL),
                       self._clean)


class Running:
    def __init__(self, process, clean):
        self.process, self.clean = process, clean
        self.buffer = b""

    def read_line(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no line from the client within %.1f s (so far %r)"
                                     % (timeout, self.buffer))
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 4096)
                if not chunk:
                    raise AssertionError("the client ended (%r); so far %r"
                                         % (self.process.wait(), self.buffer))
                self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return self.clean(line + b"\n")[:-1]

    def interrupt(self, timeout=10):
        """Ctrl-C: SIGINT (Wine passes it to the program as a console control event)."""
        self.process.send_signal(signal.SIGINT)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise AssertionError("the client did not end on Ctrl-C")

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class Gateway(peers.Gateway):
    """The scripted test gateway, fed commands on its standard input; requests are given here as
    their payloads, NUL included."""

    def __init__(self, test_gateway, addresses):
        super().__init__(test_gateway, addresses, subprocess.DEVNULL)

    def requests(self, address):
        return [data for _, data in super().requests(address)]

    def wait_requests(self, address, count, timeout=5.0):
        """The requests to address once at least count of them have come (the gateway reports
        a request on its own time, which may be after its reply arrived)."""
        eventually(lambda: len(self.requests(address)) >= count, timeout,
                   what="%d requests to %s" % (count, address))
        return self.requests(address)


def start_test_gateway(test_gateway, addresses):
    return Gateway(test_gateway, addresses)



class Receiver:
    """A UDP socket on address:port that keeps what arrives (reusing the address, so it can sit
    beside the test gateway's sockets on port 7)."""

    def __init__(self, address, port):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        self.socket.bind((address, port))
        self.socket.settimeout(5)

    def receive(self):
        return self.socket.recvfrom(4096)[0]

    def nothing_waiting(self):
        ready, _, _ = select.select([self.socket], [], [], 0)
        return not ready

    def close(self):
        self.socket.close()


def magic_packet(mac):
    return b"\xff" * 6 + bytes(mac) * 16
