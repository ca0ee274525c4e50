"""The browsers the page's tests run in, one at a time: ENGINE=chromium (the
default) is Debian's Chromium through chromedriver and selenium; ENGINE=firefox
is Debian's Firefox ESR over WebDriver BiDi, through firefox.mjs (puppeteer-core
under Node). Either way the tests hold a driver that answers selenium's calls,
so one description of each test runs in both: Firefox's driver answers the part
of selenium's WebDriver that the tests use, and a Chromium DevTools command it
has no counterpart for skips the test, with the command's name."""
import json
import os
import shutil
import subprocess
import unittest

from selenium import webdriver
from selenium.common.exceptions import JavascriptException, NoSuchElementException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.remote.command import Command

ENGINE = os.environ.get("ENGINE", "chromium")
CHROMIUM = os.environ.get("CHROMIUM", shutil.which("chromium") or "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("CHROMEDRIVER", shutil.which("chromedriver") or "/usr/bin/chromedriver")
FIREFOX = os.environ.get("FIREFOX", shutil.which("firefox-esr") or "/usr/bin/firefox-esr")
# Where firefox.mjs finds puppeteer-core: the web build's npm folder.
NODE_MODULES = os.environ.get("NODE_MODULES", "")
WIDTH, HEIGHT = 1100, 900
# What a download is called while it comes.
PARTIAL = (".crdownload", ".part")


def start(work, downloads, language="en-US", proxy=None, dark=False):
    """A fresh browser of ENGINE with its profile in `work` and its downloads in
    `downloads`, asking for pages in `language`, its requests for other origins
    sent to `proxy`, in the dark scheme if `dark`."""
    if ENGINE == "firefox":
        return Firefox(work, downloads, language, proxy, dark)
    return chromium(work, downloads, language, proxy, dark)


def chromium(work, downloads, language, proxy, dark):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=%d,%d" % (WIDTH, HEIGHT), "--lang=" + language,
                 "--user-data-dir=" + os.path.join(work, "profile")):
        options.add_argument(flag)
    if proxy:
        options.add_argument("--proxy-server=" + proxy)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium starts as root only so
    options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    options.add_experimental_option("prefs", {
        "intl.accept_languages": language, "download.default_directory": downloads,
        "download.prompt_for_download": False})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    if dark:
        driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": "dark"}]})
    driver.engine = "chromium"
    return driver


class Firefox:
    """The part of selenium's WebDriver that the page's tests use, for Firefox."""
    engine = "firefox"

    def __init__(self, work, downloads, language, proxy, dark):
        profile = os.path.join(work, "profile")
        os.makedirs(profile, exist_ok=True)
        self.log = os.path.join(work, "firefox.log")
        options = {"modules": NODE_MODULES, "executable": FIREFOX, "profile": profile, "downloads": downloads,
                   "language": language, "proxy": proxy, "dark": dark, "log": self.log,
                   "width": WIDTH, "height": HEIGHT}
        self.process = subprocess.Popen(
            ["node", os.path.join(os.path.dirname(os.path.abspath(__file__)), "firefox.mjs"),
             json.dumps(options)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.switch_to = _SwitchTo(self)
        self.send("url")  # answers once Firefox is up

    def send(self, op, **arguments):
        self.process.stdin.write(json.dumps(dict(arguments, op=op)) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            try:
                with open(self.log, errors="replace") as f:
                    said = f.read()[-4000:]
            except OSError:
                said = "(none)"
            raise RuntimeError("firefox.mjs ended; what Firefox said last:\n" + said)
        answer = json.loads(line)
        if "error" in answer:
            if op == "script":
                raise JavascriptException(answer["error"])
            raise RuntimeError("%s: %s" % (op, answer["error"]))
        return answer["value"]

    def quit(self):
        if self.process.poll() is None:
            try:
                self.send("quit")
            finally:
                self.process.stdin.close()
                self.process.wait(timeout=60)

    def get(self, url):
        self.send("get", url=url)

    @property
    def current_url(self):
        return self.send("url")

    def execute_script(self, code, *args):
        return self.send("script", code=code, args=[_argument(a) for a in args], **{"async": False})

    def execute_async_script(self, code, *args):
        return self.send("script", code=code, args=[_argument(a) for a in args], **{"async": True})

    def find_elements(self, by, value, within=None):
        return [Element(self, number) for number in
                self.send("find", by=by, value=value, **{"from": within}, all=True)]

    def find_element(self, by, value, within=None):
        found = self.send("find", by=by, value=value, **{"from": within}, all=False)
        if not found:
            raise NoSuchElementException("%s %s" % (by, value))
        return Element(self, found[0])

    def execute(self, command, params=None):
        """selenium's ActionChains: the keys they press."""
        if command == Command.W3C_CLEAR_ACTIONS:
            return None
        if command != Command.W3C_ACTIONS:
            raise unittest.SkipTest("WebDriver command %s: not in Firefox's driver here" % command)
        keys = [action["value"] for source in params["actions"] if source["type"] == "key"
                for action in source["actions"] if action["type"] == "keyDown"]
        self.send("keys", keys=keys)
        return None

    def execute_cdp_cmd(self, command, params):
        if command == "Page.addScriptToEvaluateOnNewDocument":
            return self.send("preload", source=params["source"])
        if command == "Emulation.setDeviceMetricsOverride":
            return self.send("viewport", width=params["width"], height=params["height"])
        raise unittest.SkipTest("Chromium's DevTools command %s: Firefox has none" % command)

    def get_log(self, kind):
        """selenium's "browser" log: what the pages and their workers complained of."""
        if kind != "browser":
            raise unittest.SkipTest("Chromium's %s log: Firefox has none" % kind)
        return [{"level": "SEVERE", "message": message} for message in self.send("complaints")]

    def save_screenshot(self, path):
        self.send("screenshot", path=path)
        return True

    def close(self):
        """Closes the current tab: the tests switch to another next."""
        self.send("close")

    @property
    def current_window_handle(self):
        return self.send("window")


class _SwitchTo:
    def __init__(self, driver):
        self.driver = driver

    def new_window(self, kind="tab"):
        self.driver.send("newWindow")

    def window(self, handle):
        self.driver.send("switchTo", index=handle)


def _argument(value):
    return {"element": value.number} if isinstance(value, Element) else value


class Element:
    """An element of Firefox's page, as selenium's WebElement answers for it."""

    def __init__(self, driver, number):
        self.driver = driver
        self.number = number

    def query(self, what, arg=None):
        return self.driver.send("element", id=self.number, query=what, arg=arg)

    @property
    def text(self):
        return self.query("text")

    @property
    def tag_name(self):
        return self.query("tag")

    @property
    def rect(self):
        return self.query("rect")

    def get_attribute(self, name):
        return self.query("attribute", name)

    def get_dom_attribute(self, name):
        return self.driver.execute_script("return arguments[0].getAttribute(arguments[1])", self, name)

    def is_displayed(self):
        return self.query("displayed")

    def is_enabled(self):
        return self.query("enabled")

    def is_selected(self):
        return self.query("selected")

    def click(self):
        self.driver.send("click", id=self.number)

    def send_keys(self, text):
        """Into a file input, as chromedriver takes it: one path a line, or a
        folder's path for a folder input."""
        if self.query("attribute", "type") != "file":
            raise unittest.SkipTest("typing into a field: not in Firefox's driver here")
        paths = text.split("\n")
        if len(paths) == 1 and os.path.isdir(paths[0]) and self.query("attribute", "webkitdirectory"):
            self.pick_folder(paths[0])
        else:
            self.driver.send("upload", id=self.number, paths=paths)

    def pick_folder(self, folder):
        """Firefox's driver sets files, not a folder: the folder's files are set on
        an input of the test's own, then given to this one with the paths that
        Firefox's folder pick gives them (from the folder's own name, its links
        left out), and the input told of its change, as a pick tells it."""
        files = []
        for top, folders, names in os.walk(folder):
            folders.sort()
            for name in sorted(names):
                if not os.path.islink(os.path.join(top, name)):
                    files.append(os.path.join(top, name))
        base = os.path.dirname(os.path.abspath(folder))
        relative = [os.path.relpath(path, base).replace(os.sep, "/") for path in files]
        self.driver.execute_script("""
            const input = document.createElement('input');
            Object.assign(input, {type: 'file', multiple: true, hidden: true});
            document.body.append(input);""")
        helper = self.driver.find_element("css selector", "body > input[type=file]:last-child")
        if files:
            self.driver.send("upload", id=helper.number, paths=files)
        self.driver.execute_script("""
            const [helper, target, paths] = arguments;
            const picked = new DataTransfer();
            [...helper.files].forEach((file, i) => {
              Object.defineProperty(file, 'webkitRelativePath', {value: paths[i]});
              picked.items.add(file);
            });
            helper.remove();
            target.files = picked.files;
            target.dispatchEvent(new Event('input', {bubbles: true}));
            target.dispatchEvent(new Event('change', {bubbles: true}));""", helper, self, relative)

    def find_element(self, by, value):
        return self.driver.find_element(by, value, within=self.number)

    def find_elements(self, by, value):
        return self.driver.find_elements(by, value, within=self.number)
