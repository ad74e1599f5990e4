"""Headless Chromium driven through Selenium, for airlog-plot's pages: the
end-to-end test, the benchmark and the README's screenshot. Each browser has
a new empty profile, fetches nothing of its own, and every wait has a
deadline."""
import os
import shutil
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service


class Browser:
    def __init__(self, width=1000, height=800):
        self.profile = tempfile.mkdtemp(prefix="airlog-chromium-")
        options = Options()
        for argument in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update", "--disable-sync",
                         "--hide-scrollbars", "--force-device-scale-factor=1", "--disable-dev-shm-usage",
                         "--window-size=%d,%d" % (width, height), "--user-data-dir=" + self.profile):
            options.add_argument(argument)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium refuses to run as root with its sandbox
        options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        service = Service(shutil.which("chromedriver") or "/usr/bin/chromedriver")
        self.driver = webdriver.Chrome(options=options, service=service)
        self.driver.set_page_load_timeout(60)
        self.driver.set_script_timeout(30)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def open(self, path):
        self.driver.get("file://" + os.path.abspath(path))

    def run(self, script, *arguments):
        return self.driver.execute_script(script, *arguments)

    def wait(self, script, seconds=10, *arguments):
        """The first truthy result of the script, polled until the deadline."""
        deadline = time.monotonic() + seconds
        while True:
            result = self.run(script, *arguments)
            if result:
                return result
            if time.monotonic() > deadline:
                raise TimeoutError("still false after %g s: %s" % (seconds, script))
            time.sleep(0.05)

    def console(self):
        """What the page wrote to its console since the last call."""
        return [entry["level"] + " " + entry["message"] for entry in self.driver.get_log("browser")]
