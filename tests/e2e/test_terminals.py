"""Horalux on the terminal types users have, named by TERM, and on terminals
smaller than the console: the schedule screen cell for cell where the
terminal's entry can place the cursor, the texts as a plain stream with no
control sequence where it cannot, and a smaller terminal showing exactly the
top left part of what an 80 x 25 one shows."""

import concurrent.futures
import re
import unittest

import harness
from fixtures import faults

ARGS = faults.WINDOW + ["bbs.sh"]
INSIDE_ARGS = faults.WINDOW + ["echo hola"]

# Terminal types whose entry places the cursor, and how the schedule
# screen's yellow on blue shows there: 16 colours or more give bright
# yellow, 8 give yellow in bold, none give the terminal's own colours (the
# brightness still as bold).
PLACING = {
    "vt100": ("default", "default", True),
    "xterm": ("i3", "i4", True),
    "xterm-256color": ("i11", "i4", False),
    "screen": ("i3", "i4", True),
    "tmux-256color": ("i11", "i4", False),
    "linux": ("i3", "i4", True),
}
# TERM values (None: unset) with no cursor addressing.
STREAMING = {"dumb": "dumb", "unset": None, "unknown type": "horalux-no-such-terminal"}

CLOCK = re.compile(rb"Hora Actual: \d\d:\d\d:\d\d")


def stream_form(data):
    """Bytes of a stream with the current time blanked and every line end
    (CR LF, the LF of a command, the CR CR LF a terminal's output processing
    makes of CR LF) as one LF."""
    return re.sub(rb"\r*\n", b"\n", CLOCK.sub(b"Hora Actual: ??:??:??", data))


def in_parallel(function, cases, workers=4):
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(function, cases))


def sequences_outside(raw, rows, columns):
    """Cursor placements and scrolling regions of raw that reach past a
    terminal of rows x columns."""
    bad = []
    for m in re.finditer(rb"\x1b\[(\d+);(\d+)([Hr])", raw):
        first, second, final = int(m.group(1)), int(m.group(2)), m.group(3)
        if (final == b"H" and (first > rows or second > columns)) or (final == b"r" and second > rows):
            bad.append(m.group(0))
    return bad


class VtermTerminalTypes(unittest.TestCase):
    def test_an_entry_with_cursor_addressing_draws_the_screen_cell_for_cell(self):
        normal = faults.normal_run(ARGS, faults.OUTSIDE_AT)
        names = list(PLACING)
        runs = in_parallel(lambda term: harness.vterm(ARGS, faults.OUTSIDE_AT,
                                                      env={"TERM": term}), names)
        for term, run in zip(names, runs):
            with self.subTest(term):
                screen = run.screen
                rows = [r.rstrip() for r in screen.text]
                expected = faults.schedule_screen(normal, "notice", faults.clock_on_screen(rows))
                self.assertEqual(expected, rows)
                fg, bg, bold = PLACING[term]
                self.assertEqual([], screen.colour_mismatches(fg, bg))
                for r in (1, 2, 5, 7, 10, 17, 18):
                    for c, ch in enumerate(screen.row(r), 1):
                        if ch != " ":
                            self.assertEqual(bold, int(screen.attrs[r - 1][c - 1], 16) & 1 == 1,
                                             f"bold at {r},{c}")
                self.assertEqual((19, 1), screen.cursor)
                self.assertEqual([], run.terminal_problems())
                self.assertEqual(1, run.bells)

    def test_no_cursor_addressing_gets_the_stream_and_no_control_sequence(self):
        cases = [(name, branch) for name in STREAMING for branch in ("outside", "inside")]

        def one(case):
            name, branch = case
            args, when = (ARGS, faults.OUTSIDE_AT) if branch == "outside" else (
                INSIDE_ARGS, faults.INSIDE_AT)
            return harness.vterm(args, when, env={"TERM": STREAMING[name]}, raw=True)

        runs = in_parallel(one, cases)
        for (name, branch), run in zip(cases, runs):
            with self.subTest(f"{name} {branch}"):
                args, when = (ARGS, faults.OUTSIDE_AT) if branch == "outside" else (
                    INSIDE_ARGS, faults.INSIDE_AT)
                file_bytes = faults.normal_run(args, when)
                self.assertNotIn(b"\x1b", run.raw)
                # The route's bytes, each shown as its glyph.
                glyphs = file_bytes.decode("cp437").encode("utf-8")
                self.assertEqual(stream_form(glyphs), stream_form(run.raw))
                self.assertEqual(1 if branch == "outside" else 0, run.bells)
                self.assertEqual([], run.terminal_problems())


class VtermSmallerTerminals(unittest.TestCase):
    def test_a_smaller_terminal_shows_the_top_left_of_the_screen(self):
        sizes = [(80, 25), (60, 20), (40, 12)]
        cases = [(size, branch) for size in sizes for branch in ("outside", "inside")]

        def one(case):
            size, branch = case
            args, when = (ARGS, faults.OUTSIDE_AT) if branch == "outside" else (
                INSIDE_ARGS, faults.INSIDE_AT)
            return harness.vterm(args, when, size=size, raw=True)

        runs = dict(zip(cases, in_parallel(one, cases)))
        for (size, branch), run in runs.items():
            if size == (80, 25):
                continue
            with self.subTest(f"{size[0]}x{size[1]} {branch}"):
                columns, rows = size
                full = runs[((80, 25), branch)].screen
                small = run.screen
                # Both runs show the time they read: only the seconds may
                # differ between them.
                same_clock = full.row(10)[:columns] == small.row(10)
                for r in range(1, rows + 1):
                    for c in range(1, columns + 1):
                        if not same_clock and r == 10 and c >= 38:
                            continue
                        self.assertEqual(full.cell(r, c), small.cell(r, c), f"cell {r},{c}")
                        self.assertEqual(full.attrs[r - 1][c - 1], small.attrs[r - 1][c - 1],
                                         f"attributes of {r},{c}")
                self.assertEqual([], sequences_outside(run.raw, rows, columns))
                end_row, end_column = full.cursor
                self.assertEqual((min(end_row, rows), min(end_column, columns)), small.cursor)
                self.assertEqual([], run.terminal_problems())


class TmuxTerminalTypes(unittest.TestCase):
    def run_in_tmux(self, term, width=faults.W, height=faults.H):
        """An outside run in a tmux pane with TERM set to term (None: unset);
        the screen once it has ended, and what it left changed."""
        with harness.Tmux(width, height) as tmux:
            tmux.clear()
            line = tmux.horalux_line(ARGS, faults.OUTSIDE_AT)
            tmux.start(f"env TERM={term} {line}" if term else f"env -u TERM {line}")
            status = tmux.wait_done()
            return status, tmux.screen(), tmux.terminal_problems()

    def test_every_terminal_type(self):
        normal = faults.normal_run(ARGS, faults.OUTSIDE_AT)
        terms = list(PLACING) + list(STREAMING.values())
        results = in_parallel(self.run_in_tmux, terms)
        for term, (status, rows, problems) in zip(terms, results):
            with self.subTest(term or "TERM unset"):
                self.assertEqual(0, status)
                self.assertEqual([], problems)
                if term in PLACING:
                    expected = faults.schedule_screen(normal, "notice",
                                                      faults.clock_on_screen(rows))
                    self.assertEqual(expected[:18], rows[:18])
                else:
                    # The lines of the stream, one after another, below the
                    # command line.
                    lines = [l.rstrip() for l in faults.lines_of(normal)[:-1]]
                    shown = [re.sub(r"\d\d:\d\d:\d\d$", "", r) if r.startswith("Hora Actual")
                             else r for r in rows]
                    lines = [re.sub(r"\d\d:\d\d:\d\d$", "", l) for l in lines]
                    starts = [i for i in range(len(shown)) if shown[i:i + len(lines)] == lines]
                    self.assertTrue(starts, "\n".join(rows))

    def test_smaller_panes(self):
        normal = faults.normal_run(ARGS, faults.OUTSIDE_AT)
        sizes = [(60, 20), (40, 12)]
        results = in_parallel(lambda size: self.run_in_tmux("tmux-256color", *size), sizes)
        for (columns, height), (status, rows, problems) in zip(sizes, results):
            with self.subTest(f"{columns}x{height}"):
                self.assertEqual(0, status)
                self.assertEqual([], problems)
                expected = faults.schedule_screen(normal, "notice", faults.clock_on_screen(rows))
                # The shell's prompt comes back on the row the cursor was
                # parked on, at most the last one.
                shown = min(18, height - 1)
                want = [r[:columns].rstrip() for r in expected[:shown]]
                got = rows[:shown]
                # The time stands from column 38 on, cut by a narrow pane:
                # the label before it is compared.
                want[9], got[9] = want[9][:37].rstrip(), got[9][:37].rstrip()
                self.assertEqual(want, got)


if __name__ == "__main__":
    unittest.main()
