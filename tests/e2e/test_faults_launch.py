"""Faults of the launch: an interpreter that cannot be started, a command
that changes the terminal or is killed. Exit status 0 every time."""

import os
import shlex
import tempfile
import unittest

import harness
from fixtures import faults

REPORT_LINE = "Illegal function call in line 30 of module HORALUX  at address "


def interpreters(scratch):
    """COMSPEC values that name no interpreter that can be started."""
    directory = os.path.join(scratch, "a-directory")
    os.mkdir(directory)
    not_executable = os.path.join(scratch, "not-executable")
    with open(not_executable, "w") as f:
        f.write("#!/bin/sh\ntouch ran\n")
    os.chmod(not_executable, 0o644)
    no_interpreter = os.path.join(scratch, "no-interpreter")
    with open(no_interpreter, "w") as f:
        f.write("#!/nonexistent/horalux/sh\ntouch ran\n")
    os.chmod(no_interpreter, 0o755)
    no_format = os.path.join(scratch, "no-format")
    with open(no_format, "w") as f:
        f.write("touch ran\n")
    os.chmod(no_format, 0o755)
    return [("a directory", directory), ("a file without the run bit", not_executable),
            ("a script whose interpreter is missing", no_interpreter),
            ("a file of no known format", no_format),
            ("no such file", os.path.join(scratch, "none")), ("empty", "")]


class RefusedLaunchTest(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="horalux-faults-")
        self.addCleanup(scratch.cleanup)
        self.scratch = scratch.name
        self.cases = interpreters(self.scratch)

    def test_report_on_standard_output(self):
        # Everything of a normal inside run up to the loading line, then the
        # report between two line ends, and nothing run.
        args = [*faults.WINDOW, "touch ran"]
        normal = faults.normal_run(args, faults.INSIDE_AT)
        head = normal[:normal.index(b"\r\n", normal.index(b"Cargando")) + 2]

        def one(case):
            return harness.run_to_file(args, faults.INSIDE_AT, env={"COMSPEC": case[1]},
                                       cwd=self.scratch)

        results = harness.in_parallel(one, self.cases)
        for (what, _), result in zip(self.cases, results):
            with self.subTest(what):
                self.assertEqual(0, result.status, what)
                self.assertEqual(b"", result.err, what)
                out = faults.without_clock(result.out)
                self.assertTrue(out.startswith(faults.without_clock(head)), f"{what}: {out!r}")
                report = out[len(faults.without_clock(head)):]
                self.assertRegex(report, rb"^\r\n" + REPORT_LINE.encode() +
                                 rb"[0-9A-F]{4}:[0-9A-F]{4}\r\n$", what)
                self.assertFalse(os.path.exists(os.path.join(self.scratch, "ran")), what)

    def test_report_on_the_screen_waits_for_a_key(self):
        with harness.Tmux(faults.W, faults.H) as tmux:
            tmux.run(f"cd {shlex.quote(self.scratch)}")
            for what, comspec in self.cases:
                with self.subTest(what):
                    tmux.clear()
                    tmux.start_horalux([*faults.WINDOW, "touch ran"], faults.INSIDE_AT,
                                       env={"COMSPEC": comspec})
                    rows = tmux.wait_for(faults.PROMPT)
                    self.assertEqual("Cargando el programa...", rows[0], what)
                    self.assertEqual("", rows[1], what)
                    self.assertRegex(rows[2], "^" + REPORT_LINE + "[0-9A-F]{4}:[0-9A-F]{4}$",
                                     what)
                    self.assertEqual(["", faults.PROMPT], rows[3:5], what)
                    tmux.send_keys("Space")
                    self.assertEqual(0, tmux.wait_done(), what)
                    self.assertEqual([], tmux.terminal_problems(), what)
                    self.assertFalse(os.path.exists(os.path.join(self.scratch, "ran")), what)


class LaunchedCommandTest(unittest.TestCase):
    def setUp(self):
        self.tmux = harness.Tmux(faults.W, faults.H)
        self.addCleanup(self.tmux.close)

    def test_command_that_turns_echo_off(self):
        # The settings the command leaves are the user's from then on: echo
        # stays off after the run; the rest of the terminal is put back.
        self.tmux.run("stty -echo")
        expected = self.tmux.stty()
        self.tmux.run("stty echo")
        self.tmux.clear()
        self.assertEqual(0, self.tmux.run_horalux([*faults.WINDOW, "stty -echo"],
                                                  faults.INSIDE_AT))
        self.assertEqual("Cargando el programa...", self.tmux.screen()[0])
        self.assertEqual([], faults.terminal_state_problems(self.tmux))
        self.assertEqual(expected, self.tmux.stty())
        self.tmux.run("stty echo")
        self.assertEqual([], self.tmux.terminal_problems())

    def test_command_killed_by_a_signal(self):
        cases = [("SIGKILL", "kill -9 $$"), ("SIGTERM", "kill $$"), ("SIGSEGV", "kill -11 $$")]
        for what, command in cases:
            with self.subTest(what):
                self.tmux.clear()
                status = self.tmux.run_horalux([*faults.WINDOW, command], faults.INSIDE_AT)
                rows = self.tmux.screen()
                self.assertEqual(0, status, what)
                self.assertEqual("Cargando el programa...", rows[0], what)
                self.assertEqual(["$"], [r for r in rows[1:] if r], what)
                self.assertEqual([], self.tmux.terminal_problems(), what)


if __name__ == "__main__":
    unittest.main()
