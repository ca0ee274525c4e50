#!/usr/bin/env python3
"""Times rsd_conv against a plain copy, sox and ffmpeg, interleaved, and checks
every output it timed: single files of several sizes against cat, and folder
trees of many files (corpus.py) against cp -r and shell loops.

  bench.py --rsd-conv PATH [--exe RSD_CONV.exe --console rsd_conv.exe --driver ui_driver.exe
           --wine-run W --prefix P]
           [--sizes 1M,64M,1G] [--corpora A,B] [--runs 5] [--slow-runs 2] [--smoke]

--smoke converts a 1 MiB file and a small tree once with every tool present and
checks the outputs, timing nothing.
"""
import argparse
import atexit
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "examples"))
import make_xpcm  # noqa: E402
import corpus  # noqa: E402

BENCH_DATA = os.path.join(HERE, "data")
UNITS = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}


def parse_size(text):
    return int(text[:-1]) * UNITS[text[-1]] if text[-1] in UNITS else int(text)


def run_measured(argv, stdin=None, stdout=None):
    """Runs one command under GNU time; returns (wall seconds, peak resident KiB).

    GNU time, a small process, reports the peak of the command alone: a child
    forked from this Python process would count Python's pages until its exec."""
    report = os.path.join(BENCH_DATA, "time.out")
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + argv, stdin=stdin,
                          stdout=stdout or subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        raise SystemExit("%s failed (%d): %s" % (argv[0], done.returncode,
                                                 done.stderr.decode(errors="replace")))
    with open(report) as f:
        return seconds, int(f.read().split()[-1])


def same_file_contents(path, expected_parts):
    """Compares a file against a sequence of (path, offset, length) or bytes pieces, in chunks."""
    with open(path, "rb") as got:
        for part in expected_parts:
            if isinstance(part, bytes):
                if got.read(len(part)) != part:
                    return False
                continue
            source, offset, length = part
            with open(source, "rb") as want:
                want.seek(offset)
                while length:
                    step = min(length, 1 << 22)
                    if got.read(step) != want.read(step):
                        return False
                    length -= step
        return got.read(1) == b""


def wave_frames_match(path, raw, length):
    """Another tool's WAVE: 16-bit stereo at 44100 Hz whose frames are the raw data."""
    with wave.open(path, "rb") as w:
        if (w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()) != \
                (2, 2, 44100, length // 4):
            return False
        with open(raw, "rb") as want:
            while True:
                frames = w.readframes(1 << 20)
                if not frames:
                    return want.read(1) == b""
                if want.read(len(frames)) != frames:
                    return False


class Tools:
    def __init__(self, args, workdir):
        self.args = args
        self.dir = workdir

    def available(self, size):
        tools = ["rsd_conv", "cat"]
        if size <= (1 << 20):
            # A new small file on the disk the data is on: where a thread more would show.
            tools += ["rsd_conv -o (disk)", "cat (disk)"]
        tools += [t for t in ("sox", "ffmpeg") if shutil.which(t)]
        if self.args.exe and size >= (1 << 30) or (self.args.exe and self.args.smoke):
            tools.append("RSD_CONV.exe (Wine)")
            if self.args.console:
                # Against Wine's own copy of the same file, in the same run.
                tools += ["rsd_conv.exe (Wine)", "copy (Wine)"]
        return tools

    def run(self, tool, source, raw, output):
        if os.path.exists(output):
            os.remove(output)
        # No tool pays for the writeback of what the one before it wrote.
        os.sync()
        if tool == "rsd_conv":
            answer = os.path.join(self.dir, "answer")
            with open(answer, "w") as f:
                f.write(output + "\n")
            with open(answer) as stdin:
                return run_measured([self.args.rsd_conv, source], stdin=stdin)
        if tool == "rsd_conv -o (disk)":
            return run_measured([self.args.rsd_conv, "-q", "-o", output, source])
        if tool.startswith("cat"):
            with open(output, "wb") as stdout:
                return run_measured(["cat", source], stdout=stdout)
        if tool == "sox":
            return run_measured(["sox", "-t", "raw", "-r", "44100", "-e", "signed", "-b", "16",
                                 "-c", "2", raw, output])
        if tool == "ffmpeg":
            return run_measured(["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "s16le",
                                 "-ar", "44100", "-ac", "2", "-i", raw, "-c:a", "copy", output])
        win = lambda p: "Z:" + p.replace("/", "\\")  # noqa: E731
        if tool == "rsd_conv.exe (Wine)":
            return run_measured([self.args.wine_run, self.args.prefix, self.args.console, "-q", "-o",
                                 win(output), win(source)])
        if tool == "copy (Wine)":
            return run_measured([self.args.wine_run, self.args.prefix, "cmd", "/c", "copy", "/b",
                                 win(source), win(output)])
        script = os.path.join(self.dir, "script.txt")
        with open(script, "w", encoding="utf-8") as f:
            f.write("dir %s\nexe %s\ncmdline RSD_CONV %s\nsave %s\nok\n" % (
                win(self.dir), win(self.args.exe), win(source), win(output)))
        return run_measured([self.args.wine_run, self.args.prefix, self.args.driver, win(script)])

    def check(self, tool, source, raw, output, length):
        if tool.startswith("cat") or tool == "copy (Wine)":
            return same_file_contents(output, [(source, 0, length + 24)])
        if tool.startswith("rsd_conv") or tool == "RSD_CONV.exe (Wine)":
            return same_file_contents(output, [make_xpcm.wave_header(length), (source, 24, length)])
        return wave_frames_match(output, raw, length)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rsd-conv", required=True)
    parser.add_argument("--exe")
    parser.add_argument("--console")
    parser.add_argument("--driver")
    parser.add_argument("--wine-run")
    parser.add_argument("--prefix")
    parser.add_argument("--sizes", default="1M,64M,1G")
    parser.add_argument("--corpora", default="A,B,flat,sync,cold,game")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--slow-runs", type=int, default=2,
                        help="counted rounds of the shell loops, which take long")
    parser.add_argument("--data", default=os.path.join(HERE, "data"))
    # Where the outputs go: by default a folder of this run's own on a tmpfs, for this
    # workplace's ext4 is mounted with online discard, which slows whatever writes
    # after a large deletion; other runs on the machine have folders of their own.
    parser.add_argument("--outputs")
    parser.add_argument("--smoke", action="store_true")
    args = parser.parse_args()
    global BENCH_DATA
    BENCH_DATA = args.data
    if args.smoke:
        args.sizes, args.runs, args.corpora = "1M", 1, "smoke"
    os.makedirs(args.data, exist_ok=True)
    if not args.outputs and os.path.isdir("/dev/shm"):
        args.outputs = tempfile.mkdtemp(prefix="rsd_conv_bench-", dir="/dev/shm")
        atexit.register(shutil.rmtree, args.outputs, True)
    args.outputs = args.outputs or args.data
    os.makedirs(args.outputs, exist_ok=True)
    if args.prefix:
        # Xvfb runs no window manager, and Wine waits two seconds for one at each
        # window shown or hidden unless told that none manages its windows.
        subprocess.run([args.wine_run, args.prefix, "reg", "add", r"HKCU\Software\Wine\X11 Driver",
                        "/v", "Managed", "/d", "N", "/f"], check=True, stdout=subprocess.DEVNULL)
    tools = Tools(args, args.data)
    rows = []
    for size_text in [s for s in args.sizes.split(",") if s]:
        length = parse_size(size_text)
        source = os.path.join(args.data, "bench_%s.PCM" % size_text)
        raw = os.path.join(args.data, "bench_%s.raw" % size_text)
        if not os.path.exists(source) or os.path.getsize(source) != length + 24:
            make_xpcm.write_random(source, length, seed=length)
        if not os.path.exists(raw) or os.path.getsize(raw) != length:
            with open(source, "rb") as src, open(raw, "wb") as out:
                src.seek(24)
                shutil.copyfileobj(src, out, 1 << 22)
        names = tools.available(length)
        outputs = {t: os.path.join(args.data if t.endswith("(disk)") else args.outputs,
                                   "out_%d.wav" % i) for i, t in enumerate(names)}
        times = {t: [] for t in names}
        memory = {t: [] for t in names}
        # A small file's times are a few milliseconds: more rounds steady their median.
        counted = args.runs if length > (16 << 20) or args.smoke else max(args.runs, 40)
        rounds = counted if args.smoke else counted + 1  # the first round warms up
        for round_index in range(rounds):
            for tool in names:
                seconds, kib = tools.run(tool, source, raw, outputs[tool])
                if not tools.check(tool, source, raw, outputs[tool], length):
                    raise SystemExit("%s wrote a wrong output for %s" % (tool, size_text))
                if args.smoke or round_index > 0:
                    times[tool].append(seconds)
                    memory[tool].append(kib)
        for output in outputs.values():
            os.remove(output)
        for tool in names:
            median = statistics.median(times[tool])
            base = statistics.median(times["cat (disk)" if tool.endswith("(disk)")
                                           else "copy (Wine)" if tool == "rsd_conv.exe (Wine)"
                                           else "cat"])
            rows.append((size_text, tool, median, median / base, max(memory[tool])))
    batch = corpus.run_corpora(args, [c for c in args.corpora.split(",") if c], run_measured)
    if args.smoke:
        names = [r[1] for r in rows] + ["%s on a tree of %d" % (r[3], r[1]) for r in batch]
        print("smoke: %d outputs checked: %s" % (len(names), ", ".join(names)))
        return
    cores = os.cpu_count()
    if rows:
        print("| File | Tool | Median time (s) | Time / cat | Peak RSS (KiB) |")
        print("|---|---|---:|---:|---:|")
        for size_text, tool, median, ratio, kib in rows:
            print("| %s | %s | %.3f | %.2f | %d |" % (size_text, tool, median, ratio, kib))
        print("\n%d counted runs per tool and size (%d for the files up to 16 MiB) after one "
              "warm-up round; %d processors.\n" % (args.runs, max(args.runs, 40), cores))
    if batch:
        print("| Corpus | Tool | Median time (s) | Time / cp -r (+ sync) | Peak RSS (KiB) | Files/s | Runs |")
        print("|---|---|---:|---:|---:|---:|---:|")
        for name, files, size, tool, median, ratio, kib, rate, runs in batch:
            print("| %s (%d files, %d MB) | %s | %.3f | %.2f | %d | %.0f | %d |" % (
                name, files, size // 1000000, tool, median, ratio, kib, rate, runs))
        print("\n%d processors; the loops ran %d counted rounds, the rest %d, after one warm-up "
              "round. The --sync run is measured against cp -r followed by sync, both writing "
              "to the disk that holds the data, as do the (disk) runs; the rest write to a "
              "tmpfs, the cold ones after the kernel's caches were dropped. The dropped "
              "batch's time is the program's, less the driver's answers." % (
                  cores, args.slow_runs, args.runs))
        peak = {(r[0], r[3]): r[6] for r in batch}
        for tool in ("rsd_conv -j 1", "rsd_conv"):
            if ("A", tool) in peak and ("B", tool) in peak:
                print("%s: peak RSS on B %+d KiB against A" % (
                    tool, peak[("B", tool)] - peak[("A", tool)]))


if __name__ == "__main__":
    main()
