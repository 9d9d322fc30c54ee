"""The web side in a real browser: headless Chromium from Debian, driven by
chromedriver through Selenium, against build/bin/poledrvd serving a
simulated display. The example till is served from other loopback ports,
one listed in allowed_origins and one not: the listed one drives the display
through the JavaScript client and through the hardware-proxy route, hears a
power event and gets its screen back after the service restarts; the other
is refused. The technician's page logs in with the token and shows the live
screen and the events. Screenshots go to $POLEDRV_SCREENSHOTS.

Chromium is found on PATH or in $POLEDRV_CHROMIUM, chromedriver likewise
($POLEDRV_CHROMEDRIVER); `./run deps` installs both."""

import functools
import http.server
import os
import pathlib
import re
import shutil
import socket
import subprocess
import tempfile
import threading

import pytest
from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from polesim_fixtures import QUIT_TIMEOUT_S, START_TIMEOUT_S, build_dir

# Generous bounds for what the browser shows: a wait that is met ends at once.
PAGE_TIMEOUT_S = 20
WINDOW = "1280,860"
WEB_ROOT = pathlib.Path(os.environ.get("POLEDRV_WEB_ROOT", pathlib.Path(__file__).resolve().parents[2] / "service" / "web"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


@pytest.fixture
def till_servers():
    """The example till's folder served on two loopback ports: (listed, unlisted) origins."""
    servers = []
    for _ in range(2):
        server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(QuietHandler, directory=str(WEB_ROOT / "example")))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        servers.append(server)
    try:
        yield [f"http://127.0.0.1:{s.server_address[1]}" for s in servers]
    finally:
        for s in servers:
            s.shutdown()
            s.server_close()


class Poledrvd:
    """build/bin/poledrvd on a configuration of the test's own."""

    def __init__(self, conf, log_path):
        self.conf = conf
        self.log_path = log_path
        self.process = None

    def start(self):
        self.log = open(self.log_path, "a")
        self.process = subprocess.Popen(
            ["setpriv", "--pdeathsig", "TERM", "--", str(build_dir() / "bin" / "poledrvd"), "--foreground",
             "--config", str(self.conf)], stdout=self.log, stderr=subprocess.STDOUT)

    def stop(self):
        if not self.process:
            return 0
        self.process.terminate()
        try:
            code = self.process.wait(timeout=QUIT_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = self.process.wait()
        self.process = None
        self.log.close()
        return code

    def text(self):
        return pathlib.Path(self.log_path).read_text()


@pytest.fixture
def service(start_display, till_servers, tmp_path):
    """poledrvd serving one simulated KR412 on a loopback port, the first
    till origin listed; yields (service URL, the display, the token, the
    program, the origins)."""
    sim = start_display()
    # A second display, so that the technician's page shows more than one.
    other = start_display()
    port = free_port()
    conf = tmp_path / "poledrvd.conf"
    token_file = tmp_path / "web-token"
    conf.write_text(
        f'[service]\nsocket = "{tmp_path / "poledrvd.sock"}"\nsocket_group = ""\n'
        f'[web]\nlisten = ["127.0.0.1"]\nport = {port}\nroot = "{WEB_ROOT}"\ntoken_file = "{token_file}"\n'
        f'allowed_origins = ["{till_servers[0]}"]\n'
        f'[[display]]\nname = "{sim.device}"\nidle_rows = ["Welcome"]\n'
        f'[[display]]\nname = "{other.device}"\nidle_rows = ["  Fresh bread daily", "{{time}}"]\n')
    subprocess.run([str(build_dir() / "bin" / "poledrvd"), "new-token", "--config", str(conf)], check=True,
                   capture_output=True, timeout=START_TIMEOUT_S)
    program = Poledrvd(conf, tmp_path / "poledrvd.log")
    program.start()
    try:
        sim.wait_for(lambda rows: rows[0].startswith("Welcome"), timeout=START_TIMEOUT_S)
        yield f"http://127.0.0.1:{port}", sim, token_file.read_text().strip(), program, till_servers
    finally:
        code = program.stop()
        assert code == 0, f"poledrvd ended with {code}:\n{program.text()}"


def find(name, setting):
    path = os.environ.get(setting) or shutil.which(name)
    if not path:
        pytest.fail(f"{name} is not installed (./run deps installs it) and {setting} names none")
    return path


@pytest.fixture
def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = find("chromium", "POLEDRV_CHROMIUM")
    profile = tempfile.mkdtemp(prefix="poledrv-chromium.")
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                 f"--window-size={WINDOW}", f"--user-data-dir={profile}"):
        options.add_argument(flag)
    # Chromium's sandbox cannot start as root; any other user keeps it.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(executable_path=find("chromedriver", "POLEDRV_CHROMEDRIVER")),
                              options=options)
    try:
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def screenshot(driver, name):
    folder = pathlib.Path(os.environ.get("POLEDRV_SCREENSHOTS", build_dir() / "screenshots"))
    folder.mkdir(parents=True, exist_ok=True)
    driver.save_screenshot(str(folder / name))


def wait(driver, what, condition):
    """The first truthy value of condition(driver); fails naming `what` and the page's state."""
    try:
        return WebDriverWait(driver, PAGE_TIMEOUT_S, poll_frequency=0.05).until(lambda d: condition(d))
    except TimeoutException:
        events = driver.execute_script(
            "const e = document.getElementById('events'); return e ? e.innerText : document.body.innerText;")
        pytest.fail(f"the page never showed {what}; it shows:\n{events}")


def events_text(driver):
    return driver.find_element(By.ID, "events").text


def open_till(driver, origin, service_url, display):
    driver.get(f"{origin}/pos.html?service={service_url}&display={display}")


def test_a_listed_till_drives_the_display_through_both_routes(service, browser):
    url, sim, _, program, (listed, _) = service
    open_till(browser, listed, url, sim.device)
    wait(browser, "the till connected", lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready"))
    sim.wait_for(lambda rows: rows[0].startswith("Welcome") and rows[1].strip() == "")

    # Through the JavaScript client's WebSocket.
    browser.find_element(By.XPATH, "//button[starts-with(., 'Coffee')]").click()
    sim.wait_for(lambda rows: rows == ["Coffee          2.50", "Total           2.50"])

    # Through the hardware-proxy route, as the POS modules call it.
    browser.find_element(By.ID, "hw-proxy").click()
    browser.find_element(By.XPATH, "//button[starts-with(., 'Croissant')]").click()
    sim.wait_for(lambda rows: rows == ["Croissant       1.80", "Total           4.30"])
    assert browser.find_element(By.ID, "error").text == ""

    # The display's power events reach the page.
    sim.command("off")
    wait(browser, "the power-off event", lambda d: "display power: off (2002)" in events_text(d))
    sim.command("on")
    wait(browser, "the power-on event", lambda d: "display power: online (2001)" in events_text(d))
    sim.wait_for(lambda rows: rows[0] == "Croissant       1.80")
    screenshot(browser, "web-till.png")

    # The service restarts: the client connects again and the sale is back.
    browser.find_element(By.ID, "hw-proxy").click()
    browser.find_element(By.XPATH, "//button[starts-with(., 'Tea')]").click()
    sim.wait_for(lambda rows: rows == ["Tea             2.20", "Total           6.50"])
    assert program.stop() == 0
    wait(browser, "the connection lost", lambda d: "connection lost" in events_text(d))
    program.start()
    wait(browser, "the reconnection", lambda d: "connected again" in events_text(d))
    sim.wait_for(lambda rows: rows == ["Tea             2.20", "Total           6.50"])


def test_an_unlisted_origin_is_refused(service, browser):
    url, sim, _, program, (_, unlisted) = service
    open_till(browser, unlisted, url, sim.device)
    wait(browser, "the refusal", lambda d: "did not let this page in" in events_text(d))
    assert "allowed_origins" in browser.find_element(By.ID, "error").text
    # Nor may it post to the hardware-proxy route: the preflight is refused.
    outcome = browser.execute_async_script("""
        const done = arguments[arguments.length - 1];
        fetch(arguments[0] + "/hw_proxy/send_text_customer_display", {method: "POST",
              headers: {"Content-Type": "application/json"},
              body: JSON.stringify({jsonrpc: "2.0", id: 1, params: {text_to_display: ["Hacked", ""]}})})
          .then((r) => done("answered " + r.status), (e) => done("refused: " + e.message));""", url)
    assert outcome.startswith("refused"), outcome
    # Nor open the WebSocket.
    outcome = browser.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const ws = new WebSocket(arguments[0].replace("http", "ws") + "/ws", ["poledrv.1"]);
        ws.onopen = () => done("open");
        ws.onclose = (e) => done("closed " + e.code);""", url)
    assert outcome == "closed 1006", outcome
    assert sim.screen()[0].startswith("Welcome")
    screenshot(browser, "web-refused.png")
    # The refusals of one peer and kind are logged once a minute.
    refusals = re.findall(r"web: refused 127\.0\.0\.1: 403 the origin " + re.escape(unlisted), program.text())
    assert len(refusals) == 1, program.text()


def test_the_technician_page_shows_live_screens_and_events(service, browser, till_servers):
    url, sim, token, _, (listed, _) = service
    browser.get(url + "/")
    wait(browser, "the login", lambda d: d.find_element(By.ID, "login").is_displayed())
    browser.find_element(By.ID, "token").send_keys("not the token")
    browser.find_element(By.CSS_SELECTOR, "#login-form button").click()
    wait(browser, "the wrong token refused", lambda d: "not the token" in d.find_element(By.ID, "login-error").text)
    browser.find_element(By.ID, "token").send_keys(token)
    browser.find_element(By.CSS_SELECTOR, "#login-form button").click()
    card = f"article[data-display='{sim.device}']"
    glass = wait(browser, "the display's card", lambda d: d.find_elements(By.CSS_SELECTOR, f"{card} .glass"))[0]
    wait(browser, "the idle screen", lambda d: "Welcome" in glass.get_attribute("data-rows"))
    assert "token" not in browser.current_url
    assert browser.execute_script("return document.cookie") == "", "the login cookie is HttpOnly"

    # A till writes: the page's screen follows, live.
    browser.execute_script("window.open('about:blank')")
    handles = browser.window_handles
    browser.switch_to.window(handles[-1])
    open_till(browser, listed, url, sim.device)
    wait(browser, "the till connected", lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready"))
    browser.find_element(By.XPATH, "//button[starts-with(., 'Cheesecake')]").click()
    sim.wait_for(lambda rows: rows[0] == "Cheesecake      4.20")
    browser.switch_to.window(handles[0])
    wait(browser, "the till's screen", lambda d: "Cheesecake      4.20" in glass.get_attribute("data-rows"))
    events = browser.find_element(By.CSS_SELECTOR, f"{card} .events")
    sim.command("off")
    wait(browser, "the power-off event", lambda d: "power off (2002)" in events.text)
    sim.command("on")
    wait(browser, "the power-on event", lambda d: events.text.count("power online (2001)") == 2)
    sessions = browser.find_element(By.CSS_SELECTOR, f"{card} .sessions").text
    assert "example till" in sessions and listed in sessions, sessions

    # The test line shows above the till (priority 90) and goes on release.
    browser.find_element(By.CSS_SELECTOR, f"{card} .test-text").send_keys("Technician test")
    browser.find_element(By.CSS_SELECTOR, f"{card} form.test button[type=submit]").click()
    sim.wait_for(lambda rows: rows[0].startswith("Technician test"))
    wait(browser, "the test line on the page", lambda d: "Technician test" in glass.get_attribute("data-rows"))
    findings = browser.find_element(By.CSS_SELECTOR, f"{card} .findings")
    wait(browser, "the check's findings", lambda d: "claimed and on line" in findings.text)
    # The check asks the display itself; its findings join the service's.
    browser.find_element(By.CSS_SELECTOR, f"{card} form.check button").click()
    result = browser.find_element(By.CSS_SELECTOR, f"{card} .check-result")
    wait(browser, "the check's result", lambda d: "the display works" in result.text)
    wait(browser, "the check's lines", lambda d: "identification: the display answered" in findings.text)
    screenshot(browser, "web-technician.png")
    browser.find_element(By.CSS_SELECTOR, f"{card} .test-release").click()
    sim.wait_for(lambda rows: rows[0] == "Cheesecake      4.20")
