# tests/web/test_web_page.py: the page and its API abroad and among many tabs: names in Latin-1,
# Windows-1252 and UTF-8 (and bytes that are no UTF-8) shown by the codepage setting and dialled
# as their exact bytes, keep-alive for plain answers, eight tabs of one browser, the focus after
# Enter on Dial, the lamp in the tab's title and icon, the gateway's name, the state shown once,
# and notifications offered in a secure context and asked for only after a click.
import http.client
import json
import os
import socket
import subprocess

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.common.action_chains import ActionChains

from browser import Browser
from web_harness import Gateway, Web, LINKLAMP_WEB, eventually

LINKLAMPCTL = os.environ.get("LINKLAMPCTL", "")

SHOTS = os.environ.get("LINKLAMP_WEB_SHOTS") or os.path.join(os.getcwd(), "web-screenshots")

# (case, codepage setting or None for the default, the name's bytes, the name as shown)
NAMES = [
    ("latin1", "latin1", b"Gr\xfc\xdf Gott", "Grüß Gott"),
    ("cp1252", "cp1252", b"Gr\xfc\xdf Gott \x96 caf\xe9 \x80", "Grüß Gott – café €"),
    ("utf8", "utf8", "Grüß Gott – café".encode(), "Grüß Gott – café"),
    ("utf8 by default", None, "Grüß Gott – café".encode(), "Grüß Gott – café"),
    ("invalid utf8", "utf8", b"Caf\xe9 \xc3(", "Caf\ufffd \ufffd("),
    ("cp1252 undefined byte", "cp1252", b"Odd \x81 byte", "Odd \x81 byte"),
]


def settings_of(codepage, extra=""):
    return ('codepage = "%s"\n' % codepage if codepage else "") + extra


def simulated_gateway(services, address, names, extra=()):
    """linklampd --simulate on address offering exactly these names (bytes)."""
    options = list(extra)
    for n in names:
        options += [b"--connection", n]
    return services(Gateway, address, options)


def log_bytes(gw):
    with open(gw.log_path, "rb") as f:
        return f.read()


def dial_logged(gw, name):
    """Whether linklampd's log shows a dial of exactly name's bytes (bytes other than printable
    ASCII quoted as \\xHH, spaces travel as 0xA0)."""
    quoted = "".join(chr(b) if 0x20 <= b < 0x7F and b != 0x20 else
                     ("\\xa0" if b == 0x20 else "\\x%02x" % b) for b in name).encode()
    plain = "".join(chr(b) if 0x20 <= b < 0x7F else "\\x%02x" % b for b in name).encode()
    text = log_bytes(gw)
    return any(b"dial of '" + q + b"' requested" in text for q in (quoted, plain))


def shown_names(b):
    return [e.text for e in b.driver.find_elements(By.CSS_SELECTOR, "#connections .name")]


def save(b, name):
    os.makedirs(SHOTS, exist_ok=True)
    b.driver.save_screenshot(os.path.join(SHOTS, name))


def text(b, element_id):
    return b.driver.find_element(By.ID, element_id).text


def wait_page(b, predicate, timeout, what):
    def probe():
        try:
            return predicate(b)
        except Exception:
            return False
    return eventually(probe, timeout, interval=0.05, what=what)


def active(b):
    return b.js("const a = document.activeElement; return a === document.body ? 'body' : "
                "(a.getAttribute('aria-label') || (a.dataset && a.dataset.row) || a.tagName)")


@pytest.mark.parametrize("case,codepage,name,shown", NAMES, ids=[n[0] for n in NAMES])
def test_names_shown_by_the_code_page_and_dialled_as_their_bytes(services, case, codepage,
                                                                 name, shown):
    gw = simulated_gateway(services, "127.0.0.1", [b"ISP", name], ("--dial-time", "60"))
    web = services(Web, settings=settings_of(codepage))
    st = web.wait_status(lambda s: s["state"] == "disconnected", 10, "the first answer")
    got = st["connections"][1]
    assert {k: got[k] for k in ("name", "name_hex", "up")} == {
        "name": shown, "name_hex": name.hex(), "up": False}
    # The page's way: the exact bytes back, whatever they show as.
    s, _, body = web.request("POST", "/api/dial", json.dumps({"name_hex": name.hex()}),
                             {"Content-Type": "application/json", "X-LinkLamp": "1"})
    assert (s, json.loads(body)) == (202, {"outcome": "started", "name": shown})
    eventually(lambda: dial_logged(gw, name), 10, what="linklampd's log of the dial")
    # The line says what was sent, in the same words.
    web.wait_status(lambda s: s["line"] == "Sent command: dial " + shown, 5, "the line")


@pytest.mark.parametrize("case,codepage,name,shown", NAMES, ids=[n[0] for n in NAMES])
def test_a_typed_name_is_encoded_by_the_code_page(services, case, codepage, name, shown):
    gw = simulated_gateway(services, "127.0.0.1", [name], ("--dial-time", "60"))
    web = services(Web, settings=settings_of(codepage))
    web.wait_status(lambda s: s["state"] == "disconnected", 10, "the first answer")
    s, _, body = web.control("dial", shown)
    if "\ufffd" in shown:
        # U+FFFD stands for bytes that no text gives back: only name_hex reaches them.
        assert s == 404, body
        assert not dial_logged(gw, name)
    else:
        assert s == 202, body
        eventually(lambda: dial_logged(gw, name), 10, what="linklampd's log of the dial")


# One rule with linklampctl: for each word, the page's names are linklampctl's --json names.
def test_the_code_page_rule_is_linklampctls(services):
    names = sorted(set(n[2] for n in NAMES))
    simulated_gateway(services, "127.0.0.1", names)
    for word in ("utf8", "cp1252", "latin1"):
        web = services(Web, settings=settings_of(word))
        st = web.wait_status(lambda s: s["state"] == "disconnected", 10, "the first answer")
        out = subprocess.run([LINKLAMPCTL, "-g", "127.0.0.1", "--codepage", word, "status",
                              "--json"], capture_output=True, timeout=30)
        assert out.returncode == 1, out
        ctl = json.loads(out.stdout)
        # The same keys and values; the page's rates beside them are linklamp-web's own.
        rates = ("rx_rate", "tx_rate")
        web_connections = [{k: v for k, v in c.items() if k not in rates}
                           for c in st["connections"]]
        assert web_connections == ctl["connections"], word
        web.stop()


def test_a_code_page_of_another_word_is_a_problem(work):
    path = os.path.join(work, "check.toml")
    for text, good in (('codepage = "utf8"\n', True), ('codepage = "latin1"\n', True),
                       ('codepage = "cp1252"\n', True), ('codepage = "ebcdic"\n', False),
                       ('codepage = "UTF-8"\n', False), ("codepage = 1252\n", False)):
        with open(path, "w") as f:
            f.write(text)
        out = subprocess.run([LINKLAMP_WEB, "--config", path, "--check-config"],
                             capture_output=True, text=True, timeout=30)
        said = out.stdout + out.stderr
        assert (out.returncode == 0) == good, "%s: %s" % (text, said)
        if not good:
            assert "%s:1: codepage: must be one of" % path in said, said


BAD_BODIES = [
    {"name_hex": "4"},          # odd
    {"name_hex": "zz"},         # not hex
    {"name_hex": ""},           # empty
    {"name_hex": "49530a"},     # a line feed
    {"name_hex": "7f"},         # DEL
    {"name_hex": "41" * 256},   # too long
    {"name_hex": 4953},         # not a string
    {"name": "ISP", "name_hex": 1},
    {},
]


@pytest.mark.parametrize("body", BAD_BODIES, ids=[json.dumps(b)[:24] for b in BAD_BODIES])
def test_a_name_hex_of_another_form_is_refused(services, body):
    gw = simulated_gateway(services, "127.0.0.1", [b"ISP"])
    web = services(Web, settings="")
    web.wait_status(lambda s: s["state"] == "disconnected", 10, "the first answer")
    s, _, _ = web.request("POST", "/api/dial", json.dumps(body),
                          {"Content-Type": "application/json", "X-LinkLamp": "1"})
    assert s == 400
    assert not gw.control_lines()


def test_hosts_to_wake_carry_their_bytes_too(services):
    gw = services(Gateway, "127.0.0.3", hosts=True)
    receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    receiver.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    receiver.bind(("0.0.0.0", 40009))
    receiver.settimeout(5)
    try:
        web = services(Web, gateway="127.0.0.3", settings="")
        st = web.wait_status(lambda s: s["hosts"], 10, "the hosts")
        assert st["hosts"] == ["Office PC", "NAS"]
        assert st["hosts_hex"] == [b"Office PC".hex(), b"NAS".hex()]
        s, _, body = web.request("POST", "/api/wake", json.dumps({"name_hex": b"NAS".hex()}),
                                 {"Content-Type": "application/json", "X-LinkLamp": "1"})
        assert s == 202, body
        packet, _ = receiver.recvfrom(2000)
        assert packet == b"\xff" * 6 + bytes.fromhex("00005e005302") * 16
    finally:
        receiver.close()
    assert gw.running()


def test_plain_answers_keep_the_connection(services):
    services(Gateway, "127.0.0.1")
    web = services(Web, settings="")
    c = http.client.HTTPConnection(web.host, web.port, timeout=5)
    try:
        first = None
        for path in ("/", "/app.js", "/events-worker.js", "/lamp-on.svg", "/api/status",
                     "/metrics", "/healthz", "/nothing-here"):
            c.request("GET", path)
            r = c.getresponse()
            r.read()
            assert r.status in (200, 503, 404), path
            assert (r.getheader("Connection") or "").lower() != "close", path
            if first is None:
                first = c.sock
            assert c.sock is first, "%s: answered on a new connection" % path
    finally:
        c.close()


def test_page_files_for_the_tabs(services):
    services(Gateway, "127.0.0.1")
    web = services(Web, settings="")
    for picture in ("neutral", "off", "on", "busy", "dial"):
        s, h, body = web.request("GET", "/lamp-%s.svg" % picture)
        assert s == 200 and h["content-type"].startswith("image/svg+xml"), picture
        assert body.startswith(b"<svg"), picture
    s, h, body = web.request("GET", "/events-worker.js")
    assert s == 200 and h["content-type"].startswith("text/javascript")


def test_the_gateway_is_named_as_the_lan_knows_it(services):
    services(Gateway, "127.0.0.1")
    web = services(Web, settings='server_names = ["localhost", "gateway.test"]\n')
    st = web.wait_status(lambda s: s["state"] == "disconnected", 10, "the first answer")
    assert st["gateway_name"] == "gateway.test"
    assert st["gateway"] == "127.0.0.1"
    other = services(Web, settings="")
    st = other.wait_status(lambda s: s["state"] == "disconnected", 10, "the first answer")
    assert st["gateway_name"] == socket.gethostname()


@pytest.fixture
def browser():
    b = Browser(390, 844, arguments=["--host-resolver-rules=MAP gateway.test 127.0.0.1"])
    yield b
    b.quit()


def test_names_on_the_page_and_dialled_from_it(services, browser):
    names = [b"Gr\xfc\xdf Gott \x96 caf\xe9", "Grüß Gott – café".encode(), b"Caf\xe9 \xc3("]
    gw = simulated_gateway(services, "127.0.0.1", names, ("--dial-time", "60"))
    web = services(Web, settings='codepage = "cp1252"\n')
    b = browser
    b.driver.get("http://127.0.0.1:%d/" % web.port)
    wait_page(b, lambda b: text(b, "state") == "Disconnected", 10, "Disconnected")
    assert shown_names(b) == ["Grüß Gott – café", "GrÃ¼ÃŸ Gott â€“ cafÃ©", "Café Ã("]
    save(b, "names-cp1252.png")
    b.driver.find_element(By.CSS_SELECTOR, '[aria-label="Dial Café Ã("]').click()
    eventually(lambda: dial_logged(gw, names[2]), 10, what="the dial of the third name")
    assert not dial_logged(gw, names[0]) and not dial_logged(gw, names[1])
    # UTF-8: the second name right, the others with U+FFFD, and each still dialled exactly.
    utf8 = services(Web, settings='codepage = "utf8"\n')
    b.driver.get("http://127.0.0.1:%d/" % utf8.port)
    wait_page(b, lambda b: len(shown_names(b)) == 3, 10, "the names")
    assert shown_names(b) == ["Gr\ufffd\ufffd Gott \ufffd caf\ufffd", "Grüß Gott – café",
                              "Caf\ufffd \ufffd("]
    save(b, "names-utf8.png")


def test_enter_on_dial_keeps_the_focus_on_a_control(services, browser):
    services(Gateway, "127.0.0.1", ("--dial-time", "4"))
    web = services(Web, settings="")
    b = browser
    b.driver.get("http://127.0.0.1:%d/" % web.port)
    wait_page(b, lambda b: text(b, "state") == "Disconnected", 10, "Disconnected")
    b.js("document.querySelector('[aria-label=\"Dial ISP\"]').focus()")
    ActionChains(b.driver).send_keys(Keys.ENTER).perform()
    wait_page(b, lambda b: text(b, "line") == "Sent command: dial ISP", 10, "dialling")
    # Busy: the buttons are gone, the focus is on the connection's row, not the page's body.
    assert b.driver.find_elements(By.CSS_SELECTOR, "#connections button") == []
    assert active(b) == "connection:" + b"ISP".hex()
    save(b, "focus-while-dialling.png")
    wait_page(b, lambda b: text(b, "state") == "Connected", 30, "Connected")
    # Back on the same connection's button, now Hangup.
    wait_page(b, lambda b: active(b) == "Hangup ISP", 5, "the focus on Hangup ISP")


def icon(b):
    return b.js("const l = document.querySelector('link[rel=icon]'); "
                "return l ? l.getAttribute('href') : null")


def test_the_tab_shows_the_lamp_in_its_title_and_icon(services, browser):
    gw = services(Gateway, "127.0.0.1", ("--dial-time", "4"))
    web = services(Web, settings="")
    b = browser
    b.driver.get("http://127.0.0.1:%d/" % web.port)
    wait_page(b, lambda b: text(b, "state") == "Disconnected", 10, "Disconnected")
    # (state word, picture) as the page goes through them
    steps = [("Disconnected", "lamp-off.svg")]
    assert (b.driver.title.split(" ")[0], icon(b)) == steps[0]
    web.control("dial", "ISP")
    for word, picture in (("Dialling", "lamp-dial.svg"), ("Connected", "lamp-on.svg")):
        wait_page(b, lambda b: (b.driver.title.split(" ")[0], icon(b)) == (word, picture), 30,
                  "the title and icon of " + word)
    gw.stop()
    wait_page(b, lambda b: b.driver.title.startswith("No answer") and
              icon(b) == "lamp-neutral.svg", 10, "the neutral title and icon")


def test_the_state_once_and_the_gateway_by_its_name(services, browser):
    services(Gateway, "127.0.0.1")
    web = services(Web, settings="")
    b = browser
    b.driver.get("http://127.0.0.1:%d/" % web.port)
    wait_page(b, lambda b: text(b, "state") == "Disconnected", 10, "Disconnected")
    # The line says nothing more than "Disconnected": it is not shown a second time.
    assert b.driver.find_element(By.TAG_NAME, "main").text.count("Disconnected") == 1
    # The gateway by its name: this machine's host name, not 127.0.0.1.
    assert text(b, "gateway") == "Gateway " + socket.gethostname()


def test_eight_tabs_all_load_and_all_see_a_change(services, browser):
    services(Gateway, "127.0.0.1", ("--dial-time", "60"))
    web = services(Web, settings="")
    b = browser
    b.driver.set_page_load_timeout(20)
    url = "http://127.0.0.1:%d/" % web.port
    tabs = []
    for i in range(8):
        if i > 0:
            b.driver.switch_to.new_window("tab")
        b.driver.get(url)
        tabs.append(b.driver.current_window_handle)
        wait_page(b, lambda b: text(b, "state") == "Disconnected", 15, "tab %d" % (i + 1))
    # One stream for the eight tabs.
    _, _, metrics = web.request("GET", "/metrics")
    assert b"\nlinklamp_event_clients 1\n" in metrics
    s, _, body = web.control("dial", "ISP")
    assert s == 202, body
    for i, handle in enumerate(tabs):
        b.driver.switch_to.window(handle)
        wait_page(b, lambda b: text(b, "state") == "Dialling", 15, "the change in tab %d" % (i + 1))
    save(b, "eighth-tab-dialling.png")


# Records every permission request and notification of the page, before any of its scripts.
SPY = """
window.__asked = 0; window.__shown = [];
if (window.Notification) {
  const Original = window.Notification;
  const ask = Original.requestPermission.bind(Original);
  function Spy(title, options) { window.__shown.push(title); return new Original(title, options); }
  Spy.requestPermission = function () { window.__asked++; return ask(); };
  Object.defineProperty(Spy, "permission", { get: () => Original.permission });
  window.Notification = Spy;
}
"""


def test_notifications_offered_in_a_secure_context_only_after_a_click(services, browser):
    services(Gateway, "127.0.0.1", ("--dial-time", "4"))
    web = services(Web, settings='server_names = ["localhost", "gateway.test"]\n')
    b = browser
    b.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": SPY})
    # Not secure (plain HTTP to a LAN name): no offer at all.
    b.driver.get("http://gateway.test:%d/" % web.port)
    wait_page(b, lambda b: text(b, "state") == "Disconnected", 10, "Disconnected")
    assert b.js("return window.isSecureContext") is False
    assert not b.driver.find_element(By.ID, "notify").is_displayed()
    assert text(b, "gateway") == "Gateway gateway.test"
    # Loopback is a secure context: the offer is there, and nothing was asked unasked.
    origin = "http://127.0.0.1:%d" % web.port
    b.driver.get(origin + "/")
    wait_page(b, lambda b: text(b, "state") == "Disconnected", 10, "Disconnected")
    button = b.driver.find_element(By.ID, "notify")
    assert button.is_displayed() and button.text == "Notify me of changes"
    assert b.js("return [window.__asked, Notification.permission]") == [0, "default"]
    # Taken by the gateway (on a loaded machine an exchange may go unanswered: asked again).
    eventually(lambda: web.control("dial", "ISP", timeout=30)[0] in (202, 409), 30, interval=1,
               what="the dial taken")
    wait_page(b, lambda b: text(b, "state") == "Connected", 30, "Connected")
    assert b.js("return [window.__asked, window.__shown]") == [0, []]
    save(b, "notify-offered.png")
    # Granted by the browser's settings, then the click: asked once, and a change notifies.
    b.driver.execute_cdp_cmd("Browser.grantPermissions",
                             {"origin": origin, "permissions": ["notifications"]})
    button.click()
    wait_page(b, lambda b: button.text == "Stop notifications", 5, "notifications on")
    eventually(lambda: web.control("hangup", "ISP", timeout=30)[0] in (202, 409), 30,
               interval=1,
               what="the hang-up taken")
    wait_page(b, lambda b: "LinkLamp: Disconnected" in b.js("return window.__shown"), 30,
              "the notification of Disconnected")
    assert b.js("return window.__asked") == 0  # granted already: nothing more to ask
    # The permission asked for by a click, where the browser has not decided yet.
    b.driver.execute_cdp_cmd("Browser.resetPermissions", {})
    b.driver.get(origin + "/")
    wait_page(b, lambda b: text(b, "state") == "Disconnected", 10, "Disconnected")
    assert b.js("return window.__asked") == 0
    b.driver.find_element(By.ID, "notify").click()
    wait_page(b, lambda b: b.js("return window.__asked") == 1, 5, "the permission asked")
