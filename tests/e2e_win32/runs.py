"""What the end-to-end runs of horalux.exe under wine share: the schedule
they run, the clock readings, the colours wine's console sends, the stream
route's bytes, and a reader of a pipe that notes when each byte came."""

import os
import re
import threading
import time
import unittest

import wine
from wine import harness

from fixtures import screen_model as model  # noqa: E402 (tests/e2e, put on the path by wine)

W, H = 80, 25
WINDOW = ["08:00:00", "11:00:00"]
INSIDE_AT, OUTSIDE_AT = "09:00:00", "23:07:00"
PROMPT = "Hit any key to return to system"
# What wine's console sends for the PC's yellow (14) on blue (1): the
# console's bright foreground and normal background as the 16 ANSI
# colours.
YELLOW_ON_BLUE = {"fg": 93, "bg": 44}
# The run's clock reading, as libfaketime sets it under wine: a little
# after the start it was given (wine's own start takes seconds of it).
CLOCK_SLACK_S = 60

TONE_PERIOD_S = 2048 / 1193182
# When the sweep returns and the time line is written, at most 67 of its
# tone periods are still to sound.
SWEEP_LEFT_PERIODS = 67
# How long past the sweep's end the bell may come: the sound is rendered
# 160 ms behind the clock and played after what the device holds, a first
# tone found late is caught up on by up to 250 ms, and the device's
# position runs a period ahead. Seconds wide it is not, but the fault it
# stands for (the bell held to its whole limit, 2.25 s) is far beyond it.
BELL_BOUND_S = 0.5
TIME_LINE = b"Hora Actual: "
BELL = b"\x07"


def masked_clock(rows):
    return [re.sub(r"Hora Actual: \d\d:\d\d:\d\d", "Hora Actual: ??:??:??", r) for r in rows]


def pens_of_rows(sgr_rows):
    """The SGR pen in force where each row begins, from capture-pane -e rows
    (which carry only the changes)."""
    pens, pen = [], {}
    for row in sgr_rows:
        opening = re.match(r"(?:\x1b\[[0-9;:]*m)*", row).group(0)
        harness._apply_sgr(pen, opening)
        pens.append(dict(pen))
        harness._apply_sgr(pen, row[len(opening):])
    return pens


class TimedReader:
    """Reads a pipe or FIFO (a descriptor) to its end on a thread of its
    own, noting the monotonic instant each chunk came."""

    def __init__(self, fd):
        self.fd = fd
        self.chunks = []
        self.lock = threading.Lock()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        try:
            while True:
                chunk = os.read(self.fd, 4096)
                if not chunk:
                    break
                with self.lock:
                    self.chunks.append((time.monotonic(), chunk))
        finally:
            os.close(self.fd)
            self.done.set()

    def data(self):
        with self.lock:
            return b"".join(c for _, c in self.chunks)

    def came(self, what):
        """When the chunk that completed the first `what` came; None if not
        yet."""
        with self.lock:
            data = b""
            for at, chunk in self.chunks:
                data += chunk
                if what in data:
                    return at
        return None

    def wait_for(self, what, timeout=harness.DEADLINE_S):
        return harness.wait_until(lambda: self.came(what), timeout, repr(what))

    def finish(self, timeout=harness.DEADLINE_S):
        if not self.done.wait(timeout):
            raise AssertionError("the output did not end")
        return self.data()


def check_bell_follows_time_line(test, reader):
    """The bell comes after the time line, no later than the rest of the
    sweep and BELL_BOUND_S."""
    line_at, bell_at = reader.came(TIME_LINE), reader.came(BELL)
    test.assertIsNotNone(line_at, reader.data())
    test.assertIsNotNone(bell_at, reader.data())
    after_s = bell_at - line_at
    test.assertGreaterEqual(after_s, 0.0)
    test.assertLessEqual(after_s, SWEEP_LEFT_PERIODS * TONE_PERIOD_S + BELL_BOUND_S,
                         "the bell held back past the sweep")


class ConsoleCase(unittest.TestCase):
    """A run in wine's console on a tmux pane of W x H."""

    @classmethod
    def setUpClass(cls):
        wine.horalux_exe()
        wine.start_wine()

    def setUp(self):
        self.alsa = wine.AlsaConfig()
        self.addCleanup(self.alsa.close)
        self.tmux = harness.Tmux(W, H)
        self.addCleanup(self.tmux.close)
        self.tmux.clear()

    def start(self, args, when, env=None):
        self.tmux.start(wine.shell_line(args, when, self.alsa, env))

    def answer_prompt(self):
        """A key ends the prompt (sent again if the prompt's own flush took
        the first); the run's exit status."""
        for _ in range(20):
            self.tmux.send_keys("Space")
            try:
                return self.tmux.wait_done(timeout=1.0)
            except AssertionError:
                continue
        self.fail("the prompt did not end on a key")


class WineCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        wine.horalux_exe()
        wine.start_wine()
