"""The real horalux.exe under wine with no console at all, its output to a
file: the stream route byte for byte, a refused launch, a schedule typed in
a batch file with its spacing, and a program name with quotes inside it."""

import os
import re
import shutil
import tempfile

import wine
from wine import harness
from runs import CLOCK_SLACK_S, INSIDE_AT, OUTSIDE_AT, WINDOW, WineCase, model


class WineStreamRoute(WineCase):
    def setUp(self):
        self.alsa = wine.AlsaConfig()
        self.addCleanup(self.alsa.close)

    def test_outside_run_to_a_file_byte_for_byte(self):
        result = wine.run_to_file([*WINDOW, "bbs.bat"], OUTSIDE_AT, self.alsa)
        self.assertEqual(0, result.status)
        m = re.search(rb"Hora Actual: (\d\d:\d\d:\d\d)\r\n", result.out)
        self.assertTrue(m, result.out)
        clock = m.group(1).decode()
        self.assertTrue(harness.time_after(clock, OUTSIDE_AT, CLOCK_SLACK_S), clock)
        self.assertEqual(model.stream(model.OUTSIDE_VERDICT, "BBS.BAT", *WINDOW, clock, True),
                         result.out)

    def run_batch(self, lines, when):
        """cmd.exe /C a batch file of lines, "%HORALUX%" standing for the
        program; the exit status and what it wrote to its output."""
        work = tempfile.mkdtemp(prefix="horalux-batch-")
        self.addCleanup(shutil.rmtree, work, True)
        exe = "Z:" + os.path.abspath(wine.horalux_exe()).replace("/", "\\")
        batch = os.path.join(work, "run.bat")
        with open(batch, "wb") as f:
            for line in lines:
                f.write(("@" + line.replace("%HORALUX%", f'"{exe}"') + "\r\n").encode())
        env = harness.environment(wine.wine_variables(when, self.alsa))
        with tempfile.TemporaryFile() as out:
            done = wine.subprocess.run([wine.LOADER, "cmd", "/c", "run.bat"], cwd=work, env=env,
                                       stdin=wine.subprocess.DEVNULL, stdout=out,
                                       stderr=wine.subprocess.DEVNULL, timeout=60)
            out.seek(0)
            return done.returncode, out.read()

    def test_a_refused_launch_is_reported_in_line_30(self):
        # Wine sets COMSPEC itself; a batch file sets it as a user would.
        status, printed = self.run_batch(["set COMSPEC=C:\\no\\such\\shell.exe",
                                          "%HORALUX% 08:00:00 11:00:00 x"], INSIDE_AT)
        self.assertEqual(0, status)
        self.assertRegex(printed, rb"Cargando el programa\.\.\.\r\n\r\nIllegal function call in "
                                  rb"line 30 of module HORALUX  at address [0-9A-F]{4}:[0-9A-F]{4}"
                                  rb"\r\n$")

    def test_a_schedule_in_a_batch_file_keeps_its_spacing(self):
        # The command line as typed, one string: cmd.exe hands the batch
        # file's line to the program with its blanks.
        # 22:00 to 06:00 crosses midnight on the 24-hour clock (the dial
        # never opens it): closed at noon.
        status, printed = self.run_batch(["%HORALUX% 22:00:00 06:00:00 menu         /x"],
                                         "12:00:00")
        self.assertEqual(0, status)
        m = re.search(rb"Hora Actual: (\d\d:\d\d:\d\d)\r\n", printed)
        self.assertTrue(m, printed)
        self.assertEqual(model.stream(model.OUTSIDE_VERDICT, "MENU        ", "22:00:00", "06:00:00",
                                         m.group(1).decode(), True), printed)

    def test_a_program_name_with_quotes_inside_it(self):
        # Z:\...\my" "dir\horalux.exe: the C runtime's argv[0] runs over the
        # quoted blank, and so does the program's own cut of its tail. The
        # night window is open at 23:07.
        work = tempfile.mkdtemp(prefix="horalux-batch-")
        self.addCleanup(shutil.rmtree, work, True)
        folder = os.path.join(work, "my dir")
        os.mkdir(folder)
        shutil.copy(wine.horalux_exe(), folder)
        exe = "Z:" + os.path.abspath(work).replace("/", "\\") + '\\my" "dir\\horalux.exe'
        status, printed = self.run_batch([f"{exe} 22:00:00 06:00:00 echo si"], OUTSIDE_AT)
        self.assertEqual(0, status)
        m = re.search(rb"Hora Actual: (\d\d:\d\d:\d\d)\r\n", printed)
        self.assertTrue(m, printed)
        head = model.stream(model.INSIDE_VERDICT, "ECHO SI", "22:00:00", "06:00:00",
                               m.group(1).decode(), False)
        self.assertEqual(head + b"Cargando el programa...\r\nsi\r\n", printed)


if __name__ == "__main__":
    import unittest
    unittest.main()
