"""rsd_conv run as a process: scripted standard input, exact standard error,
exit status and output bytes, and the output read by WAVE readers of others."""
import errno
import os
import pty
import resource
import shutil
import signal
import subprocess
import unittest
import wave

from harness import make_xpcm  # noqa: I100
from harness import (ASKED, DONE, EXAMPLE, PROMPT, READ_FAULT, RSD_CONV, TITLE, ConverterTest,  # noqa: F401
                     expected_wave, overwrite_asked, overwrite_question, reason)

class Terminal(ConverterTest):
    def test_converts_the_example_for_other_readers(self):
        with open(EXAMPLE, "rb") as f:
            source = f.read()
        status, err, _ = self.run_conv([EXAMPLE], "tone\n")
        self.assertEqual((status, err), (0, ASKED + DONE))
        output = self.read("tone.wav")
        self.assertEqual(output, expected_wave(source[24:], len(source) - 24))
        with wave.open(self.path("tone.wav"), "rb") as w:
            self.assertEqual((w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()),
                             (2, 2, 44100, 44100))
            self.assertEqual(w.readframes(44100), source[24:])
        if shutil.which("soxi"):
            info = subprocess.run(["soxi", self.path("tone.wav")], capture_output=True, text=True)
            self.assertEqual(info.returncode, 0, info.stderr)
            self.assertIn("Channels       : 2", info.stdout)
            self.assertIn("Sample Rate    : 44100", info.stdout)
            self.assertIn("Precision      : 16-bit", info.stdout)
            self.assertIn("44100 samples", info.stdout)

    def test_usage_help_and_version(self):
        status, err, usage = self.run_conv(["--help"])
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(usage.startswith("使い方: rsd_conv SOURCE "), usage)
        for option in ("--output=FILE", "--directory=DIR", "--force", "--no-clobber", "--jobs=N",
                       "--info", "--json", "--quiet", "--sync", "--help", "--version"):
            self.assertIn(option, usage)
        self.assertEqual(self.run_conv(["-h"]), (0, "", usage))
        # Without a SOURCE the usage is an error: on standard error, status 2.
        for args in ([], [""]):
            self.assertEqual(self.run_conv(args), (2, usage, ""), args)
        for args in (["--version"], ["-V"]):
            status, err, out = self.run_conv(args)
            lines = out.splitlines()
            self.assertEqual((status, err, lines[:2]),
                             (0, "", ["rsd_conv " + os.environ["RSD_CONV_VERSION"], TITLE]))
            self.assertTrue(lines[2].startswith("Copyright (c) "), lines)
            self.assertIn("License MIT", lines[3])

    def test_refusals_name_the_file_and_ask_nothing(self):
        bad = {
            "wrong_magic": (b"XPCm" + make_xpcm.xpcm_file(b"")[4:],
                            "HeaderError: これはロウセンダの音声形式ではありません。\n"),
            "format": (make_xpcm.xpcm_file(b"", format_code=0x100),
                       "HeaderError: この形式のPCMフォーマットには対応していません。\n"),
            "size": (make_xpcm.xpcm_file(b"", size_field=35),
                     "HeaderError: ヘッダのデータサイズが不正です。\n"),
        }
        for name, (data, message) in bad.items():
            with open(self.path(name), "wb") as f:
                f.write(data)
            self.assertEqual(self.run_conv([name], "out\n")[:2], (1, message), name)
        # A backslash in a name is shown doubled, so that it never reads as an escape.
        for tail, error in (("missing %s%n%%\\.PCM", errno.ENOENT), ("in.PCM ", errno.ENOENT),
                            ("in.PCM/", errno.ENOTDIR)):
            self.source()
            self.assertEqual(self.run_conv([tail], "out\n")[:2],
                             (1, "FileOpenError: ファイル %s を読み込めません。%s\n"
                              % (tail.replace("\\", "\\\\"), reason(error))))
        self.assertFalse(os.path.exists(self.path("out.wav")))

    def test_cancel_and_relative_names(self):
        self.source()
        for answers in ("", "\n", "\r\n"):
            self.assertEqual(self.run_conv(["in.PCM"], answers)[:2], (3, ASKED))
        self.assertEqual(sorted(os.listdir(self.dir)), ["in.PCM"])
        os.mkdir(self.path("sub"))
        status, err, _ = self.run_conv(["in.PCM"], "sub/../sub/./x\r\n")
        self.assertEqual((status, err), (0, ASKED + DONE))
        self.assertEqual(self.read("sub/x.wav"), expected_wave(b"\x01\x02\x03\x04", 4))

    def test_a_dotted_folder_does_not_keep_the_name_from_its_extension(self):
        self.source()
        os.mkdir(self.path("素材 ver.2"))
        status, err, _ = self.run_conv(["in.PCM"], "素材 ver.2/結果\n")
        self.assertEqual((status, err), (0, ASKED + DONE))
        self.assertEqual(self.read("素材 ver.2/結果.wav"), expected_wave(b"\x01\x02\x03\x04", 4))

    def test_quiet_single_run_tells_no_completion(self):
        self.source()
        status, err, _ = self.run_conv(["-q", "in.PCM"], "out\n")
        self.assertEqual((status, err), (0, ASKED))
        self.assertEqual(self.read("out.wav"), expected_wave(b"\x01\x02\x03\x04", 4))

    def test_end_of_input_on_a_terminal_ends_the_prompts_line(self):
        self.source()
        main, secondary = pty.openpty()
        run = subprocess.Popen([RSD_CONV, "in.PCM"], cwd=self.dir, stdin=secondary,
                               stderr=secondary, stdout=subprocess.DEVNULL)
        os.close(secondary)
        shown = b""
        while PROMPT.encode() not in shown:
            shown += os.read(main, 4096)
        os.write(main, b"\x04")  # the terminal's end of input, Ctrl-D
        self.assertEqual(run.wait(timeout=60), 3)
        try:
            while True:
                chunk = os.read(main, 4096)
                if not chunk:
                    break
                shown += chunk
        except OSError:  # the other end is gone: everything has been read
            pass
        os.close(main)
        self.assertEqual(shown.decode(), PROMPT + "\r\n")

    def test_overwrite_questions(self):
        self.source()
        with open(self.path("old.wav"), "wb") as f:
            f.write(b"old")
        old = self.path("old.wav")
        # Declining the typed name asks for another; the end of input cancels.
        status, err, _ = self.run_conv(["in.PCM"], "old.wav\nno\n")
        self.assertEqual((status, err), (3, ASKED + overwrite_asked(old) + ASKED))
        status, err, _ = self.run_conv(["in.PCM"], "old.wav\nn\nnew.wav\n")
        self.assertEqual((status, err), (0, ASKED + overwrite_asked(old) + ASKED + DONE))
        self.assertEqual(self.read("old.wav"), b"old")
        # The ".wav" the converter adds names an existing file: asked once more, by the driver;
        # declined, the output question comes again.
        status, err, _ = self.run_conv(["in.PCM"], "old\n")
        self.assertEqual((status, err), (3, ASKED + overwrite_asked(old) + ASKED))
        self.assertEqual(self.read("old.wav"), b"old")
        status, err, _ = self.run_conv(["in.PCM"], "old\nYes\n")
        self.assertEqual((status, err), (0, ASKED + overwrite_asked(old) + DONE))
        self.assertEqual(self.read("old.wav"), expected_wave(b"\x01\x02\x03\x04", 4))

    def test_same_file_is_refused_and_kept(self):
        src = self.source()
        original = self.read("in.PCM")
        os.symlink("in.PCM", self.path("link.PCM"))
        os.link(src, self.path("hard.PCM"))
        for name in ("in.PCM", "./in.PCM", "sub/../in.PCM", "link.PCM", "hard.PCM"):
            os.makedirs(self.path("sub"), exist_ok=True)
            status, err, _ = self.run_conv(["in.PCM"], name + "\ny\n")
            shown = os.path.normpath(self.path(name))
            self.assertEqual((status, err), (1, ASKED + overwrite_asked(shown) +
                                             "FileOpenError: 出力先 %s は入力ファイルと同じです。\n" % shown))
            self.assertEqual(self.read("in.PCM"), original)

    def test_short_and_long_sources(self):
        self.source(b"\x09\x08", name="short.PCM", size_field=36 + 5, sample_rate=8000,
                    byte_rate=32000)
        self.assertEqual(self.run_conv(["short.PCM"], "s\n")[0], 0)
        self.assertEqual(self.read("s.wav"), expected_wave(b"\x09\x08", 5, 8000, 32000))
        self.source(b"\x09\x08\x07", name="long.PCM", size_field=36 + 1)
        self.assertEqual(self.run_conv(["long.PCM"], "l\n")[0], 0)
        self.assertEqual(self.read("l.wav"), expected_wave(b"\x09", 1))

    def test_full_disk_and_file_size_limit(self):
        self.source(os.urandom(3 << 20))
        os.symlink("/dev/full", self.path("full.wav"))
        status, err, _ = self.run_conv(["in.PCM"], "full.wav\ny\n")
        self.assertEqual(err, ASKED + overwrite_asked(self.path("full.wav")) +
                         "FileWriteError: ファイル %s の書き込み中にエラーが発生しました。%s\n"
                         % (self.path("full.wav"), reason(errno.ENOSPC)))
        self.assertEqual(status, 1)
        self.assertTrue(os.path.islink(self.path("full.wav")))

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))

        status, err, _ = self.run_conv(["in.PCM"], "cut\n", preexec=limit_file_size)
        self.assertEqual((status, err), (1, ASKED + "FileWriteError: ファイル %s の書き込み中に"
                                         "エラーが発生しました。%s\n"
                                         % (self.path("cut.wav"), reason(errno.EFBIG))))
        self.assertFalse(os.path.exists(self.path("cut.wav")))

    @unittest.skipUnless(READ_FAULT, "no read-fault library")
    def test_read_error_in_the_sample_data(self):
        self.source(os.urandom(3 << 20), name="bad.PCM")
        for after in (2, 24 + (1 << 20) + 5):
            status, err, _ = self.run_conv(["bad.PCM"], "out\n", env={
                "LD_PRELOAD": READ_FAULT, "RSD_FAULT_SUFFIX": "/bad.PCM",
                "RSD_FAULT_AFTER": str(after)})
            message = ("FileReadError: ファイル bad.PCM の読み込み中にエラーが発生しました。%s\n"
                       % reason(errno.EIO))
            self.assertEqual((status, err), (1, message if after == 2 else ASKED + message))
            self.assertFalse(os.path.exists(self.path("out.wav")))


if __name__ == "__main__":
    unittest.main()
