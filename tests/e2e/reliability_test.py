"""rsd_conv never loses a file: whatever fails or interrupts a run, the
destination is either the complete new file or untouched, the source stays as
it was, and nothing else is left in the folder."""
import errno
import fcntl
import json
import os
import pty
import pwd
import random
import resource
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time
import unittest

from harness import make_xpcm  # noqa: I100
from harness import (ASKED, DONE, NAMED_TEMPORARIES, PROMPT, READ_FAULT, RSD_CONV, ConverterTest,
                     TreeTest, expected_wave, overwrite_asked, overwrite_question, reason,
                     slow_reads, wait_until)

MiB = 1 << 20
IS_ROOT = os.geteuid() == 0
F_SETPIPE_SZ = 1031


def no_core_files():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def changed(path):
    return "FileReadError: ファイル %s は確認の後に変更されました。\n" % path


class Reliability(ConverterTest):
    def big_source(self, name="big.PCM", size=32 * MiB):
        data = os.urandom(MiB) * (size // MiB)
        return self.source(data, name=name), data

    @unittest.skipUnless(IS_ROOT, "mounting a small tmpfs needs root")
    def test_full_disk_keeps_the_old_file_and_leaves_nothing(self):
        self.big_source(size=3 * MiB)
        mount = self.path("m")
        os.mkdir(mount)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mount]).returncode:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", "-l", mount])
        self.write("m/old.wav", b"precious\n")
        status, err, _ = self.run_conv(["big.PCM"], "m/old.wav\ny\n")
        self.assertEqual((status, err), (1, ASKED + overwrite_asked(self.path("m/old.wav")) +
                                         "FileWriteError: ファイル %s の書き込み中にエラーが発生しました。%s\n"
                                         % (self.path("m/old.wav"), reason(errno.ENOSPC))))
        self.assertEqual(self.read("m/old.wav"), b"precious\n")
        status, _, _ = self.run_conv(["big.PCM"], "m/new.wav\n")
        self.assertEqual(status, 1)
        self.assertEqual(self.listing(mount), ["old.wav"])

    @unittest.skipUnless(READ_FAULT, "no read-fault library")
    def test_each_signal_mid_conversion_leaves_the_destination_as_it_was(self):
        self.big_source()
        old = os.urandom(1000)
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT,
                       signal.SIGKILL):
            for over_existing in (True, False):
                with self.subTest(signal=number.name, over_existing=over_existing):
                    if over_existing:
                        self.write("out.wav", old)
                    elif os.path.exists(self.path("out.wav")):
                        os.remove(self.path("out.wav"))
                    run = self.start(["big.PCM"], env=slow_reads("/big.PCM"), preexec=no_core_files)
                    run.answer("out.wav\ny\n" if over_existing else "out.wav\n")
                    run.wait_for_output(self.dir)
                    run.process.send_signal(number)
                    status, err, _ = run.finish()
                    # Ended by the signal itself: the shell reports 128 + its number.
                    self.assertEqual(status, -number, err)
                    self.assertNotIn("完了", err)
                    left = [n for n in self.listing() if n not in ("big.PCM", "out.wav")]
                    if number == signal.SIGKILL and NAMED_TEMPORARIES:
                        # Without O_TMPFILE a killed process leaves its hidden file.
                        self.assertEqual([n for n in left if not n.startswith(".rsd_conv-")], [])
                        for name in left:
                            os.remove(self.path(name))
                    else:
                        self.assertEqual(left, [])
                    if over_existing:
                        self.assertEqual(self.read("out.wav"), old)
                    else:
                        self.assertFalse(os.path.exists(self.path("out.wav")))

    @unittest.skipUnless(READ_FAULT, "no read-fault library")
    def test_two_runs_to_one_name_give_one_complete_output(self):
        _, a = self.big_source("a.PCM", 8 * MiB)
        _, b = self.big_source("b.PCM", 9 * MiB)
        wanted = {expected_wave(a, len(a)), expected_wave(b, len(b))}
        for existing in (False, True):
            with self.subTest(existing=existing):
                if existing:
                    self.write("out.wav", b"old")
                runs = [self.start([name], env=slow_reads("/" + name, 20000))
                        for name in ("a.PCM", "b.PCM")]
                for run in runs:
                    run.answer("out.wav\ny\n" if existing else "out.wav\n")
                for run in runs:
                    run.wait_for_output(self.dir, MiB)
                results = sorted(run.finish() for run in runs)
                self.assertIn(self.read("out.wav"), wanted)
                self.assertEqual(self.listing(), ["a.PCM", "b.PCM", "out.wav"])
                if existing:
                    # Both were allowed to replace it: the later rename wins, whole.
                    self.assertEqual([r[0] for r in results], [0, 0])
                else:
                    # The name was free for both; the second finds it taken and keeps off.
                    self.assertEqual([r[0] for r in results], [0, 1])
                    self.assertTrue(results[1][1].endswith(
                        "FileExistsError: ファイル %s は既に存在します。\n" % self.path("out.wav")),
                        results[1][1])
                os.remove(self.path("out.wav"))

    def test_source_changed_while_the_question_waits_is_refused(self):
        original = make_xpcm.xpcm_file(os.urandom(4000))
        rewritten = bytearray(original)
        rewritten[4:8] = (5).to_bytes(4, "little")  # the size wrap that the header check stops
        for replacement in (b"", bytes(rewritten)):
            with self.subTest(size=len(replacement)):
                self.write("in.PCM", original)
                self.write("out.wav", b"old")
                run = self.start(["in.PCM"])
                run.wait_for_text(PROMPT)
                self.write("in.PCM", replacement)
                run.answer("out.wav\ny\n")
                status, err, _ = run.finish()
                self.assertEqual(status, 1)
                self.assertTrue(err.endswith(changed("in.PCM")), err)
                self.assertEqual(self.read("out.wav"), b"old")
                self.assertEqual(self.listing(), ["in.PCM", "out.wav"])

    def test_hard_link_swapped_in_at_the_last_question_is_refused(self):
        src = self.source(os.urandom(4000))
        original = self.read("in.PCM")
        self.write("out.wav", b"old")
        run = self.start(["in.PCM"])
        run.answer("out\n")
        run.wait_for_text(overwrite_question(self.path("out.wav")))
        os.remove(self.path("out.wav"))
        os.link(src, self.path("out.wav"))
        run.answer("y\n")
        status, err, _ = run.finish()
        self.assertEqual(status, 1)
        self.assertTrue(err.endswith("FileOpenError: 出力先 %s は入力ファイルと同じです。\n"
                                     % self.path("out.wav")), err)
        self.assertEqual(self.read("in.PCM"), original)

    @unittest.skipUnless(READ_FAULT, "no read-fault library")
    def test_source_cut_during_the_copy_is_refused_not_filled(self):
        self.big_source()
        self.write("out.wav", b"old")
        run = self.start(["big.PCM"], env=slow_reads("/big.PCM"))
        run.answer("out.wav\ny\n")
        run.wait_for_output(self.dir)
        os.truncate(self.path("big.PCM"), 24 + 4 * MiB)
        status, err, _ = run.finish()
        self.assertEqual(status, 1)
        self.assertTrue(err.endswith(changed("big.PCM")), err)
        self.assertEqual(self.read("out.wav"), b"old")
        self.assertEqual(self.listing(), ["big.PCM", "out.wav"])

    def test_closed_standard_descriptors_are_never_taken_by_files(self):
        victim = self.path("victim.wav")
        self.write("victim.wav", b"keep")
        # Read as answers, these bytes would name the victim and agree to replace it.
        crafted = ("\n%s\ny\n" % victim).encode() * 50
        self.source(crafted, name="crafted.PCM")
        done = subprocess.run([RSD_CONV, "crafted.PCM"], cwd=self.dir, capture_output=True,
                              preexec_fn=lambda: os.close(0), timeout=60)
        self.assertEqual(done.returncode, 3, done.stderr)
        self.assertEqual(self.read("victim.wav"), b"keep")
        # With standard error closed, the output does not land on descriptor 2.
        done = subprocess.run([RSD_CONV, "crafted.PCM"], cwd=self.dir, input=b"out.wav\n",
                              stdout=subprocess.DEVNULL, preexec_fn=lambda: os.close(2), timeout=60)
        self.assertEqual(done.returncode, 0)
        self.assertEqual(self.read("out.wav"), expected_wave(crafted, len(crafted)))

    def test_fifo_with_a_reader_receives_the_whole_file(self):
        data = os.urandom(3 * MiB + 5)
        self.source(data)
        os.mkfifo(self.path("pipe.wav"))
        received = []
        reader = threading.Thread(target=lambda: received.append(self.read("pipe.wav")))
        reader.start()
        status, err, _ = self.run_conv(["in.PCM"], "pipe.wav\ny\n")
        reader.join(60)
        self.assertEqual((status, err), (0, ASKED + overwrite_asked(self.path("pipe.wav")) + DONE))
        self.assertEqual(received, [expected_wave(data, len(data))])

    def test_answers_with_a_nul_or_too_long_are_asked_again_in_bounded_memory(self):
        self.source()
        status, err, _ = self.run_conv(["in.PCM"], "out\0.wav\n" + "x" * 5000 + "\nok\n")
        self.assertEqual((status, err), (0, ASKED * 3 + DONE))
        self.assertEqual(self.listing(), ["in.PCM", "ok.wav"])
        if not shutil.which("time") and not os.path.exists("/usr/bin/time"):
            self.skipTest("GNU time is needed to measure memory")
        report = self.path("rss")
        with tempfile.TemporaryFile() as endless:
            endless.write(b"a" * (256 * MiB))  # one line with no line feed
            endless.seek(0)
            done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, RSD_CONV, "in.PCM"],
                                  stdin=endless, capture_output=True, cwd=self.dir, timeout=120)
        self.assertEqual(done.returncode, 3)
        with open(report) as f:
            self.assertLess(int(f.read().split()[-1]), 64 * 1024, "peak resident KiB")

    def test_replaced_file_keeps_its_mode_and_owner_and_links_stay_links(self):
        data = os.urandom(1000)
        self.source(data)
        self.write("old.wav", b"old")
        os.chmod(self.path("old.wav"), 0o604)
        if IS_ROOT:
            os.chown(self.path("old.wav"), 65534, 65534)
        status, _, _ = self.run_conv(["in.PCM"], "old.wav\ny\n")
        self.assertEqual(status, 0)
        info = os.stat(self.path("old.wav"))
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o604)
        if IS_ROOT:
            self.assertEqual((info.st_uid, info.st_gid), (65534, 65534))
        self.assertEqual(self.read("old.wav"), expected_wave(data, len(data)))

        os.mkdir(self.path("elsewhere"))
        self.write("elsewhere/target.wav", b"old")
        os.symlink("elsewhere/target.wav", self.path("link.wav"))
        status, _, _ = self.run_conv(["in.PCM"], "link.wav\ny\n")
        self.assertEqual(status, 0)
        self.assertTrue(os.path.islink(self.path("link.wav")))
        self.assertEqual(self.read("elsewhere/target.wav"), expected_wave(data, len(data)))
        self.assertEqual(self.listing(), ["elsewhere", "in.PCM", "link.wav", "old.wav"])
        self.assertEqual(self.listing(self.path("elsewhere")), ["target.wav"])


def interrupted(converted, not_converted):
    return "ConversionError: 中断しました。変換 %d 件、スキップ 0 件、失敗 0 件、未変換 %d 件。\n" % (
        converted, not_converted)


class Counts(TreeTest):
    """What a run tells is what is on the disk, however it ends."""
    smallest = 600

    def tree(self, count):
        names = ["t/d%d/e%d/f%03d.PCM" % (i % 7, i % 3, i) for i in range(count)]
        for name in names:
            self.make(name)
        return names

    def wave_outputs(self, ended=True):
        """The outputs by their paths; once the run has ended, nothing else is there."""
        found = set()
        for folder, _, files in os.walk(self.path("out")):
            for name in files:
                if ended:
                    self.assertTrue(name.endswith(".wav"), name)  # no temporary left
                if name.endswith(".wav"):
                    found.add(os.path.relpath(os.path.join(folder, name), self.dir))
        return found

    @unittest.skipUnless(READ_FAULT, "no read-fault library")
    def test_interrupt_tells_exactly_the_outputs_on_the_disk(self):
        count = 400
        self.tree(count)
        rng = random.Random(int.from_bytes(os.urandom(4), "little"))
        stopped = 0
        for trial in range(12):
            jobs = (2, 8, 16)[trial % 3]
            # Standard output a pipe, a small pipe read a little at a time, or a terminal.
            mode = ("pipe", "slow pipe", "terminal", "slow pipe")[trial % 4]
            with self.subTest(trial=trial, jobs=jobs, mode=mode):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                terminal = pty.openpty() if mode == "terminal" else None
                process = subprocess.Popen(
                    [RSD_CONV, "--json", "-j", str(jobs), "-d", "out", "t"], cwd=self.dir,
                    stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                    stdout=terminal[1] if terminal else subprocess.PIPE,
                    env=dict(os.environ, **slow_reads(".PCM", 2000)))
                self.addCleanup(lambda p=process: p.poll() is None and p.kill())
                if terminal:
                    os.close(terminal[1])
                source = terminal[0] if terminal else process.stdout.fileno()
                if mode == "slow pipe":
                    fcntl.fcntl(source, F_SETPIPE_SZ, 4096)
                out = []

                def read_out(source=source, slow=mode != "pipe"):
                    while True:
                        try:
                            chunk = os.read(source, 512 if slow else 65536)
                        except OSError:  # a terminal whose other end is gone
                            chunk = b""
                        if not chunk:
                            return
                        out.append(chunk)
                        if slow:
                            time.sleep(0.002)  # a slow consumer, not a wait for a state
                reader = threading.Thread(target=read_out)
                reader.start()
                wanted = rng.randrange(1, count // 2)
                wait_until(lambda: process.poll() is not None or
                           len(self.wave_outputs(False)) >= wanted, "outputs to appear")
                process.send_signal(signal.SIGINT)
                process.wait(timeout=120)
                reader.join(120)
                if terminal:
                    os.close(terminal[0])
                status = process.returncode
                err = process.stderr.read().decode()
                if status == 0:
                    continue  # it ended first: nothing was interrupted
                stopped += 1
                self.assertEqual(status, -signal.SIGINT, err)
                lines = [json.loads(line) for line in b"".join(out).decode().splitlines()]
                on_disk = self.wave_outputs()
                # Every output on the disk told, as converted, before the summary, and no other.
                self.assertEqual([o.get("status") for o in lines[:-1]],
                                 ["converted"] * (len(lines) - 1))
                self.assertEqual(sorted(o["output"] for o in lines[:-1]), sorted(on_disk))
                self.assertEqual(lines[-1], {"summary": {
                    "converted": len(on_disk), "skipped": 0, "failed": 0,
                    "notConverted": count - len(on_disk), "status": 128 + signal.SIGINT}})
                self.assertEqual(err, interrupted(len(on_disk), count - len(on_disk)))
        self.assertGreater(stopped, 0, "no interrupt came while the run was under way")

    def test_sync_on_a_tree_stays_within_the_descriptor_limit(self):
        count = 1300
        names = self.tree(count)

        def limit(descriptors):
            return lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))
        # The default limit of most systems, and one where a worker has little to
        # spare for the replaced files it holds until their folder's flush.
        for args, descriptors in ((["--sync"], 1024), (["-f"], 24)):
            with self.subTest(args=args, descriptors=descriptors):
                status, err, _ = self.run_batch(args + ["-j", "8", "-d", "out", "t"],
                                                preexec=limit(descriptors))
                self.assertEqual((status, err),
                                 (0, "OK: 変換 %d 件、スキップ 0 件、失敗 0 件。\n" % count))
                self.assertEqual(len(self.wave_outputs()), len(names))


@unittest.skipUnless(IS_ROOT and shutil.which("setpriv"),
                     "needs root and setpriv to run as an unprivileged user")
class AsUnprivilegedUser(ConverterTest):
    """Root ignores permissions: these run the program as nobody."""

    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o777)
        self.nobody = pwd.getpwnam("nobody").pw_uid

    def run_as_nobody(self, args, answers):
        done = subprocess.run(["setpriv", "--reuid=%d" % self.nobody, "--regid=%d" % self.nobody,
                               "--clear-groups", RSD_CONV] + args, input=answers.encode(),
                              capture_output=True, cwd=self.dir, timeout=60)
        return done.returncode, done.stderr.decode()

    def test_permission_cases(self):
        data = os.urandom(3000)
        self.source(data)
        os.chmod(self.path("in.PCM"), 0o644)
        self.source(data, name="secret.PCM")
        os.chmod(self.path("secret.PCM"), 0o600)
        self.assertEqual(self.run_as_nobody(["secret.PCM"], "x\n"),
                         (1, "FileOpenError: ファイル secret.PCM を読み込めません。%s\n"
                          % reason(errno.EACCES)))

        # A read-only file is not replaced behind its owner's back.
        self.write("readonly.wav", b"old")
        os.chmod(self.path("readonly.wav"), 0o444)
        status, err = self.run_as_nobody(["in.PCM"], "readonly.wav\ny\n")
        self.assertEqual(status, 1)
        self.assertTrue(err.endswith("FileOpenError: ファイル %s を作成できません。%s\n"
                                     % (self.path("readonly.wav"), reason(errno.EACCES))), err)
        self.assertEqual(self.read("readonly.wav"), b"old")

        # A folder that refuses new files: nothing can be created there, but a file in it
        # that may be written is written in place.
        os.mkdir(self.path("locked"))
        self.write("locked/mine.wav", b"old")
        os.chmod(self.path("locked/mine.wav"), 0o666)
        os.chmod(self.path("locked"), 0o555)
        status, err = self.run_as_nobody(["in.PCM"], "locked/new.wav\n")
        self.assertEqual(status, 1)
        self.assertTrue(err.endswith("FileOpenError: ファイル %s を作成できません。%s\n"
                                     % (self.path("locked/new.wav"), reason(errno.EACCES))), err)
        status, err = self.run_as_nobody(["in.PCM"], "locked/mine.wav\ny\n")
        self.assertEqual(status, 0, err)
        self.assertEqual(self.read("locked/mine.wav"), expected_wave(data, len(data)))
        self.assertEqual(self.listing(self.path("locked")), ["mine.wav"])


if __name__ == "__main__":
    unittest.main()
