# tests/wine/dpi_screenshots.py: screenshots of the status window and the tray menu of the real
# program under Wine at a given DPI (LogPixels), for looking at its layout by eye; not a test case.
#
# Usage, inside the private namespace, with the programs named as scripts/wine-tests.sh names
# them (LINKLAMP_EXE, LLDRIVER):
#   scripts/netns-run.sh python3 tests/wine/dpi_screenshots.py DPI OUTPUT_DIR
# writes OUTPUT_DIR/window-DPI.png and OUTPUT_DIR/menu-DPI.png (keep them in the build tree).
import os
import shutil
import subprocess
import sys
import tempfile
import time

import display
import harness
import wine


def main():
    dpi, out = int(sys.argv[1]), sys.argv[2]
    os.makedirs(out, exist_ok=True)
    root = tempfile.mkdtemp(prefix="linklamp-dpi.")
    log = open(os.path.join(root, "session.log"), "ab", buffering=0)
    x = display.XServer(log)
    prefix = wine.WinePrefix(root, x.display, log)
    try:
        # Read by every process the prefix starts from now on.
        prefix.run(["wine", "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels",
                    "/t", "REG_DWORD", "/d", str(dpi), "/f"], timeout=60)
        subprocess.run(["wineserver", "-w"], env=prefix.env, timeout=60)
        driver = wine.Driver(prefix, os.environ["LLDRIVER"], log)
        command = '"%s"' % prefix.windows_path(os.environ["LINKLAMP_EXE"])
        program_log = prefix.windows_path(os.path.join(root, "linklamp.log"))
        answer = driver.call("spawn", harness.ansi(command).hex(), harness.ansi(program_log).hex())
        program = wine.Program(driver, int(answer[0]))
        program.wait_window(20)
        program.wait_shown()
        # Every line filled: the MAC hint shown, a long command, a gateway.
        program.set_text(harness.MAC_FIELD, "00-11-22-33-44-5")
        driver.call("click", harness.OK)
        program.wait_status("No gateway specified")
        program.set_text(harness.COMMAND_FIELD, "notepad.exe C:\\some\\file.txt")
        program.set_text(harness.GATEWAY_FIELD, "gateway.example")
        time.sleep(0.5)
        screen = display.Screen(x.display)
        crop(screen, program.rect(), os.path.join(out, "window-%d.png" % dpi))
        program.tray(harness.WM_RBUTTONUP)  # hidden
        harness.eventually(lambda: not program.visible(), 3, what="the window hidden")
        program.tray(harness.WM_LBUTTONDOWN)  # the menu
        menu = harness.eventually(lambda: driver.call("menu"), 3, what="the tray menu")
        crop(screen, tuple(int(v) for v in menu[1:]), os.path.join(out, "menu-%d.png" % dpi))
        print("window", program.rect(), "menu", menu[1:])
        program.kill()
        driver.stop()
    finally:
        prefix.stop()
        x.stop()
        log.close()
        shutil.rmtree(root, ignore_errors=True)


def crop(screen, box, path):
    left, top, right, bottom = box
    whole = path + ".ppm"
    screen.grab(save_as=whole)
    subprocess.run(["convert", whole, "-crop", "%dx%d+%d+%d" % (right - left, bottom - top,
                                                                left, top), path], check=True)
    os.remove(whole)


if __name__ == "__main__":
    main()
