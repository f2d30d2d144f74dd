"""The sound of horalux.exe under wine: its sweep through waveOut captured
by an ALSA file device and measured from the samples, and the bell on a
pipe, read with arrival times: it follows the time line once the sweep is
heard, not held to the bell's limit."""

import array
import os
import re
import shutil
import subprocess
import sys
import tempfile

import wine
from wine import harness
from runs import OUTSIDE_AT, WINDOW, TimedReader, WineCase, check_bell_follows_time_line

import sound  # noqa: E402 (tests/e2e, put on the path by wine)

# Captures taken in all when one comes short (see below).
CAPTURES = 3
# Wine's first waveOutOpen after some seconds without sound can take about
# 10 s where no display is (it starts its desktop process, which fails):
# captures without any sound are taken again for this long.
SILENT_CAPTURES_S = 40
# Silence ahead of the sound longer than this (two of the player's 10 ms
# buffers) was played by a device open before the sweep began.
LEAD_SAMPLES = 960


class WineSweepCapture(WineCase):
    def capture(self):
        work = tempfile.mkdtemp(prefix="horalux-capture-")
        self.addCleanup(shutil.rmtree, work, True)
        capture = os.path.join(work, "sweep.raw")
        alsa = wine.AlsaConfig(capture)
        self.addCleanup(alsa.close)
        result = wine.run_to_file([*WINDOW, "bbs.bat"], OUTSIDE_AT, alsa)
        self.assertEqual(0, result.status)
        samples = array.array("h")
        # The device makes its file as it opens: none when it opened only
        # after the run had ended (wine's first open in a while can take
        # seconds, the sweep meanwhile in silence).
        if os.path.exists(capture):
            with open(capture, "rb") as f:
                samples.frombytes(f.read())
        if sys.byteorder != "little":
            samples.byteswap()
        return samples

    def test_the_sweep_through_waveout_into_an_alsa_file_device(self):
        # Judged from the samples alone: the file device is not paced in
        # real time, and the device opens when wine gets to it, which on a
        # busy machine (or when wine must first start its desktop process)
        # may be seconds. What holds on any machine: the sweep from the tone
        # the open came in time for, back to back, each at its pitch and
        # whole (all but the first, which a device opened late finds
        # begun; up to a quarter second late it is caught up on), to the
        # sweep's last tone, then silence; and the whole sweep when the
        # device was playing before it (silence ahead of the sound). A
        # capture without the whole sweep, or with a run of zero samples
        # inside the sound (the player woke more than a wine mixer period
        # late, or a tone was handed over later than the player's slack),
        # is taken again, CAPTURES in all.
        notes = []
        attempt = 0
        outcome = None
        silent_until = harness.time.monotonic() + SILENT_CAPTURES_S
        while attempt < CAPTURES:
            samples = self.capture()
            sounding = [i for i, s in enumerate(samples) if s != 0]
            if not sounding:
                notes.append("no sound, the device came after the sweep")
                if harness.time.monotonic() < silent_until:
                    continue
                outcome = "silent"
                break
            attempt += 1
            if 0 in samples[sounding[0]:sounding[-1] + 1]:
                notes.append(f"capture {attempt}: a gap in the sweep")
                continue
            tones = sound.tones_of(samples)
            self.assertTrue(tones, "no tones in the sound")
            # Which of the sweep's tones the capture begins with, by its pitch.
            first = min(range(len(sound.SWEEP_HZ)),
                        key=lambda k: abs(tones[0][2] - sound.pitch_hz(sound.SWEEP_HZ[k])))
            problems = sound.sweep_problems(tones, first)
            if problems and all(slightly_off(p) for p in problems):
                # Every tone the right one, one a little off its pitch:
                # samples lost or repeated inside it on their way through
                # wine's mixer, on a busy machine.
                notes.append(f"capture {attempt}: {problems}, samples lost on the way")
                continue
            self.assertEqual([], problems, f"capture {attempt}")
            self.assertTrue(all(s == 0 for s in samples[int(tones[-1][1]) + 1:]),
                            "silence after the sweep")
            if sounding[0] >= LEAD_SAMPLES:
                self.assertEqual(0, first, "the device played before the sweep, yet the "
                                           "sweep's first tones are missing")
            if first == 0:
                self.assertAlmostEqual(tones[-1][1] - tones[0][0],
                                       len(sound.SWEEP_HZ) * sound.TONE_SAMPLES,
                                       delta=sound.PERIOD_SAMPLES)
                outcome = "whole"
                break
            notes.append(f"capture {attempt}: from tone {first + 1}, the device came late")
        self.assertNotEqual("silent", outcome, notes)
        if outcome is None:
            judged = [n for n in notes if "no sound" not in n]
            self.assertFalse(all("gap" in n or "lost" in n for n in judged), notes)
        for note in notes:
            print(note, file=sys.stderr)


def slightly_off(problem):
    """Whether a problem of sweep_problems() is a tone's pitch off by less
    than half the step between tones (20 Hz): still that tone, not another."""
    found = re.match(r"tone (\d+): ([0-9.]+) Hz$", problem)
    if not found:
        return False
    k = int(found.group(1)) - 1
    return abs(float(found.group(2)) - sound.pitch_hz(sound.SWEEP_HZ[k])) < 10.0


class WineBellOnAPipe(WineCase):
    def test_the_bell_follows_the_time_line_once_the_sweep_is_heard(self):
        # On ALSA's null device and on its file device: both tell waveOut
        # where they play.
        work = tempfile.mkdtemp(prefix="horalux-bell-")
        self.addCleanup(shutil.rmtree, work, True)
        for device, capture in (("null", None), ("file", os.path.join(work, "sweep.raw"))):
            with self.subTest(device=device):
                alsa = wine.AlsaConfig(capture)
                self.addCleanup(alsa.close)
                env = harness.environment(wine.wine_variables(OUTSIDE_AT, alsa))
                proc = subprocess.Popen([wine.LOADER, wine.horalux_exe(), *WINDOW, "bbs.bat"],
                                        env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
                reader = TimedReader(os.dup(proc.stdout.fileno()))
                proc.stdout.close()
                try:
                    reader.finish()
                    self.assertEqual(0, proc.wait(timeout=harness.DEADLINE_S))
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                check_bell_follows_time_line(self, reader)


if __name__ == "__main__":
    import unittest
    unittest.main()
