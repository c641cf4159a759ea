#!/usr/bin/env python3
# tests/web/screenshot.py: saves a screenshot of linklamp-web's page as a phone shows it, once the
# page has shown its first answer (headless Chromium through chromium-driver); --dial NAME
# clicks Dial of that connection first, --charts shows the history part once a chart has a bar.
#   tests/web/screenshot.py URL OUTPUT.png [WIDTH HEIGHT] [--dial NAME] [--charts]
import sys
import time

from selenium.webdriver.common.by import By

from browser import Browser


def wait(probe, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end and not probe():
        time.sleep(0.1)


def main():
    args = sys.argv[1:]
    charts = "--charts" in args
    dial = args[args.index("--dial") + 1] if "--dial" in args else None
    args = [a for a in args if a not in ("--charts", "--dial", dial)]
    url, output = args[0], args[1]
    width, height = (int(args[2]), int(args[3])) if len(args) > 3 else (390, 844)
    b = Browser(width, height)
    try:
        b.driver.get(url)
        wait(lambda: b.driver.find_element(By.ID, "state").text != "Waiting for the first answer",
             10)
        if dial:
            button = '#connections button[aria-label="Dial %s"]' % dial
            wait(lambda: b.driver.find_elements(By.CSS_SELECTOR, button), 10)
            b.driver.find_element(By.CSS_SELECTOR, button).click()
        if charts:
            # A bar drawn, or the line that says why there are no charts.
            wait(lambda: b.js("const note = document.getElementById('history-note'); "
                              "return document.querySelector('#charts figure.days rect.online')"
                              " !== null || !note.hidden && !/Waiting/.test(note.textContent)"),
                 30)
            b.js("document.getElementById('history-section').scrollIntoView()")
        time.sleep(0.3)
        b.driver.save_screenshot(output)
    finally:
        b.quit()


if __name__ == "__main__":
    main()
