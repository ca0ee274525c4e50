"""The unattended command line where a new user trips: a .wav named as if it were
the output, a rerun over outputs that exist, the number of workers the process
may run, and a progress bar that keeps its width."""
import json
import os
import re
import shutil
import tempfile
import time
import unittest

from harness import HINT, READ_FAULT, TreeTest, slow_reads, snapshot, summary

IS_ROOT = os.geteuid() == 0


def threads_of(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            return int(re.search(r"^Threads:\s+(\d+)", status.read(), re.M).group(1))
    except (OSError, AttributeError):
        return 0


class CpuCgroup:
    """A cgroup of its own with a CPU quota of `quota` microseconds each `period`, in
    the cpu controller's hierarchy (cgroup v2's, or v1's cpu), for the processes put
    into it; its folder is None where none can be made."""

    def __init__(self, quota, period=100000):
        self.folder = None
        for root, v2 in (("/sys/fs/cgroup", True), ("/sys/fs/cgroup/cpu", False)):
            try:
                if v2:
                    with open(os.path.join(root, "cgroup.controllers")) as controllers:
                        if "cpu" not in controllers.read().split():
                            continue
                    with open(os.path.join(root, "cgroup.subtree_control")) as control:
                        enabled = "cpu" in control.read().split()
                    if not enabled:
                        with open(os.path.join(root, "cgroup.subtree_control"), "w") as control:
                            control.write("+cpu")
                elif not os.path.exists(os.path.join(root, "cpu.cfs_quota_us")):
                    continue
                folder = tempfile.mkdtemp(prefix="rsdconv-test-", dir=root)
            except OSError:
                continue
            try:
                if v2:
                    with open(os.path.join(folder, "cpu.max"), "w") as limit:
                        limit.write("%d %d" % (quota, period))
                else:
                    with open(os.path.join(folder, "cpu.cfs_period_us"), "w") as limit:
                        limit.write(str(period))
                    with open(os.path.join(folder, "cpu.cfs_quota_us"), "w") as limit:
                        limit.write(str(quota))
            except OSError:
                os.rmdir(folder)
                continue
            self.folder = folder
            return

    def enter(self):
        """In the child, before it runs the program."""
        with open(os.path.join(self.folder, "cgroup.procs"), "w") as procs:
            procs.write(str(os.getpid()))

    def remove(self):
        os.rmdir(self.folder)


class CommandLine(TreeTest):
    def most_threads(self, args, preexec=None):
        """The most threads the run had at once, its reads slowed so that each of
        its workers is seen."""
        run = self.start(args, env=slow_reads(".PCM", 20000), preexec=preexec)
        most = 0
        while run.process.poll() is None:
            most = max(most, threads_of(run.process.pid))
            time.sleep(0.002)
        status, err, _ = run.finish()
        self.assertEqual((status, err), (0, summary(12, 0, 0)), args)
        shutil.rmtree(self.path("out"))
        return most

    def test_a_wave_named_as_a_source_is_a_wrong_command_line(self):
        self.make("tone.PCM")
        self.write("old.WAV", b"RIFF\x24\x00\x00\x00WAVEfmt ")
        cases = (
            (["tone.PCM", "out.wav"], "out.wav", "there is no SOURCE out.wav"),
            (["-f", "tone.PCM", "old.WAV"], "old.WAV", "the SOURCE old.WAV is no XPCM file"),
            (["--dry-run", "out.wav", "tone.PCM"], "out.wav", "there is no SOURCE out.wav"),
            (["-d", "wav", "tone.PCM", "old.WAV"], "old.WAV", "the SOURCE old.WAV is no XPCM file"),
        )
        before = snapshot(self.dir)
        for args, _, text in cases:
            with self.subTest(args=args):
                status, err, out = self.run_batch(args, env={"LANG": "C"})
                self.assertEqual((status, err, out), (2, "rsd_conv: %s: the output file is named "
                                                      "with -o FILE. Try 'rsd_conv --help'.\n" % text, b""))
                self.assertEqual(snapshot(self.dir), before)
        status, err, _ = self.run_batch(["tone.PCM", "out.wav"])
        self.assertEqual((status, err), (2, "rsd_conv: SOURCE out.wav がありません。出力ファイル名は -o FILE "
                                            "で指定します。 詳しくは rsd_conv --help を見てください。\n"))
        # A .wav that is an XPCM file is a source like any, and so is a folder named so.
        os.rename(self.path("old.WAV"), self.path("keep.txt"))
        voice = self.make("voice.wav")
        sub = self.make("sounds.wav/a.PCM")
        status, err, _ = self.run_batch(["-d", "wav", "voice.wav", "sounds.wav"])
        self.assertEqual((status, err), (0, summary(2, 0, 0)))
        self.assert_output("wav/voice.wav", voice)
        self.assert_output("wav/a.wav", sub)

    def test_a_rerun_over_existing_outputs_tells_them_in_one_line(self):
        for i in range(30):
            self.make("src/f%02d.PCM" % i)
        self.write("src/junk.PCM", b"junk")
        junk = "src/junk.PCM: HeaderError: これはロウセンダの音声形式ではありません。\n"
        self.assertEqual(self.run_batch(["src"])[:2], (1, junk + summary(30, 0, 1)))
        before = snapshot(self.dir)
        status, err, _ = self.run_batch(["-j", "4", "src"])
        self.assertEqual((status, err), (1, junk + summary(0, 0, 31) +
                                         "rsd_conv: FileExistsError: 既にある出力 30 個は変換しませんでした。"
                                         "-f で置き換え、-n か -u で飛ばせます。\n"))
        self.assertEqual(snapshot(self.dir), before)
        status, err, _ = self.run_batch(["src"], env={"LANG": "C"})
        self.assertEqual(err.splitlines()[-1], "rsd_conv: FileExistsError: Outputs that exist already, "
                         "left alone: 30. Replace them with -f, or skip them with -n or -u.")
        # --json keeps an object for each, -q (failures only) a line for each.
        status, _, out = self.run_batch(["--json", "src"])
        told = [json.loads(line) for line in out.decode().splitlines()]
        self.assertEqual(sorted(o["file"] for o in told if o.get("error", {}).get("cause") == "Exists"),
                         ["src/f%02d.PCM" % i for i in range(30)])
        status, err, _ = self.run_batch(["-q", "src"])
        self.assertEqual(sorted(err.splitlines(keepends=True)), sorted(
            [junk] + ["src/f%02d.PCM: FileExistsError: ファイル src/f%02d.wav は既に存在します。\n" % (i, i)
                      for i in range(30)]))
        # One output that exists is named, before the summary, and the hint follows.
        for i in range(1, 30):
            os.remove(self.path("src/f%02d.wav" % i))
        status, err, _ = self.run_batch(["src"])
        self.assertEqual((status, err), (1, junk + "src/f00.PCM: FileExistsError: ファイル src/f00.wav "
                                         "は既に存在します。\n" + summary(29, 0, 2) + HINT))

    @unittest.skipUnless(READ_FAULT, "no read-fault library")
    def test_the_progress_bar_keeps_one_width_as_names_come_and_go(self):
        names = ["a.PCM", "とても長い名前の音声ファイル_第一章_その一.PCM", "b.PCM",
                 "deep/er/and/deeper/still/a_rather_long_name_for_a_voice_file.PCM"]
        for i, name in enumerate(names * 2):
            self.make("src/%d/%s" % (i, name), os.urandom(1 << 20))
        for columns in (120, 80):
            with self.subTest(columns=columns):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                lines = self.progress_at(columns, ["-j", "1", "-d", "out", "src"],
                                         slow_reads(".PCM", 30000))
                bars = [m for m in (re.search(r" \[([#-]*)\] ", line) for line in lines) if m]
                named = {line[line.rindex(".PCM") - 5:] for line in lines if line.endswith(".PCM")}
                self.assertGreater(len(named), 1, lines)  # the names did come and go
                self.assertEqual(len({len(m.group(1)) for m in bars}), 1, [m.group(0) for m in bars])
                self.assertGreaterEqual(len(bars[0].group(1)), 10)

    def confined(self):
        """What runs in the child: only the first processor of the test's own."""
        first = min(os.sched_getaffinity(0))
        return lambda: os.sched_setaffinity(0, {first})

    @unittest.skipUnless(READ_FAULT, "no read-fault library")
    def test_default_jobs_are_the_processors_the_affinity_allows(self):
        for i in range(12):
            self.make("src/f%02d.PCM" % i, os.urandom(256 << 10))
        run = ["-d", "out", "src"]
        one = self.most_threads(["-j", "1"] + run, self.confined())
        self.assertLess(one, self.most_threads(["-j", "2"] + run, self.confined()))
        self.assertEqual(self.most_threads(run, self.confined()), one)

    @unittest.skipUnless(READ_FAULT, "no read-fault library")
    @unittest.skipUnless(IS_ROOT, "only root makes a cgroup")
    @unittest.skipIf(len(os.sched_getaffinity(0)) < 2, "one processor: no quota can lower the count")
    def test_default_jobs_are_no_more_than_the_cgroups_quota(self):
        group = CpuCgroup(150000)  # one and a half processors' time: two workers
        if group.folder is None:
            self.skipTest("no cgroup with a CPU quota can be made here")
        self.addCleanup(group.remove)
        for i in range(12):
            self.make("src/f%02d.PCM" % i, os.urandom(256 << 10))
        run = ["-d", "out", "src"]
        two = self.most_threads(["-j", "2"] + run)
        if len(os.sched_getaffinity(0)) > 2:
            self.assertLess(two, self.most_threads(["-j", "3"] + run))
        self.assertEqual(self.most_threads(run, group.enter), two)


if __name__ == "__main__":
    unittest.main()
