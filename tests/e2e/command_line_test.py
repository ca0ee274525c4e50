"""The unattended command line where a new user trips: a .wav named as if it were
the output, a rerun over outputs that exist, the number of workers the process
may run, and a progress bar that keeps its width."""
import fcntl
import json
import os
import pty
import re
import shutil
import struct
import subprocess
import tempfile
import termios
import time
import unittest

from harness import (HINT, READ_FAULT, RSD_CONV, TreeTest, slow_reads, snapshot, summary)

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
