"""The sound as it comes out of the audio output: the real binary plays
through a PulseAudio server of the test's own (its pipe sink read here) and
through SDL's disk driver writing to a FIFO read here. The sweep is heard
whole, 25 tones back to back with their pitches and lengths, and the bell
comes after its last sample; a launch or a break cuts the sound at once,
and neither the launched command nor the end of the run waits for sound no
longer wanted.

The runs use the real clock (no libfaketime in the audio stack): a window
that holds the real time for the launch, one that holds no time of day for
the outside run. What is asserted holds on any machine, however loaded:
the order of the program's output against the samples the audio output
had written when that output was seen (the kernel's count of the FIFO,
which a starved reader cannot make late), and bounds seconds wide on the
rest. How soon each thing happens (the command within 20 ms of the loading
line, the end within 30 ms of the last sample or of the prompt's key, the
sweep's pace) is measured against its goal by bench/run_bench.py."""

import os
import shutil
import tempfile
import unittest

import harness
import sound
from fixtures import faults, pty_run

MS = 1_000_000
OUTSIDE_ARGS = [*faults.ALWAYS_OUTSIDE, "x"]
LOADING = b"Cargando el programa...\r\n"
STARTED = b"<command started>"
# The audio output's own block: the pipe sink writes what it has played in
# blocks, the disk driver through a 4 KiB stdio buffer (2048 samples); a
# cut shows once the block holding it is out. Beyond what the output had
# written when the cut was seen, that block and the buffer rendered before
# the cut may still come out, and nothing more.
OUTPUT_BLOCK_SAMPLES = 2048
AFTER_A_CUT_SAMPLES = OUTPUT_BLOCK_SAMPLES + sound.OUTPUT_BUFFER_SAMPLES
# Bounds seconds wide: a run that ends, a command that is started, however
# slow the machine; never a hold for the sound's sake, which would be for
# good or the sweep's length.
SOON_NS = 3000 * MS
# The sweep's length: 25 tones of 33 tone periods.
SWEEP_NS = 25 * sound.TONE_SAMPLES / sound.SAMPLE_RATE_HZ * 1e9


class Route:
    """One audio output that the test reads: the environment of the run and
    the capture of what it played."""

    def __init__(self, test, name):
        self.name = name
        if name == "pulseaudio":
            self.server = sound.PulseServer()
            test.addCleanup(self.server.close)
            self.env = self.server.client_env
            self.watched = (self.server.proc.pid,)
        else:
            directory = tempfile.mkdtemp(prefix="horalux-disk-")
            test.addCleanup(shutil.rmtree, directory, True)
            fifo = os.path.join(directory, "sound.raw")
            os.mkfifo(fifo)
            self.capture = sound.Capture(fifo)
            self.env = {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": fifo}
            self.watched = ()

    def written(self):
        """The samples the output has written so far."""
        if self.name == "pulseaudio":
            return self.server.written()
        return self.capture.written()

    def finish(self):
        if self.name == "pulseaudio":
            return self.server.finish()
        return self.capture.finish()


ROUTES = ("pulseaudio", "disk")


def real_clock(extra):
    env = faults.real_clock_environment(extra)
    env.pop("SDL_AUDIODRIVER", None)
    env.update(extra)
    return env


class OutsideRunTest(unittest.TestCase):
    def test_sweep_heard_whole_then_the_bell(self):
        for name in ROUTES:
            with self.subTest(name):
                for take in sound.takes(self):
                    with take:
                        route = Route(self, name)
                        run = sound.TimedRun(OUTSIDE_ARGS, real_clock(route.env),
                                             marks=[sound.BELL], written=route.written,
                                             also_watched=route.watched)
                        self.check_sweep_then_bell(run, route, take)

    def check_sweep_then_bell(self, run, route, take):
        """The outside run's sound as it came out: the whole sweep at the pace
        it was played, the bell after its last sample, the end soon after.
        The sweep's shape last, where a starved take may be taken again."""
        samples, arrivals = route.finish()
        self.assertEqual(0, run.status)
        self.assertEqual(b"", run.err)
        self.assertTrue(run.out.endswith(sound.BELL), run.out[-40:])
        span = sound.sound_span(samples)
        self.assertIsNotNone(span, "nothing heard")
        first, last = span
        # The bell after the last sample of the sweep, never inside it: when
        # the bell was seen, the output had written the whole sweep.
        self.assertGreater(run.counts[sound.BELL], last, (len(samples), first, last))
        # The run ends, soon after the sound.
        self.assertLess(run.ended_ns - run.marks[sound.BELL], SOON_NS)
        take.starved = run.starved
        tones, problems, slack = sound.heard_tones(samples)
        self.assertEqual([], problems + sound.sweep_problems(tones, slack=slack),
                         f"waited {run.waited_ns / MS:.1f} ms for a processor")

    def test_a_long_latency_costs_only_its_delay(self):
        # A server asked for a 300 ms buffer takes it all at once at the
        # start: the sweep is still heard whole and at its pace, the bell
        # after its last sample, the run longer by no more than the latency.
        latency_ns = 300 * MS
        for take in sound.takes(self):
            with take:
                route = Route(self, "pulseaudio")
                env = real_clock(dict(route.env, PULSE_LATENCY_MSEC=str(latency_ns // MS)))
                run = sound.TimedRun(OUTSIDE_ARGS, env, marks=[sound.BELL],
                                     written=route.written, also_watched=route.watched)
                # The whole run: the sweep, the latency, and what a run takes
                # anyway; never the latency twice over or a hold for good.
                self.assertLess(run.ended_ns - run.started_ns, SWEEP_NS + latency_ns + SOON_NS)
                self.check_sweep_then_bell(run, route, take)


class LaunchTest(unittest.TestCase):
    def test_the_command_starts_at_once_and_the_sound_is_cut(self):
        for name in ROUTES:
            with self.subTest(name):
                for take in sound.takes(self):
                    with take:
                        self.launch(name, take)

    def launch(self, name, take):
        route = Route(self, name)
        scratch = tempfile.mkdtemp(prefix="horalux-launch-")
        self.addCleanup(shutil.rmtree, scratch, True)
        interpreter = os.path.join(scratch, "interpreter")
        with open(interpreter, "w") as f:
            f.write(f"#!/bin/sh\nprintf '{STARTED.decode()}'\n")
        os.chmod(interpreter, 0o755)
        env = real_clock(dict(route.env, COMSPEC=interpreter))
        run = sound.TimedRun([*faults.real_clock_inside_window(), "x"], env,
                             marks=[LOADING, STARTED], written=route.written,
                             also_watched=route.watched)
        samples, arrivals = route.finish()
        self.assertEqual(0, run.status)
        self.assertEqual(b"", run.err)
        loading_ns, started_ns = run.marks[LOADING], run.marks[STARTED]
        self.assertIsNotNone(loading_ns, run.out)
        self.assertIsNotNone(started_ns, run.out)
        # Started, and the loading line before it.
        self.assertLess(started_ns - loading_ns, SOON_NS)
        self.assertLess(run.out.index(LOADING), run.out.index(STARTED))
        span = sound.sound_span(samples)
        self.assertIsNotNone(span, "nothing heard")
        # Not played on: no sound the output wrote after what it held when
        # the loading line was seen, but for the block and the buffer on
        # their way out.
        self.assertLess(span[1], run.counts[LOADING] + AFTER_A_CUT_SAMPLES,
                        (run.counts[LOADING], span))
        # The sweep up to the launch, its last tone cut there. How many tones
        # that is depends on how late the device opened (the sound is late
        # by that much, and a loaded machine opens it later), but the sound
        # heard is the sweep from its start, neither cut early nor played on.
        take.starved = run.starved
        tones, problems, slack = sound.heard_tones(samples)
        self.assertEqual([], problems)
        self.assertGreaterEqual(len(tones), 2)
        self.assertLess(len(tones), 25)
        self.assertEqual([], check_prefix(tones[:-1], slack[:-1]))


def check_prefix(tones, slack):
    """sweep_problems for the first len(tones) tones of the sweep."""
    rest = sound.SWEEP_HZ[len(tones):]
    return sound.sweep_problems(tones + [(0, sound.TONE_SAMPLES, sound.pitch_hz(h))
                                         for h in rest], slack=slack + [0] * len(rest))


class BreakTest(unittest.TestCase):
    def test_break_cuts_the_sound_and_the_end_follows_the_key(self):
        for name in ROUTES:
            with self.subTest(name):
                route = Route(self, name)
                # The samples written when the break's prompt is seen: the
                # sound stops before the program asks for the key.
                seen = {}
                prompt = faults.PROMPT.encode()
                head, tail = prompt[:len(prompt) // 2], prompt[len(prompt) // 2:]
                run = pty_run.run([harness.horalux_binary(), *OUTSIDE_ARGS],
                                  real_clock(route.env),
                                  when_text=[(faults.SWEEP_TRIGGER.encode(), ("keys", b"\x03")),
                                             (head, lambda pid: seen.update(
                                                 written=route.written())),
                                             (tail, ("key_when_waiting", b"x"))])
                samples, _ = route.finish()
                self.assertEqual(0, run.status)
                self.assertEqual(b"", run.err)
                self.assertEqual(2, len(run.typed_ns), run.out[-200:])
                self.assertIn("written", seen, run.out[-200:])
                _, key_ns = run.typed_ns
                span = sound.sound_span(samples)
                if span:
                    self.assertLess(span[1], seen["written"] + AFTER_A_CUT_SAMPLES,
                                    (seen["written"], span))
                self.assertLess(run.ended_ns - key_ns, SOON_NS)


if __name__ == "__main__":
    unittest.main()
