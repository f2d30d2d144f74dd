"""A terminal that answers the run's questions late (a slow link) or not at
all, on a pseudo-terminal of the test's own: the late answers are dropped
wherever they arrive (the keys during the sweep, the keys handed to the
command, the closing prompt, the keys left for the shell), the keys typed
are kept, and the run ends with status 0, its terminal settings as before
and nothing on standard error."""

import os
import shlex
import signal
import sys
import tempfile
import unittest

import harness
from fixtures import faults
from fixtures.answering_terminal import PENDING, AnsweringTerminal

QUESTION = b"\x1b[6n"
# What an xterm answers to the run's questions: auto-wrap and the cursor
# on, the region whole, the cursor on the last row.
ANSWERS = b"\x1b[?7;1$y\x1b[?25;1$y\x1bP1$r1;25r\x1b\\\x1b[25;1R"
LATE_S = 0.3


def slow_terminal(script, delay_s, answers=ANSWERS):
    """The terminal, all its answers written at once to the cursor's
    question, delay_s after it is asked (never when None)."""
    return AnsweringTerminal(script, delay_s, [(QUESTION, answers)])

class ScriptedRun:
    """A run by a shell script on the answering terminal, its ending and
    what it leaves for the shell recorded in files of the test's own."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="horalux-answers-")

    def path(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def script(self, args, when, env=None, redirection=""):
        """sh: the settings before, the program (standard error to a file),
        its status, the settings after, then what is left for the shell."""
        variables = {**harness.at(when), **(env or {})}
        clock = " ".join(f"{k}={shlex.quote(v)}" for k, v in variables.items())
        p = lambda name: shlex.quote(self.path(name))
        # A Ctrl+C must not end the shell that reports on the run.
        return (f"trap : INT; stty -g > {p('before')}; "
                f"env {clock} {shlex.quote(harness.horalux_binary())} "
                + " ".join(shlex.quote(a) for a in args)
                + f" {redirection} 2> {p('err')}; echo $? > {p('status')}; stty -g > {p('after')}; "
                f"{shlex.quote(sys.executable)} -c {shlex.quote(PENDING)} > {p('pending')}")

    def check_ending(self):
        self.assertEqual(b"0\n", self.read("status"))
        self.assertEqual(b"", self.read("err"))
        self.assertEqual(self.read("before"), self.read("after"))

    def reader(self):
        """An interpreter that writes the line it reads into the file "got"."""
        reader = self.path("reader")
        with open(reader, "w") as f:
            f.write(f"#!/bin/sh\nread line; printf '%s\\n' \"$line\" > '{self.path('got')}'\n")
        os.chmod(reader, 0o755)
        return reader

    @staticmethod
    def type_around_the_answers(term, answered=None):
        """ab before the sweep (around the question), c after it (after
        `answered`, when given), and the line end once the command is near."""
        try:
            term.wait_for(QUESTION)
            term.type(b"ab")
            term.wait_for(faults.SWEEP_TRIGGER.encode())
            if answered:
                answered()
            term.type(b"c")
            term.wait_for(b"Cargando el programa...")
            term.type(b"\r")
        finally:
            term.close()


class LateAnswersTest(ScriptedRun, unittest.TestCase):

    def test_keys_for_the_command(self):
        reader = self.reader()
        for what, delay_s in (("late", LATE_S), ("never", None)):
            with self.subTest(what):
                term = slow_terminal(self.script([*faults.WINDOW, "x"], faults.INSIDE_AT,
                                                 {"COMSPEC": reader}), delay_s)
                self.type_around_the_answers(term, term.wait_answered if delay_s else None)
                self.check_ending()
                self.assertEqual(b"abc\n", self.read("got"))
                self.assertNotIn(b"R", self.read("pending"))

    def test_keys_left_for_the_shell(self):
        # With input from /dev/null the keyboard reads no terminal: the
        # display takes the late answer out of its own terminal's input.
        for what, delay_s, redirection in (("late", LATE_S, ""), ("never", None, ""),
                                           ("late, input not the terminal", LATE_S,
                                            "</dev/null")):
            with self.subTest(what):
                term = slow_terminal(self.script([*faults.WINDOW, "x"], faults.OUTSIDE_AT,
                                                 redirection=redirection), delay_s)
                try:
                    term.wait_for(faults.SWEEP_TRIGGER.encode())
                    if delay_s:
                        term.wait_answered()
                    term.type(b"ls")
                finally:
                    term.close()
                self.check_ending()
                self.assertEqual(b"ls", self.read("pending"))

    def test_the_closing_prompt_waits_for_a_key(self):
        # The answer comes while the prompt waits: the prompt is not ended
        # by it, only by the key typed after, which the shell then does not
        # get (taken as the answer, the rest of it and the key would be).
        term = slow_terminal(self.script([*faults.WINDOW, "x"], faults.OUTSIDE_AT), None)
        try:
            term.wait_for(faults.SWEEP_TRIGGER.encode())
            term.type(b"\x03")
            term.wait_for(faults.PROMPT.encode())
            harness.wait_until(term.program_waits, what="the prompt's wait")
            term.type(ANSWERS)
            term.type(b"k")
        finally:
            term.close()
        self.check_ending()
        self.assertEqual(b"", self.read("pending"))

    def test_a_crash_puts_back_the_modes_of_a_late_answer(self):
        # The answer, late, says auto-wrap off, the cursor hidden and a region
        # of rows 3 to 20; a crash during the sweep then writes those back.
        answers = b"\x1b[?7;2$y\x1b[?25;2$y\x1bP1$r3;20r\x1b\\\x1b[25;1R"
        term = slow_terminal(self.script([*faults.WINDOW, "x"], faults.OUTSIDE_AT), LATE_S,
                             answers)
        try:
            term.wait_for(faults.SWEEP_TRIGGER.encode())
            term.wait_answered()
            harness.wait_until(lambda: term.input_pending() == 0, what="the answer read")
            before = len(term.output())
            os.kill(term.program_pid(), signal.SIGSEGV)
        finally:
            term.close()
        self.assertEqual(b"139\n", self.read("status"))
        self.assertEqual(self.read("before"), self.read("after"))
        put_back = term.output()[before:]
        for what, sequence in (("region", b"\x1b[3;20r"), ("auto-wrap off", b"\x1b[?7l"),
                               ("cursor hidden", b"\x1b[?25l")):
            self.assertIn(sequence, put_back, what)
        self.assertNotIn(b"\x1b[?25h", put_back)


# Each question answered at once, in order, as a real terminal answers it:
# kitty ends its device attributes with an empty parameter, and a terminal
# may give sub-parameters.
KITTY = [(b"\x1b[?7$p", b"\x1b[?7;1$y"), (b"\x1b[?25$p", b"\x1b[?25;1$y"),
         (b"\x1bP$qr\x1b\\", b"\x1bP1$r1;25r\x1b\\"), (QUESTION, b"\x1b[25;1R"),
         (b"\x1b[c", b"\x1b[?62;c")]
SUB_PARAMETERS = KITTY[:-1] + [(b"\x1b[c", b"\x1b[?64:1;22c")]


class AnswersOfRealTerminalsTest(ScriptedRun, unittest.TestCase):
    """Nothing of the answers reaches the command or the shell, and the keys
    typed around them reach them whole and once."""

    def test_keys_for_the_command(self):
        for what, answers in (("kitty", KITTY), ("sub-parameters", SUB_PARAMETERS)):
            with self.subTest(what):
                term = AnsweringTerminal(self.script([*faults.WINDOW, "x"], faults.INSIDE_AT,
                                                     {"COMSPEC": self.reader()}), 0, answers)
                self.type_around_the_answers(term)
                self.check_ending()
                self.assertGreaterEqual(term.answers_written, len(answers))
                self.assertEqual(b"abc\n", self.read("got"))
                self.assertEqual(b"", self.read("pending"))

    def test_keys_left_for_the_shell(self):
        for what, answers in (("kitty", KITTY), ("sub-parameters", SUB_PARAMETERS)):
            with self.subTest(what):
                term = AnsweringTerminal(self.script([*faults.WINDOW, "x"], faults.OUTSIDE_AT),
                                         0, answers)
                try:
                    term.wait_for(faults.SWEEP_TRIGGER.encode())
                    term.type(b"ls")
                finally:
                    term.close()
                self.check_ending()
                self.assertGreaterEqual(term.answers_written, len(answers))
                self.assertEqual(b"ls", self.read("pending"))


class ModesAsFoundTest(unittest.TestCase):
    """libvterm answers both mode questions and the region's: what the
    terminal had before the run it has after, in and out of the window."""

    CASES = [
        # what, set before the run, auto-wrap, region, cursor shown after
        ("as the defaults", "", True, [1, 25], True),
        ("auto-wrap off", "\033[?7l", False, [1, 25], True),
        ("a scrolling region", "\033[3;20r", True, [3, 20], True),
        ("cursor hidden", "\033[?25l", True, [1, 25], False),
        ("all three", "\033[?7l\033[5;22r\033[?25l", False, [5, 22], False),
    ]

    def test_modes_put_back_as_found(self):
        for when, verdict in ((faults.OUTSIDE_AT, "outside"), (faults.INSIDE_AT, "inside")):
            for what, before, wrap, region, shown in self.CASES:
                with self.subTest(what, window=verdict):
                    command = ["sh", "-c", f"printf '{before}'; exec \"$@\"", "sh",
                               harness.horalux_binary(), *faults.WINDOW, "true"]
                    run = harness.vterm(None, when, command=command)
                    self.assertEqual(0, run.status)
                    self.assertFalse(run.timed_out)
                    self.assertEqual(wrap, run.probe["autowrap"])
                    self.assertEqual(region, run.probe["scroll_region"])
                    self.assertEqual(shown, run.screen.cursor_visible)
                    self.assertTrue(run.probe["pen_default"])
                    self.assertEqual([], [r for r in run.screen.text if "Hit any" in r])


if __name__ == "__main__":
    unittest.main()
