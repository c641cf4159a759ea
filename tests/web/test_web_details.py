# tests/web/test_web_details.py: the connections' details on linklamp-web from the real
# linklampd --simulate: /api/status's fields and rates, the /metrics series, the datagrams a
# second it sends, none from an older gateway, and the page in Chromium (phone and desktop, the
# uptime ticking, the rate shown).
import os
import re
import time

from selenium.webdriver.common.by import By

from browser import Browser
from web_harness import FakeGateway, Gateway, Web, eventually

SHOTS = os.environ.get("LINKLAMP_WEB_SHOTS") or os.path.join(os.getcwd(), "web-screenshots")


def by_name(status):
    return {c["name"]: c for c in status["connections"]}


def up_with_rate(status):
    isp = by_name(status).get("ISP", {})
    return isp.get("up") and isp.get("rx_rate", 0) > 0 and isp.get("tx_rate", 0) > 0


def test_status_and_metrics_have_the_details(services):
    gw = services(Gateway, "127.0.0.6", ("--dial-time", "1"))
    web = services(Web, gateway="127.0.0.6", settings="")
    status = web.wait_status(lambda s: "since" in by_name(s).get("ISP", {}), 10, "the details")
    office = by_name(status)["Office DSL"]
    assert office["cause"] == "start" and "address" not in office and office.get("rx_rate", 0) == 0
    assert (office["rx_bytes"], office["tx_bytes"]) == (0, 0)
    assert web.control("dial", "ISP")[0] == 202
    status = web.wait_status(up_with_rate, 20, "ISP up with its rates")
    isp = by_name(status)["ISP"]
    assert isp["address"] == "198.51.100.10" and isp["cause"].startswith("dial:127.0.0.1:")
    # --simulate counts 4000 bytes a second in and 1000 out.
    assert 2000 <= isp["rx_rate"] <= 8000 and 500 <= isp["tx_rate"] <= 2000, isp
    since = time.mktime(time.strptime(isp["since"], "%Y-%m-%dT%H:%M:%SZ")) - time.timezone
    assert abs(since - time.time()) < 30
    _, _, body = web.request("GET", "/metrics")
    text = body.decode()
    for series in ("linklamp_connection_up_since_seconds", "linklamp_connection_receive_bytes_total",
                   "linklamp_connection_transmit_bytes_total"):
        assert "# TYPE %s " % series in text
        got = re.search(r'^%s\{name="ISP"\} (\d+)$' % series, text, re.M)
        assert got and int(got.group(1)) > 0, series
    assert re.search(r'^linklamp_connection_up_since_seconds\{name="Office DSL"\} \d+$', text,
                     re.M)
    # Within linklampd's default rate for a source (5 a second), counted by linklampd itself
    # over a span of polls.
    first, start = gw.received(), time.monotonic()
    eventually(lambda: time.monotonic() - start >= 6, 10, interval=0.5, what="a span of polls")
    second, span = gw.received(), time.monotonic() - start
    rate = (second - first) / span
    assert 1.5 <= rate <= 5.0, (first, second, span)


class OlderGateway(FakeGateway):
    """A gateway of before the details: every request answered with the status reply."""

    def answer(self, data):
        return b"1<ISP>\nModem\n"


def test_an_older_gateway_gives_no_details(services):
    older = OlderGateway("127.0.0.7")
    try:
        web = services(Web, gateway="127.0.0.7", settings="")
        status = web.wait_status(lambda s: s["state"] == "connected", 10, "connected")
        eventually(lambda: any(d == b"details 1\0" for _, d in older.requests), 10,
                   what="a details request")
        status = web.status()
        assert [sorted(c) for c in status["connections"]] == [["name", "name_hex", "up"]] * 2
        _, _, body = web.request("GET", "/metrics")
        assert not re.search(r"^linklamp_connection_(up_since|receive|transmit)\w*\{", body.decode(),
                             re.M)
        # Asked again only every so many polls: the polls go on a second apart.
        eventually(lambda: len(older.requests) >= 8, 20, what="polls")
        asks = [d for _, d in older.requests].count(b"details 1\0")
        assert asks <= 2, older.requests
    finally:
        older.stop()


def test_the_page_shows_the_details(services):
    services(Gateway, "127.0.0.8", ("--dial-time", "1"))
    web = services(Web, gateway="127.0.0.8", settings="")
    assert web.control("dial", "ISP")[0] == 202
    web.wait_status(up_with_rate, 20, "ISP up with its rates")
    b = Browser(390, 844)
    try:
        b.driver.get("http://127.0.0.1:%d/" % web.port)
        row = '[data-row="connection:495350"] '
        uptime = lambda: b.js("const e = document.querySelector(arguments[0]); "
                              "return e ? e.textContent : null", row + ".uptime")
        first = eventually(uptime, 10, interval=0.05, what="the uptime")
        eventually(lambda: uptime() not in (None, first), 5, interval=0.05, what="the uptime ticking")
        eventually(lambda: re.search(r"at \d[\d.]* kB/s", b.js(
            "return document.querySelector(arguments[0]).textContent", row + ".traffic-in")), 10,
            interval=0.05, what="the rate in")
        details = b.driver.find_element(By.CSS_SELECTOR, row + ".details").text
        assert "198.51.100.10" in details and "dialled by 127.0.0.1:" in details, details
        assert "Out" in details and "Up since" in details, details
        assert b.js("return document.documentElement.scrollWidth") <= 390
        os.makedirs(SHOTS, exist_ok=True)
        b.driver.save_screenshot(os.path.join(SHOTS, "phone-details.png"))
        b.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": "dark"}]})
        eventually(lambda: b.js("return getComputedStyle(document.body).backgroundColor")
                   == "rgb(22, 22, 22)", 10, what="dark")
        b.driver.save_screenshot(os.path.join(SHOTS, "phone-details-dark.png"))
        b.size(1280, 800)
        eventually(lambda: b.js("return window.innerWidth") == 1280, 10, what="the desktop size")
        assert b.js("return document.documentElement.scrollWidth") <= 1280
        b.driver.save_screenshot(os.path.join(SHOTS, "desktop-details-1280x800.png"))
    finally:
        b.quit()
