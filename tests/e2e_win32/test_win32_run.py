"""The real horalux.exe under wine: in wine's console on a tmux pane of
80 x 25 (the schedule screen in its colours, an inside run that starts
cmd.exe, Ctrl+C during the sweep), with its output to a file (the stream
route byte for byte, a schedule typed in a batch file with its spacing),
and its sweep captured through an ALSA file device."""

import array
import os
import re
import shutil
import sys
import tempfile
import unittest

import wine
from wine import harness

import test_sweep_audio as sweep  # noqa: E402 (tests/e2e, put on the path by wine)
from fixtures import screen_model as model  # noqa: E402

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


class WineConsoleRun(unittest.TestCase):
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
        self.start([*WINDOW, "bbs.bat"], OUTSIDE_AT)
        self.tmux.wait_for(model.window_line(*WINDOW).strip())
        self.tmux.send_keys("C-s")
        # Paused: twice the sweep's 1.4 s pass and the time line does not
        # come (what must not happen can only be watched for a while).
        paused = self.tmux.screen()
        deadline = harness.time.monotonic() + 3.0
        while harness.time.monotonic() < deadline:
            self.assertIsNone(model.clock_on(self.tmux.screen()), "the run went on while paused")
            harness.time.sleep(0.1)
        self.tmux.send_keys("Space")
        self.tmux.wait_for(model.SECOND_NOTICE.strip())
        self.assertEqual(0, self.tmux.wait_done())
        self.assertIsNone(model.clock_on(paused))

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


class WineConsoleCells(unittest.TestCase):
    """Wine's console on a libvterm terminal, which keeps every cell's
    colours (a tmux capture leaves out those of blank cells)."""

    @classmethod
    def setUpClass(cls):
        wine.horalux_exe()
        wine.start_wine()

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


class WineStreamRoute(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        wine.horalux_exe()
        wine.start_wine()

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
                f.write(("@" + line.replace("%HORALUX%", exe) + "\r\n").encode())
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


class WineSweepCapture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        wine.horalux_exe()
        wine.start_wine()

    def capture(self):
        work = tempfile.mkdtemp(prefix="horalux-capture-")
        self.addCleanup(shutil.rmtree, work, True)
        capture = os.path.join(work, "sweep.raw")
        alsa = wine.AlsaConfig(capture)
        self.addCleanup(alsa.close)
        result = wine.run_to_file([*WINDOW, "bbs.bat"], OUTSIDE_AT, alsa)
        self.assertEqual(0, result.status)
        samples = array.array("h")
        with open(capture, "rb") as f:
            samples.frombytes(f.read())
        if sys.byteorder != "little":
            samples.byteswap()
        return samples

    def test_the_sweep_through_waveout_into_an_alsa_file_device(self):
        # The sweep has no rest: a run of zero samples inside it is a gap.
        # On a starved machine one can still come: the player waking more
        # than 10 ms late (wine's waveOut stops its stream once every buffer
        # it holds is played, and its mixer writes a period of silence for
        # each period stopped), or a tone handed over later than the
        # player's slack. Such a capture is taken again, twice at most;
        # anything else fails at once.
        for attempt in range(3):
            samples = self.capture()
            sounding = [i for i, s in enumerate(samples) if s != 0]
            self.assertTrue(sounding, "no sound captured")
            inside = samples[sounding[0]:sounding[-1] + 1]
            if 0 not in inside:
                break
            print(f"capture {attempt + 1}: a gap in the sweep, taken again", file=sys.stderr)
        else:
            self.fail("a gap in the sweep in three captures")
        tones = sweep.tones_of(samples)
        self.assertEqual(25, len(tones), [(round(s), round(e), round(f, 1)) for s, e, f in tones])
        for k, ((start, end, frequency_hz), nominal_hz) in enumerate(zip(tones, sweep.SWEEP_HZ)):
            with self.subTest(tone=k + 1):
                pitch_hz = sweep.TIMER_INPUT_HZ / (1193180 // nominal_hz)
                self.assertAlmostEqual(frequency_hz, pitch_hz, delta=1.0)
                self.assertAlmostEqual(end - start, sweep.TONE_SAMPLES, delta=sweep.PERIOD_SAMPLES)
        self.assertAlmostEqual(tones[-1][1] - tones[0][0], 25 * sweep.TONE_SAMPLES,
                               delta=sweep.PERIOD_SAMPLES)
        self.assertTrue(all(s == 0 for s in samples[int(tones[-1][1]) + 1:]),
                        "silence after the sweep")


if __name__ == "__main__":
    unittest.main()
