"""The command line's habits, as users of cp, rsync, flac and sox expect them:
standard input and pipes, --preserve, --dry-run, -v, --json results, names shown
safely, the hint, -d checked once, the progress line at any width, and the
summary of an interrupted run."""
import errno
import json
import os
import re
import shutil
import signal
import subprocess
import threading
import unicodedata
import unittest

from harness import (READ_FAULT, RSD_CONV, ConverterTest, existing, expected_wave, reason,
                     slow_reads, snapshot, summary, wait_until)

IS_ROOT = os.geteuid() == 0


def columns_of(text):
    """Columns on a terminal, by Python's own Unicode tables: wide and fullwidth
    take two, combining marks and format characters none."""
    width = 0
    for c in text:
        if unicodedata.combining(c) or unicodedata.category(c) in ("Mn", "Me", "Cf"):
            continue
        width += 2 if unicodedata.east_asian_width(c) in ("W", "F") else 1
    return width


class Habits(ConverterTest):
    def make(self, name, data=None, **fields):
        data = os.urandom(3000 + 3 * len(name)) if data is None else data
        self.source(data, name=name, **fields)
        return data

    def run_batch(self, args, stdin=subprocess.DEVNULL, env=None, shell=False):
        done = subprocess.run(args if shell else [RSD_CONV] + args, capture_output=True,
                              cwd=self.dir, stdin=stdin, timeout=120, shell=shell,
                              executable="/bin/bash" if shell else None,
                              env=dict(os.environ, **(env or {})))
        return done.returncode, done.stderr.decode(errors="surrogateescape"), done.stdout

    def assert_output(self, name, data, length=None):
        self.assertEqual(self.read(name), expected_wave(data, len(data) if length is None else length),
                         name)

    def test_standard_input_and_pipes_are_read_once(self):
        data = self.make("a.PCM", os.urandom(3 << 20))
        whole = self.read("a.PCM")
        cases = [
            ("cat a.PCM | %s -o piped.wav -", "piped.wav"),
            ("%s -o substituted.wav <(cat a.PCM)", "substituted.wav"),
            ("%s -o redirected.wav - < a.PCM", "redirected.wav"),
        ]
        for command, output in cases:
            with self.subTest(command=command):
                status, err, _ = self.run_batch(command % RSD_CONV, shell=True)
                self.assertEqual((status, err), (0, summary(1, 0, 0)))
                self.assert_output(output, data)
        status, err, out = self.run_batch("cat a.PCM | %s -o - -" % RSD_CONV, shell=True)
        self.assertEqual((status, err, out), (0, summary(1, 0, 0), expected_wave(data, len(data))))
        # A stream that ends early is filled with 0xFF, and says by how much.
        cut = whole[:24 + 1000]
        status, err, _ = subprocess.run([RSD_CONV, "-o", "cut.wav", "-"], input=cut,
                                        capture_output=True, cwd=self.dir).returncode, None, None
        self.assertEqual(status, 0)
        self.assert_output("cut.wav", data[:1000], len(data))
        done = subprocess.run([RSD_CONV, "-o", "cut2.wav", "-"], input=cut, capture_output=True,
                              cwd=self.dir)
        self.assertEqual(done.stderr.decode(), "-: Warning: ファイル - のデータは %d バイト足りないため、"
                         "0xFF で埋めました。\n" % (len(data) - 1000) + summary(1, 0, 0))
        # A FIFO named on the command line waits for its writer.
        os.mkfifo(self.path("fifo.PCM"))
        writer = threading.Thread(target=lambda: self.write("fifo.PCM", whole))
        writer.start()
        status, err, _ = self.run_batch(["-o", "fifo.wav", "fifo.PCM"])
        writer.join(60)
        self.assertEqual((status, err), (0, summary(1, 0, 0)))
        self.assert_output("fifo.wav", data)
        self.assertEqual(sorted(n for n in os.listdir(self.dir) if not n.startswith(("a.", "fifo"))),
                         ["cut.wav", "cut2.wav", "piped.wav", "redirected.wav", "substituted.wav"])

    def test_preserve_gives_the_sources_times_and_mode(self):
        data = self.make("src/a.PCM")
        self.make("src/b.PCM")
        for name in ("a", "b"):
            os.chmod(self.path("src/%s.PCM" % name), 0o640)
            os.utime(self.path("src/%s.PCM" % name), ns=(1_600_000_000_123_456_789,
                                                         1_500_000_000_987_654_321))
            if IS_ROOT:
                os.chown(self.path("src/%s.PCM" % name), 65534, 65534)
        os.makedirs(self.path("out"))
        self.write("out/b.wav", b"old")
        os.chmod(self.path("out/b.wav"), 0o666)
        status, err, _ = self.run_batch(["-p", "-f", "-d", "out", "src"])
        self.assertEqual((status, err), (0, summary(2, 0, 0)))
        for name in ("a", "b"):
            source = os.stat(self.path("src/%s.PCM" % name))
            output = os.stat(self.path("out/%s.wav" % name))
            # The times as they were before the run read the source, as cp -p gives them.
            self.assertEqual((output.st_mtime_ns, output.st_atime_ns, output.st_mode),
                             (1_500_000_000_987_654_321, 1_600_000_000_123_456_789,
                              source.st_mode), name)
            if IS_ROOT:
                self.assertEqual((output.st_uid, output.st_gid), (65534, 65534))
        self.assert_output("out/a.wav", data)
        # -o and the single run keep them too.
        status, _, _ = self.run_batch(["-p", "-o", "one.wav", "src/a.PCM"])
        self.assertEqual(os.stat(self.path("one.wav")).st_mtime_ns, 1_500_000_000_987_654_321)
        done = subprocess.run([RSD_CONV, "-p", "src/a.PCM"], input=b"asked\n", cwd=self.dir,
                              capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(os.stat(self.path("asked.wav")).st_mode & 0o777, 0o640)

    def test_dry_run_writes_nothing_and_tells_what_would_happen(self):
        self.make("src/new.PCM")
        self.make("src/old.PCM")
        self.make("src/same.PCM")
        self.write("src/bad.PCM", b"not XPCM")
        os.makedirs(self.path("out"))
        self.write("out/old.wav", b"old")
        self.assertEqual(self.run_batch(["-d", "out", "src/same.PCM", "src/same.PCM"])[0], 0)
        before = snapshot(self.dir)
        bad = "src/bad.PCM -> out/bad.wav: HeaderError: これはロウセンダの音声形式ではありません。\n"
        cases = (
            ([], [bad, "src/new.PCM -> out/new.wav: convert\n",
                  "src/old.PCM: FileExistsError: ファイル out/old.wav は既に存在します。\n"
                  .replace("src/old.PCM:", "src/old.PCM -> out/old.wav:"),
                  "src/same.PCM: FileExistsError: ファイル out/same.wav は既に存在します。\n"
                  .replace("src/same.PCM:", "src/same.PCM -> out/same.wav:")], 1),
            (["-f"], [bad, "src/new.PCM -> out/new.wav: convert\n",
                      "src/old.PCM -> out/old.wav: replace\n",
                      "src/same.PCM -> out/same.wav: replace\n"], 1),
            (["-u"], [bad, "src/new.PCM -> out/new.wav: convert\n",
                      "src/old.PCM -> out/old.wav: replace\n",
                      "src/same.PCM -> out/same.wav: skip\n"], 1),
        )
        for options, lines, status in cases:
            with self.subTest(options=options):
                code, err, out = self.run_batch(["--dry-run"] + options + ["-d", "out", "src"])
                self.assertEqual((code, out.decode().splitlines(keepends=True)), (status, lines))
                self.assertTrue(err.startswith("ConversionError: "), err)
                self.assertEqual(snapshot(self.dir), before)
        # Into a folder that is not there yet: nothing is made.
        code, err, out = self.run_batch(["--dry-run", "--json", "-d", "new", "src/new.PCM",
                                         "src/bad.PCM"])
        objects = [json.loads(line) for line in out.decode().splitlines()]
        self.assertEqual((code, objects), (1, [
            {"file": "src/new.PCM", "output": "new/new.wav", "status": "convert"},
            {"file": "src/bad.PCM", "output": "new/bad.wav", "status": "failed",
             "error": {"caption": "HeaderError", "cause": "NotXpcm",
                       "text": "これはロウセンダの音声形式ではありません。"}},
            {"summary": {"dryRun": True, "converted": 1, "skipped": 0, "failed": 1,
                         "notConverted": 0, "status": 1}}]))
        # The failure on standard error too, as a run with --json tells it.
        self.assertEqual(err, "src/bad.PCM: HeaderError: これはロウセンダの音声形式ではありません。\n"
                         "ConversionError: 実行すると、変換 1 件、スキップ 0 件、失敗 1 件になります。\n")
        self.assertEqual(snapshot(self.dir), before)

    def test_json_results_and_verbose_lines(self):
        self.make("src/a.PCM")
        self.make("src/b.PCM")
        self.make("src/short.PCM", b"\x01\x02", size_field=36 + 6)
        self.write("src/bad.PCM", b"not XPCM")
        os.makedirs(self.path("out"))
        self.write("out/b.wav", b"old")
        status, err, out = self.run_batch(["--json", "-v", "-f", "-j", "1", "-d", "out", "src"])
        objects = [json.loads(line) for line in out.decode().splitlines()]
        # The last line sums it up for a script.
        self.assertEqual(objects.pop(), {"summary": {"converted": 3, "skipped": 0, "failed": 1,
                                                     "notConverted": 0, "status": 1}})
        objects.sort(key=lambda o: o["file"])
        self.assertEqual((status, objects), (1, [
            {"file": "src/a.PCM", "output": "out/a.wav", "status": "converted"},
            {"file": "src/b.PCM", "output": "out/b.wav", "status": "replaced"},
            {"file": "src/bad.PCM", "output": "out/bad.wav", "status": "failed",
             "error": {"caption": "HeaderError", "cause": "NotXpcm",
                       "text": "これはロウセンダの音声形式ではありません。"}},
            {"file": "src/short.PCM", "output": "out/short.wav", "status": "converted",
             "warnings": [{"caption": "Warning", "cause": "ShortData",
                           "text": "ファイル src/short.PCM のデータは 4 バイト足りないため、0xFF で"
                                   "埋めました。"}]}]))
        # The human lines stay on standard error, -v's among them.
        self.assertEqual(sorted(err.splitlines(keepends=True)), sorted([
            "src/a.PCM -> out/a.wav\n", "src/b.PCM -> out/b.wav\n", "src/short.PCM -> out/short.wav\n",
            "src/short.PCM: Warning: ファイル src/short.PCM のデータは 4 バイト足りないため、0xFF で埋めました。\n",
            "src/bad.PCM: HeaderError: これはロウセンダの音声形式ではありません。\n", summary(3, 0, 1)]))
        # A clash names the output it would have had, and the source that keeps it.
        os.makedirs(self.path("other"))
        self.make("other/a.PCM")
        status, _, out = self.run_batch(["--json", "-d", "new", "src/a.PCM", "other/a.PCM"])
        self.assertEqual((status, json.loads(out.decode().splitlines()[1])), (1, {
            "file": "other/a.PCM", "output": "new/a.wav", "status": "failed",
            "error": {"caption": "FileOpenError", "cause": "Clash",
                      "text": "出力先 new/a.wav は src/a.PCM の出力先と重なります。"}}))
        status, err, out = self.run_batch(["--json", "-n", "-d", "out", "src/a.PCM", "src/a.PCM"])
        self.assertEqual([json.loads(line).get("status") for line in out.decode().splitlines()],
                         ["skipped", "skipped", None])

    def test_names_are_shown_escaped_and_one_failure_is_one_line(self):
        names = ["line\nfeed.PCM", "esc\x1b[31mape.PCM", "bad\xff.PCM".encode("latin-1"),
                 "tab\t.PCM", "c1\u0085.PCM"]
        os.makedirs(self.path("src"))
        for name in names:
            path = os.path.join(self.path("src").encode(), name if isinstance(name, bytes)
                                else name.encode())
            with open(path, "wb") as f:
                f.write(b"not XPCM")
        status, err, out = self.run_batch(["-j", "1", "--json", "src"])
        lines = err.splitlines(keepends=True)
        self.assertEqual(status, 1)
        self.assertEqual(len(lines), len(names) + 1, lines)
        shown = sorted(line.split(": ")[0] for line in lines[:-1])
        self.assertEqual(shown, sorted(["src/line\\nfeed.PCM", "src/esc\\x1b[31mape.PCM",
                                        "src/bad\\xff.PCM", "src/tab\\t.PCM",
                                        "src/c1\\xc2\\x85.PCM"]))
        self.assertNotIn("\x1b", err)
        # JSON keeps its own escapes: the name reads back exactly.
        files = sorted(json.loads(line)["file"] for line in out.decode().splitlines()[:-1])
        self.assertEqual(files, sorted(os.path.join("src", n if isinstance(n, str)
                                                    else n.decode("utf-8", "surrogateescape"))
                                       for n in names))

    def test_one_hint_after_refused_outputs(self):
        for i in range(3):
            self.make("src/f%d.PCM" % i)
        self.assertEqual(self.run_batch(["src"])[0], 0)
        status, err, _ = self.run_batch(["src"])
        self.assertEqual((status, err), (1, summary(0, 0, 3) + existing(3)))
        self.assertEqual(self.run_batch(["-q", "src"])[1].count("-f"), 0)

    def test_output_folder_is_checked_once(self):
        for i in range(5):
            self.make("src/f%d.PCM" % i)
        self.write("file", b"x")
        status, err, _ = self.run_batch(["-d", "file", "src"])
        self.assertEqual((status, err), (1, "rsd_conv: FileOpenError: フォルダ file には出力を作れません。%s\n"
                                         % reason(errno.ENOTDIR)))
        self.assertEqual(self.run_batch(["-d", "file/sub", "src"])[1].count("\n"), 1)
        if IS_ROOT and shutil.which("setpriv"):
            os.chmod(self.dir, 0o755)
            os.makedirs(self.path("locked"))
            os.chmod(self.path("locked"), 0o755)
            for folder, _, _ in os.walk(self.path("src")):
                os.chmod(folder, 0o755)
            done = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                   RSD_CONV, "-d", "locked", "src"], cwd=self.dir,
                                  capture_output=True)
            self.assertEqual((done.returncode, done.stderr.decode()),
                             (1, "rsd_conv: FileOpenError: フォルダ locked には出力を作れません。%s\n"
                              % reason(errno.EACCES)))
        self.assertEqual(sorted(os.listdir(self.path("src"))), ["f%d.PCM" % i for i in range(5)])

    @unittest.skipUnless(READ_FAULT, "no read-fault library")
    def test_progress_line_never_wider_than_the_terminal(self):
        names = ["音声ファイル%02d.PCM" % i for i in range(3)] + \
                ["😀😃😄😁😆😅🤣😂🙂🙃😉😊😇🥰😍🤩😘😗😚😙%02d.PCM" % i for i in range(3)] + \
                ["ka\u0301na%02d.PCM" % i for i in range(2)]
        for name in names:
            self.make("many/" + name, os.urandom(1 << 20))
        for columns in (1, 20, 40, 66, 200):
            with self.subTest(columns=columns):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                lines = self.progress_at(columns, ["-j", "2", "-d", "out", "many"],
                                         slow_reads(".PCM", 30000))
                drawn = [line for line in lines if "件" in line or "[" in line]
                if columns >= 20:
                    self.assertTrue(drawn, lines)
                for line in lines:
                    if line.startswith("OK: "):
                        continue  # the summary is a line of its own, written after the erase
                    self.assertLessEqual(columns_of(line), max(columns - 1, 0), repr(line))
                if columns == 200:
                    self.assertTrue(any(".PCM" in line and "MB/s" in line for line in drawn), drawn)

    @unittest.skipUnless(READ_FAULT, "no read-fault library")
    def test_json_on_the_progress_lines_terminal_starts_each_line_of_its_own(self):
        for i in range(8):
            self.make("work/f%d.PCM" % i, os.urandom(1 << 20))
        lines = self.progress_at(120, ["--json", "-j", "2", "-d", "out", "work"],
                                 slow_reads(".PCM", 30000), stdout_too=True)
        self.assertTrue([line for line in lines if "件" in line], lines)  # the progress was drawn
        told = [line for line in lines if '{"' in line]
        self.assertEqual(len(told), 9, lines)  # each source, and the summary
        for line in told:
            self.assertIsInstance(json.loads(line), dict, repr(line))

    @unittest.skipUnless(READ_FAULT, "no read-fault library")
    def test_sync_progress_counts_each_byte_once(self):
        # Files of one size: the percentage can lead the files done by no more than
        # the two under way, whether an output waits for the flush or has its name.
        for i in range(24):
            self.make("work/f%02d.PCM" % i, os.urandom(256 << 10))
        lines = self.progress_at(120, ["--sync", "-j", "2", "-d", "out", "work"],
                                 slow_reads(".PCM", 20000))
        shown = [(int(m.group(1)), int(m.group(2))) for m in
                 (re.match(r"\s*(\d+) / 24 件.*?(\d+)%", line) for line in lines) if m]
        self.assertTrue(shown, lines)
        for done, percent in shown:
            self.assertLessEqual(percent, (done + 2) * 100 // 24 + 1, shown)
        percents = [percent for _, percent in shown]
        self.assertEqual(percents, sorted(percents))

    @unittest.skipUnless(READ_FAULT, "no read-fault library")
    def test_time_left_never_reads_nothing_while_files_remain(self):
        for i in range(3):
            self.make("work/a%d.PCM" % i, os.urandom(3 << 20))
        for i in range(60):
            self.make("work/z%02d.PCM" % i, b"\x01\x02\x03\x04")
        lines = self.progress_at(120, ["-j", "1", "-d", "out", "work"], slow_reads("/a", 30000))
        remaining = [line for line in lines if "件" in line and "残り" in line and
                     not line.lstrip().startswith("63 / 63")]
        self.assertTrue(remaining, lines)
        self.assertFalse([line for line in remaining if "残り 0:00" in line], remaining)

    @unittest.skipUnless(READ_FAULT, "no read-fault library")
    def test_interrupted_run_tells_what_was_done(self):
        data = [self.make("many/f%02d.PCM" % i, os.urandom(2 << 20)) for i in range(10)]
        run = self.start(["-j", "1", "-d", "out", "many"], env=slow_reads(".PCM", 30000))
        wait_until(lambda: os.path.isdir(self.path("out")) and len(os.listdir(self.path("out"))) >= 2,
                   "two outputs")
        run.process.send_signal(signal.SIGINT)
        status, err, _ = run.finish()
        self.assertEqual(status, -signal.SIGINT)
        converted = sorted(os.listdir(self.path("out")))
        self.assertEqual(err, "ConversionError: 中断しました。変換 %d 件、スキップ 0 件、失敗 0 件、未変換 %d 件。\n"
                         % (len(converted), 10 - len(converted)))
        for name in converted:
            self.assert_output("out/" + name, data[int(name[1:3])])
        # -q says nothing; --json sums up with the status the process ends with.
        run = self.start(["-q", "--json", "-j", "1", "-f", "-d", "out", "many"],
                         env=slow_reads(".PCM", 30000))
        run.wait_for_output(self.path("out"), 1 << 20)
        run.process.send_signal(signal.SIGTERM)
        status, err, out = run.finish()
        self.assertEqual((status, err), (-signal.SIGTERM, ""))
        told = [json.loads(line) for line in out.decode().splitlines()]
        converted = [o for o in told if o.get("status") == "replaced"]
        self.assertEqual(told[-1], {"summary": {
            "converted": len(converted), "skipped": 0, "failed": 0,
            "notConverted": 10 - len(converted), "status": 128 + signal.SIGTERM}})


if __name__ == "__main__":
    unittest.main()
