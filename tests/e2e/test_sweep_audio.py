"""The tone sweep on real audio: the sweep_audio tool plays it through SDL,
and SDL's disk driver writes the samples (48000 Hz, mono, signed 16-bit),
which are measured here from their sign changes. Without a device, or with an
output that fails, the sweep keeps its timing and nothing reaches standard
error.
"""

import array
import functools
import os
import subprocess
import sys
import tempfile
import unittest

import sound
from harness import tool
from sound import (OUTPUT_BUFFER_SAMPLES, PERIOD_SAMPLES, SAMPLE_RATE_HZ, SWEEP_HZ,
                   TIMER_INPUT_HZ, TONE_SAMPLES, tones_of)

RUN_TIMEOUT_S = 60
OUTPUT_BUFFER_NS = OUTPUT_BUFFER_SAMPLES * 1e9 / SAMPLE_RATE_HZ


def run_tool(env_changes, *args):
    env = dict(os.environ)
    env.pop("SDL_AUDIODRIVER", None)
    env.pop("SDL_DISKAUDIOFILE", None)
    env.update(env_changes)
    done = subprocess.run([tool("sweep_audio"), *args], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=RUN_TIMEOUT_S)
    figures = dict(word.split("=", 1) for word in done.stdout.decode().split())
    return done, figures


# A run starved on a busy machine (a tone handed over within a buffer of
# its start or after it, or a wait that woke more than a tone period late)
# may hold gaps longer than the output's buffer, its output starved too, or
# a tone cut, as the sound keeps step with the clock. A case that fails on
# such a run says nothing of the sound's shape: it is one of the takes of
# sound.takes(), made again and skipped only if every run was starved.
TONE_NS = TONE_SAMPLES * 1e9 / SAMPLE_RATE_HZ


def made_again_when_starved(case):
    @functools.wraps(case)
    def run(self):
        for take in sound.takes(self):
            with take:
                self.take = take
                return case(self)
    return run


class SweepCapture(unittest.TestCase):
    def capture(self, *args):
        samples, figures = self.capture_once(*args)
        lead_ns = int(figures["hand_lead_min_ns"])
        self.take.starved = self.take.starved or lead_ns < OUTPUT_BUFFER_NS or \
            int(figures["wake_late_max_ns"]) > TONE_NS
        self.assertGreaterEqual(lead_ns, 0, "a tone handed over after its start")
        samples, self.restarts = self.close_handover_gap(samples, figures)
        return samples, figures

    def capture_once(self, *args):
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "sweep.raw")
            done, figures = run_tool({"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": path},
                                     *args)
            self.assertEqual(done.returncode, 0)
            self.assertEqual(done.stderr, b"")
            self.assertEqual(figures.get("device"), "open", done.stdout)
            self.assertEqual(figures.get("driver"), "disk")
            samples = array.array("h")
            with open(path, "rb") as f:
                samples.frombytes(f.read())
            if sys.byteorder != "little":
                samples.byteswap()
        return samples, figures

    def close_handover_gap(self, samples, figures):
        """The sweep's square wave is never zero: a run of zeros within it
        is a gap. The queue hands a tone over in the last period of the tone
        two before it; a wait that wakes more than a tone period late (a
        starved machine) has the tone taken only in the last period of the
        tone before, within a buffer of its start. The output may have asked
        for that instant already: the sound keeps step with the clock, so
        that buffer ends quiet and the tone plays whole from the next one,
        as a sound found begun does. Only then may the capture hold gaps
        (one for each wait that woke so late), each shorter than a buffer,
        taken out here so that the sweep is checked as it is heard
        otherwise. Returns the samples and where each gap was, in them: the
        tone after it starts there, its wave begun afresh."""
        sounding = [i for i, s in enumerate(samples) if s != 0]
        if not sounding:
            return samples, []
        gaps, start = [], None
        for i in range(sounding[0], sounding[-1] + 1):
            if samples[i] == 0 and start is None:
                start = i
            elif samples[i] != 0 and start is not None:
                gaps.append((start, i))
                start = None
        if int(figures["hand_lead_min_ns"]) >= OUTPUT_BUFFER_NS:
            self.assertEqual(gaps, [], figures)
            return samples, []
        kept, restarts, taken, at = samples[:0], [], 0, 0
        for start, end in gaps:
            self.assertLess(end - start, OUTPUT_BUFFER_SAMPLES, gaps)
            kept += samples[at:start]
            restarts.append(start - taken)
            taken += end - start
            at = end
        return kept + samples[at:], restarts

    def check_sweep(self, samples, tones_lost=0):
        """The sweep's tones in the capture, back to back, those due before
        the device opened (tones_lost, the next one cut) left out."""
        tones = tones_of(samples)
        for restart in self.restarts:
            if len(tones) < 2:
                break
            # The wave restarts with the tone after the gap, out of phase
            # with the one before: the boundary is where it restarts, not
            # where the two waves' lines would meet in phase.
            k = min(range(len(tones) - 1), key=lambda k: abs(tones[k][1] - restart))
            self.assertLess(abs(tones[k][1] - restart), TONE_SAMPLES / 2)
            tones[k] = (tones[k][0], restart, tones[k][2])
            tones[k + 1] = (restart, tones[k + 1][1], tones[k + 1][2])
        expected_hz = SWEEP_HZ[tones_lost:]
        self.assertEqual(len(tones), len(expected_hz),
                         [(round(s), round(e), round(f, 1)) for s, e, f in tones])
        problems = []
        for k, ((start, end, frequency_hz), nominal_hz) in enumerate(zip(tones, expected_hz)):
            pitch_hz = TIMER_INPUT_HZ / (1193180 // nominal_hz)
            if abs(frequency_hz - pitch_hz) > 1.0:
                problems.append(f"tone {k + 1 + tones_lost}: {frequency_hz:.1f} Hz")
            if (k > 0 or tones_lost == 0) and abs(end - start - TONE_SAMPLES) > PERIOD_SAMPLES:
                problems.append(f"tone {k + 1 + tones_lost}: {end - start:.0f} samples")
        self.assertEqual([], problems)
        first, last = tones[0][0], tones[-1][1]
        if tones_lost == 0:
            self.assertAlmostEqual(last - first, 25 * TONE_SAMPLES, delta=PERIOD_SAMPLES)
        # Silence after the sweep, to the end of the capture.
        self.assertGreater(len(samples), last)
        self.assertTrue(all(s == 0 for s in samples[int(last) + 1:]))

    @made_again_when_starved
    def test_sweep_once_the_device_is_open(self):
        samples, figures = self.capture("--wait-open")
        self.assertLess(int(figures["open_late_ns"]), 0)
        # The device was open first. Its first buffer may still come after
        # the first tone was due (a buffer is rendered for the instant it is
        # asked for): that tone then starts the capture, whole.
        self.check_sweep(samples)

    @made_again_when_starved
    def test_sweep_with_the_device_opening_meanwhile(self):
        samples, figures = self.capture()
        if int(figures["open_late_ns"]) > 250_000_000:
            self.skipTest("the device took longer to open than the sound waits for")
        self.check_sweep(samples)

    @made_again_when_starved
    def test_device_opening_late_plays_the_sweep_whole_and_late(self):
        samples, figures = self.capture("--open-late", "120")
        open_late_ns = int(figures["open_late_ns"])
        # The hold runs from the start-up, a little before the first tone is
        # due; a start-up slower than the hold leaves nothing late to see.
        if open_late_ns <= 0:
            self.skipTest(f"the start-up outlasted the device's hold: {figures}")
        self.check_sweep(samples)
        # The wait for the sound to be heard covers the device's own delay:
        # the sound is late by about the opening, and the tool hears it no
        # sooner than the end of its timeline plus that delay, counted on
        # its own clock from the timeline's end (a tool starved of processor
        # time only hears it later). How much later than that it is heard
        # is measured by bench/run_bench.py.
        heard_after_end_ns = int(figures["heard_after_end_ns"])
        self.assertGreater(heard_after_end_ns, open_late_ns - 20e6, figures)

    @made_again_when_starved
    def test_device_opening_very_late_joins_the_sweep_where_it_stands(self):
        # The sound joins the timeline where it stands when the device
        # opens; the tones due before that are not played. The cut tone
        # must keep enough of itself to be measured: a join too near a tone
        # boundary (where it falls is the machine's) is taken again.
        tone_ns = TONE_SAMPLES / SAMPLE_RATE_HZ * 1e9
        for _ in range(sound.TAKES):
            samples, figures = self.capture("--open-late", "400")
            joined_ns = int(figures["open_late_ns"])
            tones = tones_of(samples)
            self.assertTrue(tones)
            # The first buffer comes a little after the opening (more on a
            # slow build), so the cut tone is judged by what was captured
            # too.
            if 3e6 < joined_ns % tone_ns < tone_ns - 12e6 and \
                    tones[0][1] - tones[0][0] >= 12e-3 * SAMPLE_RATE_HZ:
                break
        else:
            self.skipTest("every join came too near a tone boundary to measure the cut tone")
        expected_lost = int(joined_ns // tone_ns)
        first_hz = tones[0][2]
        tones_lost = min(range(25), key=lambda k: abs(SWEEP_HZ[k] - first_hz))
        self.assertLessEqual(abs(tones_lost - expected_lost), 1)
        self.assertGreater(tones_lost, 0)
        self.check_sweep(samples, tones_lost=tones_lost)


class SweepWithoutSound(unittest.TestCase):
    def check_silent_run(self, env_changes):
        done, figures = run_tool(env_changes)
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stderr, b"")
        # A device still opening when the sweep ends (a slow server, a
        # loaded machine) is waited for no longer than the sound.
        self.assertIn(figures.get("device"), ("unavailable", "open", "opening"))
        # The waits are deadlines on the clock: never shorter than the sound.
        self.assertGreaterEqual(int(figures["sweep_ns"]), int(figures["ideal_ns"]))
        return figures

    def test_no_such_driver(self):
        figures = self.check_silent_run({"SDL_AUDIODRIVER": "nonexistent"})
        self.assertEqual(figures["device"], "unavailable")

    def test_alsa_without_configuration(self):
        figures = self.check_silent_run({"SDL_AUDIODRIVER": "alsa",
                                         "ALSA_CONFIG_PATH": "/nonexistent/alsa.conf"})
        self.assertEqual(figures["device"], "unavailable")

    def test_whatever_this_machine_has(self):
        self.check_silent_run({})

    def test_disk_output_that_cannot_be_opened(self):
        figures = self.check_silent_run({"SDL_AUDIODRIVER": "disk",
                                         "SDL_DISKAUDIOFILE": "/nonexistent/dir/sweep.raw"})
        self.assertEqual(figures["device"], "unavailable")

    def test_disk_output_that_fails_to_write(self):
        self.check_silent_run({"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": "/dev/full"})


if __name__ == "__main__":
    unittest.main()
