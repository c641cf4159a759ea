# tests/web/test_web_history.py: the gateway's usage and history on linklamp-web: /api/history
# against the real linklampd --simulate with a state directory and against a scripted gateway
# (pages in order, months summed and never less, the asks spread out), the /metrics series of
# online time and changes, a gateway without history and an older one, the page's budget, and
# the charts and the list of changes in Chromium (phone light and dark, desktop, no console
# error), with screenshots.
import calendar
import json
import os
import re
import time

import pytest
from selenium.webdriver.common.by import By

from browser import Browser
from web_harness import FakeGateway, Gateway, Web, eventually

SHOTS = os.environ.get("LINKLAMP_WEB_SHOTS") or os.path.join(os.getcwd(), "web-screenshots")
ISP_HEX = "495350"


def history(web):
    s, h, b = web.request("GET", "/api/history")
    assert s == 200 and h["content-type"].startswith("application/json"), (s, h)
    return json.loads(b)


def wait_history(web, predicate, timeout, what):
    return eventually(lambda: (lambda h: h if predicate(h) else None)(history(web)), timeout,
                      interval=0.05, what=what)


def connection(h, name):
    return next((c for c in h["connections"] if c["name"] == name), None)


def metrics(web):
    return web.request("GET", "/metrics")[2].decode()


def series(text, metric, **labels):
    """The value of metric with exactly these labels, or None."""
    wanted = ",".join('%s="%s"' % kv for kv in labels.items())
    m = re.search(r"^%s\{%s\} (\d+)$" % (re.escape(metric), re.escape(wanted)), text, re.M)
    return int(m.group(1)) if m else None


def now_hour_record(h):
    """ISP has its current hour and today, each with online time and traffic."""
    isp = connection(h, "ISP")
    return isp and all(any(r["ago"] == 0 and r["online_seconds"] > 0 and r.get("rx_bytes", 0) > 0
                           for r in isp[kind]) for kind in ("hours", "days"))


def real_gateway(services, work, address):
    state = os.path.join(work, "state-%s" % address)
    os.makedirs(state)
    return services(Gateway, address, ("--dial-time", "1", "--hangup-time", "1", "--state-dir",
                                       state, "--history-every", "1"))


def test_history_and_metrics_from_a_real_gateway(services, work):
    gw = real_gateway(services, work, "127.0.0.21")
    web = services(Web, gateway="127.0.0.21", extra=("--history-every", "2"))
    h = wait_history(web, lambda h: h["history"] == "on" and len(h["events"]) >= 3, 15,
                     "the changes at the start")
    assert [c["name"] for c in h["connections"]] == ["ISP", "Office DSL", "Backup Modem"]
    assert all(e["cause"] == "at start" and e["from"] == "none" and "requester" not in e
               for e in h["events"]), h["events"]
    assert web.control("dial", "ISP")[0] == 202
    h = wait_history(web, now_hour_record, 30, "ISP's current hour with its traffic")
    isp = connection(h, "ISP")
    day = [r for r in isp["days"] if r["ago"] == 0]
    assert len(day) == 1 and day[0]["online_seconds"] > 0 and day[0]["tx_bytes"] > 0, isp
    assert connection(h, "Office DSL")["hours"] == [] and "note" not in h
    newest = h["events"][0]
    assert (newest["name"], newest["from"], newest["to"]) == ("ISP", "down", "up"), newest
    assert newest["cause"] == "dialled by " + newest["requester"], newest
    assert abs(newest["unix"] - time.time()) < 60 and newest["name_hex"] == ISP_HEX
    # The status names the copy's version, so that a page fetches it anew.
    eventually(lambda: web.status().get("history_version") == history(web)["version"], 10,
               what="the version in the status")

    # The online time by the month records, never less from one reading to the next; one dial
    # counted once however many polls see it up.
    online = eventually(lambda: series(metrics(web), "linklamp_connection_online_seconds_total",
                                       name="ISP"), 20, what="the online total")
    assert "# TYPE linklamp_connection_online_seconds_total counter" in metrics(web)
    assert "# TYPE linklamp_connection_changes_total counter" in metrics(web)
    first, start = gw.received(), time.monotonic()
    readings = [online]
    # At least 6 s, until the total grew (a refresh of its months, 25 s at most).
    while time.monotonic() - start < 6 or readings[-1] == online:
        assert time.monotonic() - start < 25, readings
        text = metrics(web)
        readings.append(series(text, "linklamp_connection_online_seconds_total", name="ISP"))
        assert series(text, "linklamp_connection_changes_total", name="ISP", cause="dial") == 1
        assert series(text, "linklamp_connection_changes_total", name="ISP", cause="hangup") == 0
        time.sleep(0.25)
    assert readings == sorted(readings), readings
    # Status, details and the history asks together within linklampd's default rate (5 a
    # second), counted by linklampd itself.
    rate = (gw.received() - first) / (time.monotonic() - start)
    assert 1.5 <= rate <= 5.0, rate
    assert series(metrics(web), "linklamp_connection_changes_total", name="Office DSL",
                  cause="start") == 0
    assert web.control("hangup", "ISP")[0] == 202
    eventually(lambda: series(metrics(web), "linklamp_connection_changes_total", name="ISP",
                              cause="hangup") == 1, 15, what="the hang-up counted")
    h = wait_history(web, lambda h: h["events"][0]["to"] == "down", 15, "the hang-up listed")
    assert h["events"][0]["cause"].startswith("hung up by "), h["events"][0]
    text = metrics(web)
    assert series(text, "linklamp_connection_changes_total", name="ISP", cause="dial") == 1
    assert series(text, "linklamp_connection_online_seconds_total", name="ISP") >= readings[-1]


class ScriptedGateway(FakeGateway):
    """A gateway of these answers: ISP up with 24 hours, 30 days and `months` month records
    (16 a page), Modem and "B\u00fcro DSL" (UTF-8) down without records, 60 changes in pages
    of 12; the datagrams it got, with their times."""

    def __init__(self, address, months):
        self.months = months
        self.hours = {}  # label: online seconds, as served
        self.since = int(time.time()) - 600
        FakeGateway.__init__(self, address)

    def answer(self, data):
        text = self.text_answer(data.rstrip(b"\0").decode("latin-1"))
        return None if text is None else text.encode("latin-1")

    def usage(self, period, page, name):
        if name != "ISP":
            return "usage %s %d 0\n" % (period, page)
        now = time.time()
        if period == "h":
            top = int(now) // 3600 * 3600
            records = []
            for k in range(24):
                label = time.strftime("%Y-%m-%dT%H:00+0000", time.gmtime(top - k * 3600))
                self.hours[label] = 60 * (k + 1)
                records.append((label, 60 * (k + 1), 1000 * (k + 1), 100 * (k + 1)))
        elif period == "d":
            records = [(time.strftime("%Y-%m-%d", time.localtime(now - k * 86400)),
                        600 * (k + 1), 10000 * (k + 1), 1000 * (k + 1)) for k in range(30)]
        else:
            records = self.months
        lines = ["usage %s %d %d\n" % (period, page, (len(records) + 15) // 16)]
        for label, online, rx, tx in records[page * 16:page * 16 + 16]:
            lines.append("%s %d %s %s\n" % (label, online, rx, tx))
        return "".join(lines)

    def text_answer(self, request):
        if request.startswith("details "):
            return ("details 1/1\nISP\tup\t%d\tdial:127.0.0.1:40000\t198.51.100.10\t1000\t100\n"
                    "Modem\tdown\t%d\tstart\t-\t-\t-\n" % (self.since, self.since - 60))
        m = re.match(r"usage ([hdm]) (\d+) (.+)$", request)
        if m:
            return self.usage(m.group(1), int(m.group(2)), m.group(3))
        m = re.match(r"history (\d+)$", request)
        if m:
            before = int(m.group(1)) or 61
            ids = [i for i in range(60, 0, -1) if i < before][:12]
            lines = ["history %d\n" % (ids[-1] if ids and ids[-1] > 1 else 0)]
            for i in ids:
                when = time.strftime("%Y-%m-%dT%H:%M:%S+0000",
                                     time.gmtime(time.time() - (61 - i) * 60))
                to, word = ("up", "dialled by") if i % 2 else ("down", "hung up by")
                name = "B\xc3\xbcro\xa0DSL" if i == 59 else "ISP"  # UTF-8, as it travels
                lines.append("%s %s %s %s 127.0.0.1:%d %s 127.0.0.1:%d\n" % (
                    when, name, "down" if to == "up" else "up", to, 40000 + i, word, 40000 + i))
            return "".join(lines)
        if request == "hosts":
            return None
        return "1<ISP>\nModem\nB\xc3\xbcro\xa0DSL\n"

    def asks(self):
        return [(t, d) for t, d in self.requests if d.startswith((b"usage ", b"history "))]



def months(count, online, newest_extra=0):
    """count month records newest first (from 2027-01), each of online seconds (the newest
    newest_extra more), with counters."""
    out, year, month = [], 2027, 1
    for k in range(count):
        out.append(("%04d-%02d-01" % (year, month), online + (newest_extra if k == 0 else 0), 5,
                    5))
        year, month = (year, month - 1) if month > 1 else (year - 1, 12)
    return out


def test_pages_in_order_months_summed_and_asks_spread(services):
    # 40 months: three pages; all of them summed once, then the newest page only.
    scripted = ScriptedGateway("127.0.0.22", months(40, 1000))
    try:
        web = services(Web, gateway="127.0.0.22", extra=("--history-every", "2"))
        h = wait_history(web, lambda h: len(h["events"]) == 50 and connection(h, "ISP") and
                         len(connection(h, "ISP")["days"]) >= 29, 30, "the whole copy")
        # The changes newest first, across five pages of the gateway's; the records oldest
        # first, each as the gateway served it, "ago" whole periods back.
        times = [e["unix"] for e in h["events"]]
        assert times == sorted(times, reverse=True) and len(set(times)) == 50
        assert h["events"][0]["cause"] == "hung up by 127.0.0.1:40060"
        isp = connection(h, "ISP")
        hours = isp["hours"]
        assert len(hours) in (23, 24), hours
        assert [r["start"] for r in hours] == sorted(r["start"] for r in hours)
        assert [r["ago"] for r in hours] == list(range(hours[0]["ago"], hours[0]["ago"] -
                                                       len(hours), -1)), hours
        assert hours[-1]["ago"] == 0 or len(hours) == 23
        assert all(r["online_seconds"] == scripted.hours[r["start"]] for r in hours), hours
        days = isp["days"]
        assert [r["ago"] for r in days] == sorted((r["ago"] for r in days), reverse=True)
        assert all(r["online_seconds"] == 600 * (r["ago"] + 1) for r in days), days
        assert connection(h, "Modem") == {"name": "Modem", "name_hex": "4d6f64656d",
                                          "hours": [], "days": []}
        # A name that is not ASCII as the status shows it, its bytes in hex, spaces as spaces.
        assert connection(h, "B\u00fcro DSL")["name_hex"] == "42c3bc726f2044534c"
        assert (h["events"][1]["name"], h["events"][1]["name_hex"]) == ("B\u00fcro DSL",
                                                                        "42c3bc726f2044534c")
        eventually(lambda: series(metrics(web), "linklamp_connection_online_seconds_total",
                                  name="ISP") == 40000, 30, what="the 40 months summed")
        eventually(lambda: series(metrics(web), "linklamp_connection_online_seconds_total",
                                  name="Modem") == 0, 10, what="none for a connection without")
        # The gateway keeps 16 months now (the older ones past keep_months), the newest 500 s
        # more: the total grows by those 500 s and loses nothing.
        scripted.months = months(16, 1000, newest_extra=500)
        eventually(lambda: series(metrics(web), "linklamp_connection_online_seconds_total",
                                  name="ISP") == 40500, 30, what="the newest month's growth")
        # A database started again (one month of 10 s): the counter never goes down.
        scripted.months = months(1, 10)
        reads = lambda: sum(1 for t, d in scripted.asks() if d.startswith(b"usage m 0 ISP"))
        before = reads()
        eventually(lambda: reads() >= before + 1, 30, what="the months read again")
        assert series(metrics(web), "linklamp_connection_online_seconds_total",
                      name="ISP") == 40500
        # No change since the start: none counted, though every poll saw ISP up.
        text = metrics(web)
        assert series(text, "linklamp_connection_changes_total", name="ISP", cause="dial") == 0
        # The asks spread: never two within most of a second, whatever the refreshes.
        asks = scripted.asks()
        gaps = [b[0] - a[0] for a, b in zip(asks, asks[1:])]
        assert min(gaps) >= 0.8, gaps
        # A change counted once, by its cause.
        scripted.since += 100
        eventually(lambda: series(metrics(web), "linklamp_connection_changes_total",
                                  name="ISP", cause="dial") == 1, 35, what="the change counted")
    finally:
        scripted.stop()


def test_a_gateway_without_history(services):
    services(Gateway, "127.0.0.23")  # no state directory: usage off
    web = services(Web, gateway="127.0.0.23")
    h = wait_history(web, lambda h: h["history"] == "off", 15, "history off")
    assert h["connections"] == [] and h["events"] == [] and "keeps no history" in h["note"]
    text = eventually(lambda: (lambda t: t if "changes_total{" in t else None)(metrics(web)), 15,
                      what="the changes series from the details")
    assert not re.search(r"^linklamp_connection_online_seconds_total\{", text, re.M)
    assert web.status()["state"] == "disconnected"


class OlderGateway(FakeGateway):
    """A gateway of before the history: every request answered with the status reply
    (answers_all), or only the status, the rest dropped as a word it does not know."""

    def __init__(self, address, answers_all):
        self.answers_all = answers_all
        FakeGateway.__init__(self, address)

    def answer(self, data):
        return b"1<ISP>\nModem\n" if self.answers_all or data == b"connect\0" else None


@pytest.mark.parametrize("answers_all", [True, False], ids=["status-reply", "silent"])
def test_an_older_gateway_gives_no_history(services, answers_all):
    older = OlderGateway("127.0.0.24", answers_all)
    try:
        web = services(Web, gateway="127.0.0.24")
        h = wait_history(web, lambda h: h["history"] == "unsupported", 15, "no history")
        assert "gives no history" in h["note"] and h["connections"] == []
        web.wait_status(lambda s: s["state"] == "connected", 10, "the status as ever")
        text = metrics(web)
        assert not re.search(r"^linklamp_connection_(online_seconds|changes)_total\{", text,
                             re.M), text
        # Asked again only every so many polls: the polls go on a second apart.
        polls = lambda: sum(1 for _, d in older.requests if d == b"connect\0")
        seen = polls()
        eventually(lambda: polls() >= seen + 12, 30, what="polls")
        asks = [d for _, d in older.requests if d.startswith((b"usage ", b"history "))]
        assert len(asks) <= 2, asks
    finally:
        older.stop()


def test_the_page_stays_within_its_budget(services):
    services(Gateway, "127.0.0.25")
    web = services(Web, gateway="127.0.0.25")
    _, _, index = web.request("GET", "/")
    files = re.findall(rb'(?:src|href)="([\w.-]+)"', index)
    files += [b"events-worker.js"] + [b"lamp-%s.svg" % w for w in (b"neutral", b"off", b"on",
                                                                   b"busy", b"dial")]
    assert b"history.js" in files
    total = len(index)
    for f in sorted(set(files)):
        status, _, body = web.request("GET", "/" + f.decode())
        assert status == 200, f
        total += len(body)
    # The budget embed_page.cmake holds the build to.
    assert total <= 65536, total


def chart_bars(b, kind, cls):
    """The bars of class cls in ISP's chart of kind (hours, days): (x, title) left to right."""
    return b.js("return [...document.querySelectorAll('[data-chart=\"495350\"] figure.' + "
                "arguments[0] + ' rect.' + arguments[1])].map(r => [Number(r.getAttribute('x')),"
                " r.querySelector('title').textContent]).sort((a, b) => a[0] - b[0])", kind, cls)


def test_the_charts_keep_time_from_left_to_right(services):
    scripted = ScriptedGateway("127.0.0.26", months(3, 1000))
    b = None
    try:
        web = services(Web, gateway="127.0.0.26")
        wait_history(web, lambda h: connection(h, "ISP") and len(connection(h, "ISP")["days"])
                     >= 29, 30, "the records")
        b = Browser(1280, 800)
        b.driver.get("http://127.0.0.1:%d/" % web.port)
        bars = eventually(lambda: (lambda r: r if len(r) >= 23 else None)(
            chart_bars(b, "hours", "online")), 15, interval=0.05, what="the hours' bars")
        starts = [t.split(": ")[0] for _, t in bars]
        assert starts == sorted(starts), starts  # the oldest hour left, the current one right
        days = chart_bars(b, "days", "online")
        assert len(days) >= 29 and [t.split(": ")[0] for _, t in days] == sorted(
            t.split(": ")[0] for _, t in days)
        assert len(chart_bars(b, "hours", "rx")) == len(bars)
        # The table beside each chart says the same, newest first.
        rows = b.js("return [...document.querySelectorAll('[data-chart=\"495350\"] figure.hours "
                    "tbody th')].map(t => t.textContent)")
        assert rows == sorted(starts, reverse=True), rows
        heading = b.js("return document.querySelector('[data-chart=\"42c3bc726f2044534c\"] h3')"
                       ".textContent")
        assert heading == "B\u00fcro DSL"
        assert b.console_problems() == []
    finally:
        if b:
            b.quit()
        scripted.stop()


def test_the_page_shows_charts_and_changes(services, work):
    real_gateway(services, work, "127.0.0.27")
    web = services(Web, gateway="127.0.0.27", extra=("--history-every", "1"))
    assert web.control("dial", "ISP")[0] == 202
    wait_history(web, now_hour_record, 30, "ISP's current hour with its traffic")
    b = Browser(390, 844)
    try:
        b.driver.get("http://127.0.0.1:%d/" % web.port)
        box = '[data-chart="%s"] ' % ISP_HEX
        count = lambda selector: b.js("return document.querySelectorAll(arguments[0]).length",
                                      selector)
        for selector in ("figure.hours svg.chart rect.online", "figure.hours svg.chart rect.rx",
                         "figure.hours svg.chart rect.tx", "figure.days svg.chart rect.online"):
            eventually(lambda: count(box + selector) >= 1, 15, interval=0.05, what=selector)
        assert count('[data-chart="4f66666963652044534c"] rect.online') == 0
        eventually(lambda: "dialled by 127.0.0.1:" in b.driver.find_element(By.ID, "events").text,
                   10, what="the dial in the list of changes")
        # Both read from one drawing: the charts are drawn anew at each write (every second).
        caption, label = b.js("const f = document.querySelector(arguments[0]); return ["
                              "f.querySelector('figcaption').textContent,"
                              " f.querySelector('svg').getAttribute('aria-label')]",
                              box + "figure.hours")
        assert caption.startswith("The last 24 hours: online ") and ", in " in caption, caption
        assert label == caption
        assert b.js("return document.documentElement.scrollWidth") <= 390
        assert b.driver.find_element(By.ID, "history-note").is_displayed() is False
        os.makedirs(SHOTS, exist_ok=True)
        b.js("document.getElementById('history-section').scrollIntoView()")
        b.driver.save_screenshot(os.path.join(SHOTS, "phone-history.png"))
        # The text alternative opens to a table of the same records.
        b.driver.find_element(By.CSS_SELECTOR, box + "figure.hours summary").click()
        eventually(lambda: count(box + "figure.hours tbody tr") >= 1 and b.js(
            "return document.querySelector(arguments[0]).open", box + "figure.hours details"),
            5, what="the table")
        # It stays open when the charts are drawn anew, the other table stays shut.
        b.js("document.querySelector(arguments[0]).dataset.before = 'yes'", box + "figure.hours")
        eventually(lambda: count(box + "figure.hours[data-before]") == 0, 15,
                   what="the charts drawn anew")
        assert b.js("return document.querySelector(arguments[0]).open", box + "figure.hours details")
        assert not b.js("return document.querySelector(arguments[0]).open",
                        box + "figure.days details")
        fill = "return getComputedStyle(document.querySelector(arguments[0])).fill"
        assert b.js(fill, box + "rect.online") == "rgb(30, 142, 62)"
        b.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": "dark"}]})
        eventually(lambda: b.js(fill, box + "rect.online") == "rgb(129, 201, 149)", 10,
                   what="the dark bars")
        b.driver.save_screenshot(os.path.join(SHOTS, "phone-history-dark.png"))
        b.size(1280, 800)
        eventually(lambda: b.js("return window.innerWidth") == 1280, 10, what="the desktop size")
        assert b.js("return document.documentElement.scrollWidth") <= 1280
        width = b.js("return document.querySelector(arguments[0]).getBoundingClientRect().width",
                     box + "figure.hours svg")
        assert width > 500, width
        b.js("document.getElementById('history-section').scrollIntoView()")
        b.driver.save_screenshot(os.path.join(SHOTS, "desktop-history-1280x800.png"))
        assert b.console_problems() == []
    finally:
        b.quit()


def test_the_page_says_why_it_has_no_charts(services):
    services(Gateway, "127.0.0.28")
    web = services(Web, gateway="127.0.0.28")
    wait_history(web, lambda h: h["history"] == "off", 15, "history off")
    b = Browser(390, 844)
    try:
        b.driver.get("http://127.0.0.1:%d/" % web.port)
        note = lambda: b.driver.find_element(By.ID, "history-note").text
        eventually(lambda: "keeps no history" in note(), 10, interval=0.05, what="the note")
        assert b.js("return document.querySelectorAll('svg.chart').length") == 0
        assert not b.driver.find_element(By.ID, "events-box").is_displayed()
        # The rest of the page as ever.
        eventually(lambda: len(b.driver.find_elements(By.CSS_SELECTOR, "#connections li")) == 3,
                   10, what="the connections")
        assert b.console_problems() == []
    finally:
        b.quit()
