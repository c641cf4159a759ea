# tests/wine/wine.py: the Wine side of the suite: the private prefix, the window driver
# lldriver.exe and a started linklamp.exe seen through it.
import os
import queue
import subprocess
import threading

from harness import (COMMAND_FIELD, CONNECTION_LIST, DIAL, HANGUP, STATUS_LINE, ansi,
                     eventually)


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

    def wait_window(self, timeout=60.0):
        """Waits until the status window exists with its controls and has added its tray icon
        (its initialisation has reached the tray); returns (handle, process id). The bound is
        generous: the first program of a new prefix, on a machine running other suites beside
        this one, took more than 10 s to show its window."""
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

    def wait_shown(self, timeout=60.0):
        """Waits until the status window is shown."""
        eventually(self.visible, timeout, what="the status window shown")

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
