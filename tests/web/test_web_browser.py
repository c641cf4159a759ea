# tests/web/test_web_browser.py: the page in a real Chromium against the real linklampd: the
# lamp's pixels in each state, the phone and desktop sizes with screenshots kept in the build
# tree, Dial and Hangup without reload, Wake, linklampd stopped and back, keyboard only.
import io
import os
import socket

import pytest
from PIL import Image
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.common.action_chains import ActionChains

from browser import Browser
from web_harness import Gateway, Web, eventually

SHOTS = os.environ.get("LINKLAMP_WEB_SHOTS") or os.path.join(os.getcwd(), "web-screenshots")

LIT = {"red": (255, 0, 0), "yellow": (255, 255, 0), "green": (0, 255, 0)}
UNLIT = (192, 192, 192)
BACKGROUND = "return getComputedStyle(document.body).backgroundColor"
# The lit lamps of each picture, as the tray's: top red, middle yellow, bottom green.
PICTURES = {"neutral": ("red", "yellow", "green"), "off": ("red",), "on": ("green",),
            "busy": ("yellow",), "dial": ("red", "yellow")}


@pytest.fixture
def browser():
    b = Browser(390, 844)
    yield b
    b.quit()


def text(b, element_id):
    return b.driver.find_element(By.ID, element_id).text


def wait_page(b, predicate, timeout, what):
    return eventually(lambda: predicate(b), timeout, interval=0.02, what=what)


def lamp_pixels(b):
    """The colour in the middle of each lamp, read from a screenshot."""
    shot = Image.open(io.BytesIO(b.driver.get_screenshot_as_png())).convert("RGB")
    colours = []
    for cls in ("red", "yellow", "green"):
        r = b.js("const r = document.querySelector('.light.' + arguments[0])"
                 ".getBoundingClientRect(); return [r.left, r.top, r.width, r.height];", cls)
        colours.append(shot.getpixel((int(r[0] + r[2] / 2), int(r[1] + r[3] / 2))))
    return colours


def check_lamp(b, picture):
    """The lamp shows picture on the screen (within 5 s: the words of a state may be painted a
    frame before its picture on a loaded machine)."""
    expected = [LIT[c] if c in PICTURES[picture] else UNLIT for c in ("red", "yellow", "green")]
    seen = []
    try:
        wait_page(b, lambda b: seen.append(lamp_pixels(b)) or seen[-1] == expected, 5, picture)
    except AssertionError:
        pass
    assert seen[-1] == expected, picture


def shows(b, state, line=None):
    """The page shows state, and line as its status line; a line that says no more than the
    state ("Connected") is not shown again."""
    try:
        return text(b, "state") == state and (
            line is None or text(b, "line") == ("" if line == state else line))
    except Exception:
        return False


def buttons(b):
    return [(e.get_attribute("aria-label")) for e in b.driver.find_elements(By.CSS_SELECTOR,
                                                                            "#connections button")]


def save(b, name):
    os.makedirs(SHOTS, exist_ok=True)
    b.driver.save_screenshot(os.path.join(SHOTS, name))


def test_phone_and_desktop_dial_hangup_and_a_lost_gateway(services, browser, work):
    # A dial and a hang-up that last long enough for the page to show them on a loaded
    # machine; how fast a change reaches the page is a benchmark's figure, not this test's.
    gw = services(Gateway, "127.0.0.1", ("--dial-time", "6", "--hangup-time", "5"))
    web = services(Web, settings="")
    b = browser
    b.driver.get("http://127.0.0.1:%d/" % web.port)
    wait_page(b, lambda b: shows(b, "Disconnected", "Disconnected"), 5, "Disconnected")
    check_lamp(b, "off")
    assert buttons(b) == ["Dial ISP", "Dial Office DSL", "Dial Backup Modem"]
    # The phone size: nothing wider than the screen.
    assert b.js("return document.documentElement.scrollWidth") <= 390
    assert b.js("return window.innerWidth") == 390
    save(b, "phone-390x844.png")
    b.size(1280, 800)
    wait_page(b, lambda b: b.js("return window.innerWidth") == 1280, 10, "the desktop size")
    assert b.js("return document.documentElement.scrollWidth") <= 1280
    check_lamp(b, "off")
    save(b, "desktop-1280x800.png")
    # Dark: the page follows prefers-color-scheme, and the lamp keeps the tray's colours.
    b.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
        "features": [{"name": "prefers-color-scheme", "value": "dark"}]})
    wait_page(b, lambda b: b.js(BACKGROUND) == "rgb(22, 22, 22)", 10, "the dark background")
    check_lamp(b, "off")
    save(b, "desktop-dark.png")
    b.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
        "features": [{"name": "prefers-color-scheme", "value": "light"}]})
    wait_page(b, lambda b: b.js(BACKGROUND) == "rgb(244, 244, 244)", 10, "the light background")
    b.size(390, 844)
    loads = b.js("return performance.getEntriesByType('navigation').length")

    # Dial: busy (the dialling picture, no buttons) while the dial runs, then Connected.
    b.driver.find_element(By.CSS_SELECTOR, '[aria-label="Dial ISP"]').click()
    wait_page(b, lambda b: shows(b, "Dialling", "Sent command: dial ISP"), 4, "dialling")
    check_lamp(b, "dial")
    assert buttons(b) == []
    wait_page(b, lambda b: shows(b, "Connected", "Connected"), 20, "Connected")
    check_lamp(b, "on")
    assert buttons(b) == ["Hangup ISP", "Dial Office DSL", "Dial Backup Modem"]
    save(b, "phone-connected.png")

    # Hangup likewise.
    b.driver.find_element(By.CSS_SELECTOR, '[aria-label="Hangup ISP"]').click()
    wait_page(b, lambda b: shows(b, "Busy", "Sent command: hangup ISP"), 3, "busy")
    check_lamp(b, "busy")
    wait_page(b, lambda b: shows(b, "Disconnected"), 20, "Disconnected")
    check_lamp(b, "off")
    assert b.js("return performance.getEntriesByType('navigation').length") == loads
    assert b.js("return performance.timeOrigin") == b.js("return performance.timeOrigin")

    # linklampd stops: the neutral lamp and "No response from ..."; and back.
    gw.stop()
    wait_page(b, lambda b: shows(b, "No answer", "No response from 127.0.0.1"), 10, "no response")
    check_lamp(b, "neutral")
    assert buttons(b) == []
    save(b, "phone-no-response.png")
    services(Gateway, "127.0.0.1")
    wait_page(b, lambda b: shows(b, "Disconnected", "Disconnected"), 15, "back")
    check_lamp(b, "off")

    # linklamp-web itself stops: the page says so, and comes back by itself.
    port = web.port
    web.stop()
    wait_page(b, lambda b: shows(b, "No answer", "No connection to linklamp-web"), 10, "lost")
    services(Web, settings="", port=port)
    wait_page(b, lambda b: shows(b, "Disconnected", "Disconnected"), 20, "reconnected")


def test_keyboard_only_and_wake(services, browser):
    gw = services(Gateway, "127.0.0.3", hosts=True)
    receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    receiver.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    receiver.bind(("0.0.0.0", 40009))
    receiver.settimeout(3)
    web = services(Web, gateway="127.0.0.3", settings="")
    b = browser
    b.driver.get("http://127.0.0.1:%d/" % web.port)
    wait_page(b, lambda b: shows(b, "Disconnected"), 5, "Disconnected")
    wait_page(b, lambda b: len(b.driver.find_elements(By.CSS_SELECTOR, "#hosts button")) == 2,
              5, "the Wake buttons")
    # Tab from the start of the page reaches Dial ISP, then Wake for each machine, in order.
    order = []
    keys = ActionChains(b.driver)
    for _ in range(6):
        keys.send_keys(Keys.TAB).perform()
        order.append(b.js("return document.activeElement.getAttribute('aria-label')"))
    assert order[:3] == ["Dial ISP", "Wake Office PC", "Wake NAS"], order
    # Back to Wake Office PC with Shift+Tab, and Enter wakes it.
    while b.js("return document.activeElement.getAttribute('aria-label')") != "Wake Office PC":
        ActionChains(b.driver).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
    ActionChains(b.driver).send_keys(Keys.ENTER).perform()
    wait_page(b, lambda b: text(b, "notice") == "Wake of Office PC: done", 10, "the wake done")
    packet, _ = receiver.recvfrom(2000)
    assert packet == b"\xff" * 6 + bytes.fromhex("00005e005301") * 16
    receiver.close()
    # The focus is still where it was, visibly outlined.
    assert b.js("return document.activeElement.getAttribute('aria-label')") == "Wake Office PC"
    assert b.js("return getComputedStyle(document.activeElement).outlineStyle") == "solid"
    # Space on Dial ISP dials (this gateway's dial runs /bin/true; its interface never comes up).
    while b.js("return document.activeElement.getAttribute('aria-label')") != "Dial ISP":
        ActionChains(b.driver).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
    ActionChains(b.driver).send_keys(Keys.SPACE).perform()
    wait_page(b, lambda b: text(b, "line") == "Sent command: dial ISP", 10, "the dial sent")
    assert [l for l in gw.control_lines() if "dial of 'ISP'" in l]
