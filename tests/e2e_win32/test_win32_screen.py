"""The real horalux.exe under wine, in wine's console on a tmux pane of
80 x 25: the schedule screen in its colours, its texts to a redirected
output while the console takes the colours, and an inside run that starts
cmd.exe; the same screen on a libvterm terminal, every cell's colours."""

import os
import re
import shutil
import tempfile

import wine
from wine import harness
from runs import (CLOCK_SLACK_S, H, INSIDE_AT, OUTSIDE_AT, WINDOW, YELLOW_ON_BLUE, ConsoleCase,
                  WineCase, pens_of_rows, model)


class WineConsoleScreen(ConsoleCase):
    def test_outside_run_shows_the_schedule_screen_in_its_colours(self):
        self.start([*WINDOW, "bbs.bat"], OUTSIDE_AT)
        self.assertEqual(0, self.tmux.wait_done())
        rows = self.tmux.screen()
        clock = model.clock_on(rows)
        self.assertTrue(clock and harness.time_after(clock, OUTSIDE_AT, CLOCK_SLACK_S), rows)
        expected = model.schedule_rows("BBS.BAT", *WINDOW, clock, outside=True)
        # The shell's prompt comes back on the row below the notice.
        expected[18] = "$"
        for r in range(1, H + 1):
            self.assertEqual(expected[r - 1].rstrip(), rows[r - 1], f"row {r}")
        pens = pens_of_rows(self.tmux.screen_sgr())
        for r in range(1, 19):
            self.assertEqual(YELLOW_ON_BLUE, pens[r - 1], f"row {r}")
        # Wine's console and the run between them leave the terminal as the
        # shell had it.
        self.assertEqual([], self.tmux.terminal_problems())

    def test_output_redirected_the_texts_go_to_the_file_and_the_colours_to_the_console(self):
        work = tempfile.mkdtemp(prefix="horalux-redirect-")
        self.addCleanup(shutil.rmtree, work, True)
        path = os.path.join(work, "out.txt")
        self.tmux.start(wine.shell_line([*WINDOW, "bbs.bat"], OUTSIDE_AT, self.alsa,
                                        redirect=f" > {path}"))
        self.assertEqual(0, self.tmux.wait_done())
        with open(path, "rb") as f:
            printed = f.read()
        m = re.search(rb"Hora Actual: (\d\d:\d\d:\d\d)\r\n", printed)
        self.assertTrue(m, printed)
        self.assertEqual(model.stream(model.OUTSIDE_VERDICT, "BBS.BAT", *WINDOW, m.group(1).decode(),
                                         True), printed)
        # The screen operations act on the console (CONOUT$): cleared in
        # the schedule's colours, no text drawn on it.
        rows = self.tmux.screen()
        self.assertFalse(any(model.TITLE in r for r in rows), rows)
        self.assertEqual(YELLOW_ON_BLUE, pens_of_rows(self.tmux.screen_sgr())[0])

    def test_inside_run_starts_cmd_with_the_command_and_shows_its_output(self):
        self.start([*WINDOW, "echo hola"], INSIDE_AT)
        self.assertEqual(0, self.tmux.wait_done())
        rows = self.tmux.screen()
        # The clear before the launch leaves the loading line on row 1; the
        # command writes below it, in the console's colours.
        self.assertEqual(model.LOADING, rows[0], rows)
        self.assertEqual("hola", rows[1], rows)
        self.assertEqual("$", rows[2], rows)
        pens = pens_of_rows(self.tmux.screen_sgr())
        self.assertEqual(YELLOW_ON_BLUE, pens[1], "the command's output")
        self.assertEqual([], self.tmux.terminal_problems())


class WineConsoleCells(WineCase):
    """Wine's console on a libvterm terminal, which keeps every cell's
    colours (a tmux capture leaves out those of blank cells)."""

    def test_every_cell_of_the_schedule_screen_is_yellow_on_blue(self):
        alsa = wine.AlsaConfig()
        self.addCleanup(alsa.close)
        variables = [f"{k}={v}" for k, v in wine.wine_variables(OUTSIDE_AT, alsa).items()]
        run = harness.vterm([], OUTSIDE_AT, command=["env", *variables, wine.LOADER,
                                                      wine.horalux_exe(), *WINDOW, "bbs.bat"])
        self.assertEqual((0, None, False), (run.status, run.signal, run.timed_out))
        clock = model.clock_on(run.screen.text)
        self.assertTrue(clock, run.screen.text)
        expected = model.schedule_rows("BBS.BAT", *WINDOW, clock, outside=True)
        for r in range(1, H + 1):
            self.assertEqual(expected[r - 1], run.screen.row(r), f"row {r}")
        # Wine's console sends the 16 ANSI colours.
        colours = (harness.pc_colour(model.YELLOW), harness.pc_colour(model.BLUE))
        self.assertEqual([], run.screen.colour_mismatches(*colours))
        self.assertTrue(run.screen.cursor_visible)
        # The terminal's pen is wine's to put back, not the program's: wine's
        # console sends a colour to the terminal only when it next draws, and
        # whether it resets it when it goes away depends on how soon it is
        # stopped (on a loaded machine, often not). The console's own
        # attribute after the run is checked in the Windows display tests.
        problems = [p for p in run.terminal_problems() if p != "pen_default not put back"]
        self.assertEqual([], problems)


if __name__ == "__main__":
    import unittest
    unittest.main()
