"""Horalux as a user meets it, at 80 x 25 with the clock set by libfaketime:
the schedule screen cell by cell, the output on a file or a pipe byte for
byte, the program line for short commands, and the keys during the run."""

import os
import re
import tempfile
import unittest

import harness

from fixtures import screen_model as model
from fixtures.screen_model import (BLUE, FIRST_NOTICE, H, INSIDE_VERDICT, LOADING,
                                   OUTSIDE_VERDICT, SECOND_NOTICE, TIME_LINE, W, YELLOW,
                                   blank_rows, clock_on, cp437, program_line, schedule_rows,
                                   window_line)

# The key that answers the closing prompt. The prompt empties the type-ahead
# just after it shows, so a key typed in that instant is dropped, as the
# program means it to be; a user then presses again, and so do these steps
# (each only fires while the program still runs).
ANSWER_PROMPT = [("key", "Hit any key to return to system", " "),
                 ("after", 300, " "), ("after", 300, " ")]

# 08:00 to 11:00 is inside at 09:00 and outside at noon.
INSIDE_AT, OUTSIDE_AT = "09:00:00", "12:00:00"
WINDOW = ["08:00:00", "11:00:00"]


def put(rows, row, col, text):
    model.put(rows, (row, col), text)


class ScheduleScreenTest(unittest.TestCase):
    """The screen on a libvterm terminal: every cell's character and
    colours."""

    def assert_screen(self, expected_rows, screen, colours, what):
        for r in range(1, H + 1):
            self.assertEqual(expected_rows[r - 1], screen.row(r), f"{what}: row {r}")
        self.assertEqual([], screen.colour_mismatches(*colours),
                         f"{what}: cells not yellow on blue")

    def test_outside_run_ends_on_the_notice(self):
        cases = [({}, False), ({"COLORTERM": "truecolor"}, True), ({"COLORTERM": "24bit"}, True)]
        for env, truecolor in cases:
            what = f"COLORTERM={env.get('COLORTERM')}"
            run = harness.vterm([*WINDOW, "bbs.bat"], OUTSIDE_AT, env=env)
            colours = (harness.pc_colour(YELLOW, truecolor), harness.pc_colour(BLUE, truecolor))
            clock = clock_on(run.screen.text)
            self.assertTrue(clock and harness.time_after(clock, OUTSIDE_AT), f"{what}: {clock}")
            self.assert_screen(schedule_rows("BBS.BAT", *WINDOW, clock, outside=True), run.screen,
                               colours, what)
            self.assertEqual(model.CURSOR_AFTER_NOTICES, run.screen.cursor, what)
            self.assertEqual([], run.terminal_problems(), what)
            self.assertEqual(0, run.status, what)
            # One bell, rung with both notices already on the screen.
            self.assertEqual(1, run.bells, what)
            self.assertEqual(SECOND_NOTICE, run.bell_text[model.SECOND_NOTICE_AT[0] - 1].rstrip(), what)

    def test_inside_run_clears_for_the_command(self):
        # After the command the run asks the terminal where the command left
        # the cursor. An answer later than the run waits for (a starved
        # machine) has the cursor taken for the last row, and the run's end
        # scrolls the loading line away: made again for an answer in time.
        # Every byte kept, for the message should the screen still differ.
        run = harness.vterm_in_time(
            lambda run: run.screen.row(2).startswith("hola"), [*WINDOW, "echo hola"], INSIDE_AT,
            snapshots=[TIME_LINE, LOADING], raw=True)
        colours = (harness.pc_colour(YELLOW), harness.pc_colour(BLUE))
        before = run.snapshots[TIME_LINE]
        self.assertIsNotNone(before, "the current-time line never showed")
        clock = clock_on(before.text)
        self.assertTrue(harness.time_after(clock, INSIDE_AT), clock)
        self.assert_screen(schedule_rows("ECHO HOLA", *WINDOW, clock), before, colours,
                           "before the clear")

        loading = blank_rows()
        put(loading, 1, 1, LOADING)
        self.assert_screen(loading, run.snapshots[LOADING], colours, "loading line")

        # The command's own output follows on row 2, in the console's colours.
        put(loading, 2, 1, "hola")
        self.assert_screen(loading, run.screen, colours,
                           f"after the command (the run's last bytes: {run.raw[-600:]!r})")
        self.assertEqual((3, 1), run.screen.cursor)
        self.assertEqual([], run.terminal_problems())
        self.assertEqual(0, run.status)
        self.assertEqual(0, run.bells)

    def test_verdict_word_where_the_shell_left_the_cursor(self):
        # In light grey on black, on the cursor's row; from the last row the
        # screen scrolls first, taking what the shell left along.
        cases = [(0, INSIDE_AT, "ejecutese!", 1), (10, OUTSIDE_AT, "FUERA DE HORA", 11),
                 (24, INSIDE_AT, "ejecutese!", 24)]

        def one(case):
            # The run asks the terminal where its cursor stands; an answer
            # too late has the word where a terminal that never answers has
            # it: made again for an answer in time.
            prefill, when, word, row = case

            def in_place(run):
                snap = run.snapshots[word]
                return snap is not None and snap.row(row).rstrip() == word
            return harness.vterm_in_time(in_place, [*WINDOW, "true"], when, prefill=prefill,
                                         snapshots=[word])

        for (prefill, when, word, row), run in zip(cases, harness.in_parallel(one, cases)):
            what = f"prefill {prefill}"
            snap = run.snapshots[word]
            self.assertIsNotNone(snap, what)
            self.assertEqual(word, snap.row(row).rstrip(), what)
            self.assertEqual((word[0], harness.pc_colour(7), harness.pc_colour(0)),
                             snap.cell(row, 1), what)
            if prefill:
                self.assertEqual(f"prefill {prefill}", snap.row(row - 1).rstrip(), what)
            if prefill >= 24:
                self.assertEqual("prefill 2", snap.row(1).rstrip(), what)
                self.assertEqual("", snap.row(25).strip(), what)
            self.assertEqual(0, run.status, what)

    def test_output_redirected_still_clears_the_screen(self):
        with tempfile.TemporaryDirectory() as scratch:
            out = os.path.join(scratch, "out")
            run = harness.vterm([], OUTSIDE_AT, command=[
                "sh", "-c", 'exec "$0" "$@" > "$OUT"', harness.horalux_binary(), *WINDOW, "x"],
                env={"OUT": out})
            with open(out, "rb") as f:
                text = f.read()
        self.assertIn(cp437(SECOND_NOTICE + "\r\n" + model.BELL), text)
        self.assert_screen(blank_rows(), run.screen,
                           (harness.pc_colour(YELLOW), harness.pc_colour(BLUE)), "redirected")
        self.assertEqual([], run.terminal_problems())
        self.assertEqual(0, run.bells)


def in_latin1(text):
    """The text as a Latin-1 terminal shows the program's screen: each
    character the set lacks a "?" in its column."""
    return "".join(c if " " <= c <= "~" or "\u00a0" <= c <= "\u00ff" else "?" for c in text)


class Latin1TerminalTest(unittest.TestCase):
    """A terminal whose locale's character set is ISO 8859-1 (the locale
    built for the test with localedef, the terminal libvterm fed Latin-1):
    every glyph in its own column, in that set, "?" where it has none."""

    def setUp(self):
        self.dir, self.env = harness.latin1_locale(self)

    def test_schedule_screen_cell_by_cell(self):
        # The command typed in the locale's set (n with tilde) and in UTF-8
        # (capital sigma, which the code page has and Latin-1 lacks).
        command = "año.sh".encode("latin-1") + " Σx".encode()
        run = harness.vterm([], OUTSIDE_AT, env=self.env, latin1=True, command=[
            "sh", "-c", 'exec "$0" "$@"', harness.horalux_binary(), *WINDOW,
            os.fsdecode(command)])
        clock = clock_on(run.screen.text)
        self.assertTrue(clock and harness.time_after(clock, OUTSIDE_AT), clock)
        expected = [in_latin1(r) for r in schedule_rows("AñO.SH ΣX", *WINDOW, clock, outside=True)]
        self.assertIn("Todos los días", expected[1])
        self.assertIn(" EL PROGRAMA AñO.SH ?X SE EJECUTA", expected[4])
        for r in range(1, H + 1):
            self.assertEqual(expected[r - 1], run.screen.row(r), f"row {r}")
        self.assertEqual([], run.screen.colour_mismatches(harness.pc_colour(YELLOW),
                                                          harness.pc_colour(BLUE)))
        self.assertEqual((19, 1), run.screen.cursor)
        self.assertEqual([], run.terminal_problems())
        self.assertEqual(0, run.status)


class RedirectedOutputTest(unittest.TestCase):
    """Standard output to a file or a pipe: every text as one line, in code
    page 437, without the positioning."""

    def expected(self, verdict, program, start, end, clock, branch):
        return model.stream(verdict, program, start, end, clock, False) + branch

    def test_both_branches_byte_for_byte(self):
        outside_tail = model.notices_stream()
        cases = [
            ("outside, file", OUTSIDE_AT, False, OUTSIDE_VERDICT, "echo hola", outside_tail),
            ("outside, pipe", OUTSIDE_AT, True, OUTSIDE_VERDICT, "echo hola", outside_tail),
            ("inside, file", INSIDE_AT, False, INSIDE_VERDICT, "echo hola",
             cp437(LOADING) + b"\r\nhola\n"),
            ("inside, pipe", INSIDE_AT, True, INSIDE_VERDICT, "echo hola",
             cp437(LOADING) + b"\r\nhola\n"),
            # The command's own exit code is not the program's.
            ("inside, failing command", INSIDE_AT, False, INSIDE_VERDICT, "exit 3",
             cp437(LOADING) + b"\r\n"),
        ]

        def one(case):
            _, when, pipe, _, command, _ = case
            return harness.run_to_file([*WINDOW, command], when, pipe=pipe)

        for case, result in zip(cases, harness.in_parallel(one, cases)):
            what, when, _, verdict, command, tail = case
            m = re.search(rb"Hora Actual: (\d\d:\d\d:\d\d)\r\n", result.out)
            self.assertIsNotNone(m, f"{what}: {result.out!r}")
            clock = m.group(1).decode()
            self.assertTrue(harness.time_after(clock, when), f"{what}: {clock}")
            self.assertEqual(self.expected(verdict, command.upper(), *WINDOW, clock, tail),
                             result.out, what)
            self.assertEqual(b"", result.err, what)
            self.assertEqual(0, result.status, what)

    def test_short_and_long_commands_on_the_program_line(self):
        cases = [
            ("empty command", [*WINDOW], "", *WINDOW),
            ("lower case", [*WINDOW, "bbs.bat"], "BBS.BAT", *WINDOW),
            ("cut after column 30", [*WINDOW, "c:\\games\\chess.exe", "/fast"], "C:\\GAMES\\CHE",
             *WINDOW),
            ("blanks kept", ["22:00:00 06:00:00 menu         /x"], "MENU" + " " * 8, "22:00:00",
             "06:00:00"),
            # 07:30 to 17:30, read on the 24-hour clock: outside in the evening.
            ("end time cut short", ["07:30:00", "17:30"], "", "07:30:00", "17:30"),
        ]

        def one(case):
            return harness.run_to_file(case[1], "19:00:00" if case[0] == "end time cut short"
                                       else OUTSIDE_AT)

        for (what, _, program, start, end), result in zip(cases, harness.in_parallel(one, cases)):
            lines = result.out.split(b"\r\n")
            self.assertEqual(b"FUERA DE HORA", lines[0], what)
            self.assertEqual(cp437(program_line(program)), lines[3], what)
            self.assertEqual(cp437(window_line(start, end)), lines[4], what)
            self.assertEqual(0, result.status, what)

    def test_audio_stack_stays_off_standard_error(self):
        # Whatever sound system the machine has, or none.
        result = harness.run_to_file([*WINDOW, "x"], OUTSIDE_AT, audio=None)
        self.assertEqual(b"", result.err)
        self.assertTrue(result.out.endswith(b"\r\n\x07"), result.out[-60:])


class KeysTest(unittest.TestCase):
    """Ctrl+C, Ctrl+S and SIGINT while the run goes on."""

    def test_break_during_the_sweep(self):
        # The key is typed as the sweep begins; a key that reaches the run
        # only after the sweep's 1.4 s (a starved machine) comes after the
        # window test, and the run is made again.
        run = harness.vterm_in_time(
            lambda run: not any(FIRST_NOTICE.strip() in r for r in run.screen.text),
            [*WINDOW, "x"], OUTSIDE_AT, steps=[("key", "HORAS", "^C"), *ANSWER_PROMPT])
        self.assertTrue(run.steps[1]["fired"], "no closing prompt")
        expected = schedule_rows("X", *WINDOW)
        put(expected, 8, 1, "*Break*")
        put(expected, 9, 1, "Hit any key to return to system")
        for r in range(1, H + 1):
            self.assertEqual(expected[r - 1], run.screen.row(r), f"row {r}")
        self.assertEqual((10, 1), run.screen.cursor)
        self.assertEqual([], run.terminal_problems())
        self.assertEqual(0, run.bells)
        self.assertEqual(0, run.status)

    def test_break_after_the_window_test_ends_normally(self):
        run = harness.vterm([*WINDOW, "x"], OUTSIDE_AT, steps=[("key", FIRST_NOTICE.strip(), "^C")])
        self.assertTrue(run.steps[0]["fired"])
        text = "\n".join(run.screen.text)
        self.assertNotIn("*Break*", text)
        self.assertNotIn("Hit any key", text)
        self.assertEqual(SECOND_NOTICE, run.screen.row(model.SECOND_NOTICE_AT[0]).rstrip())
        self.assertEqual(1, run.bells)
        self.assertEqual(0, run.status)

    def test_sigint_at_the_launch_either_breaks_or_runs_the_command(self):
        # The check before the launch is microseconds wide, so a signal sent
        # when the loading line shows may come before or after it; the exact
        # check point is covered by the in-memory tests. Here: never both a
        # break and the command, never neither.
        with tempfile.TemporaryDirectory() as scratch:
            run = harness.vterm([*WINDOW, "touch hx.ran"], INSIDE_AT, cwd=scratch, steps=[
                ("signal", LOADING, 2), *ANSWER_PROMPT])
            ran = os.path.exists(os.path.join(scratch, "hx.ran"))
        broke = any("*Break*" in r for r in run.screen.text)
        self.assertNotEqual(ran, broke, "\n".join(run.screen.text))
        self.assertEqual(0, run.status)
        self.assertEqual([], run.terminal_problems())

    def test_pause_holds_the_run_until_a_key(self):
        # Held far longer than the sweep lasts; a run that did not halt would
        # have shown the current time by then.
        hold_ms = 3000
        cases = [
            ("pause, space", [("key", "HORAS", "^S"), ("after", hold_ms, " ")]),
            ("pause, pause again, space",
             [("key", "HORAS", "^S"), ("after", 200, "^S"), ("after", hold_ms, " ")]),
        ]

        def one(case):
            return harness.vterm([*WINDOW, "x"], OUTSIDE_AT, steps=case[1])

        for (what, steps), run in zip(cases, harness.in_parallel(one, cases)):
            self.assertTrue(all(s["fired"] for s in run.steps), what)
            held = run.steps[-1]["text"]
            self.assertIsNone(clock_on(held), f"{what}: the run went on while paused")
            clock = clock_on(run.screen.text)
            self.assertTrue(clock, f"{what}: the run did not resume")
            self.assertEqual(schedule_rows("X", *WINDOW, clock, outside=True), run.screen.text,
                             what)
            self.assertEqual(0, run.status, what)


class TmuxTest(unittest.TestCase):
    """The real binary in a tmux pane, started from an interactive shell."""

    def setUp(self):
        self.tmux = harness.Tmux(W, H)
        self.addCleanup(self.tmux.close)

    def test_outside_run_from_a_full_screen(self):
        self.tmux.fill()
        status = self.tmux.run_horalux([*WINDOW, "bbs.bat"], OUTSIDE_AT)
        rows = self.tmux.screen()
        clock = clock_on(rows)
        expected = [r.rstrip() for r in schedule_rows("BBS.BAT", *WINDOW, clock, outside=True)]
        expected[18] = "$"  # the shell's prompt where the run left the cursor
        self.assertEqual(expected, rows)
        self.assertEqual(0, status)
        self.assertEqual([], self.tmux.terminal_problems())

    def test_inside_run_hands_the_terminal_to_the_command(self):
        self.tmux.clear()
        status = self.tmux.run_horalux([*WINDOW, "stty -a"], INSIDE_AT)
        rows = self.tmux.screen()
        self.assertEqual(LOADING, rows[0])
        # The command gets the terminal as the shell had it: echo and
        # canonical input on, Ctrl+C as interrupt.
        settings = " ".join(rows[1:])
        for flag in (" icanon ", " echo ", " isig ", "intr = ^C"):
            self.assertIn(flag, settings + " ")
        self.assertEqual(0, status)
        self.assertEqual([], self.tmux.terminal_problems())

    def test_break_waits_for_a_key_and_leaves_the_terminal_fine(self):
        self.tmux.clear()
        self.tmux.start_horalux([*WINDOW, "x"], OUTSIDE_AT)
        self.tmux.wait_for("HORAS")
        self.tmux.send_keys("C-c")
        rows = self.tmux.wait_for("Hit any key to return to system")
        self.assertEqual("*Break*", rows[7])
        self.assertEqual("Hit any key to return to system", rows[8])
        self.tmux.send_keys("Space")
        self.assertEqual(0, self.tmux.wait_done())
        self.assertEqual([r.rstrip() for r in schedule_rows("X", *WINDOW)][:7],
                         self.tmux.screen()[:7])
        self.assertEqual([], self.tmux.terminal_problems())

    def test_keys_not_echoed_when_input_is_no_terminal(self):
        # The screen is standard output's terminal, or /dev/tty with the
        # output in a file: keys typed on it while the run draws are not
        # echoed there, and reach the shell afterwards.
        with tempfile.TemporaryDirectory() as scratch:
            out = os.path.join(scratch, "out")
            for what, redirection in (("input from /dev/null", "</dev/null"),
                                      ("output to a file too", f"</dev/null >{out}")):
                with self.subTest(what):
                    self.tmux.clear()
                    self.tmux.start(self.tmux.horalux_line([*WINDOW, "x"], OUTSIDE_AT)
                                    + " " + redirection)
                    if ">" in redirection:
                        harness.wait_until(lambda: os.path.exists(out) and
                                           b"HORAS" in open(out, "rb").read(), what="HORAS")
                    else:
                        self.tmux.wait_for("HORAS")
                    self.tmux.type_text("xyz")
                    self.assertEqual(0, self.tmux.wait_done())
                    rows = self.tmux.screen()
                    self.assertEqual([], [r for r in rows if "xyz" in r and not r.startswith("$")],
                                     rows)
                    self.tmux.wait_for(lambda rows: any(r.startswith("$ xyz") for r in rows))
                    self.tmux.send_keys("C-u")
                    self.assertEqual([], self.tmux.terminal_problems())
            # Ctrl+C there is still the break, and shows no "^C".
            self.tmux.clear()
            self.tmux.start(self.tmux.horalux_line([*WINDOW, "x"], OUTSIDE_AT) + " </dev/null")
            self.tmux.wait_for("HORAS")
            self.tmux.send_keys("C-c")
            self.assertEqual(0, self.tmux.wait_done())
            rows = self.tmux.screen()
            self.assertTrue(any("*Break*" in r for r in rows), rows)
            self.assertEqual([], [r for r in rows if "^C" in r], rows)
            self.assertEqual([], self.tmux.terminal_problems())


if __name__ == "__main__":
    unittest.main()
