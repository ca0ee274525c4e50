#!/usr/bin/env python3
"""Times the web page in headless Chromium against the page's own read of the
same files, side by side in one browser, interleaved round by round: a 256 MiB
and a 1 GiB source, and corpus A (2,000 files of 50 to 400 KiB in a tree of
three levels), picked through the page's own inputs. The read is what the page
cannot go below: file.stream() of every byte, in a worker of the page. Every
output is checked by its digest, computed in the page from its own link, and
the zip of them by Python's zipfile, in a first run of each that is not timed;
then the conversion and the read of the sources take turns, each with the files
in the system's cache, and so do the zip of the outputs (from the click to the
zip handed to the browser's download) and the page's own read of the outputs.
The memory of the browser's page and worker processes is sampled as it runs:
it stays flat whatever the sizes. Then a long list, 20,000 small sources in one
folder: the page's longest task from the pick on, the most rows the
document held, and the renderers' growth.

  web_bench.py --site build/web/site [--data bench/data] [--runs 5] [--many 20000] [--smoke]
"""
import argparse
import functools
import hashlib
import http.server
import io
import os
import shutil
import statistics
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "examples"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "web"))
import corpus  # noqa: E402
import make_xpcm  # noqa: E402

os.environ.setdefault("SITE", "")
import page_test  # noqa: E402  the tests' browser

MiB = 1 << 20

# Times the page's own read of what an input holds, as a person's script would,
# in a dedicated worker as the conversion runs: every byte through file.stream(),
# one file after another, from the moment the page hands the files over.
READ = """
const done = arguments[arguments.length - 1];
const files = [...document.getElementById(arguments[0]).files];
const code = `onmessage = async (event) => {
  let bytes = 0;
  for (const file of event.data) {
    const reader = file.stream().getReader();
    for (;;) { const {done, value} = await reader.read(); if (done) break; bytes += value.length; }
  }
  postMessage(bytes);
};`;
const worker = new Worker(URL.createObjectURL(new Blob([code])));
worker.onmessage = () => {
  worker.onmessage = (event) => { worker.terminate(); done([performance.now() - started, event.data]); };
  started = performance.now();  // from the moment the page hands the files over, as a run is timed
  worker.postMessage(files);
};
let started = 0;
worker.postMessage([]);  // the worker is up before the clock starts
"""


class BenchHandler(page_test.QuietHandler):
    """The site as it is, but for its page's content policy, which would keep the
    benchmark's own reading worker out."""

    def send_head(self):
        if self.path.split("?")[0] not in ("/", "/index.html"):
            return super().send_head()
        with open(os.path.join(self.directory, "index.html"), "rb") as f:
            page = f.read()
        start = page.index(b'<meta http-equiv="Content-Security-Policy"')
        page = page[:start] + page[page.index(b">", start) + 1:]
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        return io.BytesIO(page)
# The same read of the outputs of the last run, as the page holds them.
READ_OUTPUTS = READ.replace(
    "const files = [...document.getElementById(arguments[0]).files];",
    "const files = [...outputs.values()].map((output) => output.blob);")
# Notes when a pick begins a run and when it ends, and when a zip is asked for
# and when it is handed to the browser's download, in the page's own clock; and
# two inputs of the benchmark's own, that start no run, for the page's own read.
WATCH = """
for (const [id, folder] of [['read-files', false], ['read-folder', true]]) {
  const input = document.createElement('input');
  input.type = 'file'; input.id = id; input.multiple = true;
  if (folder) input.setAttribute('webkitdirectory', '');
  document.body.append(input);
}
window.benchStarted = window.benchEnded = 0;
for (const id of ['files', 'folder'])
  document.getElementById(id).addEventListener('change', () => { window.benchStarted = performance.now(); },
                                               {capture: true});
window.benchZipStarted = window.benchZipEnded = 0;
document.getElementById('download-zip').addEventListener('click', () => {
  window.benchZipStarted = performance.now();
}, {capture: true});
new MutationObserver(() => {
  if (document.body.dataset.state !== 'done') return;
  window.benchEnded = performance.now();
  if (window.benchZipStarted && !window.benchZipEnded) window.benchZipEnded = performance.now();
}).observe(document.body, {attributes: true});
"""
# The SHA-256 of each output, read back through its own link.
DIGESTS = """
const done = arguments[arguments.length - 1];
(async () => {
  const out = {};
  for (const row of document.querySelectorAll('#results li[data-status="converted"]')) {
    const link = row.querySelector('a[download]');
    const bytes = await (await fetch(link.href)).arrayBuffer();
    out[row.dataset.source] = [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))]
        .map((b) => b.toString(16).padStart(2, '0')).join('');
  }
  done(out);
})();
"""


def warm(paths):
    """Reads every file below `paths`, so that the system's cache holds them."""
    for path in paths:
        for folder, _, names in os.walk(path) if os.path.isdir(path) else [("", [], [path])]:
            for name in names:
                with open(os.path.join(folder, name), "rb") as f:
                    while f.read(8 * MiB):
                        pass


def big_source(path, size):
    """An XPCM file of `size` sample bytes: a header and a pattern, made once."""
    if os.path.exists(path) and os.path.getsize(path) == 24 + size:
        return
    block = bytes(range(256)) * 4096
    with open(path, "wb") as f:
        f.write(make_xpcm.xpcm_header(36 + size, 44100, 176400))
        for at in range(0, size, len(block)):
            f.write(block[:min(len(block), size - at)])


def expected_digest(path):
    with open(path, "rb") as f:
        data_length = int.from_bytes(f.read(8)[4:8], "little") - 36
        f.seek(24)
        digest = hashlib.sha256(make_xpcm.wave_header(data_length))
        for block in iter(lambda: f.read(8 * MiB), b""):
            digest.update(block)
    return digest.hexdigest()


def zip_digests(path, field):
    """The SHA-256 of each entry of the zip at `path`, checked against its CRC, by
    the source it was made from (a folder's entries lie below its name)."""
    digests = {}
    with zipfile.ZipFile(path) as archive:
        if archive.testzip() is not None:
            raise SystemExit("%s: an entry fails its checksum" % path)
        for info in archive.infolist():
            digest = hashlib.sha256()
            with archive.open(info) as f:
                for block in iter(lambda: f.read(8 * MiB), b""):
                    digest.update(block)
            name = info.filename[:-len(".wav")] + ".PCM"
            digests[os.path.join("tree", name) if field == "folder" else name] = digest.hexdigest()
    return digests


def many_sources(folder, count):
    """A folder of `count` small sources in folders of 100, made once."""
    if not os.path.exists(os.path.join(folder, "done")):
        for i in range(count):
            path = os.path.join(folder, "tree", "d%03d" % (i // 100), "s%05d.PCM" % i)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(make_xpcm.xpcm_file(bytes(range(256)) * (1 + i % 16)))
        open(os.path.join(folder, "done"), "w").close()
    return os.path.join(folder, "tree")


def idle_browser(prefix, url, preload=None):
    """A browser of its own on the page (`preload` run in it first), a moment after
    it has loaded: it, its folder, and its renderers' memory then (its own alone,
    whatever else runs on the machine)."""
    work = tempfile.mkdtemp(prefix=prefix)
    browser = page_test.Browser(work)
    if preload:
        browser.on_every_page(preload)
    browser.open(url)
    browser.script(WATCH)
    time.sleep(1)
    return browser, work, browser.memory()


def run_watched(browser, field, paths, sample=lambda: None):
    """A run of `paths` in a list of their own, the renderers' memory (and `sample`)
    taken as it goes: the most they held."""
    clear(browser)
    browser.script("window.benchStarted = window.benchEnded = 0")
    browser.pick(field, *paths)
    peak = 0
    while not browser.script("return window.benchEnded > window.benchStarted && window.benchStarted > 0"):
        peak = max(peak, browser.memory())
        sample()
        time.sleep(0.02)
    return peak


def clear(browser):
    """Empties the page's list, so that a run of the same files converts them again."""
    button = browser.driver.find_element("id", "clear")
    if button.is_enabled():
        button.click()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", required=True)
    parser.add_argument("--data", default=os.path.join(HERE, "data"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--smoke", action="store_true", help="one small run of each, timing nothing")
    parser.add_argument("--many", type=int, default=20000, help="the sources of the long list")
    args = parser.parse_args()
    args.data = os.path.abspath(args.data)

    os.makedirs(args.data, exist_ok=True)
    cases = []
    for label, size in (("256M", 256 * MiB), ("1G", 1024 * MiB)) if not args.smoke else (("1M", MiB),):
        path = os.path.join(args.data, "web_%s.PCM" % label)
        big_source(path, size)
        cases.append((label, "files", [path], {os.path.basename(path): expected_digest(path)}))
    name = "smoke" if args.smoke else "A"
    root = os.path.join(args.data, "corpus_" + name)
    os.makedirs(root, exist_ok=True)
    paths, _ = corpus.make_corpus(root, name)
    tree = os.path.join(root, "tree")
    cases.append(("A (2000 files)" if name == "A" else "smoke tree", "folder", [tree],
                  {os.path.join("tree", p): expected_digest(os.path.join(tree, p)) for p in paths}))

    many_count = 500 if args.smoke else args.many
    many = many_sources(os.path.join(args.data, "many_%d" % many_count), many_count)

    page_test.SITE = args.site
    site = page_test.Site()
    site.stop()
    site.server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(BenchHandler, directory=args.site))
    site.url = "http://127.0.0.1:%d/" % site.server.server_address[1]
    page_test.threading.Thread(target=site.server.serve_forever, daemon=True).start()
    work = tempfile.mkdtemp(prefix="rsdwebbench")
    browser = page_test.Browser(work)
    driver = browser.driver
    driver.set_script_timeout(600)
    times = {}
    zip_times = {}
    memory = {}

    def convert(field, paths):
        clear(browser)
        browser.script("window.benchStarted = window.benchEnded = 0")
        browser.pick(field, *paths)
        browser.wait(lambda: browser.script(
            "return window.benchEnded > window.benchStarted && window.benchStarted > 0"),
            "the run to end", 900)
        return browser.script("return window.benchEnded - window.benchStarted") / 1000

    def zip_(field, paths):
        """The zip of the last run's outputs: its time, and its path once downloaded."""
        browser.script("window.benchZipStarted = window.benchZipEnded = 0")
        browser.driver.find_element(page_test.By.ID, "download-zip").click()
        browser.wait(lambda: browser.script("return window.benchZipEnded > 0"), "the zip", 900)
        seconds = browser.script("return window.benchZipEnded - window.benchZipStarted") / 1000
        name = "tree.zip" if field == "folder" else time.strftime("rsd_conv-%Y%m%d.zip")
        return seconds, browser.wait_download(name, 900)

    def zip_timed(field, paths):
        seconds, path = zip_(field, paths)
        os.remove(path)
        return seconds

    def read_outputs(field, paths):
        return browser.driver.execute_async_script(READ_OUTPUTS)[0] / 1000

    def read(field, paths):
        reading = "read-" + field
        browser.pick(reading, *paths)
        browser.wait(lambda: browser.script(  # a folder's files come a moment later
            "return document.getElementById(arguments[0]).files.length", reading) > 0,
            "the files to be picked")
        return browser.driver.execute_async_script(READ, reading)[0] / 1000

    try:
        browser.open(site.url)
        browser.script(WATCH)
        # A first run of each, untimed, checked: every output by its digest.
        for label, field, paths, digests in cases:
            convert(field, paths)
            digests_seen = browser.driver.execute_async_script(DIGESTS)
            if digests_seen != digests:
                wrong = sorted(set(digests) ^ set(digests_seen)) or sorted(
                    k for k in digests if digests[k] != digests_seen[k])
                raise SystemExit("%s: %d outputs are not the expected ones, among them %s"
                                 % (label, len(wrong), wrong[:3]))
            _, path = zip_(field, paths)
            zipped = zip_digests(path, field)
            os.remove(path)
            if zipped != digests:
                raise SystemExit("%s: the zip does not hold the outputs" % label)
        # Then the conversion and the page's own read of the same files, each with
        # the files in the system's cache, first the one and then the other in turn,
        # so that neither gains by coming after the other.
        for round_ in range(0 if args.smoke else args.runs):
            for label, field, paths, _ in cases:
                seen = {}
                for step in (convert, read) if round_ % 2 == 0 else (read, convert):
                    warm(paths)
                    seen[step] = step(field, paths)
                for step in (zip_timed, read_outputs) if round_ % 2 == 0 else (read_outputs, zip_timed):
                    seen[step] = step(field, paths)
                times.setdefault(label, []).append((seen[convert], seen[read]))
                zip_times.setdefault(label, []).append((seen[zip_timed], seen[read_outputs]))
    finally:
        browser.quit()
        shutil.rmtree(work, True)
    # Memory, in a browser of its own that does nothing else: the renderers'
    # resident memory while each source converts, beside what they hold idle.
    browser, work, idle = idle_browser("rsdwebmemory", site.url)
    try:
        for label, field, paths, _ in cases:
            memory[label] = run_watched(browser, field, paths) - idle
    finally:
        browser.quit()
        shutil.rmtree(work, True)
    # A long list, in a browser of its own: how long the page's longest task kept
    # it from answering from the pick on, how many rows the document held
    # at most, and the renderers' growth.
    browser, work, idle = idle_browser("rsdwebmany", site.url, page_test.LONG_TASKS)
    try:
        rows = [0]
        peak = run_watched(browser, "folder", [many], lambda: rows.append(
            browser.script("return document.querySelectorAll('#results li').length")))
        rows = max(rows)
        long_list = {
            "seconds": browser.script("return window.benchEnded - window.benchStarted") / 1000,
            "longest": max(browser.script("return window.longTasks"), default=0), "rows": rows,
            "memory": peak - idle,
            "count": int(browser.script("return document.getElementById('results').dataset.count"))}
        if long_list["count"] != many_count:
            raise SystemExit("the long list holds %d rows, not %d" % (long_list["count"], many_count))
    finally:
        browser.quit()
        site.stop()
        shutil.rmtree(work, True)
    if args.smoke:
        print("web benchmark: every output as expected; %d sources listed" % many_count)
        return
    print("| Source | Page, conversion (s) | Page's own read (s) | Conversion / read | MiB/s | "
          "Renderers' memory growth (KiB) | Zip (s) | Page's own read of the outputs (s) | Zip / read |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    sizes = {"256M": 256 * MiB, "1G": 1024 * MiB}
    for label, _, _, _ in cases:
        converted = statistics.median(c for c, _ in times[label])
        read = statistics.median(r for _, r in times[label])
        # Of each round's pair, timed one right after the other: the machine's own
        # speed, which drifts over a run, cancels out within a pair.
        ratio = statistics.median(c / r for c, r in times[label])
        rate = sizes.get(label, 0) / MiB / converted if label in sizes else 0
        zipped = statistics.median(z for z, _ in zip_times[label])
        read_out = statistics.median(r for _, r in zip_times[label])
        zip_ratio = statistics.median(z / r for z, r in zip_times[label])
        print("| %s | %.3f | %.3f | %.2f | %s | %d | %.3f | %.3f | %.2f |" % (
            label, converted, read, ratio, "%.0f" % rate if rate else "", memory[label],
            zipped, read_out, zip_ratio))
    print()
    print("| Sources | Conversion (s) | Longest task from the pick on (ms) | Most rows in the document | "
          "Renderers' memory growth (KiB) |")
    print("|---:|---:|---:|---:|---:|")
    print("| %d | %.1f | %.0f | %d | %d |" % (many_count, long_list["seconds"], long_list["longest"],
                                            long_list["rows"], long_list["memory"]))


if __name__ == "__main__":
    main()
