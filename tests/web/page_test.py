"""The web page in headless Chromium or Firefox (ENGINE, engines.py), driven as
a person would: files and a folder picked through the file inputs, files and
folders dropped onto the page,
a run cancelled, the outputs downloaded one by one and as a zip and saved into a
folder, the page in both editions, offline after its first visit, and without a
folder picker. Every output is compared byte for byte with the WAVE file the
format gives, built here from the format, and with the native program's where it
is built. The site is served on 127.0.0.1 by Python's own server.

  SITE=build/web/site NODE_MODULES=build/web/npm/node_modules [ENGINE=firefox]
  [NATIVE_RSD_CONV=build/web/host/rsd_conv] python3 page_test.py
"""
import base64
import functools
import hashlib
import http.server
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "examples"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import make_xpcm  # noqa: E402
from shares import load_tests  # noqa: E402,F401  (PART=i/n: one share of the tests)

import engines  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

SITE = os.environ["SITE"]
NATIVE = os.environ.get("NATIVE_RSD_CONV")
MiB = 1 << 20


def wave_of(data, length=None, rate=44100, byte_rate=176400):
    """The WAVE file the format gives for these sample bytes and this length."""
    length = len(data) if length is None else length
    return make_xpcm.wave_header(length, rate, byte_rate) + (data + b"\xff" * length)[:length]


def renderers_memory(root=None):
    """The private memory, in KiB, of the browser's renderer processes (the page's
    and its worker's): their anonymous resident pages, without the files and the
    shared memory they map. With `root`, those below that process alone (one
    browser's, where others may run beside it)."""
    parents = {}
    commands = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                commands[int(entry)] = f.read()  # Chromium rewrites its own: one line, blanks between
        except OSError:
            continue

    def below(pid):
        while pid > 1:
            if pid == root:
                return True
            pid = parents.get(pid, 0)
        return False

    total = 0
    for pid, command in commands.items():
        if b"--type=renderer" not in command or (root is not None and not below(pid)):
            continue
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Anonymous:"):
                        total += int(line.split()[1])
        except OSError:
            continue
    return total


class Site:
    """The site on 127.0.0.1, served by Python's own server, as the README tells."""

    def __init__(self, handler_class=None):
        handler = functools.partial(handler_class or QuietHandler, directory=SITE)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Canary:
    """Where the browser sends every request for another origin (its proxy): a
    page that asks nothing of any other origin never reaches it."""

    def __init__(self):
        self.seen = []
        canary = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def handle_one_request(self):
                # The browser's own requests (its clock, its updates) come from no page.
                head = self.rfile.readline(65537).decode("latin-1").strip()
                headers = []
                while True:
                    line = self.rfile.readline(65537).decode("latin-1").strip()
                    if not line:
                        break
                    headers.append(line.lower())
                if any(h.startswith(("referer: http://127.0.0.1", "origin: http://127.0.0.1"))
                       for h in headers):
                    canary.seen.append(head)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.address = "127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class Browser:
    """A fresh headless browser of the engine the tests run in (engines.py), with
    its own profile and download folder."""

    def __init__(self, work, language="en-US", proxy=None, dark=False):
        self.downloads = os.path.join(work, "downloads")
        os.makedirs(self.downloads, exist_ok=True)
        self.driver = engines.start(work, self.downloads, language, proxy, dark)

    def quit(self):
        self.driver.quit()

    def script(self, code, *args):
        return self.driver.execute_script(code, *args)

    def wait(self, condition, what, timeout=120):
        deadline = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for " + what)
            time.sleep(0.05)

    def state(self):
        return self.script("return document.body.dataset.state")

    def open(self, url):
        self.driver.get(url)
        self.wait(lambda: self.state() == "ready", "the page to be ready")

    def pick(self, input_id, *paths):
        field = self.driver.find_element(By.ID, input_id)
        self.script("arguments[0].value = ''", field)  # send_keys adds to what a multiple input holds
        field.send_keys("\n".join(paths))

    def wait_done(self, timeout=300):
        self.wait(lambda: self.state() == "done", "the run to end", timeout)

    def results(self):
        """Each row's source, status and text as shown, at one moment: a row is made
        anew as its state changes."""
        return [tuple(row) for row in self.script("""
            return [...document.querySelectorAll('#results li')].map((li) => [
              li.dataset.source, li.dataset.status, li.hidden ? '' : li.innerText.trim()]);""")]

    def drop(self, *paths):
        """A real drop of files and folders, as the system gives it."""
        for kind in ("dragEnter", "dragOver", "drop"):
            self.driver.execute_cdp_cmd("Input.dispatchDragEvent", {
                "type": kind, "x": 300, "y": 300, "modifiers": 0,
                "data": {"items": [], "files": list(paths), "dragOperationsMask": 1}})

    def wait_download(self, name, timeout=120):
        path = os.path.join(self.downloads, name)
        self.wait(lambda: os.path.exists(path) and not any(
            entry.endswith(engines.PARTIAL) for entry in os.listdir(self.downloads)),
            "the download of " + name, timeout)
        return path

    def downloaded(self, name, timeout=120):
        with open(self.wait_download(name, timeout), "rb") as f:
            return f.read()

    def zip_of_the_day(self, timeout=120):
        """The path of the zip named after the day it is made (the day may turn
        meanwhile), once it is downloaded."""
        days = {time.strftime("rsd_conv-%Y%m%d.zip")}
        self.wait(lambda: days.add(time.strftime("rsd_conv-%Y%m%d.zip")) or
                  any(os.path.exists(os.path.join(self.downloads, day)) for day in days),
                  "the zip of the day", timeout)
        [name] = [day for day in days if os.path.exists(os.path.join(self.downloads, day))]
        return self.wait_download(name, timeout)

    def blob_bytes(self, url):
        """The bytes behind an object URL of the page, read by the page itself."""
        encoded = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            fetch(arguments[0]).then((r) => r.arrayBuffer()).then((b) => {
              let text = ""; const bytes = new Uint8Array(b);
              for (let i = 0; i < bytes.length; i += 32768)
                text += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
              done(btoa(text));
            }, (e) => done("error " + e));""", url)
        return base64.b64decode(encoded)

    def memory(self):
        """The private memory, in KiB, of this browser's renderer processes."""
        if self.driver.engine != "chromium":
            raise unittest.SkipTest("the renderers' memory: Chromium's processes are told apart")
        return renderers_memory(self.driver.service.process.pid)

    def complaints(self):
        """The errors and warnings the page's console has had since the last look."""
        return [entry["message"] for entry in self.driver.get_log("browser")
                if entry["level"] in ("SEVERE", "WARNING")]

    def on_every_page(self, source):
        """Runs `source` in every page before its own scripts, reloads too."""
        self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": source})

    def listing(self, folder):
        """Every file below `folder` of the private storage: its path, and its size
        and SHA-256."""
        return self.driver.execute_async_script("""
            const [name, done] = [arguments[0], arguments[arguments.length - 1]];
            (async () => {
              const out = {};
              const walk = async (folder, prefix) => {
                for await (const [name, handle] of folder.entries()) {
                  if (handle.kind === 'directory') {
                    await walk(handle, prefix + name + '/');
                    continue;
                  }
                  try {
                    const bytes = await (await handle.getFile()).arrayBuffer();
                    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
                    out[prefix + name] = [bytes.byteLength,
                      [...digest].map((b) => b.toString(16).padStart(2, '0')).join('')];
                  } catch (error) {
                    out[prefix + name] = [-1, String(error)];  // being written
                  }
                }
              };
              const root = await navigator.storage.getDirectory();
              await walk(await root.getDirectoryHandle(name, {create: true}), '');
              done(out);
            })();""", folder)

    def requested(self):
        """Every address the page and its worker asked for, from the browser's log."""
        urls = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent" and \
                    not message["params"]["request"]["url"].startswith("chrome://"):
                urls.append(message["params"]["request"]["url"])
        return urls


class Rewriting(QuietHandler):
    """The site with its script `name` served as `rewrite` makes it."""
    name = ""

    def rewrite(self, script):
        return script

    def send_head(self):
        if self.path.split("?")[0] != "/" + self.name:
            return super().send_head()
        with open(os.path.join(self.directory, self.name), "rb") as f:
            script = self.rewrite(f.read())
        self.send_response(200)
        self.send_header("Content-Type", "text/javascript")
        self.send_header("Content-Length", str(len(script)))
        self.end_headers()
        return io.BytesIO(script)


class WorkerWithout(Rewriting):
    """The site as a browser sees it that lacks what `removed` takes away: the
    page's worker starts without it."""
    name = "worker.js"
    removed = b""

    def rewrite(self, script):
        return self.removed + b"\n" + script


def site_and_browser(test, handler):
    """A site served by `handler` and a fresh browser, with a folder of its own
    for the test's files, all gone when `test` ends."""
    site = Site(handler)
    test.addCleanup(site.stop)
    work = tempfile.mkdtemp(prefix="rsdweb")
    test.addCleanup(shutil.rmtree, work, True)
    browser = Browser(work)
    test.addCleanup(browser.quit)
    return site, work, browser


# The folder picker cannot be answered headless: the private storage's folder
# "picked" stands in for the folder a person would pick.
PICKED = """
window.showDirectoryPicker = async () =>
  (await navigator.storage.getDirectory()).getDirectoryHandle('picked', {create: true});
"""
# The same, as a folder of a system that takes letter cases and Unicode's
# spellings of a name as one (Windows, macOS): it keeps the first spelling.
FOLDING = """
const fold = (name) => name.normalize('NFC').toLowerCase();
class FoldingFolder {
  constructor(real) { this.real = real; this.kind = 'directory'; this.name = real.name; }
  async spelling(name) {
    for await (const key of this.real.keys()) if (fold(key) === fold(name)) return key;
    return name;
  }
  async getDirectoryHandle(name, options) {
    return new FoldingFolder(await this.real.getDirectoryHandle(await this.spelling(name), options));
  }
  async getFileHandle(name, options) {
    return new FoldingFile(await this.real.getFileHandle(await this.spelling(name), options), this);
  }
  async removeEntry(name, options) { return this.real.removeEntry(await this.spelling(name), options); }
  async isSameEntry(other) { return !!(other && other.real) && this.real.isSameEntry(other.real); }
  async queryPermission() { return 'granted'; }
}
class FoldingFile {
  constructor(real, folder) { this.real = real; this.folder = folder; this.kind = 'file'; }
  get name() { return this.real.name; }
  getFile() { return this.real.getFile(); }
  createWritable(options) { return this.real.createWritable(options); }
  async move(name) {
    // A rename onto a name the folder takes as one replaces what has it.
    const spelled = await this.folder.spelling(name);
    if (spelled !== name && spelled !== this.real.name) await this.folder.real.removeEntry(spelled);
    return this.real.move(name);
  }
  async isSameEntry(other) { return !!(other && other.real) && this.real.isSameEntry(other.real); }
}
window.showDirectoryPicker = async () => new FoldingFolder(
  await (await navigator.storage.getDirectory()).getDirectoryHandle('picked', {create: true}));
"""


def contrast(first, second):
    """WCAG's contrast ratio of two CSS colours, as "rgb(R, G, B)"."""
    def luminance(color):
        channels = [int(float(c)) / 255 for c in color[color.index("(") + 1:].rstrip(")").split(",")[:3]]
        r, g, b = [c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4 for c in channels]
        return 0.2126 * r + 0.7152 * g + 0.0722 * b
    light, dark = sorted((luminance(first), luminance(second)), reverse=True)
    return (light + 0.05) / (dark + 0.05)


# Records how long each of the page's tasks kept it from answering (those of 50
# ms or more), from the moment the page is told of a pick on: the browser's own
# listing of what was picked, in the task that tells it, comes before.
LONG_TASKS = """
window.longTasks = [];
let runBegan = Infinity;
document.addEventListener('change', () => { if (runBegan === Infinity) runBegan = performance.now(); },
                          {capture: true});
new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) if (entry.startTime >= runBegan) window.longTasks.push(entry.duration);
}).observe({type: 'longtask'});
"""


def digest_of(data):
    return [len(data), hashlib.sha256(data).hexdigest()]


def silence(path, size):
    """An XPCM file of `size` bytes of silence, quick to make; the digest of its WAVE."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(make_xpcm.xpcm_file(b"", size_field=36 + size))
        f.truncate(24 + size)
    digest = hashlib.sha256(make_xpcm.wave_header(size, 44100, 176400))
    block = bytes(MiB)
    for at in range(0, size, MiB):
        digest.update(block[:min(MiB, size - at)])
    return [44 + size, digest.hexdigest()]


class Page(unittest.TestCase):
    handler = None
    reading = "stream"  # Chromium's WebAssembly waits on a promise: the sources are streamed

    @classmethod
    def setUpClass(cls):
        cls.site = Site(cls.handler)

    @classmethod
    def tearDownClass(cls):
        cls.site.stop()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="rsdweb")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.driver_timeout = 60

    def browser(self, language="en-US", proxy=None):
        browser = Browser(self.dir, language, proxy)
        self.addCleanup(browser.quit)
        return browser

    def wait_done(self, browser, timeout=120):
        browser.wait_done(timeout=timeout)
        self.assertEqual(browser.script("return document.body.dataset.reading"), self.reading,
                         browser.driver.find_element(By.ID, "summary").text)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def make(self, name, data=None, **fields):
        data = os.urandom(3000 + 7 * len(name)) if data is None else data
        os.makedirs(os.path.dirname(self.path(name)) or self.dir, exist_ok=True)
        with open(self.path(name), "wb") as f:
            f.write(make_xpcm.xpcm_file(data, **fields))
        return data

    def write(self, name, data):
        os.makedirs(os.path.dirname(self.path(name)) or self.dir, exist_ok=True)
        with open(self.path(name), "wb") as f:
            f.write(data)

    def native(self, *args):
        return subprocess.run([NATIVE] + list(args), cwd=self.dir, capture_output=True)

    def test_files_picked_convert_with_the_cores_texts_and_download_by_their_links(self):
        a = self.make("a.PCM")
        short = self.make("short.PCM", b"\x01\x02\x03\x04", size_field=36 + 10)
        self.write("bad.PCM", b"RIFF, not XPCM")
        loose = self.make("noext")
        browser = self.browser()
        browser.open(self.site.url)
        self.assertEqual(browser.driver.find_element(By.ID, "local").text,
                         "Files are converted inside this browser. Nothing is uploaded.")
        browser.pick("files", *[self.path(n) for n in ("a.PCM", "short.PCM", "bad.PCM", "noext")])
        self.wait_done(browser)
        rows = {source: (status, text) for source, status, text in browser.results()}
        self.assertEqual(rows["bad.PCM"], ("failed", "bad.PCM → bad.wav\n"
                                           "HeaderError: This is not ロウセンダ's audio format."))
        self.assertEqual(rows["short.PCM"][0], "converted")
        self.assertIn("Warning: File short.PCM lacks 6 bytes of its data; they were filled with "
                      "0xFF.", rows["short.PCM"][1])
        self.assertEqual([rows[n][0] for n in ("a.PCM", "noext")], ["converted", "converted"])
        self.assertEqual(browser.driver.find_element(By.ID, "summary").text,
                         "ConversionError: Converted 3, skipped 0, failed 1.")
        links = {link.get_attribute("download"): link.get_attribute("href") for link in
                 browser.driver.find_elements(By.CSS_SELECTOR, "#results a[download]")}
        self.assertEqual(sorted(links), ["a.wav", "noext.wav", "short.wav"])
        for name, data, length in (("a.wav", a, None), ("short.wav", short, 10),
                                   ("noext.wav", loose, None)):
            self.assertEqual(browser.blob_bytes(links[name]), wave_of(data, length), name)
        # A person's click on the link downloads the same bytes.
        browser.driver.find_element(By.CSS_SELECTOR, '#results a[download="a.wav"]').click()
        got = browser.downloaded("a.wav")
        self.assertEqual(got, wave_of(a))
        if NATIVE:
            self.assertEqual(self.native("-o", "native.wav", "a.PCM").returncode, 0)
            with open(self.path("native.wav"), "rb") as f:
                self.assertEqual(got, f.read())
        # The play button plays it.
        browser.driver.find_element(
            By.XPATH, '//li[@data-source="a.PCM"]//button[contains(@class, "play")]').click()
        browser.wait(lambda: browser.script(
            "const a = document.querySelector('#results audio'); return a && a.duration > 0"),
            "the audio to load")

    def test_a_folder_keeps_its_tree_in_the_zip(self):
        tree = {}
        for i in range(40):
            name = "game/se/%s/f%02d.%s" % ("abc"[i % 3], i, ["PCM", "pcm", "Pcm"][i % 3])
            tree[name] = self.make(name, os.urandom(1000 + 37 * i))
        self.write("game/readme.txt", b"not a source")
        self.write("game/se/b/broken.PCM", b"XPCM")
        browser = self.browser()
        browser.open(self.site.url)
        browser.pick("folder", self.path("game"))
        self.wait_done(browser)
        results = browser.results()
        self.assertEqual(sorted(s for s, _, _ in results), sorted(list(tree) + ["game/se/b/broken.PCM"]))
        self.assertEqual({status for s, status, _ in results if s != "game/se/b/broken.PCM"},
                         {"converted"})
        browser.driver.find_element(By.ID, "download-zip").click()
        # Named after the folder picked.
        archive = zipfile.ZipFile(io.BytesIO(browser.downloaded("game.zip")))
        self.assertIsNone(archive.testzip())
        expected = {name[len("game/"):name.rindex(".")] + ".wav": wave_of(data)
                    for name, data in tree.items()}
        self.assertEqual({info.filename: archive.read(info) for info in archive.infolist()},
                         expected)
        if NATIVE:
            self.assertEqual(self.native("-d", "native", "game").returncode, 1)
            for name, data in expected.items():
                with open(self.path("native", name), "rb") as f:
                    self.assertEqual(f.read(), data, name)

    def test_files_and_folders_dropped_anywhere(self):
        a = self.make("drop/a.PCM")
        b = self.make("drop/folder/sub/b.pcm")
        self.write("drop/folder/notes.txt", b"")
        browser = self.browser()
        browser.open(self.site.url)
        browser.drop(self.path("drop/a.PCM"), self.path("drop/folder"))
        self.wait_done(browser)
        # The folder's own entry, which the browser also lists as a "file", is never taken.
        rows = {source: status for source, status, _ in browser.results()}
        self.assertEqual(rows, {"a.PCM": "converted", "folder/sub/b.pcm": "converted"})
        links = {link.get_attribute("download"): link.get_attribute("href") for link in
                 browser.driver.find_elements(By.CSS_SELECTOR, "#results a[download]")}
        self.assertEqual(browser.blob_bytes(links["a.wav"]), wave_of(a))
        self.assertEqual(browser.blob_bytes(links["b.wav"]), wave_of(b))

    def test_cancel_stops_within_a_block_and_keeps_what_was_finished(self):
        for i in range(3):
            self.make("big/f%d.PCM" % i, os.urandom(1000))
        with open(self.path("big/f3.PCM"), "wb") as f:  # 1 GiB of silence, quick to make
            f.write(make_xpcm.xpcm_file(b"", size_field=36 + 1024 * MiB))
            f.truncate(24 + 1024 * MiB)
        browser = self.browser()
        browser.open(self.site.url)
        browser.pick("folder", self.path("big"))
        browser.wait(lambda: "f3.PCM" in browser.driver.find_element(By.ID, "progress-text").text,
                     "the large file to be under way")
        browser.driver.find_element(By.ID, "cancel").click()
        self.wait_done(browser, timeout=30)
        # The worker heard the cancel without a complaint in the page's console.
        self.assertEqual(browser.complaints(), [])
        self.assertRegex(browser.driver.find_element(By.ID, "summary").text,
                         r"^ConversionError: Stopped: converted 3, skipped 0, failed 0, "
                         r"not converted 1\.$")
        self.assertEqual([s for s, status, _ in browser.results()],
                         ["big/f0.PCM", "big/f1.PCM", "big/f2.PCM"])
        self.assertEqual(len(browser.driver.find_elements(By.CSS_SELECTOR, "#results a[download]")), 3)

    def test_a_source_changed_after_it_was_picked_fails_and_the_run_goes_on(self):
        os.makedirs(self.path("set"))
        with open(self.path("set/a.PCM"), "wb") as f:
            f.write(make_xpcm.xpcm_file(b"", size_field=36 + 1024 * MiB))  # 1 GiB of silence
            f.truncate(24 + 1024 * MiB)
        kept = {name: self.make("set/" + name) for name in ("b.PCM", "d.PCM")}
        self.make("set/c.PCM")
        self.make("set/e.PCM")
        browser = self.browser()
        browser.open(self.site.url)
        browser.pick("folder", self.path("set"))
        browser.wait(lambda: "a.PCM" in browser.driver.find_element(By.ID, "progress-text").text,
                     "the large file to be under way")
        # The browser's File of c.PCM is now out of date, and e.PCM is gone; b.PCM and
        # d.PCM, read with them, are not.
        self.make("set/c.PCM", os.urandom(5000))
        os.remove(self.path("set/e.PCM"))
        self.wait_done(browser)
        rows = {source: status for source, status, _ in browser.results()}
        self.assertEqual(rows, {"set/a.PCM": "converted", "set/b.PCM": "converted",
                                "set/c.PCM": "failed", "set/d.PCM": "converted",
                                "set/e.PCM": "failed"})
        for source, status, text in browser.results():
            if status == "failed":
                self.assertEqual(text.split("\n")[1:], ["FileReadError: File %s changed after it was "
                                                         "checked." % source])
        for name, data in kept.items():
            link = browser.driver.find_element(
                By.CSS_SELECTOR, '#results a[download="%s"]' % name.replace("PCM", "wav"))
            self.assertEqual(browser.blob_bytes(link.get_attribute("href")), wave_of(data))

    def test_a_run_in_another_page_leaves_this_ones_outputs_alone(self):
        a = self.make("a.PCM")
        self.make("b.PCM")
        browser = self.browser()
        browser.open(self.site.url)
        browser.pick("files", self.path("a.PCM"))
        self.wait_done(browser)
        first = browser.driver.current_window_handle
        link = browser.driver.find_element(By.CSS_SELECTOR, '#results a[download="a.wav"]')
        href = link.get_attribute("href")
        # Two runs in a second page of the site: each removes what earlier runs kept.
        browser.driver.switch_to.new_window("tab")
        browser.open(self.site.url)
        for _ in range(2):
            browser.pick("files", self.path("b.PCM"))
            self.wait_done(browser)
        browser.driver.switch_to.window(first)
        self.assertEqual(browser.blob_bytes(href), wave_of(a))
        # A page closed leaves its outputs to the next page's start; one still open keeps its own.
        mine = set(self.private_files(browser))
        browser.driver.switch_to.new_window("tab")
        browser.open(self.site.url)
        browser.pick("files", self.path("b.PCM"))
        self.wait_done(browser)
        closed = set(self.private_files(browser)) - mine
        self.assertTrue(closed)
        browser.driver.close()
        browser.driver.switch_to.window(first)
        browser.driver.switch_to.new_window("tab")
        browser.open(self.site.url)
        browser.wait(lambda: not set(self.private_files(browser)) & closed, "the closed page's files to go", 30)
        self.assertLessEqual(mine, set(self.private_files(browser)))
        browser.driver.switch_to.window(first)
        self.assertEqual(browser.blob_bytes(href), wave_of(a))

    def test_save_to_a_folder_asks_once_about_names_taken(self):
        data = {n: self.make("set/" + n) for n in ("a.PCM", "sub/b.PCM")}
        browser = self.browser()
        browser.open(self.site.url)
        # The folder picker cannot be answered headless: the private storage stands in
        # for the folder a person would pick, with one output's name taken in it.
        browser.script("""
            window.showDirectoryPicker = async () => {
              const root = await navigator.storage.getDirectory();
              return root.getDirectoryHandle('picked', {create: true});
            };""")
        browser.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            (async () => {
              const picked = await (await navigator.storage.getDirectory())
                  .getDirectoryHandle('picked', {create: true});
              const w = await (await picked.getFileHandle('a.wav', {create: true})).createWritable();
              await w.write('kept'); await w.close(); done();
            })();""")
        browser.pick("folder", self.path("set"))
        browser.wait_done()
        for answer, taken, saved in (("existing-skip", 1, "Saved 1 files. Skipped 1, failed 0."),
                                     ("existing-replace", 2, "Saved 2 files. Skipped 0, failed 0.")):
            kept = answer == "existing-skip"
            browser.driver.find_element(By.ID, "save-folder").click()
            browser.wait(lambda: browser.script("return document.getElementById('existing').open"),
                         "the question")
            self.assertEqual(browser.driver.find_element(By.ID, "existing-text").text,
                             "The chosen folder has %d files of the same names already. "
                             "Replace them?" % taken)
            browser.driver.find_element(By.ID, answer).click()
            browser.wait(lambda: browser.driver.find_element(By.ID, "saved").text == saved,
                         "the files to be saved")
            listing = browser.driver.execute_async_script("""
                const done = arguments[arguments.length - 1];
                (async () => {
                  const out = {};
                  const walk = async (folder, prefix) => {
                    for await (const [name, handle] of folder.entries()) {
                      if (handle.kind === 'directory') await walk(handle, prefix + name + '/');
                      else {
                        const bytes = new Uint8Array(await (await handle.getFile()).arrayBuffer());
                        out[prefix + name] = Array.from(bytes.slice(0, 8)).concat([bytes.length]);
                      }
                    }
                  };
                  await walk(await (await navigator.storage.getDirectory())
                      .getDirectoryHandle('picked'), '');
                  done(out);
                })();""")
            expected_a = [ord(c) for c in "kept"] + [4] if kept else \
                list(wave_of(data["a.PCM"])[:8]) + [len(wave_of(data["a.PCM"]))]
            self.assertEqual(listing, {"a.wav": expected_a, "sub/b.wav": list(
                wave_of(data["sub/b.PCM"])[:8]) + [len(wave_of(data["sub/b.PCM"]))]}, answer)

    def test_japanese_from_the_browsers_languages_and_a_switch(self):
        self.write("bad.PCM", b"XPCm")
        browser = self.browser("ja-JP")
        browser.open(self.site.url)
        self.assertEqual(browser.script("return document.documentElement.lang"), "ja")
        self.assertEqual(browser.driver.find_element(By.ID, "local").text,
                         "ファイルはこのブラウザの中で変換されます。どこにも送られません。")
        browser.pick("files", self.path("bad.PCM"))
        browser.wait_done()
        self.assertEqual(browser.results(), [("bad.PCM", "failed", "bad.PCM → bad.wav\n"
                                              "HeaderError: これはロウセンダの音声形式ではありません。")])
        # Every control is named in the page's language; the progress is told to a screen reader.
        self.assertEqual([browser.driver.find_element(By.ID, button).text
                          for button in ("choose-files", "choose-folder")], ["ファイルを選ぶ", "フォルダを選ぶ"])
        self.assertEqual(browser.driver.find_element(By.CSS_SELECTOR, 'label[for="language"]').text, "言語")
        self.assertEqual(browser.driver.find_element(By.ID, "progress-text").get_attribute("aria-live"),
                         "polite")
        Select(browser.driver.find_element(By.ID, "language")).select_by_value("en")
        self.assertEqual(browser.driver.find_element(By.ID, "download-zip").text,
                         "Download all as zip")
        # Reached by the keyboard alone: the inputs and the buttons take the focus in turn.
        browser.driver.find_element(By.TAG_NAME, "body").click()
        reached = []
        for _ in range(16):
            ActionChains(browser.driver).send_keys(Keys.TAB).perform()
            reached.append(browser.script("return document.activeElement.id"))
        self.assertTrue({"language", "choose-files", "choose-folder"} <= set(reached), reached)

    def test_the_pickers_are_the_pages_own_buttons(self):
        # The browser's own pickers say "Choose Files" in the browser's language:
        # the page's buttons open them, and they stay out of sight and of the keyboard.
        browser = self.browser("ja-JP")
        browser.on_every_page("""
            window.opened = [];
            HTMLInputElement.prototype.click = function () { window.opened.push(this.id); };""")
        browser.open(self.site.url)
        for field in ("files", "folder"):
            self.assertFalse(browser.driver.find_element(By.ID, field).is_displayed(), field)
        reached = []
        browser.driver.find_element(By.TAG_NAME, "body").click()
        while "choose-folder" not in reached and len(reached) < 10:
            ActionChains(browser.driver).send_keys(Keys.TAB).perform()
            reached.append(browser.script("return document.activeElement.id"))
        self.assertEqual(reached[-2:], ["choose-files", "choose-folder"])
        browser.driver.find_element(By.ID, "choose-folder").click()
        browser.driver.find_element(By.ID, "choose-files").click()
        self.assertEqual(browser.script("return window.opened"), ["folder", "files"])
        self.assertEqual([browser.driver.find_element(By.ID, button).text
                          for button in ("choose-files", "choose-folder")], ["ファイルを選ぶ", "フォルダを選ぶ"])
        Select(browser.driver.find_element(By.ID, "language")).select_by_value("en")
        self.assertEqual([browser.driver.find_element(By.ID, button).text
                          for button in ("choose-files", "choose-folder")], ["Choose files", "Choose a folder"])

    def axe(self, browser):
        """What axe-core finds wrong in the page as it is: each violation's rule and
        the elements it names."""
        if not browser.script("return !!window.axe"):
            with open(os.path.join(engines.NODE_MODULES, "axe-core", "axe.min.js")) as f:
                browser.script(f.read())
        return browser.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            axe.run(document, {resultTypes: ['violations']}).then(
              (found) => done(found.violations.map((v) => [v.id, v.nodes.map(
                (n) => n.target.join(' ') + ': ' + n.failureSummary)])),
              (error) => done([['axe failed', [String(error)]]]));""")

    def test_axe_finds_nothing_before_during_and_after_a_run(self):
        silence(self.path("long/big.PCM"), 3072 * MiB)  # under way while axe looks
        self.make("set/a.PCM")
        self.make("set/short.PCM", b"\x01\x02\x03\x04", size_field=36 + 10)  # a warning
        self.write("set/bad.PCM", b"RIFF, not XPCM")  # an error
        for dark in (False, True):
            browser = Browser(self.path("dark" if dark else "light"), dark=dark)
            self.addCleanup(browser.quit)
            browser.open(self.site.url)
            self.assertEqual(browser.script("return matchMedia('(prefers-color-scheme: dark)').matches"), dark)

            def look(moment):
                for language in ("ja", "en"):
                    Select(browser.driver.find_element(By.ID, "language")).select_by_value(language)
                    self.assertEqual(self.axe(browser), [], (moment, language, "dark" if dark else "light"))

            look("before a run")
            # The focus ring stands out from the page by 3:1 at least, as axe does not measure.
            browser.driver.find_element(By.TAG_NAME, "body").click()
            ActionChains(browser.driver).send_keys(Keys.TAB).perform()
            ring, page = browser.script("""
                return [getComputedStyle(document.activeElement).outlineColor,
                        getComputedStyle(document.documentElement).backgroundColor];""")
            self.assertGreaterEqual(contrast(ring, page), 3, (ring, page))
            browser.pick("folder", self.path("long"))
            browser.wait(lambda: "big.PCM" in browser.driver.find_element(By.ID, "progress-text").text,
                         "the run to be under way")
            look("during a run")
            self.assertEqual(browser.state(), "working")
            browser.driver.find_element(By.ID, "cancel").click()
            self.wait_done(browser)
            browser.pick("folder", self.path("set"))
            self.wait_done(browser)
            self.assertEqual(sorted(status for _, status, _ in browser.results()),
                             ["converted", "converted", "failed"])
            look("after a run")

    def test_it_works_offline_after_the_first_visit_and_asks_nothing_of_other_origins(self):
        data = self.make("a.PCM")
        site = Site()  # a server of its own, to be stopped
        canary = Canary()
        self.addCleanup(canary.stop)
        browser = self.browser(proxy=canary.address)
        # The canary hears a request for another origin from a page of this one.
        browser.driver.get(site.url + "no-such-page")
        browser.script("fetch('http://example.com/from-the-origin').catch(() => {})")
        browser.wait(lambda: canary.seen, "the canary to hear a request")
        # (Firefox asks again when the proxy drops a request.)
        self.assertEqual(set(canary.seen), {"GET http://example.com/from-the-origin HTTP/1.1"})
        canary.seen.clear()
        browser.requested()  # the log so far, taken
        browser.open(site.url)
        browser.wait(lambda: browser.script("return !!navigator.serviceWorker.controller"),
                     "the service worker to take the page")
        site.stop()
        browser.open(site.url)  # the server is gone
        browser.pick("files", self.path("a.PCM"))
        browser.wait_done()
        link = browser.driver.find_element(By.CSS_SELECTOR, "#results a[download]").get_attribute("href")
        self.assertEqual(browser.blob_bytes(link), wave_of(data))
        # Nothing went anywhere else: not the page, not its worker.
        requested = browser.requested()
        self.assertEqual([url for url in requested if not url.startswith((site.url, "blob:", "data:"))],
                         [])
        self.assertEqual(canary.seen, [])

    def rows(self, browser):
        """Each row's source, status and the texts it says, in order."""
        return [(source, status, text.split("\n")[1:]) for source, status, text in browser.results()]

    def test_two_picked_sources_of_one_name_are_two_rows_and_the_later_clashes(self):
        first = self.make("one/a.PCM", os.urandom(3000))
        second = self.make("two/a.PCM", os.urandom(3100))
        browser = self.browser()
        browser.open(self.site.url)
        browser.pick("files", self.path("one/a.PCM"), self.path("two/a.PCM"))
        self.wait_done(browser)
        rows = self.rows(browser)
        self.assertEqual([(source, status) for source, status, _ in rows],
                         [("a.PCM", "converted"), ("a.PCM", "failed")])
        self.assertEqual(len(rows[1][2]), 1)
        self.assertTrue(rows[1][2][0].startswith("FileOpenError: The output a.wav is also the output of "),
                        rows[1][2])
        self.assertEqual(browser.driver.find_element(By.ID, "summary").text,
                         "ConversionError: Converted 1, skipped 0, failed 1.")
        link = browser.driver.find_element(By.CSS_SELECTOR, '#results a[download="a.wav"]')
        self.assertIn(browser.blob_bytes(link.get_attribute("href")), (wave_of(first), wave_of(second)))
        # Two dropped files of one name are two sources too (the browser may rename one).
        browser.driver.find_element(By.ID, "clear").click()
        browser.drop(self.path("one/a.PCM"), self.path("two/a.PCM"))
        browser.wait(lambda: len(browser.results()) == 2 and browser.state() == "done", "the drop's run")
        self.assertEqual(len([row for row in self.rows(browser) if row[1] in ("converted", "failed")]), 2)

    def snapshot(self, browser):
        """Each row in the document at one moment: its source, its status, whether
        it is hidden, and its controls' names."""
        return browser.script("""
            return [...document.querySelectorAll('#results li')].map((li) => [
              li.dataset.source, li.dataset.status, li.hidden,
              [...li.querySelectorAll('a[download], button.play')].map((c) => c.getAttribute('aria-label'))]);""")

    def counts(self, browser):
        return browser.script("""
            const out = {};
            for (const b of document.querySelectorAll('#filters button[data-filter]'))
              out[b.dataset.filter] = b.querySelector('.count').textContent;
            return out;""")

    def test_the_list_grows_with_each_pick_and_clear_empties_it(self):
        a = self.make("a.PCM")
        b = self.make("b.PCM")
        other_a = self.make("set/a.PCM", os.urandom(2000))
        c = self.make("set/c.PCM")
        browser = self.browser()
        browser.open(self.site.url)
        browser.pick("files", self.path("a.PCM"), self.path("b.PCM"))
        self.wait_done(browser)
        browser.pick("folder", self.path("set"))
        self.wait_done(browser)
        # The folder's a.wav is the list's already: it clashes, as two of one run do.
        self.assertEqual(self.rows(browser), [
            ("a.PCM", "converted", []), ("b.PCM", "converted", []),
            ("set/a.PCM", "failed", ["FileOpenError: The output a.wav is also the output of a.PCM."]),
            ("set/c.PCM", "converted", [])])
        self.assertEqual(browser.script("return document.getElementById('results').dataset.count"), "4")
        # The zip holds the whole list, named after its first folder.
        browser.driver.find_element(By.ID, "download-zip").click()
        archive = zipfile.ZipFile(io.BytesIO(browser.downloaded("set.zip")))
        self.assertEqual({info.filename: archive.read(info) for info in archive.infolist()},
                         {"a.wav": wave_of(a), "b.wav": wave_of(b), "c.wav": wave_of(c)})
        held = {name for name, (size, _) in self.private_files(browser).items() if size > 0}
        self.assertTrue(held)
        href = browser.driver.find_element(By.CSS_SELECTOR, '#results a[download="b.wav"]').get_attribute("href")
        # Clear empties the list, and what held its outputs goes.
        browser.driver.find_element(By.ID, "clear").click()
        self.assertEqual(browser.results(), [])
        self.assertEqual(self.counts(browser),
                         {"all": "0", "converted": "0", "skipped": "0", "failed": "0", "warning": "0"})
        self.assertFalse(browser.driver.find_element(By.ID, "download-zip").is_enabled())
        browser.wait(lambda: not held & set(self.private_files(browser)), "the outputs' files to go", 30)
        self.assertEqual(browser.script(
            "return fetch(arguments[0]).then((r) => r.ok ? 'there' : 'gone', () => 'gone')", href), "gone")
        # Its names are free again.
        browser.pick("folder", self.path("set"))
        self.wait_done(browser)
        self.assertEqual(self.rows(browser), [("set/a.PCM", "converted", []), ("set/c.PCM", "converted", [])])
        link = browser.driver.find_element(By.CSS_SELECTOR, '#results a[download="a.wav"]')
        self.assertEqual(browser.blob_bytes(link.get_attribute("href")), wave_of(other_a))

    def test_rows_tell_their_state_as_they_go_and_the_counts_filter_them(self):
        self.make("set/a.PCM")
        silence(self.path("set/b.PCM"), 1024 * MiB)
        self.make("set/c.PCM")
        self.write("set/d.PCM", b"RIFF, not XPCM")
        self.make("set/e.PCM", b"\x01\x02\x03\x04", size_field=36 + 10)
        browser = self.browser()
        browser.open(self.site.url)
        browser.pick("folder", self.path("set"))
        # While b.PCM converts: a.PCM's link and play button are there, named after
        # its output, and the rest wait.
        during = browser.wait(lambda: (lambda rows: len(rows) == 5 and rows[1][1] == "converting" and rows)(
            self.snapshot(browser)), "the large file to be under way")
        self.assertEqual(during, [
            ["set/a.PCM", "converted", False, ["Download a.wav", "Play a.wav"]],
            ["set/b.PCM", "converting", False, []], ["set/c.PCM", "waiting", False, []],
            ["set/d.PCM", "waiting", False, []], ["set/e.PCM", "waiting", False, []]])
        self.wait_done(browser)
        self.assertEqual(self.counts(browser),
                         {"all": "5", "converted": "4", "skipped": "0", "failed": "1", "warning": "1"})
        shown = {}
        for choice in ("failed", "warning", "converted", "skipped", "all"):
            button = browser.driver.find_element(By.CSS_SELECTOR, '#filters button[data-filter="%s"]' % choice)
            button.click()
            self.assertEqual(button.get_attribute("aria-pressed"), "true")
            shown[choice] = [row[0][4:5] for row in self.snapshot(browser) if not row[2]]
        self.assertEqual(shown, {"failed": ["d"], "warning": ["e"], "converted": ["a", "b", "c", "e"],
                                 "skipped": [], "all": ["a", "b", "c", "d", "e"]})

    def test_a_long_list_keeps_a_few_rows_in_the_document_and_the_page_answers_at_once(self):
        count = 1500  # more than the document holds at once
        bad = {"many/f%04d.PCM" % i for i in range(7, count, 100)}
        for i in range(count):
            name = "many/f%04d.PCM" % i
            if name in bad:
                self.write(name, b"XPCM")
            else:
                self.make(name, os.urandom(64))
        browser = self.browser()
        browser.on_every_page(LONG_TASKS)
        browser.open(self.site.url)
        browser.pick("folder", self.path("many"))
        while browser.state() != "done":
            in_document = browser.script("return document.querySelectorAll('#results li').length")
            self.assertLessEqual(in_document, 1000)
        # From the pick on, nothing kept the page from answering for long, where the
        # browser tells of long tasks (Firefox does not). The page's own budget is 200
        # ms (bench/web_bench.py measures it with 20,000 sources on an idle machine);
        # beside CI's other tests on two processors a task took up to 521 ms, so here
        # the bound only catches a page that stops answering for seconds.
        if browser.script("return PerformanceObserver.supportedEntryTypes.includes('longtask')"):
            tasks = browser.script("return window.longTasks")
            self.assertLess(max(tasks, default=0), 2000, tasks)
        results = browser.driver.find_element(By.ID, "results")
        self.assertEqual(results.get_attribute("data-count"), str(count))
        self.assertLessEqual(len(self.snapshot(browser)), 1000)
        # The rows about the view are there as it moves, to the end of the list.
        browser.script("window.scrollTo(0, document.body.scrollHeight)")
        browser.wait(lambda: self.snapshot(browser)[-1][0] == "many/f%04d.PCM" % (count - 1),
                     "the last rows to be shown")
        browser.driver.find_element(By.CSS_SELECTOR, '#filters button[data-filter="failed"]').click()
        rows = [row for row in self.snapshot(browser) if not row[2]]
        self.assertEqual(sorted(row[0] for row in rows), sorted(bad))
        self.assertEqual({row[1] for row in rows}, {"failed"})
        self.assertEqual(self.counts(browser)["failed"], str(len(bad)))

    def test_on_a_phone_nothing_scrolls_sideways_and_a_long_name_loses_its_middle(self):
        long_name = "a_very_long_name_of_a_voice_file_for_chapter_one_scene_seventy_line_0070_take_2.PCM"
        self.make("voice/" + long_name)
        self.write("voice/broken_file_with_a_long_name_that_is_not_xpcm_at_all_0001.PCM", b"RIFF")
        browser = self.browser("ja-JP")
        browser.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})
        browser.open(self.site.url)
        browser.pick("folder", self.path("voice"))
        self.wait_done(browser)
        source = "voice/" + long_name
        look = """
            const row = document.querySelector('#results li[data-source="' + arguments[0] + '"]');
            const name = row.querySelector('.source');
            const box = (e) => e.getBoundingClientRect();
            return {sideways: document.documentElement.scrollWidth - document.documentElement.clientWidth,
                    text: name.textContent, title: name.title, cut: ((head) =>
                      getComputedStyle(head).display !== 'inline' && head.scrollWidth > head.clientWidth)(
                      name.querySelector('.head')),
                    tail: name.querySelector('.tail').textContent, tailEnd: box(name.querySelector('.tail')).right,
                    lines: Math.round(box(name).height / parseFloat(getComputedStyle(name).lineHeight)),
                    controls: [...row.querySelectorAll('a, button')].map((c) => {
                      const style = getComputedStyle(c);
                      const inner = box(c).height - ['paddingTop', 'paddingBottom', 'borderTopWidth',
                        'borderBottomWidth'].reduce((sum, side) => sum + parseFloat(style[side]), 0);
                      return [c.textContent, Math.round(inner / parseFloat(style.lineHeight))];
                    }),
                    width: innerWidth};"""
        seen = browser.script(look, source)
        self.assertEqual(seen["sideways"], 0)
        self.assertEqual((seen["text"], seen["title"]), (source, source))
        self.assertTrue(seen["cut"], seen)
        self.assertTrue(source.endswith(seen["tail"]) and seen["tail"].endswith("take_2.PCM"), seen)
        self.assertLessEqual(seen["tailEnd"], seen["width"])
        self.assertEqual(seen["lines"], 1)
        # Each control on one line, not broken in the middle of its word.
        self.assertEqual(seen["controls"], [["ダウンロード", 1], ["再生", 1]])
        # Tapped, the name is shown whole, and still nothing scrolls sideways.
        browser.driver.find_element(By.CSS_SELECTOR, '#results li[data-source="%s"] .source' % source).click()
        seen = browser.script(look, source)
        self.assertEqual(seen["sideways"], 0)
        self.assertFalse(seen["cut"], seen)
        self.assertGreater(seen["lines"], 1)

    def test_names_no_system_would_take_as_they_are_are_refused_and_every_zip_entry_is_safe(self):
        names = ["x/..\\..\\..\\in\\set\\real.PCM", "x/C:\\Windows\\y.PCM", "x/CON.PCM",
                 "x/aux.pcm", "x/tab\there.PCM", "x/dot./d.PCM", "x/q?.PCM", "x/ok.PCM"]
        data = {name: self.make(name) for name in names}
        browser = self.browser()
        browser.open(self.site.url)
        browser.pick("folder", self.path("x"))
        self.wait_done(browser)
        # The browser gives a backslash in a name as a slash.
        rows = {source.replace("/", "\\").replace("\\", "/", 1): (status, said)
                for source, status, said in self.rows(browser)}
        rows["x/dot./d.PCM"] = rows.pop("x/dot.\\d.PCM")
        self.assertEqual(set(rows), set(names))
        self.assertEqual(rows["x/ok.PCM"], ("converted", []))
        self.assertEqual(rows["x/..\\..\\..\\in\\set\\real.PCM"], ("ignored", [
            "Warning: The browser gives this file’s path with a . or .. in it (it turns a \\ in a "
            "name into a /), so which file it is cannot be told: it was not taken."]))
        for name in ("x/CON.PCM", "x/aux.pcm"):
            output = name[2:name.rindex(".")] + ".wav"
            self.assertEqual(rows[name], ("failed", [
                "FileOpenError: The output %s has a name that Windows keeps for a device; it cannot "
                "be created." % output]), name)
        for name in ("x/C:\\Windows\\y.PCM", "x/tab\there.PCM", "x/dot./d.PCM", "x/q?.PCM"):
            status, said = rows[name]
            self.assertEqual(status, "failed", name)
            self.assertEqual(len(said), 2, said)
            self.assertRegex(said[0], r"^FileOpenError: Cannot create file .*\.wav\. \(Invalid argument\)$")
            self.assertTrue(said[1].startswith("FileOpenError: The name holds a character that Windows"),
                            said[1])
        # A dropped file's name keeps its backslashes.
        self.make("d/C:\\Windows\\z.PCM")
        browser.driver.find_element(By.ID, "clear").click()
        browser.drop(self.path("d/C:\\Windows\\z.PCM"), self.path("x/ok.PCM"))
        browser.wait(lambda: len(browser.results()) == 2 and browser.state() == "done", "the drop's run")
        self.assertEqual(sorted(status for _, status, _ in browser.results()), ["converted", "failed"])
        browser.driver.find_element(By.ID, "download-zip").click()
        # Of files alone, named after the day.
        archive = zipfile.ZipFile(browser.zip_of_the_day())
        self.assertEqual({info.filename: archive.read(info) for info in archive.infolist()},
                         {"ok.wav": wave_of(data["x/ok.PCM"])})

    def test_the_pages_own_small_promises(self):
        # A pick while a run goes is not taken, and the page says so.
        with open(self.path("big.PCM"), "wb") as f:  # 1 GiB of silence, quick to make
            f.write(make_xpcm.xpcm_file(b"", size_field=36 + 1024 * MiB))
            f.truncate(24 + 1024 * MiB)
        long_name = "l" * 120 + "é" * 63 + ".PCM"  # 250 bytes of UTF-8
        long_data = self.make(long_name)
        rtl = "\u202eabc.PCM"
        self.make(rtl)
        browser = self.browser()
        browser.open(self.site.url)
        browser.pick("files", self.path("big.PCM"))
        browser.wait(lambda: browser.state() == "working", "the run to start")
        browser.pick("files", self.path(rtl))
        self.assertEqual(browser.driver.find_element(By.ID, "notice").text,
                         "A conversion or a save is under way, so what was chosen was not taken. "
                         "Choose it again once it has ended.")
        browser.driver.find_element(By.ID, "cancel").click()
        self.wait_done(browser)
        self.assertEqual([source for source, _, _ in browser.results()], [])
        # A name longer than a download may have is shortened for its link alone.
        browser.pick("files", self.path(long_name), self.path(rtl))
        self.wait_done(browser)
        self.assertEqual(browser.driver.find_element(By.ID, "notice").text, "")
        link = browser.driver.find_element(By.CSS_SELECTOR, '#results li[data-source="%s"] a[download]'
                                           % long_name)
        short = link.get_attribute("download")
        self.assertTrue(short.endswith(".wav") and long_name[:-4].startswith(short[:-4]), short)
        self.assertLessEqual(len(short.encode()), 200)
        link.click()
        self.assertEqual(browser.downloaded(short), wave_of(long_data))
        # A name that overrides the text's direction reorders nothing but itself.
        row = browser.driver.find_element(By.CSS_SELECTOR, '#results li[data-source="%s"]' % rtl)
        name, arrow = (row.find_element(By.CSS_SELECTOR, selector).rect
                       for selector in (".source", ".output"))
        self.assertLessEqual(name["x"] + name["width"], arrow["x"] + 1, (name, arrow))

    def private_files(self, browser, marker=b""):
        """The page's files in the private storage: each one's size, and whether it
        holds `marker`."""
        return browser.driver.execute_async_script("""
            const [marker, done] = [arguments[0], arguments[arguments.length - 1]];
            (async () => {
              const out = {};
              for await (const [name, handle] of (await navigator.storage.getDirectory()).entries()) {
                if (handle.kind !== 'file' || !name.startsWith('rsd_conv-')) continue;
                let file;
                try {
                  file = await handle.getFile();
                } catch (error) {
                  out[name] = [-1, false];  // open for writing in the worker
                  continue;
                }
                const bytes = new Uint8Array(await file.arrayBuffer().catch(() => new ArrayBuffer(0)));
                const first = marker.length ? bytes.indexOf(marker[0]) : -1;
                let holds = false;
                for (let at = first; at >= 0 && !holds; at = bytes.indexOf(marker[0], at + 1)) {
                  holds = marker.every((byte, i) => bytes[at + i] === byte);
                }
                out[name] = [file.size, holds];
              }
              done(out);
            })();""", list(marker))

    def test_outputs_are_readable_only_while_the_list_holds_them(self):
        big = self.make("big.PCM", os.urandom(40 * MiB))
        marker = big[20 * MiB:20 * MiB + 64]
        small = self.make("small.PCM", os.urandom(1024))
        work = self.dir
        browser = Browser(work)
        try:
            browser.open(self.site.url)
            browser.wait(lambda: browser.script("return !!navigator.serviceWorker.controller"),
                         "the service worker to take the page")
            browser.pick("files", self.path("big.PCM"))
            self.wait_done(browser)
            first = browser.driver.find_element(By.CSS_SELECTOR, "#results a[download]").get_attribute("href")
            browser.driver.find_element(By.ID, "clear").click()
            browser.pick("files", self.path("small.PCM"))
            self.wait_done(browser)
            href = browser.driver.find_element(By.CSS_SELECTOR, "#results a[download]").get_attribute("href")
            self.assertEqual(browser.blob_bytes(href), wave_of(small))
            # The last run's link finds nothing; this run's gives its own bytes or nothing,
            # whatever number in its address is changed.
            self.assertEqual(browser.script("return fetch(arguments[0]).then((r) => r.status)", first), 404)
            parts = href.split("/")
            for i, part in enumerate(parts):
                if not part.isdigit() or i < 3:
                    continue
                for value in ("0", "1", "2", str(len(wave_of(small)) + 1), str(50 * MiB)):
                    tampered = "/".join(parts[:i] + [value] + parts[i + 1:])
                    status, length = browser.script(
                        "return fetch(arguments[0]).then(async (r) => [r.status, (await r.arrayBuffer()).byteLength])",
                        tampered)
                    self.assertTrue(status == 404 or (status == 200 and length == len(wave_of(small))),
                                    (tampered, status, length))
            # No file of the page's holds the last run's audio.
            files = self.private_files(browser, marker)
            self.assertTrue(files and not any(holds for _, holds in files.values()), files)
        finally:
            browser.quit()
        # What a closed browser left goes at its next start.
        browser = Browser(work)
        self.addCleanup(browser.quit)
        browser.open(self.site.url)
        browser.wait(lambda: not set(self.private_files(browser)) & set(files), "the old files to go", 30)

    def test_the_storage_its_outputs_take_is_shown_freed_and_weighed_before_a_run(self):
        self.make("a.PCM", os.urandom(300000))
        self.make("b.PCM", os.urandom(200000))
        silence(self.path("big.PCM"), 8 * MiB)
        browser = self.browser()
        browser.open(self.site.url)
        stored = lambda: int(browser.script("return document.body.dataset.stored || -1"))
        said = lambda: browser.driver.find_element(By.ID, "storage").text
        browser.pick("files", self.path("a.PCM"))
        self.wait_done(browser)
        # What the page holds there is the size of its one file there.
        [(first, (size, _))] = self.private_files(browser).items()
        browser.wait(lambda: stored() == size, "the page to tell its outputs' room")
        self.assertGreaterEqual(size, 44 + 300000)
        self.assertRegex(said(), r"^The outputs take 300\.\d KB of this browser’s storage\. "
                                 r"The browser gives room for [\d,.]+ [KMG]B more\.$")
        # The list grows: the next run's outputs take a file of their own beside it.
        browser.pick("files", self.path("b.PCM"))
        self.wait_done(browser)
        files = self.private_files(browser)
        self.assertEqual(len(files), 2, files)
        browser.wait(lambda: stored() == sum(size for size, _ in files.values()),
                     "the page to tell its outputs' room")
        # Clear lets them go: their files go.
        browser.driver.find_element(By.ID, "clear").click()
        browser.wait(lambda: not self.private_files(browser), "the list's files to go")
        browser.wait(lambda: stored() == 0, "the page to tell its outputs' room")
        browser.pick("files", self.path("b.PCM"))
        self.wait_done(browser)
        self.assertNotIn(first, self.private_files(browser))
        [(_, (size, _))] = self.private_files(browser).items()
        browser.wait(lambda: stored() == size, "the page to tell its outputs' room")
        # A run that would not fit in the room the browser gives is not begun. (This
        # Chromium's estimate does not tell a quota overridden through its driver: the
        # page's view of it is narrowed instead.)
        browser.script("""
            const estimate = StorageManager.prototype.estimate;
            StorageManager.prototype.estimate = async function () {
              const real = await estimate.call(this);
              return {usage: real.usage, quota: real.usage + 1048576};
            };""")
        before = browser.results()
        browser.pick("files", self.path("big.PCM"))
        browser.wait(lambda: browser.driver.find_element(By.ID, "notice").text, "the page to say why")
        self.assertRegex(browser.driver.find_element(By.ID, "notice").text,
                         r"^This conversion needs about 8\.4 MB of the browser’s storage, and the browser "
                         r"gives room for 1(\.\d)? MB: it was not begun\. “Clear the list” gives back "
                         r"the 200\.\d KB its outputs take\.$")
        self.assertEqual((browser.state(), browser.results()), ("done", before))

    def saved_text(self, browser):
        return browser.driver.find_element(By.ID, "saved").text

    def test_a_save_cut_short_leaves_nothing_under_an_outputs_name(self):
        big = silence(self.path("set/c1.PCM"), 512 * MiB)
        small = self.make("set/c2.PCM")
        self.make("other.PCM")
        browser = self.browser()
        browser.on_every_page(PICKED)
        browser.open(self.site.url)
        browser.pick("folder", self.path("set"))
        self.wait_done(browser)
        browser.driver.find_element(By.ID, "save-folder").click()
        browser.wait(lambda: browser.listing("picked"), "the save to begin writing")
        # A run picked while it saves is not taken: it would take the outputs away.
        browser.pick("files", self.path("other.PCM"))
        self.assertEqual(browser.driver.find_element(By.ID, "notice").text,
                         "A conversion or a save is under way, so what was chosen was not taken. "
                         "Choose it again once it has ended.")
        browser.open(self.site.url)  # the page goes while it saves
        # What it began goes; an output it named before it went is whole.
        whole = {"c1.wav": big, "c2.wav": digest_of(wave_of(small))}
        browser.wait(lambda: all(whole.get(name) == got for name, got in browser.listing("picked").items()),
                     "what the save began to go", 30)
        left = browser.listing("picked")
        # The next save finds no other name taken, and writes every output whole.
        browser.pick("folder", self.path("set"))
        self.wait_done(browser)
        browser.driver.find_element(By.ID, "save-folder").click()
        if left:  # the page went only after c1.wav was whole
            browser.wait(lambda: browser.script("return document.getElementById('existing').open"),
                         "the question")
            self.assertEqual(browser.driver.find_element(By.ID, "existing-text").text,
                             "The chosen folder has %d files of the same names already. "
                             "Replace them?" % len(left))
            browser.driver.find_element(By.ID, "existing-replace").click()
        browser.wait(lambda: self.saved_text(browser).startswith("Saved"), "the save", 300)
        self.assertEqual(self.saved_text(browser), "Saved 2 files. Skipped 0, failed 0.")
        self.assertEqual(browser.listing("picked"), whole)

    def test_a_folder_that_takes_two_spellings_as_one_name_loses_no_output(self):
        names = ["Case.PCM", "case.PCM", "\u00e9t\u00e9.PCM", "e\u0301t\u00e9.PCM"] + \
            ["f%d.PCM" % i for i in range(6)]
        data = {name: self.make("set/" + name) for name in names}
        browser = self.browser()
        browser.on_every_page(FOLDING)
        browser.open(self.site.url)
        browser.pick("folder", self.path("set"))
        self.wait_done(browser)
        browser.driver.find_element(By.ID, "save-folder").click()
        browser.wait(lambda: self.saved_text(browser).startswith("Saved"), "the save")
        said = self.saved_text(browser).split("\n")
        self.assertEqual(said[0], "Saved 8 files. Skipped 0, failed 2.")
        self.assertEqual(sorted(said[1:]), sorted([
            "case.wav was not saved: the chosen folder does not tell its name from that of Case.wav, "
            "saved just before (it takes letter cases, or Unicode’s spellings of a name, as one), so "
            "it would have replaced it.",
            "\u00e9t\u00e9.wav was not saved: the chosen folder does not tell its name from that of "
            "e\u0301t\u00e9.wav, saved just before (it takes letter cases, or Unicode’s spellings of a "
            "name, as one), so it would have replaced it."]))
        kept = [name for name in names if name not in ("case.PCM", "\u00e9t\u00e9.PCM")]
        self.assertEqual(browser.listing("picked"),
                         {name[:-4] + ".wav": digest_of(wave_of(data[name])) for name in kept})

    def test_a_full_storage_takes_a_zip_and_a_save_leaves_nothing_and_the_outputs_stay(self):
        data = {"set/a%d.PCM" % i: self.make("set/a%d.PCM" % i, os.urandom(16 * MiB)) for i in range(3)}
        silence(self.path("set/z.PCM"), 300 * MiB)
        browser = self.browser()
        browser.on_every_page(PICKED + """
            window.persistAsked = 0;
            const persist = StorageManager.prototype.persist;
            StorageManager.prototype.persist = function () { window.persistAsked++; return persist.call(this); };
            """)
        browser.open(self.site.url)
        browser.pick("folder", self.path("set"))
        self.wait_done(browser)
        # A large run asks the browser to keep what it writes.
        self.assertEqual(browser.script("return window.persistAsked"), 1)
        usage = browser.driver.execute_async_script(
            "navigator.storage.estimate().then((e) => arguments[arguments.length - 1](e.usage))")
        origin = self.site.url.rstrip("/")
        browser.driver.execute_cdp_cmd("Storage.overrideQuotaForOrigin",
                                       {"origin": origin, "quotaSize": usage + 24 * MiB})
        self.addCleanup(lambda: browser.driver.execute_cdp_cmd("Storage.overrideQuotaForOrigin",
                                                               {"origin": origin}))
        before = self.private_files(browser)
        # The zip takes no room of the storage: it is made, and nothing is added there.
        browser.driver.find_element(By.ID, "download-zip").click()
        with zipfile.ZipFile(io.BytesIO(browser.downloaded("set.zip"))) as archive:
            self.assertEqual({info.filename: info.file_size for info in archive.infolist()},
                             {"a0.wav": 44 + 16 * MiB, "a1.wav": 44 + 16 * MiB, "a2.wav": 44 + 16 * MiB,
                              "z.wav": 44 + 300 * MiB})
            self.assertEqual(archive.read("a1.wav"), wave_of(data["set/a1.PCM"]))
        self.assertEqual(self.private_files(browser), before)
        button = browser.driver.find_element(By.ID, "download-zip")
        self.assertEqual((button.text, button.is_enabled()), ("Download all as zip", True))
        # Saving into a folder of that storage stops at the first output that does not fit.
        browser.driver.find_element(By.ID, "save-folder").click()
        browser.wait(lambda: self.saved_text(browser).startswith("Saved"), "the save to stop")
        said = self.saved_text(browser).split("\n")
        self.assertRegex(said[0], r"^Saved (\d) files\. Skipped 0, failed 1\.$")
        saved = int(said[0].split()[1])
        self.assertEqual(said[1:], ["The folder’s disk is full, so the save stopped; what was begun "
                                    "is removed. %d more were not saved." % (3 - saved)])
        self.assertEqual(browser.listing("picked"), {
            name[4:-4] + ".wav": digest_of(wave_of(data[name])) for name in sorted(data)[:saved]})
        for name, sample in data.items():
            link = browser.driver.find_element(By.CSS_SELECTOR, '#results li[data-source="%s"] a' % name)
            self.assertEqual(browser.blob_bytes(link.get_attribute("href")), wave_of(sample))
        # Outputs the browser removed are not offered as if they were there.
        browser.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            (async () => {
              const root = await navigator.storage.getDirectory();
              for await (const name of root.keys()) if (name.endsWith('.pack')) await root.removeEntry(name);
              done();
            })();""")
        gone = ("The browser has removed the outputs from its storage, to make room: they are gone. "
                "Convert them again.")
        browser.driver.find_element(By.ID, "download-zip").click()
        browser.wait(lambda: self.saved_text(browser) == gone, "the zip to find them gone")
        browser.script("document.getElementById('saved').textContent = ''")
        browser.driver.find_element(By.CSS_SELECTOR, "#results a[download]").click()
        browser.wait(lambda: self.saved_text(browser) == gone, "the link to find it gone")

    def test_the_zips_memory_stays_flat(self):
        silence(self.path("big.PCM"), 1024 * MiB)
        browser = self.browser()
        browser.open(self.site.url)
        browser.pick("files", self.path("big.PCM"))
        self.wait_done(browser, timeout=300)
        idle = peak = browser.memory()
        browser.driver.find_element(By.ID, "download-zip").click()
        deadline = time.monotonic() + 300
        while not any(name.endswith(".zip") and os.path.getsize(os.path.join(browser.downloads, name)) >=
                      44 + 1024 * MiB for name in os.listdir(browser.downloads)) or any(
                name.endswith(".crdownload") for name in os.listdir(browser.downloads)):
            peak = max(peak, browser.memory())
            self.assertLess(time.monotonic(), deadline, "the zip takes too long")
            time.sleep(0.05)
        path = browser.zip_of_the_day()
        self.assertLess(peak - idle, 64 * 1024, "the renderers grew by %d KiB" % (peak - idle))
        with zipfile.ZipFile(path) as archive:
            [info] = archive.infolist()
            self.assertEqual((info.filename, info.file_size), ("big.wav", 44 + 1024 * MiB))
            self.assertIsNone(archive.testzip())  # every byte against its checksum

    def test_without_a_folder_picker_the_page_says_why(self):
        browser = self.browser()
        # (Firefox has none of its own.)
        browser.on_every_page("delete window.showDirectoryPicker; delete Window.prototype.showDirectoryPicker;")
        browser.open(self.site.url)
        self.make("a.PCM")
        browser.pick("files", self.path("a.PCM"))
        browser.wait_done()
        self.assertTrue(browser.driver.find_element(By.ID, "download-zip").is_displayed())
        self.assertFalse(browser.driver.find_element(By.ID, "save-folder").is_displayed())
        self.assertTrue(browser.driver.find_element(By.ID, "no-folder-note").is_displayed())
        self.assertIn("showDirectoryPicker", browser.driver.find_element(By.ID, "no-folder-note").text)


class WorkerReachingOut(WorkerWithout):
    """The site with a worker that, as it starts, asks another origin for something
    and then tells the site that it has tried."""
    removed = (b"fetch('http://example.com/from-the-worker').catch(() => {})"
               b".finally(() => fetch(new URL('tried', self.name || location.href)).catch(() => {}));")
    tried = []

    def send_head(self):
        if self.path.split("?")[0] == "/tried":
            WorkerReachingOut.tried.append(self.path)
        return super().send_head()


class ContentPolicy(unittest.TestCase):
    """The page's content policy binds its worker too: a worker that asks another
    origin for something is refused, on the first visit and once the service
    worker answers, however it is started."""

    def test_a_worker_cannot_reach_another_origin(self):
        site = Site(WorkerReachingOut)
        self.addCleanup(site.stop)
        canary = Canary()
        self.addCleanup(canary.stop)
        work = tempfile.mkdtemp(prefix="rsdweb")
        self.addCleanup(shutil.rmtree, work, True)
        browser = Browser(work, proxy=canary.address)
        self.addCleanup(browser.quit)
        tried = WorkerReachingOut.tried
        tried.clear()
        # The canary hears what a worker of the site asks of another origin from a
        # page without the policy.
        browser.driver.get(site.url + "no-such-page")
        browser.script("new Worker('worker.js')")
        browser.wait(lambda: canary.seen and tried, "the canary to hear the worker")
        canary.seen.clear()
        browser.open(site.url)  # the first visit: the page's worker comes from the server
        browser.wait(lambda: len(tried) == 2, "the page's worker to try")
        self.assertEqual(canary.seen, [])
        browser.wait(lambda: browser.script("return !!navigator.serviceWorker.controller"),
                     "the service worker to take the page")
        browser.open(site.url)  # now from the service worker
        browser.wait(lambda: len(tried) == 3, "the page's worker to try again")
        # A worker started by its address, as any script of the site could, takes
        # the policy from the service worker.
        self.assertEqual(browser.script(
            "return fetch('worker.js').then((r) => r.headers.get('Content-Security-Policy'))"),
            browser.script("return document.querySelector('meta[http-equiv]').content"))
        browser.script("new Worker('worker.js')")
        browser.wait(lambda: len(tried) == 4, "the worker started by its address to try")
        self.assertEqual(canary.seen, [])


class CoreOfAnotherShape(Rewriting):
    """The site with an emscripten wrapper that works the same but is written
    otherwise than the worker looks for it."""
    name = "rsd_conv.js"

    def rewrite(self, script):
        return script.replace(b'Module["asm"]["', b'Module.asm["')


class SuspensionSwitch(unittest.TestCase):
    """Where the browser can suspend WebAssembly, a core whose run the worker
    cannot find fails the run and says why, rather than reading the slower way."""

    def test_a_core_of_another_shape_fails_loudly(self):
        site, work, browser = site_and_browser(self, CoreOfAnotherShape)
        with open(os.path.join(work, "a.PCM"), "wb") as f:
            f.write(make_xpcm.xpcm_file(os.urandom(1000)))
        browser.open(site.url)
        browser.pick("files", os.path.join(work, "a.PCM"))
        browser.wait_done()
        self.assertEqual(browser.driver.find_element(By.ID, "summary").text,
                         "The conversion could not go on: rsd_conv.js: _rsd_run's wrapper names no "
                         'Module["asm"][EXPORT]')


class WithoutSuspension(Page):
    """Where WebAssembly cannot wait on a promise (a browser without JSPI), the
    worker reads the sources synchronously: the same runs give the same bytes."""
    handler = type("WithoutSuspending", (WorkerWithout,), {
        "removed": b"delete WebAssembly.Suspending; delete WebAssembly.promising;"})
    reading = "sync"
    # Only the conversions read sources.
    test_save_to_a_folder_asks_once_about_names_taken = None
    test_a_run_in_another_page_leaves_this_ones_outputs_alone = None
    test_japanese_from_the_browsers_languages_and_a_switch = None
    test_it_works_offline_after_the_first_visit_and_asks_nothing_of_other_origins = None
    test_without_a_folder_picker_the_page_says_why = None
    test_names_no_system_would_take_as_they_are_are_refused_and_every_zip_entry_is_safe = None
    test_the_pages_own_small_promises = None
    test_outputs_are_readable_only_while_the_list_holds_them = None
    test_a_save_cut_short_leaves_nothing_under_an_outputs_name = None
    test_a_folder_that_takes_two_spellings_as_one_name_loses_no_output = None
    test_a_full_storage_takes_a_zip_and_a_save_leaves_nothing_and_the_outputs_stay = None
    test_the_zips_memory_stays_flat = None



class ZipStalls(WorkerWithout):
    """The site with a worker whose streams, once its run is done, give 40 MiB
    and then wait until they are cancelled: a zip stays under way."""
    removed = b"""(() => {
      let done = false;
      const post = self.postMessage.bind(self);
      self.postMessage = (message, ...rest) => {
        if (message && message.type === "done") done = true;
        return post(message, ...rest);
      };
      const stream = Blob.prototype.stream;
      Blob.prototype.stream = function () {
        if (!done) return stream.call(this);
        const reader = stream.call(this).getReader();
        let given = 0;
        return new ReadableStream({
          async pull(controller) {
            if (given >= 40 << 20) return new Promise(() => {});
            const {done: end, value} = await reader.read();
            if (end) controller.close(); else { given += value.length; controller.enqueue(value); }
          },
          cancel: (reason) => reader.cancel(reason),
        });
      };
    })();"""


class ZipUnderWay(unittest.TestCase):
    """A zip under way tells its progress in bytes, and its cancel stops it."""

    def test_the_zip_tells_its_progress_and_a_cancel_stops_it(self):
        site = Site(ZipStalls)
        self.addCleanup(site.stop)
        work = tempfile.mkdtemp(prefix="rsdweb")
        self.addCleanup(shutil.rmtree, work, True)
        silence(os.path.join(work, "set", "a.PCM"), 48 * MiB)
        silence(os.path.join(work, "set", "b.PCM"), MiB)
        browser = Browser(work)
        self.addCleanup(browser.quit)
        browser.open(site.url)
        browser.pick("folder", os.path.join(work, "set"))
        browser.wait_done()
        ended = browser.driver.find_element(By.ID, "progress-text").text
        browser.driver.find_element(By.ID, "download-zip").click()
        progress = r"^Making the zip… ([\d.]+) MB of 51\.4 MB$"
        text = lambda: browser.driver.find_element(By.ID, "progress-text").text
        browser.wait(lambda: browser.state() == "zipping" and re.match(progress, text()) and
                     float(re.match(progress, text()).group(1)) >= 16 * MiB / 1e6, "the zip's progress")
        self.assertGreater(int(browser.driver.find_element(By.ID, "bar").get_attribute("value")), 300)
        cancel = browser.driver.find_element(By.ID, "cancel")
        self.assertTrue(cancel.is_enabled())
        cancel.click()
        browser.wait(lambda: browser.state() == "done", "the zip to stop")
        self.assertEqual(text(), ended)
        self.assertFalse(cancel.is_enabled())
        button = browser.driver.find_element(By.ID, "download-zip")
        self.assertEqual((button.text, button.is_enabled()), ("Download all as zip", True))
        self.assertEqual(os.listdir(browser.downloads), [])


class WithoutPrivateStorage(unittest.TestCase):
    """Where the worker cannot write into the browser's private storage, the
    outputs are held in memory, and the page says so."""

    def test_outputs_held_in_memory_download_the_same_bytes(self):
        handler = type("WithoutSyncAccess", (WorkerWithout,), {
            "removed": b"delete FileSystemFileHandle.prototype.createSyncAccessHandle;"})
        site, work, browser = site_and_browser(self, handler)
        data = {}
        for name in ("a.PCM", "sub/b.PCM"):
            data[name] = os.urandom(4000)
            os.makedirs(os.path.dirname(os.path.join(work, "set", name)), exist_ok=True)
            with open(os.path.join(work, "set", name), "wb") as f:
                f.write(make_xpcm.xpcm_file(data[name]))
        browser.open(site.url)
        browser.pick("folder", os.path.join(work, "set"))
        browser.wait_done()
        self.assertEqual(browser.driver.find_element(By.ID, "saved").text,
                         "This browser’s storage cannot be used: the outputs are kept in memory.")
        for name in data:
            link = browser.driver.find_element(
                By.CSS_SELECTOR, '#results a[download="%s"]' % os.path.basename(name).replace("PCM", "wav"))
            self.assertEqual(browser.blob_bytes(link.get_attribute("href")), wave_of(data[name]))
        browser.driver.find_element(By.ID, "download-zip").click()
        archive = zipfile.ZipFile(io.BytesIO(browser.downloaded("set.zip")))
        self.assertEqual({info.filename: archive.read(info) for info in archive.infolist()},
                         {name.replace("PCM", "wav"): wave_of(d) for name, d in data.items()})


if __name__ == "__main__":
    unittest.main()
