"""cmake --install into a fresh prefix: the program, its manual page, its bash
completion and its documents, and the installed program at work."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import wave

BUILD_DIR = os.environ["BUILD_DIR"]
CMAKE = os.environ["CMAKE"]
EXAMPLE = os.environ["EXAMPLE"]


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="rsdinstall")
        subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", cls.prefix], check=True,
                       capture_output=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix)

    def installed(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_files_are_where_they_belong(self):
        for parts in (("bin", "rsd_conv"), ("share", "man", "man1", "rsd_conv.1"),
                      ("share", "bash-completion", "completions", "rsd_conv"),
                      ("share", "doc", "rsd_conv", "README.md"),
                      ("share", "doc", "rsd_conv", "LICENSE")):
            self.assertTrue(os.path.isfile(self.installed(*parts)), parts)
        self.assertTrue(os.access(self.installed("bin", "rsd_conv"), os.X_OK))
        with open(self.installed("share", "doc", "rsd_conv", "LICENSE")) as f:
            self.assertIn("Copyright (c) 2026 the rsd_conv authors", f.read())

    def test_installed_program_converts_the_example(self):
        with tempfile.TemporaryDirectory() as work:
            done = subprocess.run([self.installed("bin", "rsd_conv"), "-q", "-o", "tone.wav", EXAMPLE],
                                  cwd=work, capture_output=True)
            self.assertEqual((done.returncode, done.stderr), (0, b""))
            with wave.open(os.path.join(work, "tone.wav")) as w:
                self.assertEqual((w.getnchannels(), w.getframerate(), w.getnframes()), (2, 44100, 44100))

    @unittest.skipUnless(shutil.which("man"), "man is not installed")
    def test_manual_page_renders_and_names_every_option_of_the_usage(self):
        page = subprocess.run(["man", "-l", self.installed("share", "man", "man1", "rsd_conv.1")],
                              capture_output=True, text=True,
                              env=dict(os.environ, MANWIDTH="200", MAN_KEEP_FORMATTING="",
                                       LC_ALL="C.UTF-8"))
        self.assertEqual(page.returncode, 0, page.stderr)
        text = re.sub(r".\x08", "", page.stdout).replace("\u2010", "-").replace("\u2212", "-")
        for heading in ("NAME", "SYNOPSIS", "OPTIONS", "EXIT STATUS", "EXAMPLES"):
            self.assertIn(heading, text)
        usage = subprocess.run([self.installed("bin", "rsd_conv"), "--help"], capture_output=True,
                               text=True).stdout
        options = set(re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", usage))
        self.assertGreaterEqual(len(options), 20, options)
        for option in sorted(options):
            self.assertRegex(text, r"(?<![\w-])%s(?![\w-])" % re.escape(option), option)

    @unittest.skipUnless(shutil.which("bash"), "bash is not installed")
    def test_bash_completion_offers_options_and_pcm_files(self):
        with tempfile.TemporaryDirectory() as work:
            for name in ("a.PCM", "b.pcm", "c.txt"):
                open(os.path.join(work, name), "w").close()
            os.mkdir(os.path.join(work, "sub"))
            script = ('source "$1"; COMP_WORDS=(rsd_conv "$2"); COMP_CWORD=1; _rsd_conv; '
                      'printf "%s\\n" "${COMPREPLY[@]}"')
            completion = self.installed("share", "bash-completion", "completions", "rsd_conv")
            # With the bash-completion package's extglob, and in a plain bash without it.
            for shell in (["bash", "-O", "extglob"], ["bash", "--norc", "+O", "extglob"]):
                offered = lambda word: sorted(subprocess.run(  # noqa: E731
                    shell + ["-c", script, "bash", completion, word], cwd=work,
                    capture_output=True, text=True, check=True).stdout.split())
                self.assertEqual(offered(""), ["a.PCM", "b.pcm", "sub"], shell)
                self.assertIn("--no-clobber", offered("--no"), shell)
                self.assertEqual(offered("--chec"), ["--checksum"], shell)


if __name__ == "__main__":
    unittest.main()
