"""Which windows open at which time of day, on the real binary with its
output to a file and the clock set by libfaketime: windows the twelve-hour
dial opens (in the morning and again in the evening), and those it never
could, read on the 24-hour clock (crossing midnight, starting at noon).

The clock starts at the given second and runs on, so a run started on a
bound reads a moment after it: one a second before a start is outside, one
a second after it inside, one on an end outside."""

import unittest

import harness
from fixtures import screen_model as model

COMMAND = "echo abierto"
RAN = model.cp437(model.LOADING) + b"\r\nabierto\n"
NOTICE_END = model.cp437(model.SECOND_NOTICE.lstrip() + "\r\n" + model.BELL)

CASES = [
    # Crossing midnight: the board's own night, 23 to 7.
    ("23:00:00", "07:00:00", "22:59:59", False),
    ("23:00:00", "07:00:00", "23:00:01", True),
    ("23:00:00", "07:00:00", "23:59:59", True),
    ("23:00:00", "07:00:00", "00:00:00", True),
    ("23:00:00", "07:00:00", "03:00:00", True),
    ("23:00:00", "07:00:00", "06:59:59", True),
    ("23:00:00", "07:00:00", "07:00:00", False),
    ("23:00:00", "07:00:00", "11:00:01", False),
    ("22:00:00", "06:00:00", "05:59:00", True),
    ("22:00:00", "06:00:00", "10:00:01", False),
    # The dial opens it: kept, the evening repeat included.
    ("08:00:00", "11:00:00", "07:59:59", False),
    ("08:00:00", "11:00:00", "08:00:01", True),
    ("08:00:00", "11:00:00", "10:59:59", True),
    ("08:00:00", "11:00:00", "11:00:00", False),
    ("08:00:00", "11:00:00", "19:59:59", False),
    ("08:00:00", "11:00:00", "20:00:01", True),
    ("08:00:00", "11:00:00", "23:00:00", False),
    ("13:00:00", "17:00:00", "02:00:00", True),
    # Starting at noon.
    ("12:00:00", "14:00:00", "11:59:59", False),
    ("12:00:00", "14:00:00", "12:00:01", True),
    ("12:00:00", "14:00:00", "13:59:59", True),
    ("12:00:00", "14:00:00", "14:00:00", False),
    ("12:00:00", "14:00:00", "00:00:01", False),
    # An office day, and its evening, which the dial would have opened.
    ("09:00:00", "17:00:00", "13:00:00", True),
    ("09:00:00", "17:00:00", "17:00:00", False),
    ("09:00:00", "17:00:00", "21:00:00", False),
    ("08:00:00", "18:00:00", "17:00:00", True),
    # Equal bounds never open.
    ("07:00:00", "07:00:00", "19:00:00", False),
]


class WindowsTest(unittest.TestCase):

    def test_verdict_and_branch_at_and_around_each_bound(self):

        def one(case):
            start, end, when, _ = case
            return harness.run_to_file([start, end, COMMAND], when)

        results = harness.in_parallel(one, CASES)
        for (start, end, when, inside), result in zip(CASES, results):
            what = f"{start} to {end} at {when}"
            lines = result.out.split(b"\r\n")
            self.assertEqual(model.cp437(model.INSIDE_VERDICT if inside else model.OUTSIDE_VERDICT),
                             lines[0], what)
            # The screen's second test follows the verdict word.
            self.assertTrue(result.out.endswith(RAN if inside else NOTICE_END),
                            f"{what}: {result.out[-80:]!r}")
            self.assertEqual(b"", result.err, what)
            self.assertEqual(0, result.status, what)


if __name__ == "__main__":
    unittest.main()
