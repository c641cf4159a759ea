# tests/wine/harness.py: the pieces the Wine tests drive: X server, Wine prefix, test gateway,
# window driver, Wake-on-LAN receiver, screenshots. Everything here runs inside the private
# network namespace (scripts/netns-run.sh); see conftest.py for how the pieces are put together.
import os
import queue
import select
import socket
import subprocess
import threading
import time

# Gateway addresses the test gateway serves; the names resolve through the namespace's hosts
# file (plus LONG_GATEWAY_NAME, added by the session for the long-name case).
GATEWAY = "127.0.0.2"
GATEWAY_NAME = "gateway.test"
OTHER_GATEWAY = "127.0.0.3"
LONG_GATEWAY = "127.0.0.4"
LONG_GATEWAY_NAME = "linklamp-long-gateway.test"  # 26 characters, more than the old 15
GATEWAY_ADDRESSES = (GATEWAY, OTHER_GATEWAY, LONG_GATEWAY)

# Control ids of the status window.
GATEWAY_FIELD = 101
CONNECTION_LIST = 102
HANGUP = 103
DIAL = 104
STATUS_LINE = 105
WAKE = 107
MAC_FIELD = 108
MAC_HINT = 109
COMMAND_FIELD = 110
OK = 1
EXIT = 2

# Mouse messages the notification area passes in the tray notification.
WM_LBUTTONDOWN = 0x201
WM_LBUTTONUP = 0x202
WM_LBUTTONDBLCLK = 0x203
WM_RBUTTONDOWN = 0x204
WM_RBUTTONUP = 0x205
WM_MOUSEMOVE = 0x200

VK_RETURN = 0x0D
VK_ESCAPE = 0x1B


def eventually(probe, timeout=5.0, interval=0.05, what="condition"):
    """Calls probe until it returns a true value and returns that; fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        last = probe()
        if last:
            return last
        if time.monotonic() >= deadline:
            raise AssertionError("timed out after %.1f s waiting for %s (last: %r)"
                                 % (timeout, what, last))
        time.sleep(interval)


def stays(probe, duration, interval=0.1, what="condition"):
    """Checks that probe stays true for duration seconds."""
    deadline = time.monotonic() + duration
    while time.monotonic() < deadline:
        value = probe()
        assert value, "%s stopped holding (got %r)" % (what, value)
        time.sleep(interval)


def ansi(text):
    """The bytes of a text in the program's ANSI code page (Windows-1252 under Wine's C locale)."""
    return text.encode("cp1252") if isinstance(text, str) else text


class XServer:
    """An Xvfb of the given size on a display number it picks itself."""

    def __init__(self, log, width=800, height=600):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % (width, height),
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        os.close(write_end)
        # The number comes in two writes, the digits and then a line feed; the read end stays
        # open until both are in, or the server dies of the broken pipe.
        text = b""
        deadline = time.monotonic() + 20
        while not text.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(read_end, 32) if ready else b""
            if not chunk:
                break
            text += chunk
        os.close(read_end)
        number = text.decode().strip() if text.endswith(b"\n") else ""
        if not number or self.process.poll() is not None:
            self.process.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()


class WinePrefix:
    """A private 32-bit Wine prefix whose wineserver runs inside this namespace.

    All processes of the prefix share one virtual desktop named "shell" (800 x 600), which has
    a taskbar with a notification area, so tray icons can be seen and the keyboard reaches
    the foreground window without a window manager."""

    DESKTOP_REG = (
        "REGEDIT4\n\n"
        "[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]\n"
        "\"Desktop\"=\"shell\"\n\n"
        "[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\n"
        "\"shell\"=\"800x600\"\n")

    def __init__(self, root, display, log):
        self.path = os.path.join(root, "prefix")
        self.log = log
        self.env = dict(os.environ)
        self.env.update({
            "WINEPREFIX": self.path,
            "WINEARCH": "win32",
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "DISPLAY": display,
        })
        # A fresh prefix: no wineserver can have been started for it outside the namespace.
        assert not os.path.exists(self.path)
        self.run(["wineboot", "-i"], timeout=120)
        reg = os.path.join(root, "desktop.reg")
        with open(reg, "w") as handle:
            handle.write(self.DESKTOP_REG)
        self.run(["wine", "regedit", reg], timeout=60)

    def run(self, argv, timeout):
        # Wine's helper processes inherit standard output and error: they go to the log, never
        # to a pipe somebody waits on.
        subprocess.run(argv, env=self.env, stdout=self.log, stderr=self.log,
                       stdin=subprocess.DEVNULL, timeout=timeout, check=True)

    def windows_path(self, unix_path):
        return "Z:" + os.path.abspath(unix_path).replace("/", "\\")

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=self.log, stderr=self.log,
                       timeout=30)


class Driver:
    """lldriver.exe in its serving mode: one command a line, one answer a line."""

    def __init__(self, prefix, exe, log):
        self.prefix = prefix
        self.exe = exe
        self.log = log
        self.process = None
        self.start()

    def start(self):
        self.process = subprocess.Popen(
            ["wine", self.exe, "--serve"], env=self.prefix.env, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=self.log, bufsize=0)
        self.answers = queue.Queue()
        threading.Thread(target=self._read, args=(self.process, self.answers),
                         daemon=True).start()

    @staticmethod
    def _read(process, answers):
        for line in process.stdout:
            answers.put(line.decode("latin-1").rstrip("\r\n"))
        answers.put(None)

    def call(self, *words, timeout=15):
        """Sends one command; returns its answer words after "ok", None for "none"."""
        line = " ".join(str(word) for word in words) + "\n"
        self.process.stdin.write(line.encode("ascii"))
        self.process.stdin.flush()
        try:
            answer = self.answers.get(timeout=timeout)
        except queue.Empty:
            # Its late answer must not be taken for the next command's: this driver is done.
            self.process.kill()
            raise AssertionError("driver gave no answer to %r" % line)
        if answer is None:
            raise AssertionError("driver ended on %r" % line)
        if answer == "none":
            return None
        if answer.startswith("err"):
            raise DriverError(answer)
        assert answer.startswith("ok"), answer
        return answer[3:].split(" ") if len(answer) > 2 else []

    def stop(self):
        try:
            self.call("quit", timeout=5)
        except Exception:
            pass
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()


class DriverError(AssertionError):
    pass


class Program:
    """One started linklamp.exe, seen through the driver."""

    def __init__(self, driver, pid):
        self.driver = driver
        self.pid = pid
        self.exit_code = None

    # Process
    def wait_exit(self, timeout=5.0):
        """Exit code once the program has ended within timeout seconds, else None."""
        if self.exit_code is None:
            answer = self.driver.call("wait", self.pid, int(timeout * 1000),
                                      timeout=timeout + 10)
            if answer is not None:
                self.exit_code = int(answer[0])
        return self.exit_code

    def running(self):
        return self.wait_exit(0) is None

    def kill(self):
        if self.running():
            self.driver.call("kill", self.pid)
        self.driver.call("forget", self.pid)

    # Window
    def window(self):
        """(window handle, Windows process id) of the status window, or None."""
        answer = self.driver.call("find")
        return (answer[0], int(answer[1])) if answer else None

    def wait_window(self, timeout=10.0):
        """Waits until the status window exists with its controls and has added its tray icon
        (its initialisation has reached the tray); returns (handle, process id)."""
        try:
            found = eventually(self.window, timeout, what="the status window")
        except AssertionError as error:
            raise AssertionError("%s; the program %s" % (
                error, "still runs" if self.running() else "ended with %r" % self.exit_code))

        def initialised():
            try:
                self.driver.call("enabled", COMMAND_FIELD)
                return self.tray_icon_exists(found[0])
            except DriverError:
                return False
        eventually(initialised, timeout, what="the status window's controls and tray icon")
        return found

    def visible(self):
        return self.driver.call("visible") == ["1"]

    def text(self, control):
        answer = self.driver.call("gettext", control)
        return bytes.fromhex(answer[0]) if answer else b""

    def set_text(self, control, text):
        self.driver.call("settext", control, ansi(text).hex())

    def enabled(self, control):
        return self.driver.call("enabled", control) == ["1"]

    def buttons(self):
        """(Dial enabled, Hangup enabled)."""
        return (self.enabled(DIAL), self.enabled(HANGUP))

    def click(self, control):
        self.driver.call("click", control)

    def items(self):
        answer = self.driver.call("items", CONNECTION_LIST)
        count = int(answer[0])
        if count == 0:
            return []
        return [bytes.fromhex(item) for item in answer[1].split(",")]

    def selection(self):
        return int(self.driver.call("cursel", CONNECTION_LIST)[0])

    def select(self, index):
        self.driver.call("select", CONNECTION_LIST, index)

    def select_entry(self, entry):
        self.select(self.items().index(ansi(entry)))

    def tray(self, mouse_message):
        self.driver.call("tray", hex(mouse_message))

    def key(self, virtual_key):
        self.driver.call("key", hex(virtual_key))

    def focus(self):
        """Control id that has the keyboard focus (0: not a control, -1: none)."""
        return int(self.driver.call("focus")[0])

    def handle(self):
        return eventually(self.window, 10, what="the status window")[0]

    def tray_icon_exists(self, handle=None):
        """Whether the notification area holds this program's icon."""
        return self.driver.call("trayprobe", handle or self.handle()) == ["1"]

    def rect(self):
        return tuple(int(v) for v in self.driver.call("rect"))

    def message_box(self):
        """Text of the shown "LINKLAMP" message box, or None."""
        answer = self.driver.call("msgbox")
        if answer is None:
            return None
        return bytes.fromhex(answer[1]) if len(answer) > 1 else b""

    def close_message_box(self):
        return self.driver.call("msgbox-close") is not None

    def wait_status(self, expected, timeout=5.0):
        expected = ansi(expected)
        eventually(lambda: self.text(STATUS_LINE) == expected, timeout,
                   what="status line %r" % expected)


class Gateway:
    """The scripted test gateway (test_gateway), fed commands on its standard input;
    its events are collected by a reader thread."""

    def __init__(self, exe, addresses, log):
        self.process = subprocess.Popen([exe], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=log, bufsize=0)
        self.lock = threading.Condition()
        self.events = []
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

    def reset(self):
        """Silence on every address, no queued replies, no events kept."""
        for address in self.addresses:
            self.command("clear %s" % address)
            self.command("set %s silence" % address)
        # A marker request round trip is not possible; the commands are applied in order, so
        # a short pause lets them land before the case starts its program.
        time.sleep(0.05)
        with self.lock:
            errors = [e for e in self.events if e[0] == "error"]
            self.events = []
        assert not errors, errors

    def set(self, address, behaviour):
        self.command("set %s %s" % (address, behaviour))

    def queue(self, address, behaviour):
        self.command("queue %s %s" % (address, behaviour))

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


class Screen:
    """Screenshots of the X display as rows of (r, g, b)."""

    def __init__(self, display):
        self.display = display

    def grab(self, save_as=None):
        command = ["import", "-display", self.display, "-window", "root", "-depth", "8", "ppm:-"]
        data = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              check=True, timeout=20).stdout
        if save_as:
            with open(save_as, "wb") as handle:
                handle.write(data)
        return Picture(data)


class Picture:
    def __init__(self, ppm):
        # Binary PPM: "P6", width, height, maximum, then the pixels.
        fields = []
        position = 0
        while len(fields) < 4:
            while ppm[position:position + 1].isspace():
                position += 1
            if ppm[position:position + 1] == b"#":
                position = ppm.index(b"\n", position) + 1
                continue
            end = position
            while not ppm[end:end + 1].isspace():
                end += 1
            fields.append(ppm[position:end])
            position = end
        assert fields[0] == b"P6" and fields[3] == b"255", fields
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = ppm[position + 1:]

    def pixel(self, x, y):
        offset = 3 * (y * self.width + x)
        return tuple(self.pixels[offset:offset + 3])

    def find(self, colour, box):
        """[(x, y)] of the pixels of exactly colour inside box (left, top, right, bottom)."""
        left, top, right, bottom = box
        return [(x, y) for y in range(top, bottom) for x in range(left, right)
                if self.pixel(x, y) == colour]


# The lamps of a tray picture as the taskbar shows it (16 x 16, from the 32 x 32 image).
RED = (255, 0, 0)
YELLOW = (255, 255, 0)
GREEN = (0, 255, 0)
UNLIT = (192, 192, 192)
BACKGROUND = (128, 128, 128)


def tray_icon_box(picture, area=(560, 576, 800, 600)):
    """(left, top) of the one 16 x 16 tray picture in the notification area, found by its grey
    background; None when there is no such picture."""
    grey = picture.find(BACKGROUND, area)
    if not grey:
        return None
    left = min(x for x, _ in grey)
    top = min(y for _, y in grey)
    right = max(x for x, _ in grey)
    bottom = max(y for _, y in grey)
    if (right - left, bottom - top) != (15, 15):
        return None
    return left, top


def tray_lamps(picture):
    """(top, middle, bottom) colours of the lamps of the tray picture, or None."""
    box = tray_icon_box(picture)
    if box is None:
        return None
    left, top = box
    return tuple(picture.pixel(left + 8, top + row) for row in (2, 7, 12))


class Desktop:
    """Real input to the X display (xdotool)."""

    def __init__(self, display):
        self.env = dict(os.environ, DISPLAY=display)

    def xdotool(self, *words):
        subprocess.run(["xdotool"] + [str(w) for w in words], env=self.env, check=True,
                       timeout=10, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def tray_tip(screen, desktop, driver, timeout=5.0):
    """The tip the notification area shows while the pointer rests on the tray icon."""
    box = eventually(lambda: tray_icon_box(screen.grab()), 3, what="the tray icon")
    # From outside the icon onto it, so the tip is shown afresh.
    desktop.xdotool("mousemove", 400, 300)
    eventually(lambda: driver.call("tooltip") is None, 3, what="no tip shown")
    desktop.xdotool("mousemove", box[0] + 8, box[1] + 8)
    time.sleep(0.1)
    desktop.xdotool("mousemove", box[0] + 7, box[1] + 8)
    answer = eventually(lambda: driver.call("tooltip"), timeout, what="the tray tip")
    desktop.xdotool("mousemove", 400, 300)
    return bytes.fromhex(answer[0]) if answer and answer[0] else b""
