"""Endings that come from around the run: every signal whose default would
end the process, the crashes, a spooler that never ends or fails, a PATH
that would find a spooler in the current directory, and a run started with
signals ignored (nohup, a shell's background job). The real binary on a
pseudo-terminal of the test's own: exit status 0 (or the crash's own
death), the terminal's settings and modes as they were, nothing on standard
error, the run's time bounded."""

import concurrent.futures
import os
import re
import shutil
import signal
import tempfile
import unittest

import harness
from fixtures import faults, pty_run
from fixtures import screen_model as model

ARGS = [*faults.WINDOW, "x"]
# A normal outside run lasts about 1.5 s; a run that waits for something
# outside it for good would only end at the pty runner's own deadline.
BOUND_S = 8.0
REPORT = re.compile(r"Device I/O error in line (?:10|20|30) of module HORALUX  at address "
                    r"[0-9A-F]{4}:[0-9A-F]{4}")
PROMPT = faults.PROMPT.encode()
# The notice of the outside branch: the run went on to its normal end.
NOTICE = model.SECOND_NOTICE.split()[0].encode()


def in_parallel(function, cases, workers=4):
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(function, cases))


def ending_signals():
    names = ["SIGQUIT", "SIGUSR1", "SIGUSR2", "SIGALRM", "SIGVTALRM", "SIGPROF", "SIGXCPU",
             "SIGXFSZ", "SIGIO", "SIGPWR", "SIGSTKFLT"]
    found = [(n, getattr(signal, n)) for n in names if hasattr(signal, n)]
    found += [("SIGRTMIN", signal.SIGRTMIN), ("SIGRTMIN+5", signal.SIGRTMIN + 5),
              ("SIGRTMAX", signal.SIGRTMAX)]
    return found


CRASH_SIGNALS = [("SIGSEGV", signal.SIGSEGV), ("SIGBUS", signal.SIGBUS),
                 ("SIGFPE", signal.SIGFPE), ("SIGILL", signal.SIGILL),
                 ("SIGABRT", signal.SIGABRT), ("SIGTRAP", signal.SIGTRAP),
                 ("SIGSYS", signal.SIGSYS)]


class SignalEndingTest(unittest.TestCase):
    def test_every_ending_signal_during_the_sweep(self):
        # Each ends the run as SIGTERM does: where it stands, through the
        # end sequence, status 0, no notice, no bell, no prompt.
        def one(case):
            return pty_run.run([harness.horalux_binary(), *ARGS],
                               pty_run.horalux_env(faults.OUTSIDE_AT),
                               when_text=[(faults.SWEEP_TRIGGER.encode(), ("signal", case[1]))])

        cases = ending_signals()
        for (what, _), run in zip(cases, in_parallel(one, cases)):
            with self.subTest(what):
                self.assertEqual([faults.SWEEP_TRIGGER.encode()], run.fired, what)
                self.assertIsNone(run.signal, f"{what}: {run}")
                self.assertEqual(0, run.status, f"{what}: {run}")
                self.assertEqual(b"", run.err, what)
                self.assertEqual([], run.terminal_problems(), f"{what}: {run}")
                self.assertNotIn(NOTICE, run.out, what)
                self.assertNotIn(PROMPT, run.out, what)
                self.assertLess(run.seconds, BOUND_S, what)

    def test_a_crash_puts_the_terminal_back_and_dies_of_it(self):
        # With standard input from /dev/null too: the display then keeps
        # the keys from echoing on its terminal itself, and the crash puts
        # that back as well.
        cases = CRASH_SIGNALS + [(f"{what}, input from /dev/null", number, True)
                                 for what, number in CRASH_SIGNALS[:2]]

        def one(case):
            argv = [harness.horalux_binary(), *ARGS]
            if len(case) > 2:
                argv = ["sh", "-c", 'exec "$0" "$@" < /dev/null', *argv]
            return pty_run.run(argv, pty_run.horalux_env(faults.OUTSIDE_AT),
                               when_text=[(faults.SWEEP_TRIGGER.encode(), ("signal", case[1]))])

        for (what, number, *_), run in zip(cases, in_parallel(one, cases)):
            with self.subTest(what):
                self.assertEqual(number, run.signal, f"{what}: {run}")
                self.assertEqual(b"", run.err, what)
                self.assertEqual([], run.terminal_problems(), f"{what}: {run}")
                self.assertLess(run.seconds, BOUND_S, what)


def write_script(directory, name, body):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)
    return path


class SpoolerTest(unittest.TestCase):
    """Ctrl+P while the sweep plays: the rest of the run is echoed to a
    stand-in lp found on PATH."""

    def printer_run(self, scratch, lp_body, path=None, args=ARGS, when=faults.OUTSIDE_AT):
        write_script(scratch, "lp", lp_body)
        steps = [(faults.SWEEP_TRIGGER.encode(), ("keys", b"\x10")),
                 (PROMPT, ("key_until_end", b" "))]
        env = {"PATH": path if path is not None else scratch + ":/usr/bin:/bin"}
        return pty_run.run([harness.horalux_binary(), *args], pty_run.horalux_env(when, env),
                           when_text=steps, cwd=scratch)

    def assert_clean(self, what, run):
        self.assertIsNone(run.signal, f"{what}: {run}")
        self.assertEqual(0, run.status, f"{what}: {run}")
        self.assertEqual(b"", run.err, what)
        self.assertEqual([], run.terminal_problems(), f"{what}: {run}")
        self.assertLess(run.seconds, BOUND_S, what)

    def test_spooler_endings(self):
        # reported: the report of the failure stands on the screen, followed
        # by the closing prompt. left: the spooler is still running after
        # the run, which did not wait for it for good.
        cases = [
            ("takes the job and ends well", "cat > \"$0.job\"", False, False),
            ("never ends", "cat > \"$0.job\"; echo $$ > \"$0.pid\"; exec sleep 300", False, True),
            ("never reads, never ends", "echo $$ > \"$0.pid\"; exec sleep 300", False, True),
            ("no default printer: fails at once",
             "echo 'lp: Error - no default destination available.' >&2; exit 1", True, False),
            ("takes the job, then fails", "cat > \"$0.job\"; exit 1", True, False),
            ("refuses the writes and stays", "exec 0<&-; echo $$ > \"$0.pid\"; exec sleep 300",
             True, True),
            # Inside the window: the spooler is started by the first echoed
            # text and closes its input once the command runs (its brother
            # under the run, looked for a while); what it left unread is
            # lost, which the end of the print job finds. Closed any sooner,
            # the next echoed write would find it instead.
            ("inside: closes its input unread and stays",
             "for i in $(seq 100); do pgrep -P $PPID -f 'sleep 2' >/dev/null && break; "
             "sleep 0.05; done; exec 0<&-; echo $$ > \"$0.pid\"; exec sleep 300", True, True),
        ]

        def one(case):
            with tempfile.TemporaryDirectory(prefix="horalux-lp-") as scratch:
                inside = case[0].startswith("inside")
                run = self.printer_run(scratch, case[1],
                                       args=[*faults.WINDOW, "sleep 2"] if inside else ARGS,
                                       when=faults.INSIDE_AT if inside else faults.OUTSIDE_AT)
                pid_file = os.path.join(scratch, "lp.pid")
                left = None
                if os.path.exists(pid_file):
                    with open(pid_file) as f:
                        left = int(f.read())
                    alive = faults.process_state(left) not in (None, "Z")
                    os.kill(left, signal.SIGKILL)
                else:
                    alive = False
                job = None
                if os.path.exists(os.path.join(scratch, "lp.job")):
                    with open(os.path.join(scratch, "lp.job"), "rb") as f:
                        job = f.read()
                return run, alive, job

        for (what, _, reported, left), (run, alive, job) in zip(cases, in_parallel(one, cases)):
            with self.subTest(what):
                self.assert_clean(what, run)
                text = pty_run.text_of(run.out)
                reports = REPORT.findall(text)
                self.assertEqual(1 if reported else 0, len(reports), f"{what}: {text!r}")
                if reported:
                    self.assertIn(PROMPT, run.out.split(b"Device I/O error", 1)[1], what)
                else:
                    self.assertNotIn(PROMPT, run.out, what)
                    self.assertIn(NOTICE, run.out, what)
                if what.startswith("inside"):
                    self.assertIn("Device I/O error in line 30 ", text, what)
                self.assertEqual(left, alive, f"{what}: spooler left running")
                if job is not None and not reported:
                    self.assertIn(model.cp437(model.SECOND_NOTICE.lstrip() + "\r\n"), job, what)

    def test_spooler_only_from_absolute_directories(self):
        # An lp in the current directory is never run, whatever PATH says
        # of it: no printer then, and "Device unavailable".
        if any(os.access(os.path.join(d, "lp"), os.X_OK) for d in ("/bin", "/usr/bin")):
            self.skipTest("this machine has an lp of its own in the default path")
        cases = [("PATH empty", ""), ("PATH a dot", "."), ("an empty entry", ":/usr/bin:/bin"),
                 ("a relative entry", "sub:/usr/bin:/bin")]

        def one(case):
            with tempfile.TemporaryDirectory(prefix="horalux-lp-") as scratch:
                os.mkdir(os.path.join(scratch, "sub"))
                body = "/bin/cat > /dev/null; /usr/bin/touch \"$0.ran\""
                write_script(os.path.join(scratch, "sub"), "lp", body)
                run = self.printer_run(scratch, body, path=case[1])
                ran = (os.path.exists(os.path.join(scratch, "lp.ran"))
                       or os.path.exists(os.path.join(scratch, "sub", "lp.ran")))
                return run, ran

        for (what, _), (run, ran) in zip(cases, in_parallel(one, cases)):
            with self.subTest(what):
                self.assert_clean(what, run)
                self.assertFalse(ran, f"{what}: an lp off the absolute path ran")
                self.assertRegex(pty_run.text_of(run.out),
                                 r"Device unavailable in line (10|20) of module HORALUX  ", what)


class IgnoredAtStartTest(unittest.TestCase):
    """Started with signals ignored: they stay ignored for the run and for
    the command it launches."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="horalux-ign-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.seen = os.path.join(self.scratch, "seen")
        # grep reads its own status, as exec left it: the shell's own,
        # read while it waits for a child, would show what the shell
        # blocks for the wait.
        write_script(self.scratch, "sig.sh",
                     f"exec grep '^Sig[BI]' /proc/self/status > '{self.seen}'")

    def signals_seen(self):
        """The command's blocked and ignored signals. The signals between 31
        and SIGRTMIN are the C library's own: its posix_spawn gives every
        child those ignored, which the program cannot change."""
        with open(self.seen) as f:
            text = f.read()
        own = sum(1 << (n - 1) for n in range(32, signal.SIGRTMIN))
        return re.sub(r"(Sig[BI][a-z]+:\s*)([0-9a-f]+)",
                      lambda m: f"{m.group(1)}{int(m.group(2), 16) & ~own:016x}", text)

    def test_the_command_keeps_the_signals_ignored_at_start(self):
        # The reference: the same start with the script in the program's
        # place. The command must see exactly what it would have seen
        # without the program in between.
        cases = [
            ("nothing ignored", ""),
            ("as nohup leaves it", "trap '' HUP; "),
            ("a shell's background job", "trap '' INT QUIT; "),
            ("several", "trap '' HUP INT QUIT USR1 PIPE; "),
        ]
        for what, traps in cases:
            with self.subTest(what):
                env = pty_run.horalux_env(faults.INSIDE_AT)
                reference = pty_run.run(["sh", "-c", traps + 'exec "$0"', "./sig.sh"], env,
                                        cwd=self.scratch)
                self.assertEqual(0, reference.status, reference)
                expected = self.signals_seen()
                os.unlink(self.seen)
                run = pty_run.run(["sh", "-c", traps + 'exec "$0" "$@"', harness.horalux_binary(),
                                   *faults.WINDOW, "./sig.sh"], env, cwd=self.scratch)
                self.assertEqual(0, run.status, f"{what}: {run}")
                self.assertEqual(b"", run.err, what)
                self.assertEqual([], run.terminal_problems(), f"{what}: {run}")
                self.assertEqual(expected, self.signals_seen(), what)

    def test_under_nohup(self):
        # nohup itself: the command's SIGHUP ignored; nohup's own note on
        # standard error is the only line there.
        env = pty_run.horalux_env(faults.INSIDE_AT)
        run = pty_run.run(["nohup", harness.horalux_binary(), *faults.WINDOW, "./sig.sh"], env,
                          cwd=self.scratch)
        self.assertEqual(0, run.status, run)
        self.assertEqual([], [line for line in run.err.decode().splitlines()
                              if not line.startswith("nohup:")])
        self.assertEqual([], run.terminal_problems(), run)
        ignored = int(re.search(r"SigIgn:\s*([0-9a-f]+)", self.signals_seen()).group(1), 16)
        self.assertTrue(ignored & (1 << (signal.SIGHUP - 1)), self.signals_seen())
        self.assertFalse(ignored & (1 << (signal.SIGPIPE - 1)), self.signals_seen())

    def test_a_hangup_ignored_at_start_does_not_end_the_run(self):
        env = pty_run.horalux_env(faults.OUTSIDE_AT)
        run = pty_run.run(["sh", "-c", "trap '' HUP; exec \"$0\" \"$@\"", harness.horalux_binary(),
                           *ARGS], env,
                          when_text=[(faults.SWEEP_TRIGGER.encode(), ("signal", signal.SIGHUP))])
        self.assertEqual(0, run.status, run)
        self.assertIn(NOTICE, run.out, "the run went on to its notice")
        self.assertEqual([], run.terminal_problems(), run)


if __name__ == "__main__":
    unittest.main()
