"""Faults of the sound: no audio device, an audio output that fails, an
audio stack that blocks (a device that never opens, a sound server that
never answers). The run is the same in silence: nothing on standard error,
the same output, the sweep as long as ever, exit status 0; a blocked stack
costs at most the quarter of a second it is given, and the run's signals
are answered while it is waited for."""

import os
import shlex
import shutil
import signal
import tempfile
import time
import unittest

import harness
import sound
from fixtures import faults

# The run's own length, the quarter of a second the audio stack is given,
# and room for a loaded machine; a blocked stack used to hold the run for
# good.
BLOCKED_RUN_LIMIT_S = 1.42 + 0.25 + 2.0


def disk(path):
    return {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": path}


class AudioFaultTest(unittest.TestCase):
    def test_the_run_is_the_same_without_sound(self):
        cases = [
            ("no such audio driver", faults.OUTSIDE_AT, "x", {"SDL_AUDIODRIVER": "nonexistent"}),
            # Without a sound card (none here), ALSA fails inside the open.
            ("ALSA", faults.OUTSIDE_AT, "x", {"SDL_AUDIODRIVER": "alsa"}),
            ("disk output to a full device", faults.OUTSIDE_AT, "x", disk("/dev/full")),
            ("disk output to a full device, inside", faults.INSIDE_AT, "echo hola",
             disk("/dev/full")),
            ("disk output that cannot be opened", faults.OUTSIDE_AT, "x",
             disk("/nonexistent/horalux/sweep.raw")),
            ("disk output that cannot be opened, inside", faults.INSIDE_AT, "echo hola",
             disk("/nonexistent/horalux/sweep.raw")),
        ]

        def one(case):
            _, when, command, env = case
            return harness.run_to_file([*faults.WINDOW, command], when, env=env)

        results = harness.in_parallel(one, cases)
        for (what, when, command, _), result in zip(cases, results):
            with self.subTest(what):
                self.assertEqual(0, result.status, what)
                self.assertEqual(b"", result.err, what)
                normal = faults.normal_run([*faults.WINDOW, command], when)
                self.assertEqual(faults.without_clock(normal), faults.without_clock(result.out),
                                 what)
                # The current time is read after the sweep: a sweep cut short
                # for want of a device would show the starting second.
                clock = faults.clock_in(result.out)
                self.assertTrue(faults.swept_clock(clock, when), f"{what}: {clock}")


class BlockedAudio:
    """An audio stack that blocks: SDL's disk driver writing to a FIFO that
    nobody reads (its open never returns), or a sound server that takes the
    connection and never answers."""

    def __init__(self, test, kind):
        if kind == "fifo":
            directory = tempfile.mkdtemp(prefix="horalux-blocked-")
            test.addCleanup(shutil.rmtree, directory, True)
            fifo = os.path.join(directory, "nobody-reads")
            os.mkfifo(fifo)
            self.env = disk(fifo)
        else:
            server = sound.SilentServer()
            test.addCleanup(server.close)
            self.env = server.client_env


BLOCKED = [("a FIFO nobody reads", "fifo"), ("a server that never answers", "silent")]


class BlockedAudioTest(unittest.TestCase):
    def test_run_goes_on_in_silence(self):
        # In a terminal: the run ends as without sound (the command launched,
        # or the outside notices), the terminal put back.
        normal_outside = faults.normal_run([*faults.WINDOW, "x"], faults.OUTSIDE_AT)
        cases = [(f"{what}, {where}", kind, when, command)
                 for what, kind in BLOCKED
                 for where, when, command in (("outside", faults.OUTSIDE_AT, "x"),
                                              ("inside", faults.INSIDE_AT, "echo hola"))]

        def one(case):
            what, kind, when, command = case
            blocked = BlockedAudio(self, kind)
            with harness.Tmux(faults.W, faults.H) as tmux:
                err = os.path.join(tmux.dir, "stderr")
                tmux.clear()
                started = time.monotonic()
                tmux.start(tmux.horalux_line([*faults.WINDOW, command], when, env=blocked.env,
                                             audio=None) + f" 2>{shlex.quote(err)}")
                status = tmux.wait_done()
                took = time.monotonic() - started
                rows = tmux.screen()
                problems = tmux.terminal_problems()
                with open(err, "rb") as f:
                    return status, took, rows, problems, f.read()

        results = harness.in_parallel(one, cases)
        for (what, _, when, command), (status, took, rows, problems, err) in zip(cases, results):
            with self.subTest(what):
                self.assertEqual(0, status, what)
                self.assertEqual([], problems, what)
                self.assertEqual(b"", err, what)
                self.assertLess(took, BLOCKED_RUN_LIMIT_S, what)
                if command == "x":
                    clock = faults.clock_on_screen(rows)
                    self.assertTrue(faults.swept_clock(clock, when), f"{what}: {clock}")
                    expected = faults.schedule_screen(normal_outside, "notice", clock)
                    self.assertEqual(expected[:18], rows[:18], what)
                else:
                    self.assertIn("hola", rows, what)

    def test_signals_are_answered_while_the_stack_is_waited_for(self):
        # Sent once the current time stands: the last tones are due, and the
        # bell waits for a device that will never say it has played them.
        # SIGINT is the break key: the run may end with the closing prompt,
        # which a key answers (typed again if the prompt drops it).
        cases = [(f"{name}, {what}", kind, number)
                 for what, kind in BLOCKED
                 for name, number in (("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP),
                                      ("SIGINT", signal.SIGINT))]

        def one(case):
            _, kind, number = case
            blocked = BlockedAudio(self, kind)
            steps = [("signal", "Hora Actual: ??:??:??", int(number)),
                     ("key", faults.PROMPT, " "), ("after", 300, " "), ("after", 300, " ")]
            started = time.monotonic()
            run = harness.vterm([*faults.WINDOW, "x"], faults.OUTSIDE_AT, steps=steps,
                                env=blocked.env, audio=None)
            return run, time.monotonic() - started

        results = harness.in_parallel(one, cases, workers=3)
        for (what, _, _), (run, took) in zip(cases, results):
            with self.subTest(what):
                self.assertTrue(run.steps[0]["fired"], what)
                self.assertFalse(run.timed_out, what)
                self.assertIsNone(run.signal, what)
                self.assertEqual(0, run.status, what)
                self.assertEqual([], run.terminal_problems(), what)
                self.assertLess(took, BLOCKED_RUN_LIMIT_S + 1.0, what)


if __name__ == "__main__":
    unittest.main()
