"""A terminal that answers the run's questions late (a slow link) or not at
all, on a pseudo-terminal of the test's own: the late answers are dropped
wherever they arrive (the keys during the sweep, the keys handed to the
command, the closing prompt, the keys left for the shell), the keys typed
are kept, and the run ends with status 0, its terminal settings as before
and nothing on standard error."""

import fcntl
import os
import pty
import shlex
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import unittest

import harness
from fixtures import faults

QUESTION = b"\x1b[6n"
# What an xterm answers to the run's questions: auto-wrap and the cursor
# on, the region whole, the cursor on the last row.
ANSWERS = b"\x1b[?7;1$y\x1b[?25;1$y\x1bP1$r1;25r\x1b\\\x1b[25;1R"
LATE_S = 0.3

# Run on the terminal after the program: the bytes waiting in its input,
# which a shell would read as typed.
PENDING = """import os, sys, termios
fd = sys.stdin.fileno()
mode = termios.tcgetattr(fd)
raw = list(mode)
raw[3] &= ~(termios.ICANON | termios.ECHO)
raw[6] = list(raw[6]); raw[6][termios.VMIN] = 0; raw[6][termios.VTIME] = 0
termios.tcsetattr(fd, termios.TCSANOW, raw)
got = b""
while True:
    chunk = os.read(fd, 256)
    if not chunk:
        break
    got += chunk
termios.tcsetattr(fd, termios.TCSANOW, mode)
sys.stdout.buffer.write(got)
"""


class SlowTerminal:
    """A pseudo-terminal of 80 x 25 running `script` (sh) as the session
    leader, its output gathered; answers to the run's questions are written
    `delay_s` after they are asked (never when None)."""

    def __init__(self, script, delay_s, answers=ANSWERS):
        self.master, slave = pty.openpty()
        self.slave_name = os.ttyname(slave)
        self.answers = answers
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", faults.H, faults.W, 0, 0))
        self.out = b""
        self.lock = threading.Lock()
        self.delay_s = delay_s
        self.answered = 0
        self.answers_written = 0

        def session():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen(["sh", "-c", script], stdin=slave, stdout=slave,
                                     stderr=slave, preexec_fn=session,
                                     env=harness.environment({"TERM": harness.VTERM_TERM}))
        os.close(slave)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                self.out += chunk
                asked = self.out.count(QUESTION)
            while self.answered < asked:
                self.answered += 1
                if self.delay_s is not None:
                    threading.Timer(self.delay_s, self.answer).start()

    def answer(self):
        self.type(self.answers)
        self.answers_written += 1

    def input_pending(self):
        """How many bytes typed wait in the terminal, not yet read."""
        fd = os.open(self.slave_name, os.O_RDWR | os.O_NOCTTY)
        try:
            return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]
        finally:
            os.close(fd)

    def program_pid(self):
        with open(f"/proc/{self.proc.pid}/task/{self.proc.pid}/children") as f:
            children = [int(c) for c in f.read().split()]
        return children[0] if children else None

    def wait_answered(self):
        harness.wait_until(lambda: self.answers_written > 0, what="the late answer")

    def type(self, data):
        try:
            os.write(self.master, data)
        except OSError:
            pass

    def program_waits(self):
        """Whether the program (the shell's child) sleeps, as it does in
        nothing but the closing prompt's wait once the prompt is shown."""
        try:
            with open(f"/proc/{self.proc.pid}/task/{self.proc.pid}/children") as f:
                children = [int(c) for c in f.read().split()]
            for child in children:
                with open(f"/proc/{child}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[0] == "S":
                        return True
        except OSError:
            pass
        return False

    def wait_for(self, text):
        harness.wait_until(lambda: text in self.output(), what=repr(text))

    def output(self):
        with self.lock:
            return self.out

    def close(self):
        try:
            self.proc.wait(timeout=harness.DEADLINE_S)
        finally:
            self.reader.join(timeout=5)
            os.close(self.master)


class LateAnswersTest(unittest.TestCase):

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

    def test_keys_for_the_command(self):
        reader = self.path("reader")
        with open(reader, "w") as f:
            f.write(f"#!/bin/sh\nread line; printf '%s\\n' \"$line\" > '{self.path('got')}'\n")
        os.chmod(reader, 0o755)
        for what, delay_s in (("late", LATE_S), ("never", None)):
            with self.subTest(what):
                term = SlowTerminal(self.script([*faults.WINDOW, "x"], faults.INSIDE_AT,
                                                {"COMSPEC": reader}), delay_s)
                try:
                    term.wait_for(QUESTION)
                    term.type(b"ab")
                    term.wait_for(faults.SWEEP_TRIGGER.encode())
                    if delay_s:
                        term.wait_answered()
                    term.type(b"c")
                    term.wait_for(b"Cargando el programa...")
                    term.type(b"\r")
                finally:
                    term.close()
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
                term = SlowTerminal(self.script([*faults.WINDOW, "x"], faults.OUTSIDE_AT,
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
        term = SlowTerminal(self.script([*faults.WINDOW, "x"], faults.OUTSIDE_AT), None)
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
        term = SlowTerminal(self.script([*faults.WINDOW, "x"], faults.OUTSIDE_AT), LATE_S,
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
