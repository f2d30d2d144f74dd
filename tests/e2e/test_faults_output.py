"""Faults of standard output and of the terminal around the run: output
closed, a full device, a pipe whose reader quits, no controlling terminal.
Every run ends with exit status 0, leaves the terminal as it found it, and
writes what the route taken writes up to the fault."""

import os
import subprocess
import tempfile
import unittest

import harness
from fixtures import faults


class StandardOutputFaultTest(unittest.TestCase):
    def test_output_closed_or_full_on_a_terminal(self):
        # The screen is the terminal, standard output is not. Closed, it is
        # nowhere: the texts are not shown, the screen is still cleared and
        # the run goes on to the launch. A full device fails the first write
        # (the verdict) with a device error whose report fails too: the run
        # ends there, before anything is drawn and without the command.
        # Closed output cannot run under libfaketime, which takes the free
        # descriptor for itself, so those rows run on the real clock.
        inside_now = faults.real_clock_inside_window()
        unset = ("LD_PRELOAD", "FAKETIME")
        yellow_on_blue = (harness.pc_colour(14), harness.pc_colour(1))
        cases = [
            ("closed, outside", ">&-", faults.ALWAYS_OUTSIDE, None, unset, True, False),
            ("closed, inside", ">&-", inside_now, None, unset, True, True),
            ("closed with input closed, inside", "<&- >&-", inside_now, None, unset, True, True),
            ("full device, inside", ">/dev/full", faults.WINDOW, faults.INSIDE_AT, (), False,
             False),
            ("full device, outside", ">/dev/full", faults.WINDOW, faults.OUTSIDE_AT, (), False,
             False),
        ]

        def one(case):
            _, redirect, window, when, env_unset, _, _ = case
            with tempfile.TemporaryDirectory(prefix="horalux-faults-") as scratch:
                command = faults.shell_redirect(redirect, [*window, "touch ran"], env_unset)
                run = harness.vterm([], when or faults.OUTSIDE_AT, cwd=scratch, command=command)
                return run, os.path.exists(os.path.join(scratch, "ran"))

        results = harness.in_parallel(one, cases)
        for (what, _, _, _, _, drawn, launched), (run, ran) in zip(cases, results):
            with self.subTest(what):
                self.assertEqual(0, run.status, what)
                self.assertIsNone(run.signal, what)
                self.assertEqual([], run.terminal_problems(), what)
                self.assertEqual(launched, ran, f"{what}: command run")
                self.assertEqual("", "".join(run.screen.text).strip(), f"{what}: texts shown")
                if drawn:
                    self.assertEqual([], run.screen.colour_mismatches(*yellow_on_blue), what)
                else:
                    self.assertNotEqual(yellow_on_blue, run.screen.cell(1, 1)[1:], what)
                self.assertEqual(0, run.bells, what)

    def test_output_closed_without_a_terminal_does_not_spin(self):
        # With no terminal at all and the standard streams closed, what the
        # run opens first must not take their place: the run waits for its
        # tones without using the processor, as with the streams on
        # /dev/null, and its texts go nowhere.
        cases = [("streams on /dev/null", "</dev/null >/dev/null"),
                 ("output closed", "</dev/null >&-"), ("input and output closed", "<&- >&-")]

        def one(case):
            command = faults.shell_redirect(case[1], [*faults.ALWAYS_OUTSIDE, "x"])
            return faults.run_with_usage(command, faults.real_clock_environment(),
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)

        results = harness.in_parallel(one, cases)
        baseline_cpu_s = results[0][2]
        for (what, _), (status, err, cpu_s) in zip(cases, results):
            with self.subTest(what):
                self.assertEqual(0, status, what)
                self.assertEqual(b"", err, what)
                # Waiting out the 1.4 s sweep in a spinning loop costs about
                # that much processor time; a sleeping wait, next to none.
                self.assertLess(cpu_s, baseline_cpu_s + 0.5,
                                f"{what}: {cpu_s:.2f} s of processor time")

    def test_pipe_whose_reader_quits_after_the_first_line(self):
        # The reader takes the verdict line and goes; the writes after it
        # fail and are ignored, and the run goes on to its normal end: the
        # command is launched inside, the bell rung outside.
        cases = [("inside", faults.INSIDE_AT, True), ("outside", faults.OUTSIDE_AT, False)]
        script = ('"$0" "$@" | head -n 1 > first; s=("${PIPESTATUS[@]}"); '
                  'echo "${s[0]}" > status')

        def one(case):
            _, when, _ = case
            with tempfile.TemporaryDirectory(prefix="horalux-faults-") as scratch:
                run = harness.vterm([], when, cwd=scratch, command=[
                    "bash", "-c", script, harness.horalux_binary(), *faults.WINDOW, "touch ran"])
                with open(os.path.join(scratch, "first"), "rb") as f:
                    first = f.read()
                with open(os.path.join(scratch, "status")) as f:
                    status = f.read().strip()
                return run, first, status, os.path.exists(os.path.join(scratch, "ran"))

        results = harness.in_parallel(one, cases)
        for (what, when, inside), (run, first, status, ran) in zip(cases, results):
            with self.subTest(what):
                normal = faults.normal_run([*faults.WINDOW, "touch ran"], when)
                self.assertEqual(normal.split(b"\n")[0] + b"\n", first, what)
                self.assertEqual("0", status, what)
                self.assertEqual(inside, ran, f"{what}: command run")
                self.assertEqual([], run.terminal_problems(), what)
                self.assertEqual(0, run.bells, what)

    def test_no_controlling_terminal(self):
        # In a session of its own, input from /dev/null, output to a file:
        # the same bytes as a run from a terminal with its output to the
        # same kind of file.
        cases = [("inside", faults.INSIDE_AT, "echo hola"), ("outside", faults.OUTSIDE_AT, "x")]

        def one(case):
            _, when, command = case
            detached = harness.run_to_file([*faults.WINDOW, command], when)
            with tempfile.TemporaryDirectory(prefix="horalux-faults-") as scratch:
                out = os.path.join(scratch, "out")
                run = harness.vterm([], when, env={"OUT": out}, command=faults.shell_redirect(
                    '> "$OUT"', [*faults.WINDOW, command]))
                with open(out, "rb") as f:
                    attached = f.read()
            return detached, run, attached

        results = harness.in_parallel(one, cases)
        for (what, when, _), (detached, run, attached) in zip(cases, results):
            with self.subTest(what):
                self.assertEqual(0, detached.status, what)
                self.assertEqual(b"", detached.err, what)
                self.assertEqual(0, run.status, what)
                self.assertEqual([], run.terminal_problems(), what)
                self.assertTrue(faults.swept_clock(faults.clock_in(detached.out), when),
                                f"{what}: {detached.out!r}")
                self.assertEqual(faults.without_clock(attached), faults.without_clock(detached.out),
                                 what)


if __name__ == "__main__":
    unittest.main()
