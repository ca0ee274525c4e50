"""The committed files that a script of this tree makes are what the script makes
today: each is made again into a scratch folder and compared byte for byte with
the committed one. The terminal's width and format tables are made from Debian's
unicode-data, the example and the fuzzer's starting files by examples/make_xpcm.py.

  [UNICODE_DATA=/usr/share/unicode] python3 tests/generated_test.py -v
"""
import difflib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
UNICODE_DATA = os.environ.get("UNICODE_DATA", "/usr/share/unicode")


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Generated(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="rsdgenerated")
        self.addCleanup(shutil.rmtree, self.scratch)

    def run_script(self, *args):
        done = subprocess.run([sys.executable, "-B"] + list(args), cwd=self.scratch,
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def assertSameFile(self, made, committed, maker):
        """The file made here equals the committed one; else the lines that differ."""
        got, want = read(made), read(os.path.join(SOURCE, committed))
        if got == want:
            return
        try:
            lines = list(difflib.unified_diff(want.decode().splitlines(), got.decode().splitlines(),
                                              committed + " (committed)", committed + " (made now)",
                                              lineterm="", n=1))
            shown = "\n".join(lines[:40] + (["..."] if len(lines) > 40 else []))
        except UnicodeDecodeError:
            first = next((i for i, (a, b) in enumerate(zip(want, got)) if a != b),
                         min(len(want), len(got)))
            shown = "%d bytes committed, %d made now, the first difference at byte %d" % (
                len(want), len(got), first)
        self.fail("%s is not what %s makes now; run it and commit the result:\n%s"
                  % (committed, maker, shown))

    def test_width_and_format_tables(self):
        for name in ("UnicodeData.txt", "EastAsianWidth.txt", os.path.join("emoji", "emoji-data.txt")):
            if not os.path.exists(os.path.join(UNICODE_DATA, name)):
                self.skipTest("no %s in %s: Debian's unicode-data is not installed "
                              "(tests/run_all installs it)" % (name, UNICODE_DATA))
        # The script writes beside itself: a copy of it writes into the scratch folder.
        script = os.path.join(self.scratch, "make_width_table.py")
        shutil.copy(os.path.join(SOURCE, "terminal", "make_width_table.py"), script)
        self.run_script(script, UNICODE_DATA)
        for table in ("width_table.inc", "format_table.inc"):
            with self.subTest(table):
                self.assertSameFile(os.path.join(self.scratch, table), "terminal/" + table,
                                    "terminal/make_width_table.py")

    def test_example(self):
        made = os.path.join(self.scratch, "tone.PCM")
        self.run_script(os.path.join(SOURCE, "examples", "make_xpcm.py"), "tone", made)
        self.assertSameFile(made, "examples/tone.PCM", "examples/make_xpcm.py tone")

    def test_fuzzer_starting_files(self):
        # The committed corpus holds the regression cases too: each file the
        # generator makes is there, with the generator's bytes.
        made = os.path.join(self.scratch, "corpus")
        self.run_script(os.path.join(SOURCE, "examples", "make_xpcm.py"), "corpus", made)
        names = sorted(os.listdir(made))
        self.assertTrue(names)
        for name in names:
            with self.subTest(name):
                committed = "tests/fuzz/corpus/" + name
                self.assertTrue(os.path.exists(os.path.join(SOURCE, committed)),
                                "%s is not committed" % committed)
                self.assertSameFile(os.path.join(made, name), committed,
                                    "examples/make_xpcm.py corpus")


if __name__ == "__main__":
    unittest.main()
