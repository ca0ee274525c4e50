"""The batch in trees it did not make: it writes only inside its output folder,
never through a link, a device or a FIFO; it trusts no name twice; it survives
the system's limits and every signal; and it leaves nothing behind. The
destination, the sources and the folders are checked byte for byte afterwards."""
import errno
import fcntl
import os
import resource
import shutil
import signal
import stat
import subprocess
import time
import unittest

from harness import (READ_FAULT, RSD_CONV, SANITIZED, TreeTest, existing, expected_wave, held_reads,
                     reason, snapshot, summary, wait_until)

IS_ROOT = os.geteuid() == 0
MiB = 1 << 20


def changed(name):
    return "%s: FileReadError: ファイル %s は確認の後に変更されました。\n" % (name, name)


class Hostile(TreeTest):
    def test_anything_at_an_output_name_is_taken_and_never_written_through(self):
        data = {n: self.make("src/%s.PCM" % n) for n in ("null", "fifo", "dangling", "victim", "dir")}
        os.makedirs(self.path("out/dir.wav"))
        self.write("victim", b"precious")
        os.symlink("/dev/null", self.path("out/null.wav"))
        os.mkfifo(self.path("out/fifo.wav"))
        os.symlink("../elsewhere.wav", self.path("out/dangling.wav"))
        os.symlink("../victim", self.path("out/victim.wav"))
        before = snapshot(self.dir)
        folder = ("src/dir.PCM: FileOpenError: ファイル out/dir.wav を作成できません。%s\n"
                  % reason(errno.EISDIR))
        for options, status, lines, last in ((["-n"], 1, [folder], [summary(0, 4, 1)]),
                                             ([], 1, [folder], [summary(0, 0, 5), existing(4)])):
            with self.subTest(options=options):
                code, err, _ = self.run_batch(options + ["-d", "out", "src"], timeout=30)
                got = err.splitlines(keepends=True)
                self.assertEqual((code, sorted(got[:-len(last)]), got[-len(last):]),
                                 (status, lines, last))
                self.assertEqual(snapshot(self.dir), before)
        # -f replaces each name itself; what a link leads to is left alone.
        code, err, _ = self.run_batch(["-f", "-d", "out", "src"], timeout=30)
        self.assertEqual((code, err), (1, folder + summary(4, 0, 1)))
        for name in ("null", "fifo", "dangling", "victim"):
            self.assertTrue(stat.S_ISREG(os.lstat(self.path("out/%s.wav" % name)).st_mode), name)
            self.assert_output("out/%s.wav" % name, data[name])
        self.assertEqual(self.read("victim"), b"precious")
        self.assertFalse(os.path.exists(self.path("elsewhere.wav")))
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode))

    @unittest.skipUnless(IS_ROOT and shutil.which("losetup"), "a loop device needs root")
    def test_link_to_a_block_device_is_never_written(self):
        self.make("src/a.PCM")
        self.make("src/b.PCM")
        self.write("disk.img", b"\0" * MiB)
        made = subprocess.run(["losetup", "-f", "--show", self.path("disk.img")],
                              capture_output=True, text=True)
        if made.returncode:
            self.skipTest("no loop device here: " + made.stderr.strip())
        device = made.stdout.strip()
        self.addCleanup(subprocess.run, ["losetup", "-d", device])
        os.makedirs(self.path("out"))
        os.symlink(device, self.path("out/a.wav"))
        self.assertEqual(self.run_batch(["-n", "-d", "out", "src"])[:2], (0, summary(1, 1, 0)))
        with open(device, "rb") as f:
            self.assertEqual(f.read(MiB), b"\0" * MiB)

    def test_standard_output_is_never_the_source(self):
        data = self.make("s.PCM", os.urandom(3 * MiB))
        original = self.read("s.PCM")
        same = "s.PCM: FileOpenError: 出力先 - は入力ファイルと同じです。\n" + summary(0, 0, 1)
        for redirect in ("1<>s.PCM", ">>s.PCM"):
            with self.subTest(redirect=redirect):
                done = subprocess.run("exec %s -o - s.PCM %s" % (RSD_CONV, redirect), shell=True,
                                      cwd=self.dir, capture_output=True)
                self.assertEqual((done.returncode, done.stderr.decode()), (1, same))
                self.assertEqual(self.read("s.PCM"), original)
        done = subprocess.run("exec %s -o - s.PCM >&-" % RSD_CONV, shell=True, cwd=self.dir,
                              capture_output=True)
        self.assertEqual((done.returncode, done.stderr.decode()),
                         (1, "s.PCM: FileWriteError: ファイル - の書き込み中にエラーが発生しました。%s\n"
                          % reason(errno.EBADF) + summary(0, 0, 1)))
        # The names of this process's own descriptors are written as given: here a pipe.
        for name in ("/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"):
            with self.subTest(name=name):
                code, err, out = self.run_batch(["-o", name, "s.PCM"])
                self.assertEqual((code, err, out), (0, summary(1, 0, 0), expected_wave(data, len(data))))

    @unittest.skipUnless(READ_FAULT, "no read-fault library")
    def test_names_planted_in_the_output_tree_during_a_forced_run(self):
        self.make("src/a.PCM", os.urandom(8 * MiB))
        data = {n: self.make("src/%s.PCM" % n) for n in ("b", "c", "d")}
        sources = {n: self.read("src/%s.PCM" % n) for n in ("b", "c", "d")}
        os.makedirs(self.path("out"))
        # a.PCM is held half-read until the names are planted.
        run = self.start(["-f", "-j", "1", "-d", "out", "src"],
                         env=held_reads("/a.PCM", 2 * MiB, self.path("planted")))
        run.wait_for_output(self.path("out"), MiB)
        os.symlink("../src/c.PCM", self.path("out/b.wav"))  # a link to another source
        os.link(self.path("src/d.PCM"), self.path("out/c.wav"))  # another source itself
        self.write("planted", b"")
        status, err, _ = run.finish()
        self.assertEqual((status, err), (1, "src/c.PCM: FileOpenError: 出力先 out/c.wav は入力ファイルと同じです。\n"
                                         + summary(3, 0, 1)))
        for name, content in sources.items():
            self.assertEqual(self.read("src/%s.PCM" % name), content, name)
        self.assertFalse(os.path.islink(self.path("out/b.wav")))
        self.assert_output("out/b.wav", data["b"])
        self.assert_output("out/d.wav", data["d"])

    @unittest.skipUnless(READ_FAULT, "no read-fault library")
    def test_a_folder_of_the_output_tree_that_is_or_becomes_a_link_is_not_entered(self):
        for i in range(6):
            self.make("src/sub/f%d.PCM" % i, os.urandom(2 * MiB))
        os.makedirs(self.path("elsewhere"))
        os.makedirs(self.path("out"))
        os.symlink("../elsewhere", self.path("out/sub"))
        code, err, _ = self.run_batch(["-j", "1", "-d", "out", "src"])
        lines = err.splitlines(keepends=True)
        self.assertEqual(code, 1)
        self.assertEqual(lines[:-1], ["src/sub/f%d.PCM: FileOpenError: ファイル out/sub/f%d.wav を作成できません。%s\n"
                                      % (i, i, reason(errno.ELOOP)) for i in range(6)])
        self.assertEqual(os.listdir(self.path("elsewhere")), [])
        # Swapped for a link while the run writes into it.
        os.remove(self.path("out/sub"))
        # f1.PCM is held half-read until the folder is swapped.
        run = self.start(["-j", "1", "-d", "out", "src"],
                         env=held_reads("/f1.PCM", MiB, self.path("swapped")))
        wait_until(lambda: os.path.exists(self.path("out/sub/f0.wav")), "the first output")
        os.rename(self.path("out/sub"), self.path("out/moved"))
        os.symlink("../elsewhere", self.path("out/sub"))
        self.write("swapped", b"")
        status, err, _ = run.finish()
        self.assertEqual(os.listdir(self.path("elsewhere")), [], err)
        self.assertTrue(os.path.islink(self.path("out/sub")))

    @unittest.skipUnless(READ_FAULT, "no read-fault library")
    def test_sources_are_trusted_once(self):
        """Swapped after planning for a link to a private file, another file or a FIFO:
        refused as changed, nothing written, nothing blocked."""
        self.make("src/a.PCM", os.urandom(8 * MiB))
        for name in ("b", "c", "d"):
            self.make("src/%s.PCM" % name)
        self.make("secret.PCM")
        os.chmod(self.path("secret.PCM"), 0o600)
        os.makedirs(self.path("out"))
        # a.PCM is held half-read until the others are swapped.
        run = self.start(["-j", "1", "-d", "out", "src"],
                         env=held_reads("/a.PCM", 2 * MiB, self.path("swapped")))
        run.wait_for_output(self.path("out"), MiB)
        os.remove(self.path("src/b.PCM"))
        os.symlink("../secret.PCM", self.path("src/b.PCM"))
        shutil.copy(self.path("secret.PCM"), self.path("other.PCM"))
        os.replace(self.path("other.PCM"), self.path("src/c.PCM"))  # another file at its name
        os.remove(self.path("src/d.PCM"))
        os.mkfifo(self.path("src/d.PCM"))
        self.write("swapped", b"")
        status, err, _ = run.finish()
        lines = err.splitlines(keepends=True)
        self.assertEqual((status, sorted(lines[:-1]), lines[-1]),
                         (1, [changed("src/b.PCM"), changed("src/c.PCM"), changed("src/d.PCM")],
                          summary(1, 0, 3)))
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["a.wav"])

    def test_file_size_limit_is_one_failure_and_the_batch_goes_on(self):
        small = [self.make("src/f%d.PCM" % i) for i in range(3)]
        self.make("src/f1big.PCM", os.urandom(3 * MiB))

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (MiB, MiB))

        code, err, _ = self.run_batch(["-j", "1", "-d", "out", "src"], preexec=limit)
        self.assertEqual((code, err), (1, "src/f1big.PCM: FileWriteError: ファイル out/f1big.wav の書き込み中に"
                                          "エラーが発生しました。%s\n" % reason(errno.EFBIG)
                                       + summary(3, 0, 1)))
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["f0.wav", "f1.wav", "f2.wav"])
        for i, data in enumerate(small):
            self.assert_output("out/f%d.wav" % i, data)

    def test_limits_on_threads_memory_and_descriptors_leave_the_work_to_the_workers_that_start(self):
        for i in range(300):
            self.make("src/f%03d.PCM" % i, b"\x01\x02\x03\x04")

        def memory():
            resource.setrlimit(resource.RLIMIT_AS, (200000 << 10, 200000 << 10))

        def descriptors():
            resource.setrlimit(resource.RLIMIT_NOFILE, (8, 8))

        for jobs, limit in (("256", memory), ("16", descriptors)):
            if SANITIZED:
                continue  # the sanitizers' runtime needs memory and descriptors of its own
            with self.subTest(limit=limit.__name__):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                self.assertEqual(self.run_batch(["-j", jobs, "-d", "out", "src"], preexec=limit)[:2],
                                 (0, summary(300, 0, 0)))
                self.assertEqual(len(os.listdir(self.path("out"))), 300)

    def test_sync_keeps_its_outputs_open_within_the_descriptor_limit(self):
        # --sync holds finished outputs open until one flush covers them; the workers
        # fill the next group while one is flushed, and never more than that.
        for i in range(600):
            self.make("src/f%03d.PCM" % i, b"\x01\x02\x03\x04" * 64)

        def descriptors():
            resource.setrlimit(resource.RLIMIT_NOFILE, (128, 128))

        for jobs in ("4", "16"):
            with self.subTest(jobs=jobs):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                self.assertEqual(self.run_batch(["--sync", "-j", jobs, "-d", "out", "src"],
                                                preexec=descriptors)[:2], (0, summary(600, 0, 0)))
                self.assertEqual(len(os.listdir(self.path("out"))), 600)

    @unittest.skipUnless(IS_ROOT and shutil.which("setpriv"), "needs root and setpriv for another user")
    def test_process_limit_of_an_unprivileged_user(self):
        for i in range(40):
            self.make("src/f%02d.PCM" % i, b"\x01\x02\x03\x04")
        os.makedirs(self.path("out"))
        for folder, _, _ in os.walk(self.dir):
            os.chmod(folder, 0o777)

        def processes():
            resource.setrlimit(resource.RLIMIT_NPROC, (20, 20))

        # The limit counts every process of the user on the machine: a user of this
        # test's own, which no other test running beside it shares.
        user = 3000000000 + os.getpid()
        done = subprocess.run(["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups",
                               RSD_CONV, "-j", "16", "-d", "out", "src"], cwd=self.dir,
                              capture_output=True, preexec_fn=processes, timeout=60)
        self.assertEqual((done.returncode, done.stderr.decode()), (0, summary(40, 0, 0)))

    def test_file_and_folder_clash_is_settled_by_the_plan(self):
        self.make("src/x.PCM")
        y = self.make("src/x.wav/y.PCM")
        expected = None
        for jobs in ("1", "2", "8"):
            shutil.rmtree(self.path("out"), ignore_errors=True)
            code, err, _ = self.run_batch(["-j", jobs, "-d", "out", "src"])
            self.assertEqual((code, err), (1, "src/x.wav/y.PCM: FileOpenError: 出力先 out/x.wav/y.wav は "
                                              "src/x.PCM の出力先と重なります。\n" + summary(1, 0, 1)), jobs)
            # The same tree each time, but for the times it was made at.
            tree = {k: (mode, content) for k, (mode, _, content) in snapshot(self.path("out")).items()}
            expected = expected or tree
            self.assertEqual(tree, expected)
        self.assertNotIn(os.path.join("x.wav", "y.wav"), expected)
        del y

    def test_abandoned_temporary_files_are_removed_and_live_ones_kept(self):
        self.make("src/a.PCM")
        os.makedirs(self.path("out"))
        self.write("out/.rsd_conv-abandon0.partial", b"RIFF, begun by a killed run")
        self.write("out/.rsd_conv-inuse000.partial", b"another run's")
        self.write("out/.rsd_conv-x.partial", b"not a name of ours")
        with open(self.path("out/.rsd_conv-inuse000.partial"), "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            self.assertEqual(self.run_batch(["-d", "out", "src/a.PCM", "src/a.PCM"])[0], 0)
        self.assertEqual(sorted(os.listdir(self.path("out"))),
                         [".rsd_conv-inuse000.partial", ".rsd_conv-x.partial", "a.wav"])

    @unittest.skipUnless(READ_FAULT, "no read-fault library")
    def test_every_signal_that_ends_the_process_leaves_no_temporary_file(self):
        for i in range(4):
            self.make("src/f%d.PCM" % i, os.urandom(4 * MiB))
        os.makedirs(self.path("out"))
        for i in range(4):
            self.write("out/f%d.wav" % i, b"old")
        for number in (signal.SIGPIPE, signal.SIGALRM, signal.SIGUSR1, signal.SIGUSR2,
                       signal.SIGVTALRM, signal.SIGPROF, signal.SIGXCPU, signal.SIGHUP):
            with self.subTest(signal=number.name):
                # Held half-way, never released: the signal comes while it converts.
                run = self.start(["-f", "-j", "2", "-d", "out", "src"],
                                 env=held_reads(".PCM", 2 * MiB, self.path("never")))
                run.wait_for_output(self.path("out"), MiB)
                run.process.send_signal(number)
                status, err, _ = run.finish()
                self.assertEqual(status, -number, err)
                names = os.listdir(self.path("out"))
                self.assertEqual(sorted(names), ["f%d.wav" % i for i in range(4)])

    def test_broken_pipe_on_standard_error_ends_the_run_cleanly(self):
        os.makedirs(self.path("src"))
        for i in range(200):
            self.write("src/bad%03d.PCM" % i, b"not XPCM")
        for i in range(20):
            self.make("src/good%02d.PCM" % i, os.urandom(MiB))
        # A pipe of one page, which the 200 lines overfill: the run cannot end
        # before the test has stopped reading, however late the test is scheduled.
        reader, writer = os.pipe()
        fcntl.fcntl(reader, fcntl.F_SETPIPE_SZ, 4096)
        run = subprocess.Popen([RSD_CONV, "-f", "-j", "8", "-d", "out", "src"], cwd=self.dir,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=writer)
        os.close(writer)
        os.read(reader, 100)
        os.close(reader)  # nobody reads any more
        self.assertEqual(run.wait(timeout=120), -signal.SIGPIPE)
        left = [n for n in os.listdir(self.path("out")) if not n.endswith(".wav")]
        self.assertEqual(left, [])

    @unittest.skipUnless(READ_FAULT, "no read-fault library")
    def test_folder_flush_that_fails_after_the_commit_is_a_warning(self):
        data = {n: self.make("src/%s.PCM" % n) for n in ("a", "b")}
        code, err, _ = self.run_batch(["--sync", "-j", "1", "-d", "out", "src"],
                                      env={"LD_PRELOAD": READ_FAULT, "RSD_FAULT_FOLDER_SYNC": "1"})
        self.assertEqual((code, err), (0, "".join(
            "src/%s.PCM: Warning: ファイル out/%s.wav は書き込みましたが、まだディスクに届いていないかもしれません。\n"
            % (n, n) for n in ("a", "b")) + summary(2, 0, 0)))
        for name, content in data.items():
            self.assert_output("out/%s.wav" % name, content)

    def test_update_converts_only_what_is_missing_not_whole_or_older(self):
        data = {n: self.make("src/%s.PCM" % n) for n in ("whole", "short", "older", "missing")}
        self.assertEqual(self.run_batch(["-d", "out", "src"])[0], 0)
        with open(self.path("out/short.wav"), "r+b") as f:
            f.truncate(100)  # what a power cut can leave
        past = time.time() - 3600
        os.utime(self.path("out/older.wav"), (past, past))
        os.remove(self.path("out/missing.wav"))
        kept = os.stat(self.path("out/whole.wav"))
        self.assertEqual(self.run_batch(["-u", "-d", "out", "src"])[:2], (0, summary(3, 1, 0)))
        for name, content in data.items():
            self.assert_output("out/%s.wav" % name, content)
        self.assertEqual(os.stat(self.path("out/whole.wav")).st_ino, kept.st_ino)


if __name__ == "__main__":
    unittest.main()
