"""What holds after a power cut: a small file system on a loop device is shut
down without flushing its log (FS_IOC_SHUTDOWN) while rsd_conv writes into it,
at a random moment found by watching the outputs appear, then mounted again.
With --sync every output that has its name is whole; without it an output may
be present but not whole, and -u then converts exactly those again."""
import fcntl
import os
import random
import shutil
import struct
import subprocess
import unittest

from harness import make_xpcm  # noqa: I100
from harness import RSD_CONV, ConverterTest, expected_wave, wait_until

IS_ROOT = os.geteuid() == 0
FS_IOC_SHUTDOWN = 0x8004587D  # _IOR('X', 125, __u32)
FS_GOING_DOWN_NOLOGFLUSH = 2
MiB = 1 << 20
FILES = 800


def mkfs(kind):
    return {"ext4": ["mkfs.ext4", "-q", "-F"], "xfs": ["mkfs.xfs", "-q", "-f"]}[kind]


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
            f.truncate(320 * MiB)
        subprocess.run(mkfs(kind) + [image], check=True, capture_output=True)
        made = subprocess.run(["losetup", "-f", "--show", image], capture_output=True, text=True)
        if made.returncode:
            self.skipTest("no loop device here: " + made.stderr.strip())
        device = made.stdout.strip()
        self.addCleanup(subprocess.run, ["losetup", "-d", device])
        return device

    def mounted(self, device):
        subprocess.run(["mount", device, self.mount], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", self.mount], capture_output=True)

    def unmount(self):
        subprocess.run(["umount", self.mount], check=True)

    def sources(self):
        data = {}
        os.makedirs(os.path.join(self.mount, "src"))
        # More files than one flush covers, so that names come group by group.
        for i in range(FILES):
            name = "f%03d" % i
            data[name] = os.urandom(self.random.randrange(16 << 10, 192 << 10))
            with open(os.path.join(self.mount, "src", name + ".PCM"), "wb") as f:
                f.write(make_xpcm.xpcm_file(data[name]))
        os.sync()
        return data

    def cut_while_converting(self, args):
        """Starts rsd_conv, waits until a random number of outputs have their names,
        then shuts the file system down as a power cut would. True when the run was
        still under way."""
        out = os.path.join(self.mount, "out")
        named = self.random.randrange(1, FILES - 40)
        run = subprocess.Popen([RSD_CONV, "-q", "-j", "2"] + args + ["-d", out,
                                os.path.join(self.mount, "src")],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        wait_until(lambda: run.poll() is not None or (os.path.isdir(out) and len(
            [n for n in os.listdir(out) if n.endswith(".wav")]) >= named), "outputs to appear")
        under_way = run.poll() is None
        descriptor = os.open(self.mount, os.O_RDONLY)
        try:
            fcntl.ioctl(descriptor, FS_IOC_SHUTDOWN, struct.pack("I", FS_GOING_DOWN_NOLOGFLUSH))
        finally:
            os.close(descriptor)
        run.wait(timeout=120)
        return under_way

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

    def check(self, kind, trials):
        device = self.attach(kind)
        self.mounted(device)
        data = self.sources()
        self.unmount()
        cut = 0
        for trial in range(trials):
            for sync in (True, False):
                with self.subTest(kind=kind, trial=trial, sync=sync):
                    subprocess.run(["mount", device, self.mount], check=True)
                    shutil.rmtree(os.path.join(self.mount, "out"), ignore_errors=True)
                    os.sync()
                    cut += self.cut_while_converting(["--sync"] if sync else [])
                    self.unmount()
                    subprocess.run(["mount", device, self.mount], check=True)
                    whole = {name: expected_wave(data[name], len(data[name])) for name in data}
                    found = self.outputs()
                    if sync:
                        for name, content in found.items():
                            self.assertEqual(content, whole[name], "%s is named but not whole" % name)
                    # Either way, -u then finishes the run: every output whole.
                    done = subprocess.run([RSD_CONV, "-q", "-u", "-d", os.path.join(self.mount, "out"),
                                           os.path.join(self.mount, "src")], capture_output=True)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(self.outputs(), whole)
                    self.unmount()
        self.assertGreater(cut, 0, "no cut came while a run was under way")

    def test_ext4(self):
        self.check("ext4", 4)

    @unittest.skipUnless(shutil.which("mkfs.xfs"), "mkfs.xfs is not installed")
    def test_xfs(self):
        self.check("xfs", 3)


if __name__ == "__main__":
    unittest.main()
