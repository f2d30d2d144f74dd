"""The end-to-end harness checked on plain commands: the faked clock, the
libvterm screen of vterm_run, and the private tmux pane with its checks of
what a program leaves behind in the terminal."""

import subprocess
import unittest

import harness


def printf_command(script):
    return ["bash", "-c", script]


class FakedClockTest(unittest.TestCase):
    def test_the_clock_starts_where_the_test_says(self):
        cases = [("09:00:00", "2026-12-22 09:00:0"), ("2027-01-01 23:59:58", "2027-01-01 23:59:5"),
                 ("00:00:00", "2026-12-22 00:00:0")]
        for when, expected in cases:
            with self.subTest(when=when):
                env = harness.environment(harness.at(when))
                out = subprocess.run(["date", "+%F %T"], env=env, capture_output=True, text=True,
                                     timeout=20).stdout
                self.assertTrue(out.startswith(expected), f"{when}: date says {out!r}")


class VtermRunTest(unittest.TestCase):
    def test_cells_colours_and_cursor(self):
        # Blank cells keep the background a clear gave them; bright colours
        # come out as their ANSI index, 24-bit ones as RGB.
        run = harness.vterm([], "09:00:00", command=printf_command(
            r"printf '\e[93;44m\e[2J\e[5;10HX\e[38;2;255;255;85;48;2;0;0;170mY\e[0m\e[?25l'"))
        s = run.screen
        cases = [((1, 1), (" ", "i11", "i4")), ((25, 80), (" ", "i11", "i4")),
                 ((5, 10), ("X", "i11", "i4")), ((5, 11), ("Y", "#ffff55", "#0000aa"))]
        for (row, col), expected in cases:
            self.assertEqual(expected, s.cell(row, col), f"cell {row},{col}")
        self.assertEqual((5, 12), s.cursor)
        self.assertFalse(s.cursor_visible)
        self.assertEqual(["cursor hidden"], run.terminal_problems())
        self.assertEqual(0, run.status)

    def test_cursor_position_report_after_prefill(self):
        cases = [(0, "1;1"), (5, "6;1"), (24, "25;1"), (40, "25;1")]
        for prefill, expected in cases:
            run = harness.vterm([], "09:00:00", prefill=prefill, command=printf_command(
                r"stty -echo; printf '\e[6n'; read -r -s -d R -t 10 r; printf 'at=%s.' ${r#*[}"))
            self.assertIn(f"at={expected}.", "".join(run.screen.text), f"prefill {prefill}")

    def test_snapshot_is_taken_at_the_byte_that_completes_the_text(self):
        script = r"printf 'Hora 12:3'; printf '4 more'; printf '\e[2J\e[Hgone'"
        run = harness.vterm([], "09:00:00", snapshots=["Hora ??:??", "never"],
                            command=printf_command(script))
        snap = run.snapshots["Hora ??:??"]
        self.assertEqual("Hora 12:34", snap.row(1).rstrip())
        self.assertIsNone(run.snapshots["never"])
        self.assertEqual("gone", run.screen.row(1).rstrip())

    def test_steps_type_keys_and_send_signals_in_order(self):
        script = (r"stty -echo; printf 'ready\r\n'; read a; read b; "
                  r"printf 'got %s %s\r\n' $a $b; sleep 20")
        steps = [("key", "ready", "ab^M"), ("after", 100, "x\\x41\\r"), ("signal", "got ab xA", 15)]
        run = harness.vterm([], "09:00:00", steps=steps, command=printf_command(script))
        self.assertEqual([True, True, True], [s["fired"] for s in run.steps])
        self.assertIn("got ab xA", run.screen.row(2))
        self.assertEqual(15, run.signal)
        self.assertTrue(any("got ab xA" in r for r in run.steps[2]["text"]))

    def test_bell_is_counted_with_the_screen_it_rang_on(self):
        run = harness.vterm([], "09:00:00", command=printf_command(r"printf 'one\a\r\ntwo\a'"))
        self.assertEqual(2, run.bells)
        self.assertEqual("one", run.bell_text[0].rstrip())
        self.assertEqual("", run.bell_text[1].rstrip())

    def test_modes_left_behind_are_found(self):
        cases = [
            (r"printf 'x'", []),
            (r"printf '\e[?7l'", ["autowrap not put back"]),
            (r"printf '\e[1;24r'", ["scroll_region_whole not put back"]),
            (r"printf '\e[33;44m'", ["pen_default not put back"]),
            (r"printf '\e[?25l'", ["cursor hidden"]),
        ]
        for script, expected in cases:
            run = harness.vterm([], "09:00:00", command=printf_command(script))
            self.assertEqual(expected, run.terminal_problems(), script)


class TmuxTest(unittest.TestCase):
    def setUp(self):
        self.tmux = harness.Tmux()
        self.addCleanup(self.tmux.close)

    def test_exit_status_of_each_command(self):
        for line, status in [("true", 0), ("false", 1), ("(exit 7)", 7)]:
            self.assertEqual(status, self.tmux.run(line), line)

    def test_geometry_cursor_and_fill(self):
        self.tmux.clear()
        self.assertEqual((1, 3), self.tmux.state()["cursor"])
        self.tmux.fill()
        self.assertEqual((25, 3), self.tmux.state()["cursor"])
        self.assertEqual("fill 25", self.tmux.screen()[-2])
        self.assertEqual([], self.tmux.terminal_problems())

    def test_keys_reach_the_foreground_program(self):
        self.tmux.start("stty -echo; read -r x; echo got=$x; sleep 30")
        self.tmux.wait_for(lambda rows: self.tmux.state()["cursor"][1] == 1)
        self.tmux.type_text("abc")
        self.tmux.send_keys("Enter")
        self.tmux.wait_for("got=abc")
        self.tmux.send_keys("C-c")
        self.assertEqual(130, self.tmux.wait_done())

    def test_what_a_program_leaves_changed_is_found(self):
        cases = [
            (r"printf '\e[?25l'", "cursor hidden"),
            (r"printf '\e[?7l'", "auto-wrap off"),
            (r"printf '\e[1;10r'", "scrolling region"),
            ("stty -echo", "terminal settings"),
            (r"printf '\e[33;44m'", "drawing colours left set"),
        ]
        for line, expected in cases:
            with harness.Tmux() as tmux:
                tmux.run(line)
                problems = tmux.terminal_problems()
                self.assertTrue(any(p.startswith(expected) for p in problems),
                                f"{line}: {problems}")


if __name__ == "__main__":
    unittest.main()
