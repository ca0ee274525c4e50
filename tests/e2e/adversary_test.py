"""What an adversary, or plain bad luck, tries on the promise that the destination
is either the complete new file or untouched, the source is never changed and
nothing leaks: files that look like temporaries, two mounts of one folder (bindfs,
the stand-in for two network clients), other users, access lists, outputs that
lost their data in a power cut, links the walk does not take, output folders
that cannot be, names that drive a terminal, trees deeper than PATH_MAX, and a
full disk under -u. Every tree is compared byte for byte afterwards."""
import errno
import json
import os
import pwd
import resource
import shutil
import stat
import subprocess
import sys
import time
import unittest

from harness import make_xpcm  # noqa: I100
from harness import (READ_FAULT, TreeTest, expected_wave, reason, slow_reads, snapshot, summary,
                     wait_until)

IS_ROOT = os.geteuid() == 0
HAS_BINDFS = IS_ROOT and shutil.which("bindfs") and shutil.which("fusermount") and \
    os.path.exists("/dev/fuse")
MiB = 1 << 20


def dry_summary(converted, skipped, failed):
    return "%s: 実行すると、変換 %d 件、スキップ %d 件、失敗 %d 件になります。\n" % (
        "ConversionError" if failed else "OK", converted, skipped, failed)


def temporaries(folder):
    return [name for name in os.listdir(folder) if name.startswith(".rsd_conv-")]


def settled_listing(folder):
    """The folder's names once FUSE has dropped the files removed while still open:
    it renames them `.fuse_hidden…` and deletes them only after the close reaches it."""
    wait_until(lambda: not any(n.startswith(".fuse_hidden") for n in os.listdir(folder)),
               "FUSE to delete the files removed while open")
    return sorted(os.listdir(folder))


class Adversary(TreeTest):
    smallest = 3000

    def mount_bindfs(self, back, *mounts, options=()):
        """`back` seen through FUSE at each of `mounts`, unmounted at the end."""
        os.makedirs(self.path(back), exist_ok=True)
        for mount in mounts:
            os.makedirs(self.path(mount))
            subprocess.run(["bindfs", "-o", "allow_other", *options, self.path(back),
                            self.path(mount)], check=True)
            self.addCleanup(subprocess.run, ["fusermount", "-u", "-z", self.path(mount)])

    # 1. The cleanup removes what a run left, and nothing a user made.
    def test_cleanup_removes_only_its_own_abandoned_files(self):
        self.make("src/a.PCM")
        os.makedirs(self.path("out"))
        keep = {".rsd_conv-my notes.partial": b"keep", ".rsd_conv-my-notes.partial": b"keep",
                ".rsd_conv-\n\n\n\n\n\n\n\n.partial": b"keep",
                ".rsd_conv-ABCDEFGH.partial": b"RIFF upper case is not ours",
                ".rsd_conv-abcdefgh.partial": b"a user's notes, not a WAVE"}
        for name, data in keep.items():
            self.write("out/" + name, data)
        os.makedirs(self.path("out/.rsd_conv-folder00.partial"))
        os.symlink("../src/a.PCM", self.path("out/.rsd_conv-linkedto.partial"))
        self.write("out/.rsd_conv-abandon0.partial", b"RIFF\x24\0\0\0WAVEfmt ")  # a killed run's
        self.write("out/.rsd_conv-empty000.partial", b"")
        before = snapshot(self.path("out"))
        for args in (["-d", "out", "src"], ["-f", "-o", "out/single.wav", "src/a.PCM"]):
            self.assertEqual(self.run_batch(args)[0], 0, args)
        after = snapshot(self.path("out"))
        for name in list(keep) + [".rsd_conv-folder00.partial", ".rsd_conv-linkedto.partial"]:
            self.assertEqual(after[name], before[name], name)
        self.assertNotIn(".rsd_conv-abandon0.partial", after)
        self.assertNotIn(".rsd_conv-empty000.partial", after)
        # The run that asks cleans the same way.
        self.write("out/.rsd_conv-abandon1.partial", b"RIFF")
        self.assertEqual(self.run_conv(["src/a.PCM"], "out/asked.wav\n")[0], 0)
        self.assertEqual(sorted(os.listdir(self.path("out"))),
                         sorted(set(keep) | {".rsd_conv-folder00.partial",
                                             ".rsd_conv-linkedto.partial", "a.wav",
                                             "single.wav", "asked.wav"}))

    # 2. A live run's temporary on a shared folder is never removed by another run.
    @unittest.skipUnless(HAS_BINDFS, "needs root, bindfs and FUSE for two mounts of one folder")
    def test_live_temporary_seen_through_another_mount_is_kept(self):
        self.mount_bindfs("back", "m1", "m2")
        os.makedirs(self.path("back/out"))
        self.make("small.PCM")
        length = 8 * MiB
        header = make_xpcm.xpcm_file(b"", size_field=36 + length)
        first = self.start(["-o", "m1/out/x.wav", "-"])
        first.process.stdin.write(header + b"\x07" * MiB)
        first.process.stdin.flush()
        # FUSE has no unnamed files: the temporary has a hidden name from the start.
        wait_until(lambda: temporaries(self.path("back/out")), "the temporary to appear")
        [name] = temporaries(self.path("back/out"))
        wait_until(lambda: os.path.getsize(self.path("back/out", name)) > 0, "it to grow")
        self.assertEqual(self.run_batch(["-d", "m2/out", "small.PCM"])[0], 0)
        self.assertIn(name, os.listdir(self.path("back/out")))
        first.process.stdin.write(b"\x07" * (length - MiB))
        code, err, _ = first.finish()
        self.assertEqual((code, err), (0, summary(1, 0, 0)))
        self.assertEqual(self.read("back/out/x.wav"), make_xpcm.wave_header(length) +
                         b"\x07" * length)
        self.assertEqual(settled_listing(self.path("back/out")), ["small.wav", "x.wav"])

    # 2. On a shared file system an unlocked leftover goes only after an hour's stillness.
    @unittest.skipUnless(HAS_BINDFS, "needs root, bindfs and FUSE")
    def test_leftover_on_a_shared_file_system_goes_only_when_old(self):
        self.mount_bindfs("back", "m")
        os.makedirs(self.path("back/out"))
        self.make("a.PCM")
        self.write("back/out/.rsd_conv-recent00.partial", b"RIFF")
        self.write("back/out/.rsd_conv-old00000.partial", b"RIFF")
        hours_ago = time.time() - 2 * 3600
        os.utime(self.path("back/out/.rsd_conv-old00000.partial"), (hours_ago, hours_ago))
        self.assertEqual(self.run_batch(["-d", "m/out", "a.PCM"])[0], 0)
        self.assertEqual(settled_listing(self.path("back/out")),
                         [".rsd_conv-recent00.partial", "a.wav"])

    # 3. A temporary is private while it is written, whatever mode the output gets.
    @unittest.skipUnless(HAS_BINDFS and READ_FAULT and shutil.which("setpriv"),
                         "needs root, bindfs, setpriv and the read-fault library")
    def test_temporaries_are_private_while_written(self):
        # Others may reach the shared folder, through the mount as a network client would.
        os.chmod(self.dir, 0o755)
        self.mount_bindfs("back", "m")
        os.chmod(self.path("back"), 0o755)
        nobody = pwd.getpwnam("nobody").pw_uid
        as_nobody = ["setpriv", "--reuid=%d" % nobody, "--regid=%d" % nobody, "--clear-groups"]
        umask = os.umask(0)
        os.umask(umask)
        os.makedirs(self.path("back/shared"))
        os.chmod(self.path("back/shared"), 0o777)
        data = self.make("src/secret.PCM", os.urandom(2 * MiB))
        os.chmod(self.path("src/secret.PCM"), 0o600)
        self.write("back/shared/old.wav", b"old secret")
        os.chmod(self.path("back/shared/old.wav"), 0o600)
        for args, output, mode in ((["-f", "-o", "m/shared/old.wav"], "old.wav", 0o600),
                                   (["-p", "-d", "m/shared"], "secret.wav", 0o600),
                                   (["-d", "m/shared"], "secret.wav", 0o666 & ~umask)):
            with self.subTest(args=args):
                if args[0] == "-d":
                    os.remove(self.path("back/shared/secret.wav"))
                run = self.start(args + ["src/secret.PCM"], env=slow_reads("secret.PCM", 20000))
                seen = {}

                def finished(name):
                    # Whole, it takes the output's mode a moment before its name.
                    try:
                        info = os.lstat(self.path("back/shared", name))
                    except FileNotFoundError:
                        return True
                    return info.st_size == 44 + len(data) and stat.S_IMODE(info.st_mode) == mode

                while run.process.poll() is None:
                    for name in temporaries(self.path("back/shared")):
                        try:
                            info = os.lstat(self.path("back/shared", name))
                        except FileNotFoundError:
                            continue
                        if finished(name):
                            continue
                        seen.setdefault(name, set()).add(stat.S_IMODE(info.st_mode))
                        if info.st_size > 0:
                            opened = subprocess.run(as_nobody + ["cat", self.path("m/shared", name)],
                                                    capture_output=True)
                            if opened.returncode == 0 and not finished(name):
                                seen[name].add("read by nobody")
                    time.sleep(0.005)
                self.assertEqual(run.finish()[0], 0)
                self.assertTrue(seen, "no temporary seen")
                for name, modes in seen.items():
                    self.assertEqual(modes - {None}, {0o600}, name)
                self.assertEqual(stat.S_IMODE(os.stat(self.path("back/shared", output)).st_mode),
                                 mode)
                self.assert_output("back/shared/" + output, data)
        # The one output others may read, they can: the check above could see it.
        self.assertEqual(subprocess.run(as_nobody + ["cat", self.path("m/shared/secret.wav")],
                                        capture_output=True).returncode, 0)

    # 4. -p keeps the access list, as cp -p does, and warns where it cannot.
    @unittest.skipUnless(shutil.which("setfacl") and shutil.which("getfacl"),
                         "needs setfacl and getfacl (Debian's acl)")
    def test_preserve_keeps_the_access_list(self):
        data = self.make("s/acl.PCM")
        if subprocess.run(["setfacl", "-m", "u:nobody:r,g::---,o::---", self.path("s/acl.PCM")],
                          capture_output=True).returncode != 0:
            self.skipTest("the file system here keeps no access lists")
        self.assertEqual(self.run_batch(["-p", "-d", "o", "s"]), (0, summary(1, 0, 0), b""))
        acl = lambda name: subprocess.run(["getfacl", "-c", "-p", self.path(name)],  # noqa: E731
                                          capture_output=True, text=True, check=True).stdout
        self.assertEqual(acl("o/acl.wav"), acl("s/acl.PCM"))
        self.assertIn("group::---", acl("o/acl.wav"))
        self.assert_output("o/acl.wav", data)
        if HAS_BINDFS:
            self.mount_bindfs("plain", "m", options=("--xattr-none",))
            code, err, _ = self.run_batch(["-p", "-d", "m", "s"])
            self.assertEqual((code, err), (0, "s/acl.PCM: Warning: ファイル m/acl.wav には入力ファイル"
                                              "のアクセス制御リストを写せませんでした。\n"
                                              + summary(1, 0, 0)))
            self.assert_output("plain/acl.wav", data)

    # 4b. A new output has the mode a new file gets, in a folder with a default access
    # list too, where that list, not the umask, would give a file made there its mode.
    @unittest.skipUnless(shutil.which("setfacl") and shutil.which("getfacl"),
                         "needs setfacl and getfacl (Debian's acl)")
    def test_new_outputs_get_the_default_mode(self):
        data = self.make("s/a.PCM")
        umask = os.umask(0)
        os.umask(umask)
        os.makedirs(self.path("listed"))
        if subprocess.run(["setfacl", "-d", "-m", "u:nobody:rwx,g::rwx,o::rwx",
                           self.path("listed")], capture_output=True).returncode != 0:
            self.skipTest("the file system here keeps no access lists")
        for folder in ("plain", "listed"):
            with self.subTest(folder=folder):
                self.assertEqual(self.run_batch(["-d", folder, "s"]), (0, summary(1, 0, 0), b""))
                mode = stat.S_IMODE(os.stat(self.path(folder, "a.wav")).st_mode)
                self.assertEqual(mode, 0o666 & ~umask)
                self.assert_output(folder + "/a.wav", data)

    # 5. -u checks sizes and times; -u -c every byte.
    def test_checksum_finds_outputs_that_lost_their_data(self):
        data = {n: self.make("src/%s.PCM" % n, os.urandom(3 * MiB)) for n in ("a", "b")}
        self.assertEqual(self.run_batch(["-d", "out", "src"])[0], 0)
        with open(self.path("out/b.wav"), "r+b") as damaged:  # what a power cut left
            damaged.seek(44 + 2 * MiB)
            damaged.write(b"\0" * MiB)
        self.assertEqual(self.run_batch(["-u", "-d", "out", "src"]), (0, summary(0, 2, 0), b""))
        for option in (["-u", "-c"], ["-c"]):
            with open(self.path("out/b.wav"), "r+b") as damaged:
                damaged.seek(44 + 2 * MiB)
                damaged.write(b"\0" * MiB)
            self.assertEqual(self.run_batch(option + ["-d", "out", "src"]),
                             (0, summary(1, 1, 0), b""), option)
            for name in data:
                self.assert_output("out/%s.wav" % name, data[name])
        code, err, _ = self.run_batch(["-c", "-f", "-d", "out", "src"])
        self.assertEqual((code, err), (2, "rsd_conv: -c は -f とも -n とも一緒に使えません。"
                                          " 詳しくは rsd_conv --help を見てください。\n"))

    # 6. A link to a folder and a dangling link named like a source are each told once.
    def test_links_the_walk_does_not_take_are_told(self):
        self.make("tt/a.PCM")
        os.makedirs(self.path("tt/d"))
        os.symlink("nowhere", self.path("tt/b.PCM"))
        os.symlink("d", self.path("tt/dl"))
        warnings = ["tt/b.PCM: Warning: リンク tt/b.PCM の先がありません。\n",
                    "tt/dl: Warning: tt/dl はフォルダへのリンクなので、たどりませんでした。\n"]
        code, err, _ = self.run_batch(["-d", "to", "tt"])
        self.assertEqual((code, sorted(err.splitlines(keepends=True)[:-1])), (0, warnings))
        code, err, out = self.run_batch(["--dry-run", "-d", "to2", "tt"])
        self.assertEqual((code, sorted(err.splitlines(keepends=True)[:-1])), (0, warnings))
        code, _, out = self.run_batch(["--json", "-f", "-d", "to", "tt"])
        ignored = sorted((json.loads(line) for line in out.decode().splitlines()
                          if json.loads(line).get("status") == "ignored"), key=lambda o: o["file"])
        self.assertEqual(ignored, [
            {"file": "tt/b.PCM", "status": "ignored", "warnings": [
                {"caption": "Warning", "cause": "DanglingLink", "text": "リンク tt/b.PCM の先がありません。"}]},
            {"file": "tt/dl", "status": "ignored", "warnings": [
                {"caption": "Warning", "cause": "LinkedFolder",
                 "text": "tt/dl はフォルダへのリンクなので、たどりませんでした。"}]}])

    # 7. The dry run foresees what the run meets, and says it would.
    def test_dry_run_foresees_the_failures_of_the_run(self):
        self.make("d1/sub/a.PCM")
        long_name = "x" * 253  # its output's name, 257 bytes, is longer than any file system takes
        self.make(long_name)
        cannot = "ファイル %s を作成できません。%s"
        cases = {"file": ("o1", "o1/sub/a.wav", errno.ENOTDIR),
                 "link": ("o2", "o2/sub/a.wav", errno.ELOOP)}
        os.makedirs(self.path("o1"))
        self.write("o1/sub", b"a file where a folder would go")
        os.makedirs(self.path("o2"))
        os.makedirs(self.path("elsewhere"))
        os.symlink("../elsewhere", self.path("o2/sub"))
        before = snapshot(self.dir)
        for what, (folder, output, error) in cases.items():
            with self.subTest(what):
                failure = "FileOpenError: " + cannot % (output, reason(error))
                code, err, out = self.run_batch(["--dry-run", "-d", folder, "d1"])
                self.assertEqual((code, out.decode(), err),
                                 (1, "d1/sub/a.PCM -> %s: %s\n" % (output, failure),
                                  dry_summary(0, 0, 1)))
                self.assertEqual(snapshot(self.dir), before)
                code, err, _ = self.run_batch(["-d", folder, "d1"])
                self.assertEqual((code, err), (1, "d1/sub/a.PCM: %s\n" % failure + summary(0, 0, 1)))
        output = long_name + ".wav"
        failure = "FileOpenError: " + cannot % (output, reason(errno.ENAMETOOLONG))
        code, err, out = self.run_batch(["--dry-run", long_name])
        self.assertEqual((code, out.decode(), err),
                         (1, "%s -> %s: %s\n" % (long_name, output, failure), dry_summary(0, 0, 1)))
        code, err, _ = self.run_batch(["-j", "1", long_name])
        self.assertEqual((code, err), (1, "%s: %s\n" % (long_name, failure) + summary(0, 0, 1)))
        self.assertEqual(snapshot(self.dir), before)
        code, err, out = self.run_batch(["--dry-run", "-d", "o3", "d1"])
        self.assertEqual((code, err), (0, dry_summary(1, 0, 0)))

    # 9. A name never reorders, hides or imitates what a line says.
    def test_names_that_would_fool_a_terminal_are_escaped(self):
        names = {"x\\ny.PCM": "x\\\\ny.PCM", "x\ny.PCM": "x\\ny.PCM",
                 "rl\u202eMCP.txt.PCM": "rl\\u202eMCP.txt.PCM", "ls\u2028.PCM": "ls\\u2028.PCM",
                 "bom\ufeff.PCM": "bom\\ufeff.PCM", "tag\U000e0041.PCM": "tag\\U000e0041.PCM"}
        for name in names:
            self.write(name, b"not XPCM")
        code, err, out = self.run_batch(["-j", "1", "--json"] + list(names))
        self.assertEqual(code, 1)
        lines = sorted(err.splitlines(keepends=True)[:-1])
        self.assertEqual(lines, sorted("%s: HeaderError: これはロウセンダの音声形式ではありません。\n" % shown
                                       for shown in names.values()))
        # The JSON tells the names as they are.
        self.assertEqual(sorted(json.loads(line)["file"] for line in out.decode().splitlines()[:-1]),
                         sorted(names))

    # 10. A tree deeper than PATH_MAX converts and is mirrored.
    @unittest.skipIf(resource.getrlimit(resource.RLIMIT_NOFILE)[1] < 8000,
                     "a tree 3,000 deep holds a folder a level open, twice: too few descriptors")
    def test_tree_deeper_than_the_longest_path_converts(self):
        depth = 3000
        # Python's own walks, fwalk's and rmtree's, go down by recursion.
        limit = sys.getrecursionlimit()
        sys.setrecursionlimit(4 * depth)
        self.addCleanup(sys.setrecursionlimit, limit)
        self.addCleanup(lambda: [shutil.rmtree(self.path(top), True) for top in ("src", "out")])
        data = os.urandom(5000)
        top = os.open(self.dir, os.O_DIRECTORY)
        self.addCleanup(os.close, top)
        for root in ("src",):
            folder = os.dup(top)
            for level in range(depth):
                name = root if level == 0 else "d"
                os.mkdir(name, dir_fd=folder)
                below = os.open(name, os.O_DIRECTORY, dir_fd=folder)
                os.close(folder)
                folder = below
            source = os.open("a.PCM", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=folder)
            os.write(source, make_xpcm.xpcm_file(data))
            os.close(source)
            os.close(folder)
        code, err, _ = self.run_batch(["-d", "out", "src"], timeout=300)
        self.assertEqual((code, err), (0, summary(1, 0, 0)))
        found = [(os.path.relpath(folder, self.path("out")).count("/"), files, fd)
                 for folder, _, files, fd in os.fwalk(self.path("out")) if files]
        self.assertEqual([(levels, files) for levels, files, _ in found], [(depth - 2, ["a.wav"])])
        # fwalk's descriptors are gone once it has moved on: read it again by a chain.
        folder = os.open(self.path("out"), os.O_DIRECTORY)
        for _ in range(depth - 1):
            below = os.open("d", os.O_DIRECTORY, dir_fd=folder)
            os.close(folder)
            folder = below
        output = os.open("a.wav", os.O_RDONLY, dir_fd=folder)
        os.close(folder)
        with os.fdopen(output, "rb") as f:
            self.assertEqual(f.read(), expected_wave(data, len(data)))

    # 11. -u on a full disk tells what was up to date as skipped.
    @unittest.skipUnless(IS_ROOT, "mounting a small tmpfs needs root")
    def test_update_on_a_full_disk_counts_the_outputs_up_to_date(self):
        for i in range(10):
            self.make("src/f%d.PCM" % i)
        os.makedirs(self.path("m"))
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m,nr_inodes=8", "tmpfs",
                           self.path("m")]).returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", "-l", self.path("m")])
        # The last four are up to date already.
        self.assertEqual(self.run_batch(["-d", "m"] + ["src/f%d.PCM" % i for i in range(6, 10)])[0], 0)
        free = 0
        while True:  # what the disk takes: the files it has room for
            try:
                self.write("m/probe%d" % free, b"")
            except OSError:
                break
            free += 1
        for i in range(free):
            os.remove(self.path("m/probe%d" % i))
        self.assertLess(free, 6)
        code, err, _ = self.run_batch(["-u", "-j", "1", "-d", "m", "src"])
        left = 10 - 4 - free - 1
        self.assertEqual(code, 1)
        self.assertTrue(err.endswith(
            "rsd_conv: FileWriteError: ディスクに空きがないため、残りの %d 件は変換しませんでした。\n"
            % left + summary(free, 4, 1)), err)


if __name__ == "__main__":
    unittest.main()
