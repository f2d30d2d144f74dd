"""The endings of a real run: the error report byte for byte and on the
screen with its closing prompt, the printer echo through a stand-in `lp`,
and the end signals, after which the terminal must be as it was."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

import harness
from fixtures import screen_model as model

W, H = 80, 25
WINDOW = ["08:00:00", "11:00:00"]
OUTSIDE_AT = "12:00:00"
# "%5" is a piece whose type character comes before its number: Type
# mismatch while the fields are read, before line 10.
BAD_START = ["%5:00:00", "11:00:00", "DIR"]
PROMPT = "Hit any key to return to system"
REPORT = re.compile(rb"\r\nType mismatch in No line number in module HORALUX  at address "
                    rb"([0-9A-F]{4}):([0-9A-F]{4})\r\n")


def has_line_table(binary):
    """Whether binary carries the line table addr2line reads: its
    .debug_line section, which a build without debug information lacks."""
    for tool, flags in (("readelf", ["-S", "-W"]), ("objdump", ["-h"])):
        if shutil.which(tool):
            sections = subprocess.run([tool, *flags, binary], capture_output=True, text=True,
                                      timeout=30).stdout
            return ".debug_line" in sections
    return False


def stand_in_lp(directory, received):
    """An `lp` that keeps what it is given and talks as the real one does."""
    path = os.path.join(directory, "lp")
    with open(path, "w") as f:
        f.write(f"#!/bin/sh\ncat >> '{received}'\necho 'request id is hx-1 (1 file(s))'\n")
    os.chmod(path, 0o755)


class ErrorReportTest(unittest.TestCase):

    def test_report_to_a_file_is_exact_and_has_no_prompt(self):
        result = harness.run_to_file(BAD_START, OUTSIDE_AT)
        self.assertEqual(0, result.status)
        match = REPORT.fullmatch(result.out)
        self.assertTrue(match, result.out)

    def test_report_address_leads_to_the_failing_call(self):
        # The address leads back to the failing call in the program's code,
        # as far as the binary's line table tells (a Release build has none).
        binary = harness.horalux_binary()
        if not shutil.which("addr2line"):
            self.skipTest("no addr2line")
        if not has_line_table(binary):
            self.skipTest(f"{binary} has no line table (.debug_line)")
        result = harness.run_to_file(BAD_START, OUTSIDE_AT)
        match = REPORT.fullmatch(result.out)
        self.assertTrue(match, result.out)
        offset = "0x" + (match.group(1) + match.group(2)).decode()
        found = subprocess.run(["addr2line", "-e", binary, offset],
                               capture_output=True, text=True, timeout=30).stdout
        self.assertRegex(found, r"/src/[a-z_/]+\.cc:\d+", offset)

    def test_report_on_the_screen_waits_for_a_key(self):
        with harness.Tmux(W, H) as tmux:
            tmux.clear()
            tmux.start_horalux(BAD_START, OUTSIDE_AT)
            rows = tmux.wait_for(PROMPT)
            report = [i for i, r in enumerate(rows) if r.startswith("Type mismatch in No line")]
            self.assertEqual(1, len(report), rows)
            self.assertRegex(rows[report[0]], r"^Type mismatch in No line number in module "
                             r"HORALUX  at address [0-9A-F]{4}:[0-9A-F]{4}$")
            self.assertEqual(PROMPT, rows[report[0] + 2])
            tmux.send_keys("Space")
            self.assertEqual(0, tmux.wait_done())
            self.assertEqual([], tmux.terminal_problems())


class PrinterEchoTest(unittest.TestCase):

    def test_echo_goes_to_the_spooler(self):
        with tempfile.TemporaryDirectory() as scratch, harness.Tmux(W, H) as tmux:
            received = os.path.join(scratch, "received")
            stand_in_lp(scratch, received)
            tmux.clear()
            tmux.start_horalux([*WINDOW, "x"], OUTSIDE_AT,
                               env={"PATH": scratch + ":" + os.environ.get("PATH", "/usr/bin:/bin")})
            tmux.wait_for("HORAS")
            tmux.send_keys("C-p")
            self.assertEqual(0, tmux.wait_done())
            with open(received, "rb") as f:
                printed = f.read()
            # What the run wrote on the screen after the key, each line end
            # a carriage return and a line feed.
            self.assertIn(model.cp437(model.SECOND_NOTICE.lstrip() + "\r\n"), printed)
            self.assertRegex(printed, rb"Hora Actual: \d\d:\d\d:\d\d\r\n")
            self.assertNotIn(model.cp437(model.TITLE), printed)
            rows = tmux.screen()
            self.assertFalse(any("request id" in r for r in rows), rows)
            self.assertEqual([], tmux.terminal_problems())

    def test_no_spooler_is_device_unavailable(self):
        with tempfile.TemporaryDirectory() as empty, harness.Tmux(W, H) as tmux:
            tmux.clear()
            tmux.start_horalux([*WINDOW, "x"], OUTSIDE_AT, env={"PATH": empty})
            tmux.wait_for("HORAS")
            tmux.send_keys("C-p")
            rows = tmux.wait_for(PROMPT)
            reports = [r for r in rows if r.startswith("Device unavailable")]
            self.assertEqual(1, len(reports), rows)
            self.assertRegex(reports[0], r"^Device unavailable in line (10|20) of module HORALUX  "
                             r"at address [0-9A-F]{4}:[0-9A-F]{4}$")
            tmux.send_keys("Space")
            self.assertEqual(0, tmux.wait_done())
            self.assertEqual([], tmux.terminal_problems())


class EndSignalTest(unittest.TestCase):
    """SIGTERM and SIGHUP end the run through the end sequence: status 0,
    no prompt, the terminal as it was."""

    def end_by_signal(self, tmux, number, hold_keys, held_text):
        tmux.clear()
        tmux.start_horalux([*WINDOW, "x"], OUTSIDE_AT)
        tmux.wait_for("HORAS")
        pid = harness.wait_until(lambda: harness.horalux_pid(tmux), what="the program's pid")
        tmux.send_keys(*hold_keys)
        if held_text:
            tmux.wait_for(held_text)
        try:
            os.kill(pid, number)
        except ProcessLookupError:
            pass
        self.assertEqual(0, tmux.wait_done())

    def test_at_the_closing_prompt(self):
        for number in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=number.name), harness.Tmux(W, H) as tmux:
                self.end_by_signal(tmux, number, ["C-c"], PROMPT)
                self.assertEqual([], tmux.terminal_problems())

    def test_while_paused(self):
        with harness.Tmux(W, H) as tmux:
            self.end_by_signal(tmux, signal.SIGTERM, ["C-s"], None)
            rows = tmux.screen()
            self.assertFalse(any(PROMPT in r for r in rows), rows)
            self.assertEqual([], tmux.terminal_problems())


if __name__ == "__main__":
    unittest.main()
