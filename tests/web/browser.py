# tests/web/browser.py: Debian's Chromium driven through chromium-driver (python3-selenium),
# headless, with a fresh profile and nothing that talks to the network on its own.
import os
import shutil
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service as DriverService

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


class Browser:
    """home: the HOME Chromium runs with (its NSS database of trusted CAs is HOME/.pki/nssdb);
    arguments: further Chromium switches (such as --host-resolver-rules for a name of the
    case's own that stays on loopback)."""

    def __init__(self, width, height, home=None, arguments=()):
        self.profile = tempfile.mkdtemp(prefix="linklamp-web-chromium.")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for a in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update",
                  "--disable-sync", "--disable-dev-shm-usage", "--hide-scrollbars",
                  "--user-data-dir=" + self.profile, "--window-size=%d,%d" % (width, height)):
            options.add_argument(a)
        for a in arguments:
            options.add_argument(a)
        # The console's messages, for console_problems.
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        if os.getuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
        env = dict(os.environ, HOME=home) if home else None
        self.driver = webdriver.Chrome(service=DriverService(CHROMEDRIVER, env=env),
                                       options=options)
        self.size(width, height)

    def size(self, width, height):
        """The viewport itself at width x height CSS pixels (scale 1)."""
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def console_problems(self):
        """The console's errors since the last call (a refused script or style, a failed
        fetch, an exception): each as its message."""
        return [e["message"] for e in self.driver.get_log("browser") if e["level"] == "SEVERE"
                or "Content Security Policy" in e["message"]]

    def quit(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)
