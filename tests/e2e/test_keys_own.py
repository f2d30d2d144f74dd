"""The run's keys are the run's alone: Ctrl+C, Ctrl+P, Ctrl+S and Ctrl+Z
act on the run and on nothing around it (a batch file's shell, a
pipeline's partner, the interactive shell), and every other key stays for
the command or the shell, whole, in order and editable, with nothing of
the run's left for the shell to run. In tmux, from an interactive bash,
and on pseudo-terminals of the test's own. Each case runs twice: with
TIOCSTI allowed, and refused as a kernel refuses it (the preloaded shim)."""

import contextlib
import os
import shlex
import signal
import sys
import tempfile
import time
import unittest

import harness
from fixtures import faults
from fixtures.answering_terminal import PENDING, AnsweringTerminal
from fixtures.pty_run import Modes
import test_keys_typed as typed

W, H = faults.W, faults.H
WINDOW = faults.WINDOW
INSIDE_AT, OUTSIDE_AT = faults.INSIDE_AT, faults.OUTSIDE_AT
SWEEP = faults.SWEEP_TRIGGER
PROMPT = faults.PROMPT
LOADING = "Cargando el programa..."
# Long enough for the run to have ended its sweep and its window test
# several times over had a pause not held it.
PAUSE_HOLD_S = 2.5
# A sound process ends half a second after its sound is released.
REAPED_WITHIN_S = 5


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []


def is_horalux(pid):
    try:
        return os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(harness.horalux_binary())
    except OSError:
        return False


def run_pid(tmux):
    """The horalux process anywhere below the pane's shell (a batch file's
    shell or a pipeline's may stand between), waited for."""
    shell = int(tmux.tmux("display", "-p", "-t", "hx", "#{pane_pid}").strip())

    def find():
        runs = [p for p in harness.descendants(shell) if is_horalux(p)]
        # The run, not a sound process it forked (the same binary).
        return next((p for p in runs if not any(is_horalux(q) and p in children(q)
                                                 for q in runs)), None)
    return harness.wait_until(find, what="the horalux process")


def write_file(path, text, mode=0o644):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


class KeysOwnTest(unittest.TestCase):
    refused = False

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="horalux-own-")
        self.tmux = None

    def tearDown(self):
        if self.tmux:
            self.tmux.close()

    def path(self, name):
        return os.path.join(self.dir, name)

    def env(self, extra=None):
        """What the run is started with beside its clock: the shim when
        TIOCSTI is to be refused."""
        variables = dict(extra or {})
        if self.refused:
            variables["LD_PRELOAD"] = ":".join(
                [harness.faketime_library(), typed.no_tiocsti_shim()])
            variables["ASAN_OPTIONS"] = ":".join(
                o for o in (os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0") if o)
        return variables

    def start_tmux(self):
        self.tmux = harness.Tmux(W, H)
        self.tmux.clear()
        return self.tmux

    @contextlib.contextmanager
    def fresh_tmux(self):
        """A pane of its own for one case of a table."""
        try:
            yield self.start_tmux()
        finally:
            self.tmux.close()
            self.tmux = None

    def line(self, when, command="x", extra=None):
        return self.tmux.horalux_line([*WINDOW, command], when, env=self.env(extra))

    def with_lp(self):
        """A stand-in spooler on the run's PATH, so that Ctrl+P prints."""
        write_file(self.path("lp"), f"#!/bin/sh\ncat >> '{self.path('printed')}'\n", 0o755)
        return {"PATH": self.dir + ":" + os.environ.get("PATH", "/usr/bin:/bin")}

    def wait_prompt_waits(self, pid):
        """The closing prompt shown and its wait begun (a key typed before
        it would be dropped with the type-ahead)."""
        self.tmux.wait_for(PROMPT)
        harness.wait_until(lambda: faults.process_state(pid) in ("S", None),
                           what="the prompt's wait")

    def pause(self):
        """Ctrl+S during the sweep, and the run seen to hold: a key typed
        at once after it would start the output again before the run has
        looked (any key does), as it would for any program."""
        self.tmux.send_keys("C-s")
        time.sleep(PAUSE_HOLD_S)
        self.assertEqual([], [r for r in self.tmux.screen() if "Hora Actual" in r or LOADING in r],
                         "the pause did not hold")

    def break_then_key(self):
        self.tmux.send_keys("C-c")
        self.wait_prompt_waits(run_pid(self.tmux))
        self.tmux.send_keys("Space")

    # -- a batch file's shell and a pipeline's partner ------------------------

    def test_a_batch_file_goes_on_after_the_run(self):
        for key in ("C-p", "C-c"):
            with self.subTest(key=key), self.fresh_tmux() as tmux:
                after = self.path(f"after-{key}")
                write_file(self.path("batch.sh"),
                           self.line(OUTSIDE_AT, extra=self.with_lp()) + "\n"
                           f"echo after > {shlex.quote(after)}\n")
                tmux.start(f"sh {shlex.quote(self.path('batch.sh'))}")
                tmux.wait_for(SWEEP)
                if key == "C-p":
                    tmux.send_keys("C-p")
                else:
                    self.break_then_key()
                self.assertEqual(0, tmux.wait_done(), tmux.screen())
                self.assertEqual(b"after\n", read_bytes(after))
                self.assertEqual([], tmux.terminal_problems())

    def test_a_pipeline_partner_gets_the_whole_stream(self):
        normal = faults.without_clock(faults.normal_run([*WINDOW, "x"], OUTSIDE_AT))
        for key in ("C-p", "C-c"):
            with self.subTest(key=key), self.fresh_tmux() as tmux:
                log = self.path(f"log-{key}")
                pipeline = f"{self.line(OUTSIDE_AT, extra=self.with_lp())} | tee {shlex.quote(log)}"
                tmux.start(f"bash -c {shlex.quote(pipeline)}")
                # tee shows the stream on the screen the run draws on: the
                # stream is what is looked at.
                harness.wait_until(lambda: SWEEP.encode() in (read_bytes(log) or b""),
                                   what="the sweep in the log")
                tmux.send_keys(key)
                self.assertEqual(0, tmux.wait_done(), tmux.screen())
                got = faults.without_clock(read_bytes(log))
                if key == "C-p":
                    self.assertEqual(normal, got)
                else:
                    # The stream up to the break, then its text; the closing
                    # prompt is for a run whose output is the screen.
                    self.assertTrue(got.endswith(b"*Break*"), got)
                    self.assertTrue(normal.startswith(got[:-len(b"*Break*")]), got)
                self.assertEqual([], tmux.terminal_problems())

    # -- the interactive shell -------------------------------------------------

    def test_keys_typed_before_a_suspend_are_dropped(self):
        tmux = self.start_tmux()
        made = self.path("made")
        tmux.start(self.line(OUTSIDE_AT))
        tmux.wait_for(SWEEP)
        tmux.type_text(f"touch {made}")
        tmux.send_keys("Enter")
        tmux.type_text("abc")
        tmux.send_keys("C-z")
        # bash's status for a job stopped by SIGTSTP.
        self.assertEqual(148, tmux.wait_done(), tmux.screen())
        self.assertFalse(os.path.exists(made))
        tmux.start("fg")
        self.assertEqual(0, tmux.wait_done(), tmux.screen())
        rows = tmux.screen()
        self.assertTrue(any("Abortando" in r for r in rows), rows)
        self.assertEqual([], [r for r in rows if "not found" in r], rows)
        self.assertFalse(os.path.exists(made))
        self.assertEqual([], tmux.terminal_problems())

    def test_a_background_run_leaves_the_shells_terminal_alone(self):
        # Started with SIGTTOU ignored, the terminal would not stop the run
        # in the background: it stops itself until fg.
        tmux = self.start_tmux()
        ignoring = f"trap '' TTOU; exec env {self.line(OUTSIDE_AT)}"
        tmux.start(f"sh -c {shlex.quote(ignoring)}")
        tmux.wait_for(SWEEP)
        pid = run_pid(tmux)
        tmux.send_keys("C-z")
        self.assertEqual(148, tmux.wait_done(), tmux.screen())
        clock_shown = any("Hora Actual" in r for r in tmux.screen())
        self.assertEqual(0, tmux.run("bg"))
        harness.wait_until(lambda: faults.process_state(pid) in ("T", None),
                           what="the run to stop or end")
        self.assertEqual("T", faults.process_state(pid), "the run went on in the background")
        self.assertEqual(tmux.baseline_stty, tmux.stty())
        if not clock_shown:
            self.assertEqual([], [r for r in tmux.screen() if "Hora Actual" in r],
                             "the run drew over the shell's lines")
        tmux.start("fg")
        self.assertEqual(0, tmux.wait_done(), tmux.screen())
        self.assertTrue(any("Abortando" in r for r in tmux.screen()))
        self.assertEqual([], tmux.terminal_problems())

    def test_no_ended_child_while_the_prompt_waits(self):
        tmux = self.start_tmux()
        tmux.start(self.line(OUTSIDE_AT))
        tmux.wait_for(SWEEP)
        pid = run_pid(tmux)
        tmux.send_keys("C-c")
        self.wait_prompt_waits(pid)
        harness.wait_until(lambda: not children(pid), timeout=REAPED_WITHIN_S,
                           what="the run's children to be gone")
        # Still there and waiting (runnable for a moment on a busy machine,
        # when it wakes to look at the terminal), not ended.
        self.assertIn(faults.process_state(pid), ("S", "R"), "the prompt still waits")
        tmux.send_keys("Space")
        self.assertEqual(0, tmux.wait_done())

    # -- the keys for the command ------------------------------------------------

    def reader(self):
        """A command that reads one line, as a shell's read does, into got."""
        write_file(self.path("reader"),
                   f"#!/bin/sh\nIFS= read -r x; printf '%s\\n' \"$x\" > '{self.path('got')}'\n",
                   0o755)
        return {"COMSPEC": self.path("reader")}

    def test_keys_typed_ahead_are_edited(self):
        tmux = self.start_tmux()
        tmux.start(self.line(INSIDE_AT, extra=self.reader()))
        tmux.wait_for(SWEEP)
        tmux.type_text("abc")
        tmux.send_keys("BSpace")
        tmux.type_text("d")
        tmux.send_keys("Enter")
        self.assertEqual(0, tmux.wait_done(), tmux.screen())
        self.assertEqual(b"abd\n", read_bytes(self.path("got")))
        self.assertEqual([], tmux.terminal_problems())

    def test_a_pause_ends_at_the_key_typed_after_it(self):
        tmux = self.start_tmux()
        tmux.start(self.line(INSIDE_AT, extra=self.reader()))
        tmux.wait_for(SWEEP)
        tmux.type_text("abc")
        self.pause()
        tmux.type_text("Z")
        tmux.type_text("xyz")
        tmux.wait_for(LOADING)
        tmux.send_keys("Enter")
        self.assertEqual(0, tmux.wait_done(), tmux.screen())
        # Where TIOCSTI is refused, the keys typed before the pause cannot
        # be read and given back: they stay where they are, and so does the
        # key that ends the pause.
        want = b"abcZxyz\n" if self.refused else b"abcxyz\n"
        self.assertEqual(want, read_bytes(self.path("got")))
        self.assertEqual([], tmux.terminal_problems())

    def test_keys_given_back_show_once_at_the_shell(self):
        # Typed before a pause, the keys are read and given back: the shell
        # shows them as it reads them, and nothing else does.
        tmux = self.start_tmux()
        tmux.start(self.line(OUTSIDE_AT))
        tmux.wait_for(SWEEP)
        tmux.type_text("abc")
        self.pause()
        tmux.type_text("Z")
        self.assertEqual(0, tmux.wait_done(), tmux.screen())
        # Where TIOCSTI is refused the keys stay where they were typed, the
        # one that ended the pause after them.
        typed_ahead = "abcZ" if self.refused else "abc"
        rows = tmux.wait_for(lambda rows: f"$ {typed_ahead}" in rows)
        self.assertEqual(1, sum(r.count("abc") for r in rows), rows)
        tmux.send_keys("C-u")
        self.assertEqual([], tmux.terminal_problems())

    def test_printer_echo_keeps_the_keys_typed_before_it(self):
        # The run's mode keeps the input at Ctrl+P (no flush at the quit
        # character): the keys typed before it reach the command.
        tmux = self.start_tmux()
        tmux.start(self.line(INSIDE_AT, extra={**self.reader(), **self.with_lp()}))
        tmux.wait_for(SWEEP)
        tmux.type_text("abc")
        tmux.send_keys("C-p")
        tmux.type_text("d")
        tmux.wait_for(LOADING)
        tmux.send_keys("Enter")
        self.assertEqual(0, tmux.wait_done(), tmux.screen())
        self.assertEqual(b"abcd\n", read_bytes(self.path("got")))
        self.assertIn(b"Cargando", read_bytes(self.path("printed")) or b"")

    # -- on terminals of the test's own ----------------------------------------

    def script(self, redirection):
        """sh: the settings before, the program, its status, the settings
        after and what is left for the shell."""
        variables = {**harness.at(OUTSIDE_AT), **self.env()}
        clock = " ".join(f"{k}={shlex.quote(v)}" for k, v in variables.items())
        p = lambda name: shlex.quote(self.path(name))
        return (f"trap : INT; stty -g > {p('before')}; env {clock} "
                f"{shlex.quote(harness.horalux_binary())} {' '.join(WINDOW)} x {redirection} "
                f"2> {p('err')}; echo $? > {p('status')}; stty -g > {p('after')}; "
                f"{shlex.quote(sys.executable)} -c {shlex.quote(PENDING)} > {p('pending')}")

    def test_keys_typed_on_the_screens_terminal_stay_there(self):
        # The screen is a second terminal, typed on while the run asks it
        # where its cursor is.
        answers = [(q, b"xy" + a if q == b"\x1b[6n" else a) for q, a in typed.XTERM_ANSWERS]
        done = self.path("done")
        screen = AnsweringTerminal(
            f"while [ ! -e {shlex.quote(done)} ]; do sleep 0.05; done; "
            f"{shlex.quote(sys.executable)} -c {shlex.quote(PENDING)} > "
            f"{shlex.quote(self.path('screen-pending'))}", 0.0, answers)
        try:
            keys = AnsweringTerminal(self.script(f"> {screen.slave_name}"), 0.0,
                                     typed.XTERM_ANSWERS)
            keys.close()
        finally:
            write_file(done, "")
            screen.close()
        self.assertEqual(b"0\n", read_bytes(self.path("status")))
        self.assertEqual(b"", read_bytes(self.path("err")))
        self.assertEqual(b"", read_bytes(self.path("pending")))
        if not self.refused and os.geteuid() == 0:
            # Given back where they were typed (into a terminal that is not
            # the run's own, which only root may).
            self.assertEqual(b"xy", read_bytes(self.path("screen-pending")))

    def test_an_end_signal_ends_a_stopped_screen_at_once(self):
        # Input from /dev/null: Ctrl+S is the screen terminal's own stop of
        # output, which holds the run in a write.
        term = AnsweringTerminal(self.script("</dev/null"), 0.0, typed.XTERM_ANSWERS)
        try:
            term.wait_for(SWEEP.encode())
            term.type(b"\x13")
            stopped_at = len(term.output())
            harness.wait_until(lambda: term.program_pid(), what="the program")
            os.kill(term.program_pid(), signal.SIGTERM)
            ended = lambda: read_bytes(self.path("status")) is not None
            try:
                harness.wait_until(ended, timeout=10, what="the run's end")
            finally:
                term.type(b"\x11")
        finally:
            term.close()
        self.assertEqual(b"0\n", read_bytes(self.path("status")))
        self.assertEqual(read_bytes(self.path("before")), read_bytes(self.path("after")))
        modes = Modes()
        modes.follow(term.output())
        self.assertEqual([], modes.problems())
        self.assertGreater(len(term.output()), stopped_at)


class KeysOwnTiocstiRefusedTest(KeysOwnTest):
    refused = True


if __name__ == "__main__":
    unittest.main()
