"""What holds after a power cut: a small file system on a loop device is shut
down without flushing its log (FS_IOC_SHUTDOWN) while rsd_conv writes into it,
at a random moment found by watching the outputs appear, then mounted again.
With --sync every output that has its name is whole; without it an output may
be present but not whole, and -u then converts exactly those again. A file
being replaced comes back old or new, with or without --sync, and -u -c then
finishes the run. POWER_CUT_TRIALS sets the trials per file system and way."""
import ctypes
import fcntl
import json
import os
import random
import resource
import shutil
import struct
import subprocess
import threading
import unittest

from harness import make_xpcm  # noqa: I100
from harness import RSD_CONV, ConverterTest, expected_wave, wait_until

IS_ROOT = os.geteuid() == 0
FS_IOC_SHUTDOWN = 0x8004587D  # _IOR('X', 125, __u32)
FS_GOING_DOWN_NOLOGFLUSH = 2
MiB = 1 << 20
LIBC = ctypes.CDLL(None, use_errno=True)
FILES = 800
TRIALS = int(os.environ.get("POWER_CUT_TRIALS", "0"))

# How each file system is made and mounted: ext4 with data=writeback lets freed
# data blocks be reused before the transaction that freed them is on the disk.
FILE_SYSTEMS = {
    "ext4": (["mkfs.ext4", "-q", "-F"], []),
    "ext4-writeback": (["mkfs.ext4", "-q", "-F"], ["-o", "data=writeback"]),
    "xfs": (["mkfs.xfs", "-q", "-f"], []),
}


@unittest.skipUnless(IS_ROOT and shutil.which("losetup") and shutil.which("mkfs.ext4"),
                     "needs root, losetup and mkfs.ext4 for a file system on a loop device")
class PowerCut(ConverterTest):
    def setUp(self):
        super().setUp()
        self.random = random.Random(int.from_bytes(os.urandom(4), "little"))
        self.mount = self.path("m")
        os.mkdir(self.mount)

    def attach(self, kind):
        image = self.path("disk-%s.img" % kind)
        with open(image, "wb") as f:
            f.truncate(512 * MiB)
        subprocess.run(FILE_SYSTEMS[kind][0] + [image], check=True, capture_output=True)
        made = subprocess.run(["losetup", "-f", "--show", image], capture_output=True, text=True)
        if made.returncode:
            self.skipTest("no loop device here: " + made.stderr.strip())
        device = made.stdout.strip()
        self.addCleanup(subprocess.run, ["losetup", "-d", device])
        return device

    def mount_it(self):
        subprocess.run(["mount"] + self.options + [self.device, self.mount], check=True)

    def mounted(self, kind):
        self.device = self.attach(kind)
        self.options = FILE_SYSTEMS[kind][1]
        self.mount_it()
        self.addCleanup(subprocess.run, ["umount", "-l", self.mount], capture_output=True)

    def unmount(self):
        subprocess.run(["umount", self.mount], check=True)

    def flush(self):
        """Puts the test's file system on its disk before a cut: its own flush, not
        the whole machine's, which waits on every other writer."""
        descriptor = os.open(self.mount, os.O_RDONLY)
        try:
            if LIBC.syncfs(descriptor):
                raise OSError(ctypes.get_errno(), "syncfs " + self.mount)
        finally:
            os.close(descriptor)

    def sources(self):
        data = {}
        os.makedirs(os.path.join(self.mount, "src"))
        for i in range(FILES):
            name = "f%03d" % i
            data[name] = os.urandom(self.random.randrange(16 << 10, 192 << 10))
            with open(os.path.join(self.mount, "src", name + ".PCM"), "wb") as f:
                f.write(make_xpcm.xpcm_file(data[name]))
        self.flush()
        return data

    def named_outputs(self, old):
        """How many outputs have their names, those that replace `old` (inodes by
        name) counted once renamed over it."""
        out = os.path.join(self.mount, "out")
        count = 0
        for name in os.listdir(out) if os.path.isdir(out) else []:
            try:
                count += name.endswith(".wav") and os.lstat(os.path.join(out, name)).st_ino != old.get(name)
            except FileNotFoundError:
                pass
        return count

    def cut_while_converting(self, args, old):
        """Starts rsd_conv, waits until a random number of outputs have their names,
        then shuts the file system down as a power cut would. Whether the run was
        still under way, and the JSON lines it had told before the cut."""
        out = os.path.join(self.mount, "out")
        named = self.random.randrange(1, FILES - 40)
        # A descriptor limit of 256 makes --sync's pools small: names come group by
        # group while the next group's data is written.
        run = subprocess.Popen([RSD_CONV, "-q", "--json", "-j", "4"] + args + ["-d", out,
                                os.path.join(self.mount, "src")],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, preexec_fn=lambda: resource.setrlimit(
                                   resource.RLIMIT_NOFILE, (256, 256)))
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(run.stdout))
        reader.start()
        wait_until(lambda: run.poll() is not None or self.named_outputs(old) >= named,
                   "outputs to appear")
        under_way = run.poll() is None
        told = len(lines)  # read before the cut: told before it
        descriptor = os.open(self.mount, os.O_RDONLY)
        try:
            fcntl.ioctl(descriptor, FS_IOC_SHUTDOWN, struct.pack("I", FS_GOING_DOWN_NOLOGFLUSH))
        finally:
            os.close(descriptor)
        run.wait(timeout=120)
        reader.join(60)
        return under_way, [json.loads(line) for line in lines[:told]]

    def outputs(self):
        out = os.path.join(self.mount, "out")
        if not os.path.isdir(out):
            return {}
        found = {}
        for name in os.listdir(out):
            if name.endswith(".wav"):
                with open(os.path.join(out, name), "rb") as f:
                    found[name[:-4]] = f.read()
        return found

    def old_outputs(self, data):
        """Whole WAVE files of other data, on the disk, at every output's name: what a
        run with -f replaces. Their inodes by name."""
        out = os.path.join(self.mount, "out")
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)
        old = {}
        for name in data:
            other = os.urandom(self.random.randrange(16 << 10, 192 << 10))
            old[name] = expected_wave(other, len(other))
            with open(os.path.join(out, name + ".wav"), "wb") as f:
                f.write(old[name])
        self.flush()
        return old, {name + ".wav": os.lstat(os.path.join(out, name + ".wav")).st_ino for name in data}

    def check(self, kind, trials):
        self.mounted(kind)
        data = self.sources()
        self.unmount()
        whole = {name: expected_wave(data[name], len(data[name])) for name in data}
        cut = 0
        for trial in range(TRIALS or trials):
            for sync in (True, False):
                for replacing in (False, True):
                    with self.subTest(kind=kind, trial=trial, sync=sync, replacing=replacing):
                        self.mount_it()
                        try:
                            old, inodes = {}, {}
                            if replacing:
                                old, inodes = self.old_outputs(data)
                            else:
                                shutil.rmtree(os.path.join(self.mount, "out"), ignore_errors=True)
                                self.flush()
                            args = (["--sync"] if sync else []) + (["-f"] if replacing else [])
                            under_way, told = self.cut_while_converting(args, inodes)
                            cut += under_way
                            self.unmount()
                            self.mount_it()
                            found = self.outputs()
                            if replacing:
                                # A replaced file is the old one or the new one, whole.
                                self.assertEqual(sorted(found), sorted(data))
                                broken = [name for name, content in found.items()
                                          if content not in (old[name], whole[name])]
                                self.assertEqual(broken, [], "neither old nor new")
                            elif sync:
                                broken = [name for name, content in found.items()
                                          if content != whole[name]]
                                self.assertEqual(broken, [], "named but not whole")
                                # What was told as converted before the cut, and not as
                                # maybe not on the disk yet, is on the disk.
                                sure = [os.path.basename(o["output"])[:-4] for o in told
                                        if o.get("status") == "converted" and "NotDurable" not in
                                        [w["cause"] for w in o.get("warnings", [])]]
                                lost = [name for name in sure if found.get(name) != whole[name]]
                                self.assertEqual(lost, [], "told as converted, lost in the cut")
                            # Either way, -u (with -c over old files) then finishes the run.
                            done = subprocess.run([RSD_CONV, "-q", "-u"] + (["-c"] if replacing else []) +
                                                  ["-d", os.path.join(self.mount, "out"),
                                                   os.path.join(self.mount, "src")], capture_output=True)
                            self.assertEqual(done.returncode, 0, done.stderr)
                            self.assertEqual(self.outputs(), whole)
                        finally:
                            if os.path.ismount(self.mount):  # for the next trial, whatever failed
                                self.unmount()
        self.assertGreater(cut, 0, "no cut came while a run was under way")

    def test_ext4(self):
        self.check("ext4", 2)

    def test_ext4_writeback(self):
        self.check("ext4-writeback", 2)

    @unittest.skipUnless(shutil.which("mkfs.xfs"), "mkfs.xfs is not installed")
    def test_xfs(self):
        self.check("xfs", 2)


if __name__ == "__main__":
    unittest.main()
