"""The console's scroll on terminals of every kind, in tmux and libvterm:
entries without a scrolling region (cons25, ansi, sun, pcansi) keep what a
command printed when the console scrolls after it, as xterm does; rxvt,
whose entry names no cursor report, is asked the standard one; and a
terminal shorter than the console leaves the shell's prompt on a line of its
own below the notice."""

import unittest

import harness
from fixtures import faults

SEQ_ARGS = faults.WINDOW + ["seq 1 30"]
# Terminal types whose entry has no scrolling region, and one that has.
NO_REGION = ["cons25", "ansi", "sun", "pcansi"]
REFERENCE = "tmux-256color"


def run_in_tmux(term, args, when, width=faults.W, height=faults.H):
    """A run in a tmux pane with TERM set to term, the screen once the shell
    is back, and what the run left changed."""
    with harness.Tmux(width, height) as tmux:
        tmux.clear()
        tmux.start(f"env TERM={term} {tmux.horalux_line(args, when)}")
        status = tmux.wait_done()
        rows = tmux.wait_for(lambda rows: "$" in rows)
        return status, rows, tmux.terminal_problems()


class ScrollWithoutRegionTest(unittest.TestCase):

    def test_the_commands_output_survives_the_scroll_after_it(self):
        terms = [REFERENCE, *NO_REGION]
        results = harness.in_parallel(lambda t: run_in_tmux(t, SEQ_ARGS, faults.INSIDE_AT), terms)
        # The command's 30 lines scroll the terminal, leaving the cursor on
        # the last row; the console's scroll then moves rows 1 to 24 up one
        # more, and the prompt comes back on row 24.
        expected = [str(n) for n in range(8, 31)] + ["$", ""]
        for term, (status, rows, problems) in zip(terms, results):
            with self.subTest(term):
                self.assertEqual(0, status)
                self.assertEqual(expected, rows, "\n".join(rows))
                self.assertEqual([], problems)


class ReportWithoutEntryStringTest(unittest.TestCase):

    def test_rxvt_is_asked_where_its_cursor_stands(self):
        env = {"TERM": "rxvt"}
        # The verdict where the shell left the cursor, not on the last row.
        # Each run waits for the terminal's answer a while: one that comes
        # later (a starved machine) is made again.
        run = harness.vterm_in_time(
            lambda run: run.snapshots["FUERA DE HORA"] is not None and
            run.snapshots["FUERA DE HORA"].row(11).startswith("FUERA DE HORA"),
            [*faults.WINDOW, "true"], faults.OUTSIDE_AT, prefill=10, env=env,
            snapshots=["FUERA DE HORA"])
        snap = run.snapshots["FUERA DE HORA"]
        self.assertIsNotNone(snap)
        self.assertEqual("FUERA DE HORA", snap.row(11).rstrip())
        self.assertEqual(0, run.status)
        # After the command the console goes on below its output: the
        # loading line stays on row 1.
        run = harness.vterm_in_time(lambda run: run.screen.row(2).startswith("hola"),
                                    [*faults.WINDOW, "echo hola"], faults.INSIDE_AT, env=env)
        self.assertEqual("Cargando el programa...", run.screen.row(1).rstrip())
        self.assertEqual("hola", run.screen.row(2).rstrip())
        self.assertEqual((3, 1), run.screen.cursor)
        self.assertEqual([], run.terminal_problems())


class ShortTerminalTest(unittest.TestCase):

    def test_the_prompt_comes_back_below_the_notice(self):
        args = faults.WINDOW + ["bbs.sh"]
        normal = faults.normal_run(args, faults.OUTSIDE_AT)
        status, rows, problems = run_in_tmux(REFERENCE, args, faults.OUTSIDE_AT, height=18)
        self.assertEqual(0, status)
        expected = faults.schedule_screen(normal, "notice", faults.clock_on_screen([""] + rows))
        # The terminal scrolled one row to make room: the title went off the
        # top, the second notice stands on row 17 and the prompt on row 18.
        self.assertEqual(expected[1:18] + ["$"], rows, "\n".join(rows))
        self.assertEqual([], problems)


if __name__ == "__main__":
    unittest.main()
