"""RSD_CONV.exe under Wine and Xvfb, driven as a person would drive it: the UI
driver starts it with an exact command line, reads every window it shows and
answers it. Texts come from the windows themselves."""
import os
import re
import resource
import signal
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "examples"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import make_xpcm  # noqa: E402
from shares import load_tests  # noqa: E402,F401  (PART=i/n: one share of the tests)

WINE_RUN = os.environ["WINE_RUN"]
WINE_PREFIX = os.environ["WINE_PREFIX"]
EXE = os.environ["RSD_CONV_EXE"]
DRIVER = os.environ["UI_DRIVER"]

TITLE = "ロウセンダPCMファイルコンバータ Ver" + os.environ["RSD_CONV_VERSION"]
USAGE = ("message", TITLE, "実行ファイル上に *.PCM をドロップするか、\\nコマンドライン上から\\n"
         "RSD_CONV {PCM File}\\nと指定してください。")
DIALOG = ("dialog", "出力先ファイル名を指定してください", "", "WAVE Files(*.WAV)")
DONE = ("message", "OK", "完了しました。")
DATA = bytes(range(256)) * 3


def win(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def reason_removed(seen):
    """The windows seen, with the system's reason taken off each message text.

    A failure to open, create, read or write ends in " (REASON)", the system's own
    words (FormatMessageW); the tests check that it is there, not its wording."""
    out = []
    for window in seen:
        if window[0] in ("message", "summary") and re.search(r" \([^()]+\)(\\n|$)", window[2]):
            window = window[:2] + (re.sub(r" \([^()]+\)(?=\\n|$)", "", window[2]), "reason")
        out.append(window)
    return out


def expected_wave(data):
    return make_xpcm.wave_header(len(data), 22050, 88200) + data


def setUpModule():
    global xvfb
    # A display of its own, where tests in parallel would move one mouse.
    if os.environ.get("DISPLAY") and not os.environ.get("OWN_DISPLAY"):
        xvfb = None
        return
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp"], pass_fds=[write], stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as display:
        os.environ["DISPLAY"] = ":" + display.readline().strip()


def tearDownModule():
    if xvfb:
        xvfb.terminate()
        xvfb.wait()


class Driven(unittest.TestCase):
    """A fresh folder per test, and the program driven in it."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="rsdwin")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def source(self, name="in.PCM", data=None):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "wb") as out:
            out.write(data if data is not None else
                      make_xpcm.xpcm_file(DATA, sample_rate=22050, byte_rate=88200))
        return self.path(name)

    def drive(self, command_line, *answers, preexec=None):
        """Runs the program with this exact command line in self.dir; returns what was seen."""
        script = self.path("script.txt")
        with open(script, "w", encoding="utf-8") as out:
            out.write("dir %s\nexe %s\ncmdline %s\n" % (win(self.dir), win(EXE), command_line))
            out.write("".join(a + "\n" for a in answers))
        try:
            done = subprocess.run([WINE_RUN, WINE_PREFIX, DRIVER, win(script)],
                                  capture_output=True, timeout=180, preexec_fn=preexec)
        finally:
            os.remove(script)
        self.assertEqual(done.returncode, 0, done.stdout.decode(errors="replace") +
                         done.stderr.decode(errors="replace"))
        return [tuple(line.split("\t")) for line in done.stdout.decode().splitlines()]

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()



class WindowsProgram(Driven):
    def test_program_file(self):
        with open(EXE, "rb") as f:
            image = f.read()
        pe = int.from_bytes(image[0x3C:0x40], "little")
        self.assertEqual(image[pe:pe + 4], b"PE\0\0")
        self.assertEqual(int.from_bytes(image[pe + 4:pe + 6], "little"), 0x14C)  # i386
        self.assertEqual(int.from_bytes(image[pe + 24:pe + 26], "little"), 0x10B)  # PE32
        self.assertEqual(int.from_bytes(image[pe + 24 + 68:pe + 24 + 70], "little"), 2)  # GUI
        dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", EXE], capture_output=True,
                              text=True, check=True).stdout
        dlls = {line.split(":")[1].strip().lower() for line in dump.splitlines()
                if "DLL Name:" in line}
        self.assertLessEqual(dlls, {"kernel32.dll", "user32.dll", "gdi32.dll", "comdlg32.dll",
                                    "msvcrt.dll", "comctl32.dll", "ole32.dll", "shell32.dll"})
        self.assertIn(TITLE.encode("utf-16-le"), image)  # the version resource's description
        self.assertIn("RSD_CONV.exe".encode("utf-16-le"), image)
        self.assertIn(b"Microsoft.Windows.Common-Controls", image)  # the manifest

    def test_usage_for_an_empty_tail(self):
        for line in ("RSD_CONV.exe", "RSD_CONV.exe   ", '"%s"' % win(EXE)):
            self.assertEqual(self.drive(line, "ok"), [USAGE, ("exit", "2")], line)

    def test_dropped_path_with_blanks_converts_into_the_starting_folder(self):
        src = self.source("My Music/a b.PCM")
        seen = self.drive('"%s" "%s"' % (win(EXE), win(src)), "save out", "ok")
        self.assertEqual(seen, [DIALOG, DONE, ("exit", "0")])
        self.assertEqual(self.read("out.wav"), expected_wave(DATA))

    def test_unreadable_tails(self):
        missing = win(self.path("no such file.PCM"))
        self.assertEqual(reason_removed(self.drive('RSD_CONV "%s"' % missing, "ok")), [
            ("message", "FileOpenError", "ファイル %s を読み込めません。" % missing, "reason"),
            ("exit", "1")])
        # Two items of which one names nothing: no batch, but the single run with the tail.
        a, b = self.source("a b.PCM"), self.path("c d.PCM")
        tail = '"%s" "%s"' % (win(a), win(b))
        self.assertEqual(reason_removed(self.drive("RSD_CONV " + tail, "ok")), [
            ("message", "FileOpenError", "ファイル %s を読み込めません。" % tail, "reason"),
            ("exit", "1")])

    def test_header_refusals_show_no_dialog(self):
        cases = {
            "magic.PCM": (b"XPCm" + make_xpcm.xpcm_file(DATA)[4:],
                          "これはロウセンダの音声形式ではありません。"),
            "format.PCM": (make_xpcm.xpcm_file(DATA, format_code=0x100),
                           "この形式のPCMフォーマットには対応していません。"),
            "size.PCM": (make_xpcm.xpcm_file(DATA, size_field=20), "ヘッダのデータサイズが不正です。"),
        }
        for name, (data, text) in cases.items():
            self.source(name, data)
            self.assertEqual(self.drive("RSD_CONV " + name, "ok"),
                             [("message", "HeaderError", text), ("exit", "1")])
        self.assertFalse([n for n in os.listdir(self.dir) if n.endswith(".wav")])

    def test_cancel_is_silent(self):
        self.source()
        self.assertEqual(self.drive("RSD_CONV in.PCM", "cancel"), [DIALOG, ("exit", "3")])
        self.assertEqual(sorted(os.listdir(self.dir)), ["in.PCM"])

    def test_overwrite_questions(self):
        self.source()
        with open(self.path("old.wav"), "wb") as f:
            f.write(b"old")
        # The name typed in full: the dialog asks itself.
        seen = self.drive("RSD_CONV in.PCM", "save old.wav", "yes", "ok")
        self.assertEqual(seen[0], DIALOG)
        self.assertEqual(seen[1][:2], ("message", DIALOG[1]))  # Wine's own wording follows
        self.assertEqual(seen[2:], [DONE, ("exit", "0")])
        self.assertEqual(self.read("old.wav"), expected_wave(DATA))
        # The ".wav" added by the converter names an existing file: asked again, declined,
        # and the dialog comes back (with the name typed before), here cancelled.
        with open(self.path("old.wav"), "wb") as f:
            f.write(b"old")
        question = "ファイル %s は既に存在します。\\n上書きしますか?" % win(self.path("old.wav"))
        self.assertEqual(self.drive("RSD_CONV in.PCM", "save old", "no", "cancel"),
                         [DIALOG, ("message", TITLE, question), DIALOG[:2] + ("old",) + DIALOG[3:],
                          ("exit", "3")])
        self.assertEqual(self.read("old.wav"), b"old")

    def test_a_windows_device_name_is_refused_and_the_dialog_comes_back(self):
        self.source()
        refused = "出力先 %s は Windows が装置に使う名前なので、作成できません。"
        # The dialog takes the device for a file that exists, and asks itself.
        seen = self.drive("RSD_CONV in.PCM", "save aux.wav", "yes", "ok", "cancel")
        self.assertEqual(seen[0], DIALOG)
        self.assertEqual(seen[1][:2], ("message", DIALOG[1]))  # Wine's own wording follows
        self.assertEqual(seen[2:], [("message", "FileOpenError", refused % win(self.path("aux.wav"))),
                                    DIALOG[:2] + ("aux.wav",) + DIALOG[3:], ("exit", "3")])
        # "nul" gets ".wav", and is no more the device than "aux.wav" is.
        seen = self.drive("RSD_CONV in.PCM", "save nul", "yes", "ok", "save out", "ok")
        self.assertEqual(seen[0], DIALOG)
        self.assertEqual(seen[1][:2], ("message", DIALOG[1]))  # Wine's dialog takes NUL as a file
        self.assertEqual(seen[2:], [("message", "FileOpenError", refused % win(self.path("nul.wav"))),
                                    DIALOG[:2] + ("nul",) + DIALOG[3:], DONE, ("exit", "0")])
        self.assertEqual(sorted(os.listdir(self.dir)), ["in.PCM", "out.wav"])

    def test_a_dotted_folder_does_not_keep_the_name_from_its_extension(self):
        self.source()
        os.mkdir(self.path("素材 ver.2"))
        seen = self.drive("RSD_CONV in.PCM", "save 素材 ver.2\\結果", "ok")
        self.assertEqual(seen, [DIALOG, DONE, ("exit", "0")])
        self.assertEqual(self.read("素材 ver.2/結果.wav"), expected_wave(DATA))

    def test_paths_of_more_than_260_and_1000_characters(self):
        deep = os.path.join("top", *["フォルダ%02d_" % i + "x" * 90 for i in range(11)])
        self.source(os.path.join(deep, "音声.PCM"))
        self.assertGreater(len(win(self.path(deep, "音声.PCM"))), 1000)
        # The single run: a long source. (Wine's save dialog itself takes no name past
        # 260 characters, nor can a process start in so deep a folder.)
        seen = self.drive('RSD_CONV "%s"' % win(self.path(deep, "音声.PCM")), "save 出力", "ok")
        self.assertEqual(seen, [DIALOG, DONE, ("exit", "0")])
        self.assertEqual(self.read("出力.wav"), expected_wave(DATA))
        # The batch: the tree below a dropped folder, mirrored into another.
        self.source(os.path.join("top", "short.PCM"))
        os.mkdir(self.path("out"))
        seen = self.drive("RSD_CONV.exe " + win(self.path("top")), "save " + win(self.path("out")), "ok")
        self.assertEqual(seen, [("dialog", "出力先フォルダを指定してください", "", ""),
                                ("message", "OK", "完了しました。\\n変換 2 件、スキップ 0 件、失敗 0 件。"),
                                ("exit", "0")])
        self.assertEqual(self.read(os.path.join("out", deep[len("top/"):], "音声.wav")),
                         expected_wave(DATA))

    def test_japanese_names(self):
        self.source("音声 ファイル.PCM")
        self.assertEqual(self.drive("RSD_CONV 音声 ファイル.PCM", "save 出力", "ok"),
                         [DIALOG, DONE, ("exit", "0")])
        self.assertEqual(self.read("出力.wav"), expected_wave(DATA))

    def test_source_chosen_in_another_letter_case_is_refused(self):
        self.source()
        original = self.read("in.PCM")
        seen = self.drive("RSD_CONV in.PCM", "save IN.pcm", "yes", "ok")
        self.assertEqual(seen[0], DIALOG)
        self.assertEqual(seen[2:], [("message", "FileOpenError", "出力先 %s は入力ファイルと同じです。"
                                     % win(self.path("IN.pcm"))), ("exit", "1")])
        self.assertEqual(self.read("in.PCM"), original)


    def test_replaced_file_survives_a_failed_write_and_a_kill(self):
        """The old file stays byte for byte, and nothing else is left in the folder."""
        self.source("big.PCM", make_xpcm.xpcm_file(os.urandom(1 << 20) * 160))
        old = os.urandom(5000)
        with open(self.path("old.wav"), "wb") as f:
            f.write(old)

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (8 << 20, 8 << 20))

        seen = reason_removed(self.drive("RSD_CONV big.PCM", "save old.wav", "yes", "ok",
                                         preexec=limit_file_size))
        self.assertEqual(seen[0], DIALOG)
        self.assertEqual(seen[2:], [("message", "FileWriteError", "ファイル %s の書き込み中にエラーが"
                                     "発生しました。" % win(self.path("old.wav")), "reason"),
                                    ("exit", "1")])
        self.assertEqual(self.read("old.wav"), old)
        self.assertEqual(sorted(os.listdir(self.dir)), ["big.PCM", "old.wav"])

        seen = self.drive("RSD_CONV big.PCM", "save old.wav", "yes", "kill")
        self.assertEqual(seen[0], DIALOG)
        self.assertEqual(seen[2:], [("killed",), ("exit", "99")])
        self.assertEqual(self.read("old.wav"), old)
        self.assertEqual(sorted(os.listdir(self.dir)), ["big.PCM", "old.wav"])


PICKER = ("dialog", "出力先フォルダを指定してください", "", "")


def batch_done(converted, skipped):
    return ("message", "OK", "完了しました。\\n変換 %d 件、スキップ %d 件、失敗 0 件。" % (converted, skipped))


class DroppedBatch(Driven):
    maxDiff = None
    """Many files, or a folder, dropped onto the program at once."""

    def wave_of(self, name, data):
        self.assertEqual(self.read(name), expected_wave(data), name)

    def files(self, *names, data=None):
        made = {}
        for name in names:
            made[name] = data if data is not None else os.urandom(700 + 3 * len(name))
            self.source(name, make_xpcm.xpcm_file(made[name], sample_rate=22050, byte_rate=88200))
        return made

    def test_three_files_one_with_a_blank_go_to_the_chosen_folder(self):
        made = self.files("a.PCM", "b.pcm", "My Music/c d.PCM")
        os.mkdir(self.path("out"))
        line = 'RSD_CONV.exe %s %s "%s"' % (win(self.path("a.PCM")), win(self.path("b.pcm")),
                                            win(self.path("My Music/c d.PCM")))
        seen = self.drive(line, "save " + win(self.path("out")), "ok")
        self.assertEqual(seen, [PICKER, batch_done(3, 0), ("exit", "0")])
        for name, data in made.items():
            self.wave_of("out/" + os.path.basename(name)[:-4] + ".wav", data)

    def test_folder_with_nested_files_and_a_bad_one_mirrors_below_the_folder(self):
        made = self.files("drop/a.PCM", "drop/sub/b.pcm", "drop/sub/deep/c.Pcm")
        self.source("drop/sub/bad.PCM", b"RIFF, not XPCM")
        self.source("drop/notes.txt", b"not a source")
        # The picker opens in the folder that holds the dropped one: "." chooses it.
        seen = self.drive("RSD_CONV.exe " + win(self.path("drop")), "save .", "ok")
        self.assertEqual(seen, [PICKER, (
            "summary", "ConversionError", "変換 3 件、スキップ 0 件、失敗 1 件。\\n\\n【失敗 1 件】\\n"
            "sub\\bad.PCM: これはロウセンダの音声形式ではありません。"), ("exit", "1")])
        for name, data in made.items():
            self.wave_of(name[len("drop/"):-4] + ".wav", data)
        self.assertFalse(os.path.exists(self.path("sub/bad.wav")))

    def test_two_dropped_folders_of_one_layout_keep_their_names(self):
        made = self.files(*["Disc%d/BGM/曲%02d.PCM" % (d, i) for d in (1, 2) for i in range(3)])
        os.mkdir(self.path("out"))
        seen = self.drive("RSD_CONV.exe %s %s" % (win(self.path("Disc1")), win(self.path("Disc2"))),
                          "save " + win(self.path("out")), "ok")
        self.assertEqual(seen, [PICKER, batch_done(6, 0), ("exit", "0")])
        for name, data in made.items():
            self.wave_of("out/" + name[:-4] + ".wav", data)
        # A second folder without sources: the first keeps its name all the same.
        self.source("Extras/readme.txt", b"no sources here")
        os.mkdir(self.path("out2"))
        seen = self.drive("RSD_CONV.exe %s %s" % (win(self.path("Disc1")), win(self.path("Extras"))),
                          "save " + win(self.path("out2")), "ok")
        self.assertEqual(seen, [PICKER, ("summary", "ConversionError", "変換 3 件、スキップ 0 件、失敗 1 件。"
                                         "\\n\\n【失敗 1 件】\\nフォルダ %s には *.PCM ファイルがありません。"
                                         % win(self.path("Extras"))), ("exit", "1")])
        for name, data in made.items():
            if name.startswith("Disc1/"):
                self.wave_of("out2/" + name[:-4] + ".wav", data)

    def test_a_clash_names_the_source_that_keeps_the_output(self):
        made = self.files("one/x.PCM", "two/X.pcm")
        os.mkdir(self.path("out"))
        seen = self.drive("RSD_CONV.exe %s %s" % (win(self.path("one/x.PCM")), win(self.path("two/X.pcm"))),
                          "save " + win(self.path("out")), "ok")
        self.assertEqual(seen, [PICKER, ("summary", "ConversionError", "変換 1 件、スキップ 0 件、失敗 1 件。"
                                         "\\n\\n【失敗 1 件】\\nX.pcm: 出力先 X.wav は %s の出力先と重なります。"
                                         % win(self.path("one/x.PCM"))), ("exit", "1")])
        self.wave_of("out/x.wav", made["one/x.PCM"])

    def test_nothing_convertible_tells_each_reason_and_asks_nothing(self):
        self.source("x/bad.PCM", b"nothing")
        self.source("x/worse.PCM", make_xpcm.xpcm_file(b"", format_code=1))
        seen = self.drive("RSD_CONV.exe %s %s" % (win(self.path("x/bad.PCM")),
                                                   win(self.path("x/worse.PCM"))), "ok")
        self.assertEqual(seen, [("summary", "FileOpenError", "変換できる *.PCM ファイルがありません。\\n\\n"
                                 "【失敗 2 件】\\nbad.PCM: これはロウセンダの音声形式ではありません。\\n"
                                 "worse.PCM: この形式のPCMフォーマットには対応していません。"),
                                ("exit", "1")])

    def test_cancelling_the_folder_picker_writes_nothing(self):
        self.files("a.PCM", "b.PCM")
        seen = self.drive("RSD_CONV.exe a.PCM b.PCM", "cancel")
        self.assertEqual(seen, [PICKER, ("exit", "3")])
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.PCM", "b.PCM"])

    def test_yes_no_and_cancel_at_the_existing_outputs_question(self):
        made = self.files("a.PCM", "b.PCM", "c.PCM")
        question = ("message", TITLE, "出力先に同じ名前のファイルが 2 個あります。\\n・a.wav\\n・b.wav\\n"
                    "上書きしますか?\\n(「いいえ」はそれらのファイルを飛ばします。)")
        cases = (("yes", [batch_done(3, 0), ("exit", "0")]),
                 ("no", [batch_done(1, 2), ("exit", "0")]),
                 ("cancel", [("exit", "3")]))
        for answer, rest in cases:
            with self.subTest(answer=answer):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                os.mkdir(self.path("out"))
                for name in ("a.wav", "b.wav"):
                    with open(self.path("out", name), "wb") as f:
                        f.write(b"old")
                seen = self.drive("RSD_CONV.exe a.PCM b.PCM c.PCM", "save " + win(self.path("out")),
                                  answer, "ok")
                self.assertEqual(seen, [PICKER, question] + rest)
                for name in ("a", "b"):
                    if answer == "yes":
                        self.wave_of("out/%s.wav" % name, made[name + ".PCM"])
                    else:
                        self.assertEqual(self.read("out/%s.wav" % name), b"old")
                if answer == "cancel":
                    self.assertEqual(sorted(os.listdir(self.path("out"))), ["a.wav", "b.wav"])
                else:
                    self.wave_of("out/c.wav", made["c.PCM"])

    def test_no_when_every_output_exists_is_a_completion_with_every_file_skipped(self):
        cases = (("folder", ["drop/a.PCM", "drop/b.PCM", "drop/sub/c.PCM"],
                  ["a.wav", "b.wav", "sub\\c.wav"]),
                 ("files", ["f%d.PCM" % i for i in range(5)], ["f%d.wav" % i for i in range(3)]))
        for kind, names, shown in cases:
            with self.subTest(kind):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                self.files(*names)
                for name in names:
                    below = name[len("drop/"):] if kind == "folder" else name
                    os.makedirs(os.path.dirname(self.path("out", below)), exist_ok=True)
                    with open(self.path("out", below[:-4] + ".wav"), "wb") as f:
                        f.write(b"old")
                line = "RSD_CONV.exe " + (win(self.path("drop")) if kind == "folder" else
                                          " ".join(win(self.path(n)) for n in names))
                seen = self.drive(line, "save " + win(self.path("out")), "no", "ok")
                # Three of the taken names, and how many more.
                listed = "".join("・%s\\n" % name for name in shown)
                more = "ほか %d 個\\n" % (len(names) - 3) if len(names) > 3 else ""
                self.assertEqual(seen, [PICKER, (
                    "message", TITLE, "出力先に同じ名前のファイルが %d 個あります。\\n%s%s上書きしますか?"
                    "\\n(「いいえ」はそれらのファイルを飛ばします。)" % (len(names), listed, more)),
                    batch_done(0, len(names)), ("exit", "0")])

    def test_summary_lists_failures_then_warnings_each_under_its_heading(self):
        self.files("VOICE/ch01/ok.PCM")
        self.source("VOICE/ch01/途中まで.PCM", make_xpcm.xpcm_file(
            DATA, sample_rate=22050, byte_rate=88200, size_field=36 + len(DATA) + 100))
        self.source("VOICE/ch01/bad.PCM", b"RIFF, not XPCM")
        os.makedirs(self.path("empty"))
        os.mkdir(self.path("out"))
        seen = self.drive("RSD_CONV.exe %s %s" % (win(self.path("VOICE")), win(self.path("empty"))),
                          "save " + win(self.path("out")), "ok")
        # Each line the path below the dropped item, after the folder's name (two were
        # dropped, even if one holds nothing), and its reason once.
        self.assertEqual(seen, [PICKER, (
            "summary", "ConversionError", "変換 2 件、スキップ 0 件、失敗 2 件。\\n\\n"
            "【失敗 2 件】\\n"
            "VOICE\\ch01\\bad.PCM: これはロウセンダの音声形式ではありません。\\n"
            "フォルダ %s には *.PCM ファイルがありません。\\n\\n"
            "【警告 1 件】\\n"
            "ファイル VOICE\\ch01\\途中まで.PCM のデータは 100 バイト足りないため、0xFF で埋めました。"
            % win(self.path("empty"))), ("exit", "1")])
        self.assertTrue(os.path.isfile(self.path("out/VOICE/ch01/ok.wav")))

    def test_output_folder_that_is_a_link_is_not_entered(self):
        made = self.files("drop/a.PCM", "drop/sub/b.PCM")
        os.makedirs(self.path("out"))
        os.makedirs(self.path("elsewhere"))
        os.symlink(self.path("elsewhere"), self.path("out/sub"))  # a reparse point to Windows
        seen = reason_removed(self.drive("RSD_CONV.exe " + win(self.path("drop")),
                                         "save " + win(self.path("out")), "ok"))
        # The output named below the chosen folder.
        self.assertEqual(seen, [PICKER, ("summary", "ConversionError", "変換 1 件、スキップ 0 件、"
                                         "失敗 1 件。\\n\\n【失敗 1 件】\\nsub\\b.PCM: ファイル sub\\b.wav "
                                         "を作成できません。", "reason"), ("exit", "1")])
        self.wave_of("out/a.wav", made["drop/a.PCM"])
        self.assertEqual(os.listdir(self.path("elsewhere")), [])

    def test_summary_lists_every_failure(self):
        self.files("a.PCM")
        for i in range(12):
            self.source("f%02d.PCM" % i, b"XPCM\x40\0\0\0\x01\0")
        names = ["a.PCM"] + ["f%02d.PCM" % i for i in range(12)]
        seen = self.drive("RSD_CONV.exe " + " ".join(names), "save .", "ok")
        listed = "".join("\\nf%02d.PCM: この形式のPCMフォーマットには対応していません。" % i
                         for i in range(12))
        self.assertEqual(seen, [PICKER, ("summary", "ConversionError", "変換 1 件、スキップ 0 件、"
                                         "失敗 12 件。\\n\\n【失敗 12 件】" + listed), ("exit", "1")])

    def test_a_long_summary_scrolls_and_its_thumb_moves_with_the_text(self):
        self.source("many/a.PCM")
        for i in range(150):
            self.source("many/f%03d.PCM" % i, b"XPCM\x40\0\0\0\x01\0")
        os.mkdir(self.path("out"))
        seen = self.drive("RSD_CONV.exe " + win(self.path("many")), "save " + win(self.path("out")),
                          "scroll", "ok")
        self.assertEqual([window[:2] for window in seen[:2]],
                         [PICKER[:2], ("summary", "ConversionError")])
        kind, line, bar, back = seen[2]
        self.assertEqual((kind, bar, back), ("scrolled", "moved", "back"), seen[2])
        self.assertGreater(int(line), 100)  # the text did scroll, most of its 153 lines
        self.assertEqual(seen[3:], [("exit", "1")])

    def big_drop(self):
        """Enough files to be seen under way: each costs Wine a few milliseconds."""
        block = os.urandom(4096)
        for i in range(2400):
            self.source("big/d%d/f%04d.PCM" % (i % 8, i), make_xpcm.xpcm_file(
                block, sample_rate=22050, byte_rate=88200))
        os.mkdir(self.path("out"))
        return block

    def test_progress_window_is_read_and_a_cancel_says_so(self):
        block = self.big_drop()
        seen = self.drive("RSD_CONV.exe " + win(self.path("big")), "save " + win(self.path("out")),
                          "cancel", "ok")
        self.assertEqual(seen[0], PICKER)
        self.assertEqual(len(seen[1]), 7, seen)
        kind, title, files, name, time_left, position, button = seen[1]
        self.assertEqual((kind, title, button), ("progress", TITLE, "キャンセル"))
        self.assertRegex(files, r"^\d+ / 2400 件$")
        self.assertRegex(name, r"^d\d\\f\d{4}\.PCM$")
        self.assertRegex(time_left, r"^\d+%  残り \d+:\d\d$")
        self.assertTrue(0 <= int(position) <= 1000)
        converted = [os.path.join(folder, name) for folder, _, names in os.walk(self.path("out"))
                     for name in names]
        self.assertLess(len(converted), 2400)
        # Stopped: it says so, with what was done and what was not, as a cancel ends.
        self.assertEqual(seen[2:], [("message", "ConversionError", "中断しました。変換 %d 件、スキップ 0 件、"
                                     "失敗 0 件、未変換 %d 件。" % (len(converted), 2400 - len(converted))),
                                    ("exit", "3")])
        for output in converted:
            with open(output, "rb") as f:
                self.assertEqual(f.read(), expected_wave(block), output)

    def test_a_cancelled_summary_lists_the_bad_headers_found_before(self):
        self.big_drop()
        # Last in the plan: found by the check, never reached by a worker.
        self.source("big/d7/zz.PCM", b"RIFF, not XPCM")
        seen = self.drive("RSD_CONV.exe " + win(self.path("big")), "save " + win(self.path("out")),
                          "cancel", "ok")
        self.assertEqual(seen[1][0], "progress")
        converted = sum(len(names) for _, _, names in os.walk(self.path("out")))
        self.assertEqual(seen[2:], [("summary", "ConversionError", "中断しました。変換 %d 件、スキップ 0 件、"
                                     "失敗 1 件、未変換 %d 件。\\n\\n【失敗 1 件】\\n"
                                     "d7\\zz.PCM: これはロウセンダの音声形式ではありません。"
                                     % (converted, 2400 - converted)), ("exit", "3")])

    def test_the_end_during_a_held_drag_of_the_window_shows_the_summary(self):
        self.big_drop()
        seen = self.drive("RSD_CONV.exe " + win(self.path("big")), "save " + win(self.path("out")),
                          "drag", "ok")
        self.assertEqual(seen[1][0], "progress")
        self.assertEqual(seen[2:], [("dragged",), batch_done(2400, 0), ("exit", "0")])

    def test_the_end_with_the_system_menu_open_still_shows_the_summary(self):
        self.big_drop()
        seen = self.drive("RSD_CONV.exe " + win(self.path("big")), "save " + win(self.path("out")),
                          "sysmenu", "ok")
        self.assertEqual(seen[0], PICKER)
        self.assertEqual(seen[1][0], "progress")
        self.assertEqual(seen[2:], [batch_done(2400, 0), ("exit", "0")])


if __name__ == "__main__":
    unittest.main()
