"""rsd_conv.exe, the console program, under Wine: the terminal program's cases
that carry over, as a table where they are alike, with Windows paths; Ctrl-C in
the middle of a batch; and paths of more than 260 and 1,000 characters."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "examples"))
import make_xpcm  # noqa: E402

WINE_RUN = os.environ["WINE_RUN"]
WINE_PREFIX = os.environ["WINE_PREFIX"]
EXE = os.environ["CONSOLE_EXE"]
DRIVER = os.environ["CONSOLE_DRIVER"]
# The POSIX program, which the build makes beside its own: the two share folders under Wine.
NATIVE = os.environ.get("NATIVE_RSD_CONV")
VERSION = os.environ["RSD_CONV_VERSION"]
TITLE = "ロウセンダPCMファイルコンバータ Ver" + VERSION
# Wine reads the arguments in the locale's own encoding: C.UTF-8, which every
# Debian has; the edition is chosen by LANGUAGE, which rsd_conv looks at first.
JA = {"LANG": "C.UTF-8", "LANGUAGE": "ja"}
EN = {"LANG": "C.UTF-8", "LANGUAGE": "en"}


def win(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def summary(converted, skipped, failed):
    return "%s: 変換 %d 件、スキップ %d 件、失敗 %d 件。\n" % (
        "ConversionError" if failed else "OK", converted, skipped, failed)


def wave_of(data):
    return make_xpcm.wave_header(len(data)) + data


class Console(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="rsdcon")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def make(self, name, data=None):
        data = os.urandom(2000 + 5 * len(name)) if data is None else data
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "wb") as f:
            f.write(make_xpcm.xpcm_file(data))
        return data

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def environment(self, env):
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES")}
        environment.update(env)
        return environment

    def run_exe(self, args, env=JA, stdin=subprocess.DEVNULL):
        done = subprocess.run([WINE_RUN, WINE_PREFIX, EXE] + args, cwd=self.dir, capture_output=True,
                              stdin=stdin, env=self.environment(env), timeout=300)
        return done.returncode, done.stderr.decode("utf-8", "replace"), done.stdout

    def test_the_terminal_programs_cases_with_windows_paths(self):
        good = {n: self.make("tree/" + n) for n in ("a.PCM", "sub/b.pcm", "sub/deep/c.Pcm")}
        with open(self.path("tree/sub/junk.PCM"), "wb") as f:
            f.write(b"RIFF, not XPCM")
        out = win(self.path("out"))
        junk = "%s: HeaderError: これはロウセンダの音声形式ではありません。\n" % (
            win(self.path("tree")) + "\\sub\\junk.PCM")
        # The outputs that exist, counted in one line with the hint.
        existing = ("rsd_conv: FileExistsError: 既にある出力 3 個は変換しませんでした。"
                    "-f で置き換え、-n か -u で飛ばせます。\n")
        cases = (
            (["-d", out], 1, [junk], [summary(3, 0, 1)]),
            (["-d", out], 1, [junk], [summary(0, 0, 4), existing]),
            (["-n", "-d", out], 1, [junk], [summary(0, 3, 1)]),
            (["-f", "-j", "1", "-d", out], 1, [junk], [summary(3, 0, 1)]),
        )
        for args, status, lines, tail in cases:
            with self.subTest(args=args):
                code, err, _ = self.run_exe(args + [win(self.path("tree"))])
                got = err.splitlines(keepends=True)
                self.assertEqual((code, sorted(got[:-len(tail)]), got[-len(tail):]),
                                 (status, lines, tail))
                for name, data in good.items():
                    self.assertEqual(self.read("out/" + name[:name.rindex(".")] + ".wav"),
                                     wave_of(data), name)

    def test_streams_info_editions_and_statuses(self):
        data = self.make("a.PCM")
        code, err, out = self.run_exe(["-o", "-", "a.PCM"])
        self.assertEqual((code, err, out), (0, summary(1, 0, 0), wave_of(data)))
        with open(self.path("a.PCM"), "rb") as source:
            code, err, _ = self.run_exe(["-o", "piped.wav", "-"], stdin=source)
        self.assertEqual((code, err), (0, summary(1, 0, 0)))
        self.assertEqual(self.read("piped.wav"), wave_of(data))
        code, err, out = self.run_exe(["-i", "--json", "a.PCM", "missing.PCM"])
        objects = [json.loads(line) for line in out.decode().splitlines()]
        self.assertEqual(code, 1)
        self.assertEqual((objects[0]["file"], objects[0]["dataLength"]), ("a.PCM", len(data)))
        self.assertEqual(objects[1]["error"]["caption"], "FileOpenError")
        self.assertRegex(objects[1]["error"]["text"], r"^ファイル missing.PCM を読み込めません。 \(.+\)$")
        table = (
            (["-j", "1", "missing.PCM"], JA, 1,
             r"^missing.PCM: FileOpenError: ファイル missing.PCM を読み込めません。 \(.+\)\n" +
             summary(0, 0, 1).replace("(", r"\(").replace(")", r"\)") + "$"),
            (["-j", "1", "missing.PCM"], EN, 1,
             r"^missing.PCM: FileOpenError: Cannot read file missing.PCM. \(.+\)\n"
             r"ConversionError: Converted 0, skipped 0, failed 1.\n$"),
            (["-f", "-n", "a.PCM"], JA, 2, r"^rsd_conv: -f と -n は一緒に使えません。 詳しくは rsd_conv --help を見てください。\n$"),
            (["-x", "a.PCM"], EN, 2, r"^rsd_conv: there is no option -x. Try 'rsd_conv --help'.\n$"),
            (["-"], EN, 2, r"^rsd_conv: - can be read only once: give -o FILE or -o -. Try 'rsd_conv --help'.\n$"),
        )
        for args, env, status, pattern in table:
            with self.subTest(args=args, env=env):
                code, err, _ = self.run_exe(args, env=env)
                self.assertEqual(code, status, err)
                if pattern:
                    self.assertRegex(err, pattern)
        code, err, out = self.run_exe(["--version"])
        self.assertEqual((code, out.decode().splitlines()[:2]), (0, ["rsd_conv " + VERSION, TITLE]))

    def test_patterns_are_expanded_and_slash_question_mark_is_the_help(self):
        made = {n: self.make(n) for n in ("b.PCM", "a.pcm", "C.Pcm", "sub/x.PCM")}
        with open(self.path("notes.txt"), "w") as f:
            f.write("not a source")
        code, err, out = self.run_exe(["--json", "-j", "1", "-d", "out", "*.pcm", "sub\\*.PCM",
                                       "none*.pcm"])
        objects = [json.loads(line) for line in out.decode().splitlines()]
        # Whatever their case, in the order the batch gives a folder's files; the
        # pattern that fits nothing is one failure naming it.
        self.assertEqual((code, [(o.get("file"), o.get("status")) for o in objects]), (1, [
            ("C.Pcm", "converted"), ("a.pcm", "converted"), ("b.PCM", "converted"),
            ("sub\\x.PCM", "converted"), ("none*.pcm", "failed"), (None, None)]))
        self.assertEqual(err, "none*.pcm: FileOpenError: none*.pcm に合うファイルがありません。\n"
                         + summary(4, 0, 1))
        self.assertEqual(objects[4]["error"], {"caption": "FileOpenError", "cause": "NoMatch",
                                               "text": "none*.pcm に合うファイルがありません。"})
        # The run that asks, of a pattern that fits nothing, asks nothing.
        self.assertEqual(self.run_exe(["none?.PCM"])[:2],
                         (1, "FileOpenError: none?.PCM に合うファイルがありません。\n"))
        for name, data in made.items():
            self.assertEqual(self.read("out/" + os.path.basename(name)[:-4] + ".wav"),
                             wave_of(data), name)
        # /? is the help, which names what this program does and its statuses.
        for args in (["/?"], ["--help"]):
            with self.subTest(args=args):
                code, err, out = self.run_exe(args, env=EN)
                usage = out.decode()
                self.assertEqual((code, err), (0, ""))
                self.assertIn("  -h, --help, /?        print this usage\n", usage)
                self.assertIn("3221225786 (0xC000013A) stopped by Ctrl-C", usage)
                self.assertIn("times and read-only attribute", usage)
                self.assertNotIn("signal", usage)
                self.assertNotIn("root", usage)

    def test_a_slash_switch_is_a_wrong_command_line(self):
        self.make("a.PCM")
        os.mkdir(self.path("out"))
        for args, word in ((["/d", "out", "a.PCM"], "/d"), (["a.PCM", "/help"], "/help"),
                           (["-f", "/O:x.wav", "a.PCM"], "/O:x.wav")):
            with self.subTest(args=args):
                code, err, out = self.run_exe(args, env=EN)
                self.assertEqual((code, err, out), (2, "rsd_conv: there is no option %s: options "
                                                    "begin with - (but for /?). Try 'rsd_conv "
                                                    "--help'.\n" % word, b""))
                self.assertEqual(sorted(os.listdir(self.dir)), ["a.PCM", "out"])
                self.assertEqual(os.listdir(self.path("out")), [])
        code, err, _ = self.run_exe(["/d", "out", "a.PCM"])
        self.assertEqual((code, err), (2, "rsd_conv: /d というオプションはありません。オプションは - "
                                          "で始まります (/? のほかは)。 詳しくは rsd_conv --help を見て"
                                          "ください。\n"))
        # A path from the top of the drive, and anything after "--", are no options.
        top = win(self.path("a.PCM"))[2:].replace("\\", "/")  # "/tmp/.../a.PCM"
        self.assertEqual(self.run_exe(["-d", "out", top])[:2], (0, summary(1, 0, 0)))
        self.assertEqual(os.listdir(self.path("out")), ["a.wav"])
        code, err, _ = self.run_exe(["-n", "--", "/x"])
        self.assertEqual((code, err.splitlines()[0][:len("/x: FileOpenError")]), (1, "/x: FileOpenError"))

    def test_ctrl_c_in_the_middle_of_a_batch_leaves_only_whole_outputs(self):
        data = {"f%02d" % i: self.make("big/f%02d.PCM" % i, os.urandom(8 << 20)) for i in range(24)}
        os.makedirs(self.path("out"))
        done = subprocess.run([WINE_RUN, WINE_PREFIX, DRIVER, win(self.path("out")), "3", EXE,
                               "-j", "2", "-d", win(self.path("out")), win(self.path("big"))],
                              cwd=self.dir, capture_output=True, timeout=300)
        self.assertEqual(done.stdout.decode().strip(), "exit\t%d" % 0xC000013A, done.stderr)
        names = os.listdir(self.path("out"))
        self.assertTrue(3 <= len(names) < 24, names)
        for name in names:
            self.assertEqual(self.read("out/" + name), wave_of(data[name[:-4]]), name)

    def test_ctrl_c_tells_exactly_the_outputs_on_the_disk(self):
        count = 600
        for i in range(count):
            self.make("many/f%03d.PCM" % i)
        for trial, wanted in enumerate((20, 100)):
            with self.subTest(trial=trial):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                os.makedirs(self.path("out"))
                done = subprocess.run([WINE_RUN, WINE_PREFIX, DRIVER, "--streams",
                                       win(self.path("told.json")), win(self.path("told.txt")),
                                       win(self.path("out")), str(wanted), EXE, "--json",
                                       "-d", win(self.path("out")), win(self.path("many"))],
                                      cwd=self.dir, capture_output=True, env=self.environment(JA),
                                      timeout=300)
                self.assertEqual(done.stdout.decode().strip(), "exit\t%d" % 0xC000013A, done.stderr)
                on_disk = sorted(os.listdir(self.path("out")))
                self.assertEqual([n for n in on_disk if not n.endswith(".wav")], [])
                lines = [json.loads(line) for line in self.read("told.json").decode().splitlines()]
                self.assertEqual([o.get("status") for o in lines[:-1]],
                                 ["converted"] * (len(lines) - 1))
                self.assertEqual(sorted(o["output"].split("\\")[-1] for o in lines[:-1]), on_disk)
                self.assertEqual(lines[-1], {"summary": {
                    "converted": len(on_disk), "skipped": 0, "failed": 0,
                    "notConverted": count - len(on_disk), "status": 0xC000013A}})
                self.assertEqual(self.read("told.txt").decode(),
                                 "ConversionError: 中断しました。変換 %d 件、スキップ 0 件、失敗 0 件、未変換 %d 件。\n"
                                 % (len(on_disk), count - len(on_disk)))

    def test_paths_of_more_than_260_and_1000_characters(self):
        deep = os.path.join(*["フォルダ%02d_" % i + "x" * 90 for i in range(11)])
        data = self.make(os.path.join(deep, "音声.PCM"))
        self.assertGreater(len(win(self.path(deep, "音声.PCM"))), 1000)
        short_deep = os.path.join(*["d%02d_" % i + "y" * 60 for i in range(4)])
        short = self.make(os.path.join(short_deep, "a.PCM"))
        self.assertGreater(len(win(self.path(short_deep, "a.PCM"))), 260)
        out = self.path(*["out%02d_" % i + "z" * 90 for i in range(3)])
        code, err, _ = self.run_exe(["-d", win(out), win(self.path(deep)), win(self.path(short_deep))])
        self.assertEqual((code, err), (0, summary(2, 0, 0)))
        last = os.path.basename(deep)
        self.assertEqual(self.read(os.path.join(out, last, "音声.wav")), wave_of(data))
        self.assertEqual(self.read(os.path.join(out, os.path.basename(short_deep), "a.wav")),
                         wave_of(short))
        code, err, _ = self.run_exe(["-o", win(self.path(deep, "出力.wav")),
                                     win(self.path(deep, "音声.PCM"))])
        self.assertEqual((code, err), (0, summary(1, 0, 0)))
        self.assertEqual(self.read(os.path.join(deep, "出力.wav")), wave_of(data))


    def test_windows_device_names_are_refused_and_nul_discards(self):
        self.make("a.PCM")
        os.mkdir(self.path("out"))
        before = sorted(os.listdir(self.dir))
        # NUL with an extension, or in a folder, is a device's name like any other.
        for name in ("con.wav", "AUX.wav", "com1.wav", "Lpt9.x.wav", "conout$.wav", "prn .wav",
                     "CON", "nul.wav", "NUL.txt", "out\\nul.wav", "nul.x.wav", "out\\NUL"):
            with self.subTest(name=name):
                code, err, out = self.run_exe(["-f", "-o", name, "a.PCM"])
                self.assertEqual((code, err, out), (1, "a.PCM: FileOpenError: 出力先 %s は Windows が"
                                                       "装置に使う名前なので、作成できません。\n" % name
                                                    + summary(0, 0, 1), b""))
                self.assertEqual(sorted(os.listdir(self.dir)), before)
                self.assertEqual(os.listdir(self.path("out")), [])
        # A bare NUL, as /dev/null is on POSIX, takes the output and keeps nothing.
        for name in ("NUL", "nul"):
            self.assertEqual(self.run_exe(["-f", "-o", name, "a.PCM"])[:2], (0, summary(1, 0, 0)))
            self.assertEqual(sorted(os.listdir(self.dir)), before)
        os.rmdir(self.path("out"))
        # The question: a device's name is told, and asked again.
        with tempfile.TemporaryFile() as answers:
            answers.write(b"nul\nNUL\n\n")
            answers.seek(0)
            code, err, _ = self.run_exe(["a.PCM"], stdin=answers)
        prompt = "出力先ファイル名を指定してください: \n"
        refused = ("FileOpenError: 出力先 %s は Windows が装置に使う名前なので、作成できません。\n"
                   % win(self.path("%s.wav")))
        self.assertEqual((code, err), (3, prompt + refused % "nul" + prompt + refused % "NUL" + prompt))
        self.assertEqual(sorted(os.listdir(self.dir)), before[:-1])
        # In a batch, a source whose output would be a device's name fails; the rest converts.
        data = self.make("tree/ok.PCM")
        self.make("tree/con.PCM")
        code, err, _ = self.run_exe(["-d", "out", "tree"])
        self.assertEqual((code, err), (1, "tree\\con.PCM: FileOpenError: 出力先 out\\con.wav は Windows"
                                          " が装置に使う名前なので、作成できません。\n"
                                       + summary(1, 0, 1)))
        self.assertEqual(os.listdir(self.path("out")), ["ok.wav"])
        self.assertEqual(self.read("out/ok.wav"), wave_of(data))

    def test_names_with_format_characters_are_escaped(self):
        for name in ("rl\u202eMCP.txt.PCM", "ls\u2028.PCM", "bom\ufeff.PCM"):
            with open(self.path(name), "wb") as f:
                f.write(b"not XPCM")
        code, err, _ = self.run_exe(["-j", "1", "rl\u202eMCP.txt.PCM", "ls\u2028.PCM",
                                     "bom\ufeff.PCM"])
        self.assertEqual((code, sorted(err.splitlines(keepends=True)[:-1])), (1, sorted(
            "%s: HeaderError: これはロウセンダの音声形式ではありません。\n" % shown
            for shown in ("rl\\u202eMCP.txt.PCM", "ls\\u2028.PCM", "bom\\ufeff.PCM"))))

    @unittest.skipUnless(NATIVE, "no POSIX rsd_conv given (NATIVE_RSD_CONV)")
    def test_live_temporary_is_kept_by_a_run_of_the_posix_program(self):
        small = self.make("sm.PCM")
        os.makedirs(self.path("wo"))
        length = 8 << 20
        environment = dict(os.environ, **JA)
        writer = subprocess.Popen([WINE_RUN, WINE_PREFIX, EXE, "-o", "wo\\x.wav", "-"],
                                  cwd=self.dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=environment)
        self.addCleanup(lambda: writer.poll() is None and writer.kill())
        writer.stdin.write(make_xpcm.xpcm_file(b"", size_field=36 + length) + b"\x05" * (1 << 20))
        writer.stdin.flush()
        deadline = time.monotonic() + 120
        while not [n for n in os.listdir(self.path("wo")) if n.endswith(".partial") and
                   os.path.getsize(self.path("wo", n)) > 0]:
            self.assertLess(time.monotonic(), deadline, "no temporary appeared")
            time.sleep(0.05)
        [temporary] = os.listdir(self.path("wo"))
        done = subprocess.run([NATIVE, "-d", "wo", "sm.PCM"], cwd=self.dir, capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(temporary, os.listdir(self.path("wo")))
        writer.stdin.write(b"\x05" * (length - (1 << 20)))
        _, err = writer.communicate(timeout=300)
        self.assertEqual((writer.returncode, err.decode()), (0, summary(1, 0, 0)))
        self.assertEqual(self.read("wo/x.wav"), make_xpcm.wave_header(length) + b"\x05" * length)
        self.assertEqual(self.read("wo/sm.wav"), wave_of(small))
        self.assertEqual(sorted(os.listdir(self.path("wo"))), ["sm.wav", "x.wav"])

    def test_a_tree_hundreds_of_folders_deep_converts_and_is_mirrored(self):
        depth = 250  # Wine resolves every long path from its root: deeper only costs time
        data = os.urandom(3000)
        deep = os.path.join("tree", *["d"] * depth)
        self.make(os.path.join(deep, "a.PCM"), data)
        code, err, _ = self.run_exe(["-d", "out", "tree"])
        self.assertEqual((code, err), (0, summary(1, 0, 0)))
        self.assertEqual(self.read(os.path.join("out", *["d"] * depth, "a.wav")), wave_of(data))

if __name__ == "__main__":
    unittest.main()
