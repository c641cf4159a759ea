# tests/wine/display.py: the X display of the Wine suite: the Xvfb, screenshots of it and the
# tray picture in them, real input through xdotool.
import os
import select
import subprocess
import time

from harness import eventually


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
