"""Signals and a resized terminal during the tone sweep: an end signal ends
the run where it stands, a stop hands the terminal back to the shell until
the run is continued, a resize changes nothing of the run. Exit status 0 and
the terminal put back in every case."""

import os
import shlex
import shutil
import signal
import sys
import tempfile
import unittest

import harness
from fixtures import faults

ARGS = [*faults.WINDOW, "x"]
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")


class EndSignalTest(unittest.TestCase):
    def test_end_signal_during_the_sweep(self):
        # Sent as soon as the window line stands, while the sweep plays: the
        # schedule screen as far as it was drawn stays, without the current
        # time, the notices or the bell, and without the closing prompt.
        cases = [("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP)]
        normal = faults.normal_run(ARGS, faults.OUTSIDE_AT)
        expected = faults.schedule_screen(normal, "window")

        def one(case):
            steps = [("signal", faults.SWEEP_TRIGGER, int(case[1]))]
            return harness.vterm(ARGS, faults.OUTSIDE_AT, steps=steps)

        runs = harness.in_parallel(one, cases, workers=2)
        for (what, _), run in zip(cases, runs):
            with self.subTest(what):
                self.assertTrue(run.steps[0]["fired"], what)
                self.assertEqual(expected, [r.rstrip() for r in run.screen.text], what)
                self.assertEqual((8, 1), run.screen.cursor, what)
                self.assertEqual([], run.terminal_problems(), what)
                self.assertEqual(0, run.bells, what)
                self.assertIsNone(run.signal, what)
                self.assertEqual(0, run.status, what)


class HangupTest(unittest.TestCase):
    def test_terminal_gone_during_the_sweep(self):
        # The terminal itself goes (its tmux server killed): the run gets
        # SIGHUP, finds nothing to put back, and still ends with status 0.
        status_file = os.path.join(tempfile.mkdtemp(prefix="horalux-faults-"), "status")
        self.addCleanup(shutil.rmtree, os.path.dirname(status_file), True)
        tmux = harness.Tmux(faults.W, faults.H)
        self.addCleanup(tmux.close)
        variables = harness.at(faults.OUTSIDE_AT)
        if "ASAN_OPTIONS" in os.environ:
            # The shell goes with the terminal, which leaves the run's process
            # group orphaned; a group stopped then is sent SIGCONT. The leak
            # check at exit stops the run (ptrace) to read its memory, and a
            # SIGCONT at that instant takes the stop away: the checker waits
            # for it forever while the run spins waiting for the checker. The
            # program does no such thing of itself; leaks are checked by the
            # other runs.
            variables["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":detect_leaks=0"
        clock = " ".join(f"{k}={shlex.quote(v)}" for k, v in variables.items())
        tmux.start(f"env {clock} {shlex.quote(sys.executable)} "
                   f"{shlex.quote(os.path.join(FIXTURES, 'exit_status.py'))} "
                   f"{shlex.quote(status_file)} {shlex.quote(harness.horalux_binary())} "
                   + " ".join(shlex.quote(a) for a in ARGS))
        tmux.wait_for(faults.SWEEP_TRIGGER)
        tmux.tmux("kill-server")

        def status():
            try:
                with open(status_file) as f:
                    return f.read().strip()
            except FileNotFoundError:
                return None
        self.assertEqual("0", harness.wait_until(status, what="the run's exit status"))


class TmuxSignalTest(unittest.TestCase):
    def setUp(self):
        self.tmux = harness.Tmux(faults.W, faults.H)
        self.addCleanup(self.tmux.close)
        self.normal = faults.normal_run(ARGS, faults.OUTSIDE_AT)

    def start_and_stop(self):
        """Starts an outside run, stops it during the sweep; its pid once the
        shell has taken the terminal back."""
        self.tmux.clear()
        self.tmux.start_horalux(ARGS, faults.OUTSIDE_AT)
        pid = faults.program_pid(self.tmux)
        self.tmux.wait_for(faults.SWEEP_TRIGGER)
        os.kill(pid, signal.SIGTSTP)
        # The shell reports the job stopped (128 + SIGTSTP) and prompts.
        self.assertEqual(128 + signal.SIGTSTP, self.tmux.wait_done())
        self.tmux.wait_for("Stopped")
        self.assertEqual("T", faults.process_state(pid))
        self.assertEqual([], self.tmux.terminal_problems(), "while stopped")
        return pid

    def finish_in_the_foreground(self):
        """fg: the run draws its screen again and ends as a normal run."""
        self.assertEqual(0, self.tmux.run("fg"))
        rows = self.tmux.screen()
        clock = faults.clock_on_screen(rows)
        self.assertTrue(faults.swept_clock(clock, faults.OUTSIDE_AT), clock)
        expected = faults.schedule_screen(self.normal, "notice", clock)
        self.assertEqual(expected[:18], rows[:18])
        self.assertEqual([], self.tmux.terminal_problems(), "after the run")

    def test_stop_then_fg(self):
        self.start_and_stop()
        self.finish_in_the_foreground()

    def test_stop_then_continued_in_the_background_then_fg(self):
        # Continued while the shell has the terminal, the run may not take it:
        # it is stopped again before it draws anything, and goes on at fg.
        pid = self.start_and_stop()
        before = self.tmux.screen()
        os.kill(pid, signal.SIGCONT)
        harness.wait_until(lambda: faults.process_state(pid) == "T", what="the run stopped again")
        self.assertEqual(before, self.tmux.screen(), "drawn from the background")
        self.assertEqual([], self.tmux.terminal_problems(), "after SIGCONT")
        self.finish_in_the_foreground()


class ResizeTest(unittest.TestCase):
    def test_terminal_resized_during_the_sweep(self):
        # Larger: the run ends on its full schedule screen, top left. Smaller
        # (still holding every line): the run ends normally; where the rows
        # drawn before the resize went is the terminal's business.
        cases = [("larger", 100, 30, True), ("smaller", 70, 20, False)]
        normal = faults.normal_run(ARGS, faults.OUTSIDE_AT)

        def one(case):
            _, width, height, _ = case
            with harness.Tmux(faults.W, faults.H) as tmux:
                tmux.clear()
                tmux.start_horalux(ARGS, faults.OUTSIDE_AT)
                tmux.wait_for(faults.SWEEP_TRIGGER)
                tmux.tmux("resize-window", "-t", "hx", "-x", str(width), "-y", str(height))
                tmux.width, tmux.height = width, height
                status = tmux.wait_done()
                rows = tmux.screen()
                return status, rows, tmux.terminal_problems()

        results = harness.in_parallel(one, cases, workers=2)
        for (what, _, height, whole), (status, rows, problems) in zip(cases, results):
            with self.subTest(what):
                self.assertEqual(0, status, what)
                self.assertEqual([], problems, what)
                self.assertEqual(height, len(rows), what)
                last = faults.lines_of(normal)[7]
                if whole:
                    clock = faults.clock_on_screen(rows)
                    expected = faults.schedule_screen(normal, "notice", clock)
                    self.assertEqual(expected[:18], rows[:18], what)
                else:
                    self.assertIn(last.rstrip(), [r.rstrip() for r in rows], what)


if __name__ == "__main__":
    unittest.main()
