"""Faults of the sound: no audio device, an audio output that fails. The
run is the same in silence: nothing on standard error, the same output, the
sweep as long as ever, exit status 0."""

import unittest

import harness
from fixtures import faults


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


if __name__ == "__main__":
    unittest.main()
