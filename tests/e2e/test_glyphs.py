"""Characters typed as the pictures of the low bytes (the note of 13, the
bullet of 7, the female sign of 12, the male sign of 11, the arrows of 28 to
31): shown as "?" where the console would act on the byte, counting one
column each, with the command launched on the bytes as typed. The control
characters themselves, typed as such, keep their effect."""

import unittest

import harness
from test_whole_run import (BLUE, INSIDE_AT, OUTSIDE_AT, WINDOW, YELLOW, clock_on, cp437,
                            program_line, schedule_rows)

# ♪ • ♀ ♂ ∟ ↔ ▲ ▼ ○ ◙: their bytes are 13, 7, 12, 11, 28 to 31, 9 and 10.
ACTED_ON = "\u266a\u2022\u2640\u2642\u221f\u2194\u25b2\u25bc\u25cb\u25d9"
# ☺ and ♫ (1 and 14) are no control code: they show as their own glyphs.
SHOWN = "\u263a\u266b"


class GlyphsTest(unittest.TestCase):

    def test_on_the_standard_output_route(self):
        cases = [
            ("outside", [*WINDOW, "a" + ACTED_ON + "b"], OUTSIDE_AT, b"A" + b"?" * 10 + b"B"),
            ("past them the fields keep their columns",
             [*WINDOW, "x\u266ay", "\u2022z"], OUTSIDE_AT, b"X?Y ?Z"),
            ("other pictures of the low bytes", [*WINDOW, SHOWN], OUTSIDE_AT, b"\x01\x0e"),
            ("inside, the command gets the bytes typed", [*WINDOW, "echo \u266a\u2022\u2640"],
             INSIDE_AT, b"ECHO ???"),
        ]

        def one(case):
            return harness.run_to_file(case[1], case[2])

        for (what, _, when, program), result in zip(cases, harness.in_parallel(one, cases)):
            lines = result.out.split(b"\r\n")
            self.assertEqual(b" EL PROGRAMA " + program + b" SE EJECUTA EN EL HORARIO", lines[3],
                             what)
            self.assertEqual(b"      DE 08:00:00 A  11:00:00 HORAS", lines[4], what)
            if when == INSIDE_AT:
                self.assertTrue(result.out.endswith(
                    b"Cargando el programa...\r\n" + "\u266a\u2022\u2640\n".encode()),
                    f"{what}: {result.out[-60:]!r}")
            else:
                # One bell, after the notice; no other control byte.
                self.assertEqual(1, result.out.count(b"\x07"), what)
                self.assertTrue(result.out.endswith(b"\r\n\x07"), what)
                self.assertEqual(9, len(lines), f"{what}: {lines!r}")
            self.assertEqual(0, result.status, what)

    def test_on_a_terminal(self):
        run = harness.vterm([*WINDOW, "a" + ACTED_ON + "b"], OUTSIDE_AT)
        clock = clock_on(run.screen.text)
        self.assertTrue(clock and harness.time_after(clock, OUTSIDE_AT), clock)
        expected = schedule_rows("A" + "?" * 10 + "B", *WINDOW, clock, outside=True)
        for r in range(1, 26):
            self.assertEqual(expected[r - 1], run.screen.row(r), f"row {r}")
        self.assertEqual([], run.screen.colour_mismatches(harness.pc_colour(YELLOW),
                                                          harness.pc_colour(BLUE)))
        # Only the bell after the notice rings.
        self.assertEqual(1, run.bells)
        self.assertEqual((19, 1), run.screen.cursor)
        self.assertEqual(0, run.status)

    def test_control_characters_typed_as_such_keep_their_effect(self):
        # A carriage return ends the tail where it stands.
        result = harness.run_to_file([*WINDOW, "ab\rcd"], OUTSIDE_AT)
        lines = result.out.split(b"\r\n")
        self.assertEqual(cp437(program_line("AB")), lines[3])
        # A bell byte in the command rings on the program line.
        run = harness.vterm([*WINDOW, "a\x07b"], OUTSIDE_AT)
        self.assertEqual(2, run.bells)


if __name__ == "__main__":
    unittest.main()
