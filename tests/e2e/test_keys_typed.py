"""Keys typed during a run reach the command, or the shell after it, whole
and in order, and the terminal's answers to the run's questions reach
nobody: on a pseudo-terminal of the test's own that answers as xterm does
(on time, late or never), with keys typed at chosen moments, the command
and the shell after the run as recorders. Each case runs twice: with
TIOCSTI refused, as a kernel refuses it (a preloaded shim makes the ioctl
fail with EIO), and with it allowed."""

import os
import shlex
import sys
import tempfile
import unittest

import harness
from fixtures import faults
from fixtures.answering_terminal import PENDING, AnsweringTerminal

# The questions of the run and what xterm answers to each: auto-wrap and
# the cursor shown, the region whole, the cursor on the last row, a VT420.
XTERM_ANSWERS = [
    (b"\x1b[?7$p", b"\x1b[?7;1$y"),
    (b"\x1b[?25$p", b"\x1b[?25;1$y"),
    (b"\x1bP$qr\x1b\\", b"\x1bP1$r1;25r\x1b\\"),
    (b"\x1b[6n", b"\x1b[25;1R"),
    (b"\x1b[c", b"\x1b[?64;1;2;22c"),
]
SHIFT_F3 = b"\x1b[1;2R"
# Bytes of an answer: none of them may reach the command or the shell.
ANSWER_MARKS = (b"$y", b"$r", b"25;1R", b"64;1;2;22c")

# Run before the program when keys are to be typed ahead: waits until
# they are in the terminal's input.
UNTIL_TYPED = """import fcntl, struct, sys, termios, time
fd = sys.stdin.fileno()
mode = termios.tcgetattr(fd)
raw = list(mode)
raw[3] &= ~termios.ICANON
termios.tcsetattr(fd, termios.TCSANOW, raw)
deadline = time.monotonic() + 20
while time.monotonic() < deadline:
    if struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\\0" * 4))[0] >= int(sys.argv[1]):
        break
    time.sleep(0.01)
termios.tcsetattr(fd, termios.TCSANOW, mode)
"""

# The command: reads one line (the keys, to the Enter typed after the
# loading line) as bytes into a file.
READER = """#!/bin/sh
exec {python} -c 'import sys; sys.stdout.buffer.write(sys.stdin.buffer.readline())' > '{got}'
"""


def no_tiocsti_shim():
    path = os.environ.get("HORALUX_NO_TIOCSTI") or os.path.join(
        os.environ.get("HORALUX_TOOLS") or os.path.join(harness.SOURCE_ROOT, "build", "tests"),
        "libno_tiocsti.so")
    if not os.path.exists(path):
        raise unittest.SkipTest(f"no TIOCSTI shim at {path} (set HORALUX_NO_TIOCSTI)")
    return harness.preloadable(path)


class KeysTypedTest(unittest.TestCase):
    """The table of cases; refused says whether TIOCSTI is refused."""

    refused = False
    user = None  # the user the run is made as (None: this one)

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="horalux-keys-")
        if self.user is not None:
            os.chmod(self.dir, 0o777)

    def python(self):
        """A Python the run's user can start (this one may sit in root's
        home)."""
        if self.user is None:
            return sys.executable
        return "/usr/bin/python3"

    def path(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        try:
            with open(self.path(name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def script(self, when, inside_command=False, typed_ahead=0):
        """sh: the program (standard error to a file), its status, then what
        is left in the terminal for the shell. With inside_command, the
        program's command is a reader that records the line it reads."""
        variables = dict(harness.at(when))
        if self.refused and self.user is None:
            preload = [variables.get("LD_PRELOAD"), no_tiocsti_shim()]
            variables["LD_PRELOAD"] = ":".join(p for p in preload if p)
            # The shim comes ahead of a sanitizer's runtime too.
            variables["ASAN_OPTIONS"] = ":".join(
                o for o in (os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0") if o)
        if inside_command:
            reader = self.path("reader")
            with open(reader, "w") as f:
                f.write(READER.format(python=self.python(), got=self.path("got")))
            os.chmod(reader, 0o755)
            variables["COMSPEC"] = reader
        clock = " ".join(f"{k}={shlex.quote(v)}" for k, v in variables.items())
        p = lambda name: shlex.quote(self.path(name))
        ahead = ""
        if typed_ahead:
            ahead = f"{shlex.quote(self.python())} -c {shlex.quote(UNTIL_TYPED)} {typed_ahead}; "
        return (f"trap : INT; {ahead}env {clock} {shlex.quote(harness.horalux_binary())} "
                + " ".join(shlex.quote(a) for a in [*faults.WINDOW, "x"])
                + f" 2> {p('err')}; echo $? > {p('status')}; "
                f"{shlex.quote(self.python())} -c {shlex.quote(PENDING)} > {p('pending')}")

    def check(self, got=None, pending=b""):
        self.assertEqual(b"0\n", self.read("status"))
        self.assertEqual(b"", self.read("err"))
        if got is not None:
            self.assertEqual(got, self.read("got"))
        self.assertEqual(pending, self.read("pending"))

    def command_run(self, keys_during_sweep=b"", delay_s=0.0, at_question=b"",
                    typed_ahead=b"", wait_answers=False):
        """An inside run whose command reads a line: keys typed ahead of the
        run, at its first question, during the sweep; Enter once the command
        runs (after the late answers, when wait_answers)."""
        term = AnsweringTerminal(self.script(faults.INSIDE_AT, True, len(typed_ahead)), delay_s,
                                 XTERM_ANSWERS, self.user)
        try:
            if typed_ahead:
                # Waiting before the question: no question is asked then.
                term.type(typed_ahead)
            else:
                term.wait_asked()
                term.type(at_question)
            term.wait_for(faults.SWEEP_TRIGGER.encode())
            term.type(keys_during_sweep)
            term.wait_for(b"Cargando el programa...")
            if wait_answers:
                term.wait_answered(len(XTERM_ANSWERS))
            # Enter once the command runs (its output file made).
            harness.wait_until(lambda: os.path.exists(self.path("got")), what="the command")
            term.type(b"\r")
        finally:
            term.close()
        return term

    # -- the rows --

    def test_keys_typed_during_the_sweep_reach_the_command(self):
        self.command_run(keys_during_sweep=b"hola")
        self.check(got=b"hola\n")

    def test_a_long_paste_reaches_the_command_whole(self):
        paste = bytes(b"abcdefghij"[i % 10] for i in range(1500))
        self.command_run(keys_during_sweep=paste)
        self.check(got=paste + b"\n")

    def test_a_key_like_an_answer_typed_ahead_is_a_key(self):
        # Waiting before the first question, it is no answer: the question
        # is not asked then, and the key reaches the command as typed.
        term = self.command_run(typed_ahead=SHIFT_F3)
        self.check(got=SHIFT_F3 + b"\n")
        out = term.output()
        self.assertNotIn(b"\x1b[6n", out[:out.index(b"Cargando el programa...")])

    def test_keys_typed_while_the_answers_are_late(self):
        # Typed after the question, before the answers: read on the way to
        # the answers, they come back only where TIOCSTI is allowed.
        self.command_run(at_question=b"a" + SHIFT_F3 + b"b", delay_s=0.5)
        got = self.read("got")
        for mark in ANSWER_MARKS:
            self.assertNotIn(mark, got or b"")
        self.check(got=b"\n" if self.refused else b"a" + SHIFT_F3 + b"b\n")

    def test_keys_typed_to_a_terminal_that_never_answers(self):
        self.command_run(at_question=b"a" + SHIFT_F3 + b"b", delay_s=None)
        self.check(got=b"\n" if self.refused else b"a" + SHIFT_F3 + b"b\n")

    def test_late_answers_reach_neither_the_command_nor_the_shell(self):
        for delay_s in (0.3, 1.0, 2.0):
            with self.subTest(late=delay_s):
                self.setUp()
                self.command_run(delay_s=delay_s, wait_answers=True)
                self.check(got=b"\n")

    def test_the_closing_prompt_takes_one_whole_key(self):
        for what, key in (("Up", b"\x1b[A"), ("F5", b"\x1b[15~"), ("e acute", "é".encode()),
                          ("SS3 Up", b"\x1bOA")):
            with self.subTest(what):
                self.setUp()
                term = AnsweringTerminal(self.script(faults.OUTSIDE_AT), 0.0, XTERM_ANSWERS,
                                         self.user)
                try:
                    term.wait_for(faults.SWEEP_TRIGGER.encode())
                    term.type(b"\x03")
                    term.wait_for(faults.PROMPT.encode())
                    harness.wait_until(term.program_waits, what="the prompt's wait")
                    term.type(key)
                finally:
                    term.close()
                self.check()


class KeysTypedTiocstiRefusedTest(KeysTypedTest):
    refused = True


if __name__ == "__main__":
    unittest.main()
