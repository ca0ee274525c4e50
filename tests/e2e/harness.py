"""What the end-to-end tests of rsd_conv share: the program under test, its
texts, expected outputs, a fresh folder per test, and ways to run the program
and to wait for what it shows or writes."""
import fcntl
import os
import pty
import select
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "examples"))
import make_xpcm  # noqa: E402,F401

RSD_CONV = os.environ["RSD_CONV"]
# The tests read the Japanese edition unless they ask for another.
for _name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):
    os.environ.pop(_name, None)
os.environ["LANG"] = "ja_JP.UTF-8"
READ_FAULT = os.environ.get("READ_FAULT")
EXAMPLE = os.environ["EXAMPLE"]
# Built to write outputs under hidden names, as where O_TMPFILE is missing.
NAMED_TEMPORARIES = os.environ.get("NAMED_TEMPORARIES", "0") not in ("0", "", "OFF", "FALSE")
# Built with the sanitizers, whose shadow memory no address-space limit leaves room for.
SANITIZED = os.environ.get("SANITIZED", "0") not in ("0", "", "OFF", "FALSE")

TITLE = "ロウセンダPCMファイルコンバータ Ver" + os.environ["RSD_CONV_VERSION"]
PROMPT = "出力先ファイル名を指定してください: "
# A prompt answered from a pipe: nothing is echoed, so a line feed follows it.
ASKED = PROMPT + "\n"
DONE = "OK: 完了しました。\n"
# After a run that refused existing outputs.
HINT = "rsd_conv: 既にある出力は -f で置き換え、-n か -u で飛ばせます。\n"


def existing(count):
    """After a run that refused two or more existing outputs: their count and the hint."""
    return ("rsd_conv: FileExistsError: 既にある出力 %d 個は変換しませんでした。"
            "-f で置き換え、-n か -u で飛ばせます。\n" % count)


def reason(error):
    """The system's description of an errno value, as rsd_conv appends it."""
    return " (%s)" % os.strerror(error)


def overwrite_question(path):
    return "ファイル %s は既に存在します。\n上書きしますか? [y/N]: " % path


def overwrite_asked(path):
    return overwrite_question(path) + "\n"


def summary(converted, skipped, failed):
    """The last line of a batch in the Japanese edition."""
    return "%s: 変換 %d 件、スキップ %d 件、失敗 %d 件。\n" % (
        "ConversionError" if failed else "OK", converted, skipped, failed)


def snapshot(top):
    """Everything below `top`, to show that a run left it as it was: each entry's
    kind, bits and time, a file's bytes and a link's target."""
    seen = {}
    for folder, folders, files in os.walk(top):
        for name in folders + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            content = None
            if stat.S_ISLNK(info.st_mode):
                content = os.readlink(path)
            elif stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    content = f.read()
            seen[os.path.relpath(path, top)] = (info.st_mode, info.st_mtime_ns, content)
    return seen


def expected_wave(data, length, rate=44100, byte_rate=176400):
    return make_xpcm.wave_header(length, rate, byte_rate) + (data + b"\xff" * length)[:length]


def slow_reads(suffix, microseconds=40000):
    """The environment that makes every read of the file ending in `suffix` wait."""
    return {"LD_PRELOAD": READ_FAULT, "RSD_FAULT_SUFFIX": suffix,
            "RSD_FAULT_DELAY_US": str(microseconds)}


def held_reads(suffix, after, release):
    """The environment that lets `after` bytes of each file ending in `suffix` be
    read, then holds every further read of it until the file `release` exists."""
    return {"LD_PRELOAD": READ_FAULT, "RSD_FAULT_SUFFIX": suffix,
            "RSD_FAULT_HOLD_AFTER": str(after), "RSD_FAULT_RELEASE": release}


def wait_until(condition, what, timeout=60):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.01)


def written_bytes(pid, folder):
    """The largest file that process `pid` has open for writing in `folder`, by
    its descriptor: an unnamed temporary file has no name to look for."""
    largest = 0
    try:
        descriptors = os.listdir("/proc/%d/fd" % pid)
    except FileNotFoundError:
        return 0
    for fd in descriptors:
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            with open("/proc/%d/fdinfo/%s" % (pid, fd)) as info:
                flags = int(info.read().split("flags:")[1].split()[0], 8)
            if target.startswith(folder + "/") and flags & 3 != os.O_RDONLY:
                largest = max(largest, os.stat("/proc/%d/fd/%s" % (pid, fd)).st_size)
        except (OSError, IndexError, ValueError):
            continue
    return largest


class Run:
    """rsd_conv running in the background, its standard input and error pipes at hand."""

    def __init__(self, args, cwd, env=None, preexec=None):
        self.process = subprocess.Popen([RSD_CONV] + args, cwd=cwd, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=dict(os.environ, **(env or {})), preexec_fn=preexec)
        self.err = b""

    def answer(self, text):
        self.process.stdin.write(text.encode())
        self.process.stdin.flush()

    def wait_for_text(self, text, timeout=60):
        """Reads standard error until it shows `text`."""
        wanted = text.encode()
        deadline = time.monotonic() + timeout
        while wanted not in self.err:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.process.stderr], [], [], left)[0]:
                raise AssertionError("no %r on standard error, only %r" % (text, self.err.decode()))
            chunk = os.read(self.process.stderr.fileno(), 65536)
            if not chunk:
                raise AssertionError("ended without %r: %r" % (text, self.err.decode()))
            self.err += chunk

    def wait_for_output(self, folder, size=2 << 20):
        """Waits until the output being written in `folder` has grown past `size` bytes."""
        wait_until(lambda: written_bytes(self.process.pid, folder) > size or
                   self.process.poll() is not None, "the output to grow")
        if self.process.poll() is not None:
            raise AssertionError("ended before its output grew: %r" % self.finish()[1])

    def finish(self, timeout=120):
        out, rest = self.process.communicate(timeout=timeout)  # closes standard input too
        self.err += rest
        return self.process.returncode, self.err.decode(), out


class ConverterTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="rsdconv")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def source(self, data=b"\x01\x02\x03\x04", name="in.PCM", **fields):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "wb") as out:
            out.write(make_xpcm.xpcm_file(data, **fields))
        return self.path(name)

    def run_conv(self, args, answers="", env=None, preexec=None, cwd=None):
        done = subprocess.run([RSD_CONV] + args, input=answers.encode(), capture_output=True,
                              cwd=cwd or self.dir, env=dict(os.environ, **(env or {})),
                              preexec_fn=preexec, timeout=300)
        return done.returncode, done.stderr.decode(), done.stdout.decode()

    def start(self, args, env=None, preexec=None):
        run = Run(args, self.dir, env, preexec)
        self.addCleanup(lambda: run.process.poll() is None and run.process.kill())
        return run

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def listing(self, folder=None):
        return sorted(os.listdir(folder or self.dir))

    def progress_at(self, columns, args, env=None, stdout_too=False):
        """Runs rsd_conv with standard error (and with `stdout_too` standard output)
        on a pseudo-terminal `columns` wide; returns every line drawn on it."""
        main, secondary = pty.openpty()
        fcntl.ioctl(secondary, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        run = subprocess.Popen([RSD_CONV] + args, cwd=self.dir, stdin=subprocess.DEVNULL,
                               stdout=secondary if stdout_too else subprocess.DEVNULL,
                               stderr=secondary,
                               env=dict(os.environ, **(env or {})))
        os.close(secondary)
        shown = b""
        while True:
            try:
                chunk = os.read(main, 65536)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        os.close(main)
        self.assertEqual(run.wait(timeout=120), 0)
        text = shown.decode()
        return [part.replace("\x1b[K", "") for line in text.split("\r\n") for part in line.split("\r")]


class TreeTest(ConverterTest):
    """A batch over a tree of random sources, run without a terminal or an answer."""
    smallest = 2000  # bytes of samples in the sources `make` invents

    def make(self, name, data=None):
        data = os.urandom(self.smallest + 7 * len(name)) if data is None else data
        self.source(data, name=name)
        return data

    def run_batch(self, args, env=None, preexec=None, timeout=120):
        done = subprocess.run([RSD_CONV] + args, capture_output=True, cwd=self.dir, timeout=timeout,
                              env=dict(os.environ, **(env or {})), stdin=subprocess.DEVNULL,
                              preexec_fn=preexec)
        return done.returncode, done.stderr.decode(), done.stdout

    def assert_output(self, name, data):
        self.assertEqual(self.read(name), expected_wave(data, len(data)), name)
