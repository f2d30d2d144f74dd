"""The real horalux.exe under wine, keys typed into wine's console on a
tmux pane of 80 x 25: printer echo with no printer, Ctrl+S and the key that
ends the pause (on the screen, and with the output to a FIFO read with
arrival times, where the bell follows the time line after the pause), and
Ctrl+C during the sweep."""

import os
import shutil
import tempfile

import wine
from wine import harness
from runs import (OUTSIDE_AT, PROMPT, TIME_LINE, WINDOW, ConsoleCase, TimedReader,
                  check_bell_follows_time_line, model)

# Paused, twice the sweep's 1.4 s pass and the run does not end (what must
# not happen can only be watched for a while).
WATCHED_PAUSE_S = 3.0
# Ctrl+S is sent as the window line shows, to land in the sweep; on a busy
# machine wine's console may hand it over only after the time line, and the
# run pauses at its next line instead. A run whose pause came after the time
# line is made again, this many times in all.
PAUSE_TRIES = 3


class WineConsoleKeys(ConsoleCase):
    def test_printer_echo_without_a_default_printer_is_device_unavailable(self):
        self.start([*WINDOW, "bbs.bat"], OUTSIDE_AT)
        self.tmux.wait_for(model.window_line(*WINDOW).strip())
        self.tmux.send_keys("C-p")
        rows = self.tmux.wait_for(PROMPT)
        report = [r for r in rows if r.startswith("Device unavailable in line ")]
        self.assertEqual(1, len(report), rows)
        self.assertRegex(report[0], r"^Device unavailable in line (10|20) of module HORALUX  "
                                    r"at address [0-9A-F]{4}:[0-9A-F]{4}$")
        self.assertEqual(0, self.answer_prompt())

    def test_ctrl_s_pauses_the_run_and_another_key_resumes_it(self):
        for _ in range(PAUSE_TRIES):
            self.start([*WINDOW, "bbs.bat"], OUTSIDE_AT)
            self.tmux.wait_for(model.window_line(*WINDOW).strip())
            self.tmux.send_keys("C-s")
            # Paused, the run neither ends nor draws.
            deadline = harness.time.monotonic() + WATCHED_PAUSE_S
            paused = self.tmux.screen()
            while harness.time.monotonic() < deadline:
                self.assertFalse(self.tmux.ended(), "the run ended while paused")
                rows = self.tmux.screen()
                if rows != paused:  # the pause had not begun yet
                    paused, deadline = rows, harness.time.monotonic() + WATCHED_PAUSE_S
                harness.time.sleep(0.1)
            self.tmux.send_keys("Space")
            self.tmux.wait_for(model.SECOND_NOTICE.strip())
            self.assertEqual(0, self.tmux.wait_done())
            if model.clock_on(paused) is None:
                return  # paused in the sweep, as it should
            self.tmux.clear()
        self.skipTest(f"Ctrl+S reached the run after its sweep {PAUSE_TRIES} times")

    def test_after_a_pause_the_bell_follows_the_time_line(self):
        # The texts go to a FIFO, read here as they come; the keys still
        # come from the console.
        work = tempfile.mkdtemp(prefix="horalux-pause-")
        self.addCleanup(shutil.rmtree, work, True)
        fifo = os.path.join(work, "out")
        os.mkfifo(fifo)
        for _ in range(PAUSE_TRIES):
            self.tmux.start(wine.shell_line([*WINDOW, "bbs.bat"], OUTSIDE_AT, self.alsa,
                                            redirect=f" > {fifo}"))
            reader = TimedReader(os.open(fifo, os.O_RDONLY))
            reader.wait_for(model.window_line(*WINDOW).encode("cp437"))
            self.tmux.send_keys("C-s")
            # Paused, the run neither ends nor writes.
            deadline = harness.time.monotonic() + WATCHED_PAUSE_S
            written = reader.data()
            while harness.time.monotonic() < deadline:
                self.assertFalse(reader.done.is_set(), "the run ended while paused")
                if reader.data() != written:  # the pause had not begun yet
                    written, deadline = reader.data(), harness.time.monotonic() + WATCHED_PAUSE_S
                harness.time.sleep(0.1)
            self.tmux.send_keys("Space")
            reader.finish()
            self.assertEqual(0, self.tmux.wait_done())
            if TIME_LINE not in written:  # paused in the sweep, as it should
                check_bell_follows_time_line(self, reader)
                return
        self.skipTest(f"Ctrl+S reached the run after its sweep {PAUSE_TRIES} times")

    def test_ctrl_c_during_the_sweep_breaks_and_waits_for_a_key(self):
        self.start([*WINDOW, "bbs.bat"], OUTSIDE_AT)
        # The window line is the last drawn before the sweep, which lasts
        # 1.4 s: Ctrl+C sent when it shows lands in the sweep.
        self.tmux.wait_for(model.window_line(*WINDOW).strip())
        self.tmux.send_keys("C-c")
        rows = self.tmux.wait_for(PROMPT)
        self.assertEqual("*Break*", rows[7], rows)
        self.assertEqual(PROMPT, rows[8], rows)
        self.assertIsNone(model.clock_on(rows), "the run stopped before the time line")
        self.assertEqual(0, self.answer_prompt())
        rows = self.tmux.screen()
        self.assertEqual(model.TITLE, rows[0].strip(), "the schedule screen stays")
        self.assertEqual([], self.tmux.terminal_problems())


if __name__ == "__main__":
    import unittest
    unittest.main()
