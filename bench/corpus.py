"""The batch benchmark: folder trees of many XPCM files, converted by rsd_conv's
batch, by shell loops around its single run and around sox, and copied by cp -r
for the limit of one process; interleaved round by round, every output checked.

Corpus A: 2,000 files of 50 to 400 KiB (about 400 MB); corpus B: 20,000 files of
4 to 16 KiB; each in a tree of three levels, made from a fixed seed. Corpus flat:
100,000 files of 1 to 4 KiB in one folder. On A, B and sync (2,000 files of 100 KiB
in 10 folders), rsd_conv --sync is timed against cp -r followed by sync, both
writing to the disk the data is on. Corpus cold (200 files of 5 MiB, 1 GB) is read
from a cold cache: the kernel's caches are dropped before each run, which needs
root; elsewhere it is skipped, saying why. Corpus game is shaped like a game's sound
folder: 3,000 files of 20 KiB to 5 MiB, their sizes log-uniform (about 2.7 GiB), in a
tree of three levels with Japanese names.
"""
import hashlib
import math
import os
import random
import shutil
import statistics
import sys
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "examples"))
import make_xpcm  # noqa: E402

CORPORA = {
    # name: (files, smallest, largest, seed)
    "A": (2000, 50 << 10, 400 << 10, 1),
    "B": (20000, 4 << 10, 16 << 10, 2),
    "flat": (100000, 1 << 10, 4 << 10, 4),
    "smoke": (40, 1 << 10, 24 << 10, 3),
    "sync": (2000, 100 << 10, (100 << 10) + 4, 5),
    "cold": (200, 5 << 20, (5 << 20) + 4, 6),
    "game": (3000, 20 << 10, 5 << 20, 7),
}
LOG_UNIFORM = ("game",)  # sizes spread evenly over their logarithm, as in a game's folder
# A game's sound folder: a kind, a chapter, a scene, each named in Japanese.
KINDS = ("ボイス", "効果音", "環境音", "音楽", "システム音", "イベント", "戦闘")
FLAT = ("flat",)  # every file in one folder
FOLDERS = {"sync": 10, "cold": 4}  # the files in so many folders, not a tree
DROP_CACHES = "/proc/sys/vm/drop_caches"
# From a cold cache, against cp -r from a cold cache.
COLD = {"rsd_conv -j 1 (cold)": "cp -r (cold)", "rsd_conv (cold)": "cp -r (cold)",
        "cp -r (cold)": "cp -r (cold)"}
# The tools that put their outputs on the disk, with the tool each is measured against.
DURABLE = {"rsd_conv --sync": "cp -r + sync", "cp -r + sync": "cp -r + sync"}
# Outputs written to the disk the sources are on, as a user's run would: there cp -r
# copies inside the system (copy_file_range), where to the tmpfs it reads and writes.
DISK = {"rsd_conv -j 1 (disk)": "cp -r (disk)", "rsd_conv (disk)": "cp -r (disk)",
        "cp -r (disk)": "cp -r (disk)"}
# Under Wine, against Wine's own xcopy of the same tree.
WINE = {"rsd_conv.exe -j 1 (Wine)": "xcopy (Wine)", "rsd_conv.exe (Wine)": "xcopy (Wine)",
        "RSD_CONV.exe dropped (Wine)": "xcopy (Wine)", "xcopy (Wine)": "xcopy (Wine)"}
# The loops start a process or two per file: a few rounds say enough.
SLOW = ("rsd_conv loop", "xargs -P loop", "sox loop", "rsd_conv.exe -j 1 (Wine)", "rsd_conv.exe (Wine)",
        "RSD_CONV.exe dropped (Wine)", "xcopy (Wine)")

# The single run of rsd_conv per file, its answer piped in, the output folders made first.
LOOP = r'''
cd "$1"
(cd tree && find . -type d) | (mkdir -p "$4" && cd "$4" && xargs mkdir -p)
find tree -name '*.PCM' | sort | while IFS= read -r f; do
  o="$4/${f#tree/}"
  printf '%s\n' "${o%.PCM}.wav" | "$2" "$f" 2>/dev/null
done
'''
# The same, on one shell per processor over batches of files.
XARGS = r'''
cd "$1"
(cd tree && find . -type d) | (mkdir -p "$4" && cd "$4" && xargs mkdir -p)
find tree -name '*.PCM' -print0 | xargs -0 -P "$3" -n 64 sh -c '
  for f; do o="$1/${f#tree/}"; printf "%s\n" "${o%.PCM}.wav" | "$0" "$f" 2>/dev/null; done' "$2" "$4"
'''
# sox, told the rates by hand, trimming the 24 header bytes (6 frames).
SOX = r'''
cd "$1"
(cd tree && find . -type d) | (mkdir -p "$4" && cd "$4" && xargs mkdir -p)
find tree -name '*.PCM' | sort | while IFS= read -r f; do
  o="$4/${f#tree/}"
  sox -t raw -r 44100 -e signed -b 16 -c 2 "$f" "${o%.PCM}.wav" trim 6s
done
'''


def make_corpus(root, name):
    """Writes the corpus `name` below root/tree unless it is there already; returns the
    relative paths of its files."""
    count, smallest, largest, seed = CORPORA[name]
    tree = os.path.join(root, "tree")
    done = os.path.join(root, "made")
    rng = random.Random(seed)
    pool = rng.randbytes(largest + 65536)
    paths = []
    for i in range(count):
        if name in LOG_UNIFORM:
            folder = os.path.join(KINDS[i % 7], "第%02d章" % (i * 7 // count % 10), "場面%d" % (i % 3))
            size = int(math.exp(rng.uniform(math.log(smallest), math.log(largest)))) & ~3
            file_name = "音声%05d.PCM" % i
        else:
            folder = "" if name in FLAT else "d%d" % (i % FOLDERS[name]) if name in FOLDERS else \
                os.path.join("d%d" % (i % 7), "e%02d" % (i * 7 // count % 10), "f%d" % (i % 3))
            size = rng.randrange(smallest, largest) & ~3
            file_name = "s%05d.PCM" % i
        offset = rng.randrange(0, 65536)
        paths.append((os.path.join(folder, file_name), size, offset))
    if not os.path.exists(done):
        shutil.rmtree(tree, ignore_errors=True)
        for path, size, offset in paths:
            os.makedirs(os.path.join(tree, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(tree, path), "wb") as out:
                out.write(make_xpcm.xpcm_header(36 + size, 44100, 176400) +
                          pool[offset:offset + size])
        open(done, "w").close()
    return [path for path, _, _ in paths], sum(size + 24 for _, size, _ in paths)


def digest(data):
    return hashlib.blake2b(data, digest_size=16).digest()


class Corpus:
    """One corpus, the tools' commands on it, and the checks of their outputs."""

    def __init__(self, args, name, run_measured):
        self.args = args
        self.name = name
        self.root = os.path.join(args.data, "corpus_" + name)
        self.out = os.path.join(args.outputs, "out_" + name)
        self.durable_out = os.path.join(args.data, "out_" + name)
        os.makedirs(self.root, exist_ok=True)
        self.paths, self.bytes = make_corpus(self.root, name)
        self.run_measured = run_measured
        self.expected = {}  # per source: the digests of its samples and of the whole file
        for path in self.paths:
            with open(os.path.join(self.root, "tree", path), "rb") as f:
                data = f.read()
            self.expected[path] = (digest(data[24:]), digest(data))

    def tools(self):
        if self.name == "sync":
            return list(DURABLE)
        if self.name == "cold":
            return list(COLD)
        if self.name in FLAT:
            return ["rsd_conv -j 1", "rsd_conv", "cp -r"]
        if self.name in LOG_UNIFORM:
            return ["rsd_conv -j 1", "rsd_conv", "cp -r"] + list(DISK) + (
                list(WINE) if self.args.console else [])
        tools = ["rsd_conv -j 1", "rsd_conv", "cp -r", "rsd_conv loop", "xargs -P loop"]
        if shutil.which("sox"):
            tools.append("sox loop")
        tools += list(DURABLE)
        if self.name == "A" and self.args.console:
            tools += list(WINE)
        return tools

    def output(self, tool):
        return self.durable_out if tool in DURABLE or tool in DISK else self.out

    def run(self, tool):
        out = self.output(tool)
        shutil.rmtree(out, ignore_errors=True)
        os.sync()  # no tool pays for the writeback of what the one before it wrote
        if tool in COLD:
            with open(DROP_CACHES, "w") as f:
                f.write("3\n")
            tool = tool[:-len(" (cold)")]
        if tool in DISK:
            tool = tool[:-len(" (disk)")]
        tree = os.path.join(self.root, "tree")
        jobs = str(os.cpu_count() or 1)
        if tool == "rsd_conv -j 1":
            return self.run_measured([self.args.rsd_conv, "-q", "-j", "1", "-d", out, tree])
        if tool == "rsd_conv":
            return self.run_measured([self.args.rsd_conv, "-q", "-d", out, tree])
        if tool == "rsd_conv --sync":
            return self.run_measured([self.args.rsd_conv, "-q", "--sync", "-d", out, tree])
        if tool == "cp -r":
            return self.run_measured(["cp", "-r", tree, out])
        if tool == "cp -r + sync":
            return self.run_measured(["sh", "-c", 'cp -r "$1" "$2" && sync', "sh", tree, out])
        win = lambda p: "Z:" + os.path.abspath(p).replace("/", "\\")  # noqa: E731
        wine = [self.args.wine_run, self.args.prefix]
        if tool.startswith("rsd_conv.exe"):
            jobs = ["-j", "1"] if "-j 1" in tool else []
            return self.run_measured(wine + [self.args.console, "-q"] + jobs +
                                     ["-d", win(out), win(tree)])
        if tool == "xcopy (Wine)":
            return self.run_measured(wine + ["xcopy", "/s", "/i", "/q", win(tree), win(out)])
        if tool == "RSD_CONV.exe dropped (Wine)":
            os.makedirs(out)
            # Wine's folder picker takes no path below /dev: the same folder is
            # named through a link.
            link = os.path.join(self.root, "outputs")
            if os.path.islink(link):
                os.remove(link)  # it may lead to an earlier run's folder
            os.symlink(os.path.dirname(os.path.abspath(out)), link)
            script = os.path.join(self.root, "script.txt")
            with open(script, "w", encoding="utf-8") as f:
                f.write("timing\ndir %s\nexe %s\ncmdline RSD_CONV.exe %s\nsave %s\nok\n" % (
                    win(self.root), win(self.args.exe), win(tree),
                    win(os.path.join(link, os.path.basename(out)))))
            # The program's time from its start to its end, less the time the driver
            # took to answer the picker and the summary, which would be a person's.
            said = os.path.join(self.root, "driver.out")
            with open(said, "w") as stdout:
                _, kib = self.run_measured(wine + [self.args.driver, win(script)], stdout=stdout)
            with open(said, encoding="utf-8") as f:
                lines = f.read().splitlines()
            program = [int(line.split("\t")[1]) for line in lines if line.startswith("program\t")]
            if not program or lines[-1] != "exit\t0":
                raise SystemExit("the dropped batch did not end as expected: %r" % lines)
            return program[0] / 1000, kib
        script = {"rsd_conv loop": LOOP, "xargs -P loop": XARGS, "sox loop": SOX}[tool]
        program = os.path.abspath(self.args.rsd_conv)
        return self.run_measured(["sh", "-c", script, "sh", self.root, program, jobs, out])

    def check(self, tool):
        """Whether every output is there and right: rsd_conv's byte for byte, cp's as the
        source, sox's as WAVE frames of the source's samples."""
        out = self.output(tool)
        for path in self.paths:
            samples, whole = self.expected[path]
            if tool.startswith("cp -r") or tool == "xcopy (Wine)":
                with open(os.path.join(out, path), "rb") as f:
                    if digest(f.read()) != whole:
                        return False
                continue
            output = os.path.join(out, path[:-4] + ".wav")
            if tool == "sox loop":
                with wave.open(output, "rb") as w:
                    if (w.getnchannels(), w.getsampwidth(), w.getframerate()) != (2, 2, 44100):
                        return False
                    if digest(w.readframes(w.getnframes())) != samples:
                        return False
                continue
            with open(output, "rb") as f:
                header = f.read(44)
                length = int.from_bytes(header[40:44], "little")
                if header != make_xpcm.wave_header(length) or digest(f.read()) != samples:
                    return False
        return True


def run_corpora(args, names, run_measured):
    """Times every tool on every corpus, interleaved; returns the rows of the table."""
    rows = []
    for name in names:
        if name == "cold" and not os.access(DROP_CACHES, os.W_OK):
            print("corpus cold skipped: dropping the caches (%s) needs root" % DROP_CACHES,
                  file=sys.stderr)
            continue
        corpus = Corpus(args, name, run_measured)
        tools = corpus.tools()
        times = {t: [] for t in tools}
        memory = {t: [] for t in tools}
        rounds = 1 if args.smoke else args.runs + 1  # the first round warms up
        for round_index in range(rounds):
            for tool in tools:
                if not args.smoke and tool in SLOW and round_index > args.slow_runs:
                    continue
                seconds, kib = corpus.run(tool)
                if not corpus.check(tool):
                    raise SystemExit("%s wrote a wrong output on corpus %s" % (tool, name))
                if args.smoke or round_index > 0:
                    times[tool].append(seconds)
                    memory[tool].append(kib)
        shutil.rmtree(corpus.out, ignore_errors=True)
        shutil.rmtree(corpus.durable_out, ignore_errors=True)
        for tool in tools:
            median = statistics.median(times[tool])
            against = {**DURABLE, **WINE, **COLD, **DISK}.get(tool, "cp -r")
            base = statistics.median(times[against])
            rows.append((name, len(corpus.paths), corpus.bytes, tool, median, median / base,
                         max(memory[tool]), len(corpus.paths) / median, len(times[tool])))
    return rows
