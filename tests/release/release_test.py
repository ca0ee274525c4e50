"""The release's artefacts tested as their users take them: the Debian package
installed with dpkg and purged, the Windows zip unpacked and both programs run
under Wine, the site unpacked, served by Python's own server and used in
headless Chromium, SHA256SUMS checked, and a second build of the same tree in
another folder, later, giving the same bytes.

  ARTEFACTS=build/release/artefacts VERSION=0.00 ... python3 release_test.py -v CLASS
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "examples"))
import make_xpcm  # noqa: E402

SOURCE = os.environ["SOURCE"]
ARTEFACTS = os.environ["ARTEFACTS"]
BINARY = os.path.dirname(ARTEFACTS)
VERSION = os.environ["VERSION"]
EXAMPLE = os.path.join(SOURCE, "examples", "tone.PCM")
WIN32_ZIP = "rsd_conv-%s-win32.zip" % VERSION
WEB_ZIP = "rsd_conv-%s-web.zip" % VERSION
PACKAGE = "rsd-conv"


def example_wave():
    """The example's WAVE file, from the generator that made the example."""
    samples = make_xpcm.tone()
    with open(EXAMPLE, "rb") as f:
        assert f.read() == make_xpcm.xpcm_file(samples), "examples/tone.PCM is not the generator's"
    return make_xpcm.wave_header(len(samples)) + samples


def read(path):
    with open(path, "rb") as f:
        return f.read()


def unpack(archive, into):
    with zipfile.ZipFile(os.path.join(ARTEFACTS, archive)) as z:
        names = z.namelist()
        z.extractall(into)
    return names


class Sums(unittest.TestCase):
    def test_sha256sums_names_every_artefact_and_checks(self):
        listed = [line.split("  ", 1)[1] for line in
                  read(os.path.join(ARTEFACTS, "SHA256SUMS")).decode().splitlines()]
        self.assertEqual(sorted(os.listdir(ARTEFACTS)), sorted(listed + ["SHA256SUMS"]))
        self.assertEqual(sorted(listed), sorted([
            "%s_%s-1_amd64.deb" % (PACKAGE, VERSION), WIN32_ZIP, WEB_ZIP]))
        done = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=ARTEFACTS,
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(done.stdout.count(": OK\n"), 3, done.stdout)


class DebianPackage(unittest.TestCase):
    """dpkg -i, the installed program at work, man, dpkg -P. The machine is left as
    it was: the package is purged even when a check fails, and a run killed before
    it could purge is purged by the next (a marker says the package is the test's)."""

    MARKER = os.path.join(BINARY, "installed-by-release-test")

    DEB = os.path.join(ARTEFACTS, "%s_%s-1_amd64.deb" % (PACKAGE, VERSION))

    def installed(self):
        """Whether dpkg knows the package, wholly or partly installed, or its files kept."""
        done = subprocess.run(["dpkg-query", "-W", "-f=${Status}", PACKAGE], capture_output=True,
                              text=True)
        return done.returncode == 0 and not done.stdout.endswith("not-installed")

    def purge(self):
        done = subprocess.run(["dpkg", "-P", PACKAGE], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        os.remove(self.MARKER)

    def test_lintian_reports_no_error(self):
        if not shutil.which("lintian"):
            self.skipTest("lintian is not installed")
        done = subprocess.run(["lintian", "--no-tag-display-limit", self.DEB], capture_output=True,
                              text=True)
        errors = [line for line in done.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], done.stdout + done.stderr)
        self.assertNotIn("E:", done.stderr)

    def test_installs_converts_has_its_manual_page_and_purges_to_nothing(self):
        if os.geteuid() != 0:
            self.skipTest("dpkg -i needs root")
        if self.installed() and os.path.exists(self.MARKER):
            self.purge()  # left by a run of this test that was killed
        if self.installed():
            self.skipTest(PACKAGE + " is installed on this machine: the test would replace it")
        listing = subprocess.run(["dpkg-deb", "--fsys-tarfile", self.DEB], capture_output=True,
                                 check=True).stdout
        self.files = [os.path.normpath("/" + name) for name in subprocess.run(
            ["tar", "-t"], input=listing, capture_output=True, check=True).stdout.decode().split()
            if not name.endswith("/")]
        taken = [name for name in self.files if os.path.lexists(name)]
        if taken:
            self.skipTest("the package would replace files of this machine: %s" % taken)
        self.work = tempfile.mkdtemp(prefix="rsddeb")
        self.addCleanup(shutil.rmtree, self.work)

        with open(self.MARKER, "w"):
            pass
        try:
            done = subprocess.run(["dpkg", "-i", self.DEB], capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            for name in ("/usr/bin/rsd_conv", "/usr/share/man/man1/rsd_conv.1.gz",
                         "/usr/share/bash-completion/completions/rsd_conv",
                         "/usr/share/doc/%s/copyright" % PACKAGE,
                         "/usr/share/doc/%s/changelog.Debian.gz" % PACKAGE):
                self.assertIn(name, self.files)
                self.assertTrue(os.path.isfile(name), name)
            self.assertIn("Permission is hereby granted", read(
                "/usr/share/doc/%s/copyright" % PACKAGE).decode())

            shutil.copy(EXAMPLE, self.work)
            done = subprocess.run(["/usr/bin/rsd_conv", "-q", "-o", "tone.wav", "tone.PCM"],
                                  cwd=self.work, capture_output=True)
            self.assertEqual((done.returncode, done.stderr), (0, b""))
            self.assertEqual(read(os.path.join(self.work, "tone.wav")), example_wave())
            version = subprocess.run(["/usr/bin/rsd_conv", "--version"], capture_output=True,
                                     text=True)
            self.assertIn(VERSION, version.stdout)

            where = subprocess.run(["man", "-w", "rsd_conv"], capture_output=True, text=True)
            self.assertEqual(where.stdout.strip(), "/usr/share/man/man1/rsd_conv.1.gz",
                             where.stderr)
            page = subprocess.run(["man", "rsd_conv"], capture_output=True, text=True,
                                  env=dict(os.environ, MANPAGER="cat", MANWIDTH="100",
                                           LC_ALL="C.UTF-8"))
            self.assertEqual(page.returncode, 0, page.stderr)
            text = re.sub(r".\x08", "", page.stdout)
            self.assertIn("SYNOPSIS", text)
            self.assertIn("rsd_conv " + VERSION, text)
        finally:
            self.purge()
        self.assertFalse(self.installed())
        self.assertEqual([name for name in self.files if os.path.lexists(name)], [])
        self.assertFalse(os.path.lexists("/usr/share/doc/" + PACKAGE))


def win(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class WindowsZip(unittest.TestCase):
    """The zip unpacked, and both programs at work under Wine: the console one from
    its command line, the GUI one through its save dialog, driven by the UI driver."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="rsdzip")
        cls.names = unpack(WIN32_ZIP, cls.work)
        cls.top = os.path.join(cls.work, "rsd_conv-%s-win32" % VERSION)
        cls.prefix = os.path.join(BINARY, "wineprefix")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def wine(self, *args, **kwargs):
        return subprocess.run([os.path.join(SOURCE, "cmake", "wine-run"), self.prefix] + list(args),
                              capture_output=True, timeout=300, **kwargs)

    def test_unpacks_into_one_folder_with_both_programs_and_the_documents(self):
        top = "rsd_conv-%s-win32/" % VERSION
        self.assertEqual(sorted(self.names), sorted(top + name for name in (
            "", "LICENSE", "README.md", "RSD_CONV.exe", "console/", "console/rsd_conv.exe")))
        self.assertEqual(read(os.path.join(self.top, "LICENSE")),
                         read(os.path.join(SOURCE, "LICENSE")))

    def test_file_names_a_gui_and_a_console_program(self):
        for name, kind in (("RSD_CONV.exe", "GUI"), ("console/rsd_conv.exe", "console")):
            said = subprocess.run(["file", "-b", os.path.join(self.top, name)], capture_output=True,
                                  text=True, check=True).stdout
            self.assertRegex(said, r"^PE32 executable \(%s\) Intel 80386\b.*MS Windows" % kind)

    def test_console_program_converts_the_example_exactly(self):
        with tempfile.TemporaryDirectory() as work:
            shutil.copy(EXAMPLE, work)
            done = self.wine(os.path.join(self.top, "console", "rsd_conv.exe"), "-q", "-o",
                             "tone.wav", "tone.PCM", cwd=work)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertEqual(read(os.path.join(work, "tone.wav")), example_wave())

    def test_gui_program_converts_the_example_through_its_save_dialog(self):
        driver = self.ui_driver()
        with tempfile.TemporaryDirectory() as work, Display() as display:
            shutil.copy(EXAMPLE, work)
            exe = os.path.join(self.top, "RSD_CONV.exe")
            script = os.path.join(work, "script.txt")
            with open(script, "w", encoding="utf-8") as out:
                out.write("dir %s\nexe %s\ncmdline \"%s\" tone.PCM\nsave out\nok\n"
                          % (win(work), win(exe), win(exe)))
            done = self.wine(driver, win(script), env=dict(os.environ, DISPLAY=display.name))
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            seen = [tuple(line.split("\t")) for line in done.stdout.decode().splitlines()]
            self.assertEqual(seen, [
                ("dialog", "出力先ファイル名を指定してください", "", "WAVE Files(*.WAV)"),
                ("message", "OK", "完了しました。"), ("exit", "0")])
            self.assertEqual(read(os.path.join(work, "out.wav")), example_wave())

    def ui_driver(self):
        """The project's UI driver, compiled here by the release's own Windows compiler."""
        driver = os.path.join(self.work, "ui_driver.exe")
        subprocess.run([os.environ["WINDOWS_CXX"], "-std=c++17", "-O2", "-Wall", "-Wextra",
                        "-Wpedantic", "-Werror", "-municode", "-static"] +
                       ["-D" + name for name in os.environ["WINDOWS_DEFINITIONS"].split()] +
                       ["-I" + os.path.join(SOURCE, "conversion"),
                        os.path.join(SOURCE, "tests", "windows", "ui_driver.cpp"),
                        os.path.join(SOURCE, "conversion", "windows", "wide_text.cpp"),
                        "-lgdi32", "-o", driver], check=True)
        return driver


class Display:
    """An X display of its own, so that no other test's windows meet these."""

    def __enter__(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                      "1024x768x24", "-nolisten", "tcp"], pass_fds=[write_end],
                                     stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as given:
            self.name = ":" + given.readline().strip()
        return self

    def __exit__(self, *failure):
        self.xvfb.terminate()
        self.xvfb.wait()


class WebSite(unittest.TestCase):
    """The site unpacked, served by `python3 -m http.server` as its note says, and a
    file converted in headless Chromium through the page's contract."""

    def test_unpacks_serves_and_converts_the_example(self):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By

        work = tempfile.mkdtemp(prefix="rsdweb")
        self.addCleanup(shutil.rmtree, work)
        names = unpack(WEB_ZIP, work)
        top = "rsd_conv-%s-web/" % VERSION
        for name in ("SERVING.txt", "LICENSE", "site/index.html", "site/sw.js", "site/rsd_conv.js",
                     "site/rsd_conv.wasm", "site/zip.js"):
            self.assertIn(top + name, names)
        note = read(os.path.join(work, top, "SERVING.txt")).decode()
        self.assertIn("python3 -m http.server -d site", note)
        self.assertIn("HTTPS", note)

        server = subprocess.Popen([sys.executable, "-u", "-m", "http.server", "--bind", "127.0.0.1",
                                   "-d", "site", "0"], cwd=os.path.join(work, top),
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(server.stdout.close)
        self.addCleanup(server.wait)
        self.addCleanup(server.terminate)
        port = re.search(r" port (\d+) ", server.stdout.readline()).group(1)

        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        for flag in ("--headless=new", "--disable-gpu", "--no-first-run", "--lang=en-US",
                     "--disable-background-networking", "--user-data-dir=" + work + "/profile"):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium starts as root only so
        browser = webdriver.Chrome(service=Service(shutil.which("chromedriver") or
                                                   "/usr/bin/chromedriver"), options=options)
        self.addCleanup(browser.quit)

        def wait(condition, what, timeout=120):
            deadline = time.monotonic() + timeout
            while not condition():
                if time.monotonic() > deadline:
                    raise AssertionError("timed out waiting for " + what)
                time.sleep(0.05)

        def state():
            return browser.execute_script("return document.body.dataset.state")

        browser.get("http://localhost:%s/" % port)
        wait(lambda: state() == "ready", "the page to be ready")
        shutil.copy(EXAMPLE, work)
        browser.find_element(By.ID, "files").send_keys(os.path.join(work, "tone.PCM"))
        wait(lambda: state() == "done", "the run to end")
        rows = [(row.get_attribute("data-source"), row.get_attribute("data-status"))
                for row in browser.find_elements(By.CSS_SELECTOR, "#results li")]
        self.assertEqual(rows, [("tone.PCM", "converted")])
        link = browser.find_element(By.CSS_SELECTOR, '#results a[download="tone.wav"]')
        got = browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            fetch(arguments[0]).then((r) => r.arrayBuffer()).then((b) => {
              done(Array.from(new Uint8Array(b), (x) => x.toString(16).padStart(2, "0")).join(""));
            }, (e) => done("error " + e));""", link.get_attribute("href"))
        self.assertEqual(bytes.fromhex(got), example_wave())
        # Served from localhost, the page has its service worker: it works offline.
        self.assertTrue(browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            navigator.serviceWorker.ready.then((r) => done(!!r.active), () => done(false));"""))


class Reproducible(unittest.TestCase):
    """The same tree, copied into another folder and built again later, by a user of
    another umask in another time zone, gives the same bytes, artefact by artefact."""

    def test_a_second_build_elsewhere_gives_the_same_artefacts(self):
        second = os.path.join(BINARY, "second-build")
        shutil.rmtree(second, ignore_errors=True)
        tree = os.path.join(second, "elsewhere", "rsd_conv")
        listed = subprocess.run(["git", "-C", SOURCE, "ls-files", "-z", "--cached", "--others",
                                 "--exclude-standard"], capture_output=True)
        if listed.returncode:
            self.skipTest("the tree is not a git checkout, whose files to copy")
        listed = listed.stdout
        for name in listed.decode().split("\0"):
            if name and os.path.isfile(os.path.join(SOURCE, name)):
                os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
                shutil.copy2(os.path.join(SOURCE, name), os.path.join(tree, name))
        done = subprocess.run([os.environ["CMAKE"], "--workflow", "--preset", "release"], cwd=tree,
                              capture_output=True, text=True, preexec_fn=lambda: os.umask(0o077),
                              env=dict(os.environ, SOURCE_DATE_EPOCH=os.environ["RELEASE_EPOCH"],
                                       TZ="Asia/Tokyo"))
        self.assertEqual(done.returncode, 0, done.stdout[-4000:] + done.stderr[-4000:])
        again = os.path.join(tree, "build", "release", "artefacts")
        self.assertEqual(sorted(os.listdir(again)), sorted(os.listdir(ARTEFACTS)))
        differ = [name for name in sorted(os.listdir(ARTEFACTS))
                  if read(os.path.join(again, name)) != read(os.path.join(ARTEFACTS, name))]
        self.assertEqual(differ, [], "compare %s with %s" % (ARTEFACTS, again))
        shutil.rmtree(second)


if __name__ == "__main__":
    unittest.main()
