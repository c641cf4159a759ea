#!/usr/bin/env python3
# bench/web_figures.py: linklamp-web's figures, against linklampd --simulate inside the private
# namespace: the first load of the page on loopback (HTTP alone, and in headless Chromium to the
# first answer shown), change -> screen in the browser (median, max; the gateway keeping its
# history, as packaged), linklamp-web's RSS idle and with 100 and 1,000 event streams, and its CPU
# time per minute idle with 10 open pages.
#
# Usage: web_figures.py LINKLAMPD LINKLAMP_WEB ROUNDS IDLE_SECONDS
# Prints a table and "RESULT key=value" lines.
import http.client
import json
import os
import shutil
import statistics
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "web"))
os.environ["LINKLAMPD"], os.environ["LINKLAMP_WEB"] = sys.argv[1], sys.argv[2]
import web_harness  # noqa: E402
from web_harness import Gateway, Web, EventStream  # noqa: E402

ROUNDS, IDLE = int(sys.argv[3]), int(sys.argv[4])
TICKS = os.sysconf("SC_CLK_TCK")
results = {}


def result(key, value, text):
    results[key] = value
    print("  " + text)


def http_first_load(web):
    """Milliseconds for /, style.css, app.js and the first status event, one connection each."""
    t0 = time.perf_counter()
    for path in ("/", "/style.css", "/app.js"):
        c = http.client.HTTPConnection("127.0.0.1", web.port, timeout=5)
        c.request("GET", path)
        assert c.getresponse().read()
        c.close()
    e = EventStream(web)
    e.next_status(5)
    e.close()
    return (time.perf_counter() - t0) * 1000


def main():
    work = web_harness.workdir()
    # History on, as a packaged gateway has it: each change is also written to the database.
    state = os.path.join(work, "state")
    os.mkdir(state, 0o700)
    gw = Gateway(work, "127.0.0.9", ("--dial-time", "0.7", "--hangup-time", "0.7",
                                     "--state-dir", state))
    web = Web(work, gateway="127.0.0.9", settings="max_event_clients = 2200\ncontrol_rate = 100\n"
                                                  "control_burst = 100\n")
    try:
        web.wait_status(lambda st: st["state"] == "disconnected", 5, "the first answer")
        loads = sorted(http_first_load(web) for _ in range(ROUNDS))
        result("web_first_load_http_ms", round(statistics.median(loads), 1),
               "first load over HTTP (page, style, script, first event): median %.1f ms, max %.1f ms"
               % (statistics.median(loads), loads[-1]))

        from browser import Browser
        from selenium.webdriver.common.by import By
        b = Browser(390, 844)
        try:
            firsts = []
            for _ in range(min(ROUNDS, 10)):
                t0 = time.perf_counter()
                b.driver.get("http://127.0.0.1:%d/" % web.port)
                while b.driver.find_element(By.ID, "state").text != "Disconnected":
                    time.sleep(0.002)
                firsts.append((time.perf_counter() - t0) * 1000)
            firsts.sort()
            result("web_first_load_browser_ms", round(statistics.median(firsts)),
                   "first load in Chromium to the first answer shown: median %d ms, max %d ms"
                   % (statistics.median(firsts), firsts[-1]))
            # Change -> screen: the page notes when #state changes (its own clock, the same
            # machine's as time.time()); the change is a dial or hang-up made through the API.
            b.js("window.changes = []; new MutationObserver(() => window.changes.push("
                 "[Date.now(), document.getElementById('state').textContent]))"
                 ".observe(document.getElementById('state'), {childList: true, subtree: true,"
                 " characterData: true});")
            delays, settled = [], []
            for i in range(ROUNDS):
                action, busy, done = (("dial", "Dialling", "Connected") if i % 2 == 0 else
                                      ("hangup", "Busy", "Disconnected"))
                b.js("window.changes = [];")
                sent = time.time() * 1000
                assert web.control(action, "ISP")[0] == 202
                end = time.monotonic() + 5
                while time.monotonic() < end:
                    seen = b.js("return window.changes")
                    if any(text == done for _, text in seen):
                        break
                    time.sleep(0.01)
                first = [t for t, text in seen if text == busy]
                last = [t for t, text in seen if text == done]
                assert first and last, seen
                delays.append(first[0] - sent)
                # The simulated command takes 0.7 s; the rest is the poll's wait and the way
                # to the screen.
                settled.append(last[0] - sent - 700)
            delays.sort()
            result("web_change_to_screen_median_ms", round(statistics.median(delays), 1),
                   "change -> screen in Chromium (%d changes): median %.1f ms, max %.1f ms"
                   % (len(delays), statistics.median(delays), delays[-1]))
            settled.sort()
            result("web_gateway_change_to_screen_median_ms", round(statistics.median(settled)),
                   "a change at the gateway (the end of a 0.7 s dial or hang-up) -> screen, the"
                   " poll's wait included: median %d ms, max %d ms"
                   % (statistics.median(settled), settled[-1]))
        finally:
            b.quit()

        # Memory: idle, then with 100 and 1,000 event streams from 100 sources.
        import test_web_load
        time.sleep(1)
        result("web_rss_idle_kib", web.rss_kib(), "RSS idle: %d KiB" % web.rss_kib())
        for count in (100, 1000):
            # Sources of their own each time: streams closed before wait for their next
            # keep-alive to be found gone.
            sel, streams = test_web_load.open_streams(
                web, count, ["127.0.%d.%d" % (3 + count // 1000, 1 + i) for i in range(100)])
            test_web_load.pump(sel, lambda: all(s["events"] for s in streams),
                               time.monotonic() + 20)
            assert all(s["events"] for s in streams)
            rss = web.rss_kib()
            result("web_rss_%d_streams_kib" % count, rss,
                   "RSS with %d event streams: %d KiB" % (count, rss))
            for s in streams:
                s["sock"].close()
            time.sleep(0.5)

        # CPU idle with 10 open pages (10 event streams), the gateway answering every poll.
        pages = [EventStream(web, source="127.0.4.%d" % (1 + i)) for i in range(10)]
        for p in pages:
            p.next_status(5)
        before = web.cpu_ticks()
        time.sleep(IDLE)
        used = (web.cpu_ticks() - before) / TICKS
        per_minute = used * 60.0 / IDLE
        result("web_cpu_ms_per_minute_10_pages", round(per_minute * 1000),
               "CPU idle with 10 open pages: %d ms per minute (%.2f%% of one core), over %d s"
               % (per_minute * 1000, per_minute / 60 * 100, IDLE))
        for p in pages:
            p.close()
    finally:
        web.stop()
        gw.stop()
        shutil.rmtree(work, ignore_errors=True)
    for k, v in results.items():
        print("RESULT %s=%s" % (k, v))


if __name__ == "__main__":
    main()
