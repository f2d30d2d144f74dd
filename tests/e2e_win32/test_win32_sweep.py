"""The sweep of the real horalux.exe under wine, played through waveOut
into an ALSA file device and read back: 25 tones at their pitches and
lengths, back to back, silence after. Apart from the other wine runs, since
it needs processors of its own (see tests/win32/CMakeLists.txt)."""

import array
import os
import shutil
import sys
import tempfile
import unittest

import wine

import test_sweep_audio as sweep  # noqa: E402 (tests/e2e, put on the path by wine)

WINDOW = ["08:00:00", "11:00:00"]
OUTSIDE_AT = "23:07:00"


class WineSweepCapture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        wine.horalux_exe()
        wine.start_wine()

    def capture(self):
        work = tempfile.mkdtemp(prefix="horalux-capture-")
        self.addCleanup(shutil.rmtree, work, True)
        capture = os.path.join(work, "sweep.raw")
        alsa = wine.AlsaConfig(capture)
        self.addCleanup(alsa.close)
        result = wine.run_to_file([*WINDOW, "bbs.bat"], OUTSIDE_AT, alsa)
        self.assertEqual(0, result.status)
        samples = array.array("h")
        with open(capture, "rb") as f:
            samples.frombytes(f.read())
        if sys.byteorder != "little":
            samples.byteswap()
        return samples

    def test_the_sweep_through_waveout_into_an_alsa_file_device(self):
        # The sweep has no rest: a run of zero samples inside it is wine's
        # mixer writing silence where it fell behind (it happens when the
        # machine's processors are all busy), not the program's sound. Such
        # a capture is taken again, twice at most; anything else fails at
        # once.
        for attempt in range(3):
            samples = self.capture()
            sounding = [i for i, s in enumerate(samples) if s != 0]
            self.assertTrue(sounding, "no sound captured")
            inside = samples[sounding[0]:sounding[-1] + 1]
            if 0 not in inside:
                break
            print(f"capture {attempt + 1}: wine's mixer fell behind, taken again",
                  file=sys.stderr)
        else:
            self.fail("wine's mixer fell behind in three captures")
        tones = sweep.tones_of(samples)
        self.assertEqual(25, len(tones), [(round(s), round(e), round(f, 1)) for s, e, f in tones])
        for k, ((start, end, frequency_hz), nominal_hz) in enumerate(zip(tones, sweep.SWEEP_HZ)):
            with self.subTest(tone=k + 1):
                pitch_hz = sweep.TIMER_INPUT_HZ / (1193180 // nominal_hz)
                self.assertAlmostEqual(frequency_hz, pitch_hz, delta=1.0)
                self.assertAlmostEqual(end - start, sweep.TONE_SAMPLES, delta=sweep.PERIOD_SAMPLES)
        self.assertAlmostEqual(tones[-1][1] - tones[0][0], 25 * sweep.TONE_SAMPLES,
                               delta=sweep.PERIOD_SAMPLES)
        self.assertTrue(all(s == 0 for s in samples[int(tones[-1][1]) + 1:]),
                        "silence after the sweep")


if __name__ == "__main__":
    unittest.main()
