"""The unattended run of rsd_conv as a process: folder trees, names, clashes,
existing outputs, parallel workers, standard output, --info, the English
edition, the progress line, interruption and every command-line error."""
import errno
import json
import os
import pty
import shutil
import signal
import subprocess
import time
import unittest
import wave

from harness import make_xpcm  # noqa: I100
from harness import (HINT, READ_FAULT, RSD_CONV, TITLE, ConverterTest, expected_wave, reason,
                     slow_reads, summary, wait_until)

IS_ROOT = os.geteuid() == 0
UNPRIVILEGED = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


class Batch(ConverterTest):
    def make(self, name, data=None, **fields):
        data = os.urandom(3000 + len(name) * 7) if data is None else data
        self.source(data, name=name, **fields)
        return data

    def tree(self):
        """A tree with good files in any letter case, a non-XPCM file, an unreadable
        file, two sources that clash, and a source whose output exists."""
        good = {name: self.make(name) for name in (
            "tree/a.PCM", "tree/b.pcm", "tree/sub/c.PCM", "tree/sub/deep/d.Pcm", "tree/clash.PCM",
            "tree/old.PCM")}
        self.make("tree/clash.pcm")
        self.write("tree/sub/junk.PCM", b"RIFF not at all XPCM")
        self.make("tree/sub/locked.PCM")
        self.write("tree/notes.txt", b"not a source")
        self.write("tree/old.wav", b"old")
        for folder, folders, files in os.walk(self.dir):
            os.chmod(folder, 0o777)
            for name in files:
                os.chmod(os.path.join(folder, name), 0o666)
        os.chmod(self.path("tree/sub/locked.PCM"), 0)
        return good

    def run_batch(self, args, env=None, unprivileged=False):
        """Runs rsd_conv; as nobody when asked and running as root, since root reads anything."""
        command = [RSD_CONV] + args
        if unprivileged and IS_ROOT:
            command = UNPRIVILEGED + command
        done = subprocess.run(command, capture_output=True, cwd=self.dir, timeout=300,
                              env=dict(os.environ, **(env or {})), stdin=subprocess.DEVNULL)
        return done.returncode, done.stderr.decode(), done.stdout

    def assert_output(self, name, data):
        self.assertEqual(self.read(name), expected_wave(data, len(data)), name)

    @unittest.skipIf(IS_ROOT and not shutil.which("setpriv"), "root reads any file; needs setpriv")
    def test_tree_under_default_force_and_no_clobber(self):
        good = self.tree()
        clash = "tree/clash.pcm: FileOpenError: 出力先 tree/clash.wav は tree/clash.PCM の出力先と重なります。\n"
        junk = "tree/sub/junk.PCM: HeaderError: これはロウセンダの音声形式ではありません。\n"
        locked = ("tree/sub/locked.PCM: FileOpenError: ファイル tree/sub/locked.PCM を読み込めません。%s\n"
                  % reason(errno.EACCES))
        exists = "tree/old.PCM: FileExistsError: ファイル tree/old.wav は既に存在します。\n"
        cases = (
            ([], [clash, exists, junk, locked], [summary(5, 0, 4), HINT], 1),
            (["-f"], [clash, junk, locked], [summary(6, 0, 3)], 1),
            (["-n"], [clash, junk, locked], [summary(0, 6, 3)], 1),
        )
        for options, failures, last, status in cases:
            with self.subTest(options=options):
                code, err, _ = self.run_batch(options + ["tree"], unprivileged=True)
                lines = err.splitlines(keepends=True)
                # Parallel workers finish in any order; each line is whole, the summary last,
                # and the hint after it when an existing output was refused.
                self.assertEqual((code, sorted(lines[:-len(last)]), lines[-len(last):]),
                                 (status, failures, last))
                for name, data in good.items():
                    if name != "tree/old.PCM" or options == ["-f"]:
                        self.assert_output(name[:name.rindex(".")] + ".wav", data)
                if not options:
                    self.assertEqual(self.read("tree/old.wav"), b"old")
        self.assertEqual(sorted(n for n in os.listdir(self.path("tree")) if n.endswith(".wav")),
                         ["a.wav", "b.wav", "clash.wav", "old.wav"])

    def test_directory_mirrors_sub_folders_and_jobs_give_identical_outputs(self):
        good = self.tree()
        os.chmod(self.path("tree/sub/locked.PCM"), 0o644)
        extra = self.make("extra.PCM")
        outputs = {}
        for jobs in ("1", "8"):
            status, err, _ = self.run_batch(["-j", jobs, "-d", "out" + jobs, "tree", "extra.PCM"])
            self.assertEqual(status, 1)  # the non-XPCM file, the clash and nothing else
            self.assertEqual(err.count("\n"), 3, err)
            found = {}
            for folder, _, files in os.walk(self.path("out" + jobs)):
                for name in files:
                    path = os.path.join(folder, name)
                    found[os.path.relpath(path, self.path("out" + jobs))] = self.read(path)
            outputs[jobs] = found
        self.assertEqual(outputs["1"], outputs["8"])
        # Everything found below the folder keeps its sub-folder below -d.
        self.assertEqual(set(outputs["1"]), {
            "a.wav", "b.wav", "clash.wav", "old.wav", "extra.wav", os.path.join("sub", "c.wav"),
            os.path.join("sub", "locked.wav"), os.path.join("sub", "deep", "d.wav")})
        self.assertEqual(outputs["1"]["extra.wav"], expected_wave(extra, len(extra)))
        data = good["tree/sub/deep/d.Pcm"]
        self.assertEqual(outputs["8"][os.path.join("sub", "deep", "d.wav")],
                         expected_wave(data, len(data)))

    def test_names_duplicates_links_and_empty_folders(self):
        a = self.make("a.PCM")
        b = self.make("dots.b.pcm")
        c = self.make("noext")
        d = self.make(".hidden")
        status, err, _ = self.run_batch(["a.PCM", "./a.PCM", "dots.b.pcm", "noext", ".hidden"])
        # a.PCM once: its other name is skipped, saying which file it is.
        self.assertEqual((status, err), (0, "./a.PCM: Warning: ファイル ./a.PCM は a.PCM と同じファイルなので、"
                                            "飛ばしました。\n" + summary(4, 1, 0)))
        for name, data in (("a.wav", a), ("dots.b.wav", b), ("noext.wav", c), (".hidden.wav", d)):
            self.assert_output(name, data)

        os.makedirs(self.path("walk/real"))
        os.makedirs(self.path("elsewhere"))
        linked = self.make("elsewhere/target.PCM")
        self.make("elsewhere/in-linked-folder.PCM")
        os.symlink("../elsewhere/target.PCM", self.path("walk/link.PCM"))
        os.symlink("../elsewhere", self.path("walk/folder-link"))
        os.makedirs(self.path("empty/sub"))
        self.write("empty/sub/readme.txt", b"")
        status, err, _ = self.run_batch(["-d", "out", "walk", "empty"])
        # The link to a folder is told once, as a warning, and not followed.
        self.assertEqual((status, err), (1, "walk/folder-link: Warning: walk/folder-link はフォルダへの"
                                            "リンクなので、たどりませんでした。\n"
                                            "empty: FileOpenError: フォルダ empty には *.PCM ファイルが"
                                            "ありません。\n" + summary(1, 0, 1)))
        # Two SOURCE folders, though one holds nothing: each keeps its name.
        self.assertEqual(os.listdir(self.path("out")), ["walk"])
        self.assertEqual(os.listdir(self.path("out/walk")), ["link.wav"])
        self.assert_output("out/walk/link.wav", linked)

    def test_output_option_names_the_file_exactly(self):
        data = self.make("in.PCM")
        status, err, _ = self.run_batch(["-o", "plain", "in.PCM"])
        self.assertEqual((status, err), (0, summary(1, 0, 0)))
        self.assert_output("plain", data)
        status, err, _ = self.run_batch(["-o", "plain", "in.PCM"])
        self.assertEqual((status, err), (1, "in.PCM: FileExistsError: ファイル plain は既に存在します。\n"
                                         + summary(0, 0, 1) + HINT))
        self.assertEqual(self.run_batch(["-f", "-o", "plain", "in.PCM"])[0], 0)
        status, err, _ = self.run_batch(["-o", "in.PCM", "in.PCM"])
        self.assertEqual((status, err), (1, "in.PCM: FileOpenError: 出力先 in.PCM は入力ファイルと同じです。\n"
                                         + summary(0, 0, 1)))

    def test_standard_output_into_a_pipe(self):
        data = self.make("in.PCM", os.urandom(100003))
        status, err, out = self.run_batch(["-o", "-", "in.PCM"])
        self.assertEqual((status, err), (0, summary(1, 0, 0)))
        self.assertEqual(out, expected_wave(data, len(data)))
        reader = subprocess.Popen([RSD_CONV, "-q", "-o", "-", "in.PCM"], cwd=self.dir,
                                  stdout=subprocess.PIPE)
        with wave.open(reader.stdout, "rb") as w:
            self.assertEqual((w.getnchannels(), w.getsampwidth(), w.getframerate()), (2, 2, 44100))
            self.assertEqual(w.readframes(w.getnframes()), data[:len(data) // 4 * 4])
        reader.stdout.close()
        self.assertEqual(reader.wait(), 0)

    def test_warnings_follow_the_commit_and_quiet_silences_them(self):
        short = self.make("short.PCM", b"\x01\x02", size_field=36 + 5)
        self.make("zero.PCM", b"\x01\x02\x03\x04", sample_rate=0, byte_rate=0)
        status, err, _ = self.run_batch(["-j", "1", "short.PCM", "zero.PCM"])
        self.assertEqual((status, err), (0, "short.PCM: Warning: ファイル short.PCM のデータは 3 バイト足りない"
                                            "ため、0xFF で埋めました。\nzero.PCM: Warning: ファイル zero.PCM の"
                                            "サンプリングレートかバイトレートが 0 です。\n" + summary(2, 0, 0)))
        self.assertEqual(self.read("short.wav"), expected_wave(short, 5))
        os.remove(self.path("short.wav"))
        # A name goes into a text literally, whatever it holds.
        self.make("a%ub%s.PCM", b"\x01", size_field=36 + 9)
        self.assertEqual(self.run_batch(["-j", "1", "a%ub%s.PCM"])[:2], (0, "a%ub%s.PCM: Warning: ファイル a%ub%s.PCM のデータは "
                                                             "8 バイト足りないため、0xFF で埋めました。\n" + summary(1, 0, 0)))
        self.assertEqual(self.run_batch(["-q", "-j", "1", "short.PCM"])[:2], (0, ""))

    def test_info_as_json(self):
        self.make("exact.PCM", b"\x01" * 400, sample_rate=100, byte_rate=400)
        self.make("short.PCM", b"\x01" * 10, size_field=36 + 30)
        self.make("long.PCM", b"\x01" * 10, size_field=36 + 4, byte_rate=0)
        self.write("bad.PCM", b"XPCM\x40\0\0\0\x01\0")
        status, err, out = self.run_batch(["-i", "--json", "-q", "exact.PCM", "short.PCM",
                                           "long.PCM", "bad.PCM", "missing.PCM"])
        self.assertEqual((status, err), (1, ""))
        objects = [json.loads(line) for line in out.decode().splitlines()]
        keys = ["file", "sampleRate", "byteRate", "sizeField", "dataLength", "presentBytes",
                "missingBytes", "excessBytes", "seconds"]
        self.assertEqual([list(o) for o in objects[:3]], [keys] * 3)
        self.assertEqual(objects[0], {"file": "exact.PCM", "sampleRate": 100, "byteRate": 400,
                                      "sizeField": 436, "dataLength": 400, "presentBytes": 400,
                                      "missingBytes": 0, "excessBytes": 0, "seconds": 1.0})
        self.assertEqual((objects[1]["presentBytes"], objects[1]["missingBytes"]), (10, 20))
        self.assertEqual((objects[2]["excessBytes"], objects[2]["seconds"]), (6, None))
        self.assertEqual(objects[3], {"file": "bad.PCM", "error": {
            "caption": "HeaderError", "cause": "UnsupportedVariant",
            "text": "この形式のPCMフォーマットには対応していません。"}})
        self.assertEqual(objects[4], {"file": "missing.PCM", "error": {
            "caption": "FileOpenError", "cause": "CannotRead",
            "text": "ファイル missing.PCM を読み込めません。" + reason(errno.ENOENT)}})
        status, err, out = self.run_batch(["--info", "exact.PCM"])
        self.assertEqual((status, err), (0, ""))
        self.assertIn("seconds      : 1.000000\n", out.decode())
        # Nothing is converted: the bytes a conversion would fill, not bytes filled.
        status, err, out = self.run_batch(["--info", "short.PCM", "long.PCM"])
        self.assertEqual((status, err), (0, "short.PCM: Warning: ファイル short.PCM のデータは 20 バイト"
                                            "足りません。変換すると 0xFF で埋めます。\n"
                                            "long.PCM: Warning: ファイル long.PCM のサンプリングレートか"
                                            "バイトレートが 0 です。\n"))

    def test_english_edition_and_how_the_language_is_chosen(self):
        self.write("bad.PCM", b"nothing")
        english = ("bad.PCM: HeaderError: This is not ロウセンダ's audio format.\n"
                   "ConversionError: Converted 0, skipped 0, failed 1.\n")
        japanese = ("bad.PCM: HeaderError: これはロウセンダの音声形式ではありません。\n" + summary(0, 0, 1))
        base = {"LANGUAGE": "", "LC_ALL": "", "LC_MESSAGES": "", "LANG": ""}
        # Japanese only when asked for; C, POSIX and nothing at all get English.
        for env, expected in (({"LANG": "en_US.UTF-8"}, english),
                              ({"LC_MESSAGES": "de_DE.UTF-8", "LANG": "ja_JP.UTF-8"}, english),
                              ({"LANGUAGE": "ja:en", "LANG": "en_US.UTF-8"}, japanese),
                              ({"LC_ALL": "C", "LANG": "ja_JP.UTF-8"}, english),
                              ({"LANG": "C.UTF-8"}, english), ({"LANG": "POSIX"}, english),
                              ({}, english)):
            with self.subTest(env=env):
                self.assertEqual(self.run_batch(["-j", "1", "bad.PCM"], env=dict(base, **env))[:2],
                                 (1, expected))

    @unittest.skipUnless(READ_FAULT, "no read-fault library")
    def test_progress_line_only_on_a_terminal(self):
        for i in range(6):
            self.make("many/f%d.PCM" % i, os.urandom(3 << 20))
        env = slow_reads(".PCM", 60000)
        main, secondary = pty.openpty()
        began = time.monotonic()
        done = subprocess.run([RSD_CONV, "-j", "2", "many"], cwd=self.dir, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=secondary,
                              env=dict(os.environ, **env), timeout=120)
        seconds = time.monotonic() - began
        os.close(secondary)
        shown = b""
        try:
            while True:
                chunk = os.read(main, 65536)
                if not chunk:
                    break
                shown += chunk
        except OSError:  # the terminal's other end is gone: everything has been read
            pass
        os.close(main)
        self.assertEqual(done.returncode, 0)
        text = shown.decode()
        drawn = [part for part in text.split("\r") if "件 [" in part]
        self.assertTrue(drawn, text)
        self.assertRegex(drawn[-1], r"\d+ / 6 件 \[[#-]{10,50}\] +\d+%")
        self.assertIn("MB/s", text)
        # Redrawn at most ten times a second.
        self.assertLessEqual(len(drawn), 10 * seconds + 1, (len(drawn), seconds))
        # Erased before the summary, which stands alone on its line.
        self.assertTrue(text.endswith("\r\x1b[K" + summary(6, 0, 0).replace("\n", "\r\n")), text)
        status, err, _ = self.run_batch(["-f", "many"], env=env)
        self.assertEqual((status, err), (0, summary(6, 0, 0)))

    @unittest.skipUnless(READ_FAULT, "no read-fault library")
    def test_interrupted_batch_leaves_complete_outputs_and_no_temporary_file(self):
        data = {}
        for i in range(12):
            data["f%02d" % i] = self.make("many/f%02d.PCM" % i, os.urandom(2 << 20))
        run = self.start(["-j", "3", "many"], env=slow_reads(".PCM", 30000))
        wait_until(lambda: len([n for n in os.listdir(self.path("many")) if n.endswith(".wav")]) >= 3,
                   "three outputs")
        run.process.send_signal(signal.SIGINT)
        status, err, _ = run.finish()
        self.assertEqual(status, -signal.SIGINT, err)
        names = os.listdir(self.path("many"))
        self.assertEqual([n for n in names if not n.endswith((".PCM", ".wav"))], [])
        committed = [n for n in names if n.endswith(".wav")]
        self.assertTrue(3 <= len(committed) < 12, committed)
        for name in committed:
            self.assert_output("many/" + name, data[name[:-4]])

    @unittest.skipUnless(IS_ROOT, "mounting a small tmpfs needs root")
    def test_full_disk_stops_the_run(self):
        mount = self.path("m")
        os.mkdir(mount)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", mount]).returncode:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", "-l", mount])
        for i in range(5):
            self.make("src/f%d.PCM" % i, os.urandom(1536 << 10))
        status, err, _ = self.run_batch(["-j", "1", "-d", "m", "src"])
        self.assertEqual(status, 1)
        self.assertEqual(err, "src/f2.PCM: FileWriteError: ファイル m/f2.wav の書き込み中にエラーが発生しました。%s\n"
                         "rsd_conv: FileWriteError: ディスクに空きがないため、残りの 2 件は変換しませんでした。\n"
                         % reason(errno.ENOSPC) + summary(2, 0, 1))
        self.assertEqual(sorted(os.listdir(mount)), ["f0.wav", "f1.wav"])

        # No inode left is a full disk too, though the system says it when a file is made.
        inodes = self.path("i")
        os.mkdir(inodes)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m,nr_inodes=4", "tmpfs",
                           inodes]).returncode:
            self.skipTest("cannot mount a tmpfs with few inodes here")
        self.addCleanup(subprocess.run, ["umount", "-l", inodes])
        for i in range(10):
            self.make("few/f%d.PCM" % i)
        status, err, _ = self.run_batch(["-j", "1", "-d", "i", "few"])
        self.assertEqual((status, err), (1, "few/f3.PCM: FileOpenError: ファイル i/f3.wav を作成できません。%s\n"
                                         "rsd_conv: FileWriteError: ディスクに空きがないため、残りの 6 件は変換しませんでした。\n"
                                         % reason(errno.ENOSPC) + summary(3, 0, 1)))

    @unittest.skipUnless(not IS_ROOT or shutil.which("setpriv"), "root reads any folder; needs setpriv")
    def test_unreadable_sub_folder_is_one_failure_and_the_walk_goes_on(self):
        a = self.make("top/a.PCM")
        z = self.make("top/z/z.PCM")
        self.make("top/m/hidden.PCM")
        for folder, _, _ in os.walk(self.dir):
            os.chmod(folder, 0o777)
        os.chmod(self.path("top/m"), 0)
        self.addCleanup(os.chmod, self.path("top/m"), 0o777)
        status, err, _ = self.run_batch(["-j", "1", "top"], unprivileged=True)
        self.assertEqual((status, err), (1, "top/m: FileOpenError: フォルダ top/m を読み込めません。%s\n"
                                         % reason(errno.EACCES) + summary(2, 0, 1)))
        self.assert_output("top/a.wav", a)
        self.assert_output("top/z/z.wav", z)

    def test_every_command_line_error(self):
        self.make("a.PCM")
        self.make("b.PCM")
        os.mkdir(self.path("folder"))
        see = " 詳しくは rsd_conv --help を見てください。\n"
        cases = [
            (["-x", "a.PCM"], "-x というオプションはありません。"),
            (["--frobnicate", "a.PCM"], "--frobnicate というオプションはありません。"),
            (["--jobs"], "オプション --jobs には値が要ります。"),
            (["-f"], "SOURCE がありません。"),
            (["-o", "x.wav", "a.PCM", "b.PCM"], "-o には SOURCE のファイルが一つだけ要ります。"),
            (["-o", "x.wav", "folder"], "-o には SOURCE のファイルが一つだけ要ります。"),
            (["-o", "x.wav", "-d", "out", "a.PCM"], "-o と -d は一緒に使えません。"),
            (["-f", "-n", "a.PCM"], "-f と -n は一緒に使えません。"),
            (["-i", "-d", "out", "a.PCM"], "-i と -d は一緒に使えません。"),
            (["-i", "--dry-run", "a.PCM"], "-i と --dry-run は一緒に使えません。"),
            (["-d", "out", "-", "-"], "- は一度だけ使えます。"),
            (["-"], "- は一度しか読めないので、-o FILE か -o - が要ります。"),
            (["-d", "out", "-"], "- は一度しか読めないので、-o FILE か -o - が要ります。"),
            (["-j", "0", "a.PCM"], "-j の値 0 は 1 以上の整数ではありません。"),
            (["--jobs=many", "a.PCM"], "-j の値 many は 1 以上の整数ではありません。"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                self.assertEqual(self.run_batch(args), (2, "rsd_conv: " + text + see, b""))
        # Standard output on a terminal takes no WAVE.
        main, secondary = pty.openpty()
        done = subprocess.run([RSD_CONV, "-o", "-", "a.PCM"], cwd=self.dir, stdout=secondary,
                              stderr=subprocess.PIPE, timeout=60)
        os.close(secondary)
        os.close(main)
        self.assertEqual((done.returncode, done.stderr.decode()),
                         (2, "rsd_conv: 標準出力が端末なので WAVE を書き出しません。" + see))
        # The forms getopt_long accepts.
        for args in (["-fq", "a.PCM"], ["-j4", "-f", "a.PCM"], ["-j", "4", "-f", "a.PCM"],
                     ["--jobs=4", "--force", "a.PCM"], ["--jobs", "4", "-f", "--", "a.PCM"]):
            self.assertEqual(self.run_batch(args)[0], 0, args)
        self.write("-dash.PCM", make_xpcm.xpcm_file(b"\x01\x02\x03\x04"))
        self.assertEqual(self.run_batch(["-qj1", "--", "-dash.PCM"])[:2], (0, ""))
        self.assertTrue(os.path.exists(self.path("-dash.wav")))

    def test_version_and_an_unattended_run_never_read_standard_input(self):
        self.make("a.PCM")
        done = subprocess.run([RSD_CONV, "-q", "a.PCM", "a.PCM"], cwd=self.dir, input=b"x.wav\n",
                              capture_output=True, timeout=60)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertTrue(os.path.exists(self.path("a.wav")))
        self.assertEqual(subprocess.run([RSD_CONV, "-V"], capture_output=True).stdout.decode()
                         .splitlines()[1], TITLE)


if __name__ == "__main__":
    unittest.main()
