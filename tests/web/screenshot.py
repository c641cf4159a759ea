#!/usr/bin/env python3
# tests/web/screenshot.py: saves a screenshot of linklamp-web's page as a phone shows it, once the
# page has shown its first answer (headless Chromium through chromium-driver).
#   tests/web/screenshot.py URL OUTPUT.png [WIDTH HEIGHT]
import sys
import time

from selenium.webdriver.common.by import By

from browser import Browser


def main():
    url, output = sys.argv[1], sys.argv[2]
    width, height = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) > 4 else (390, 844)
    b = Browser(width, height)
    try:
        b.driver.get(url)
        end = time.monotonic() + 10
        while time.monotonic() < end:
            if b.driver.find_element(By.ID, "state").text != "Waiting for the first answer":
                break
            time.sleep(0.1)
        time.sleep(0.3)
        b.driver.save_screenshot(output)
    finally:
        b.quit()


if __name__ == "__main__":
    main()
