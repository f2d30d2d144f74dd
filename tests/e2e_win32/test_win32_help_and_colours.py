"""horalux.exe asked about itself (--help, /?, --version, each the whole
command line) and with NO_COLOR: the texts on standard output with no
screen and no sound, a word beside either still a schedule; NO_COLOR
drawing wine's console in its own colours."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import wine
from wine import harness

from fixtures import screen_model as model  # noqa: E402 (tests/e2e, put on the path by wine)

# The window from midnight to midnight never opens.
NEVER_OPEN_AT = "09:00:00"
WINDOW = ["08:00:00", "11:00:00"]
OUTSIDE_AT = "23:07:00"


class AskingAboutTheProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        wine.horalux_exe()
        wine.start_wine()

    def setUp(self):
        # Sound would go into this file, made when the device opens.
        scratch = tempfile.mkdtemp(prefix="horalux-about-")
        self.addCleanup(shutil.rmtree, scratch, True)
        self.sound = os.path.join(scratch, "sound.raw")
        self.alsa = wine.AlsaConfig(capture_path=self.sound)
        self.addCleanup(self.alsa.close)

    def test_alone_each_prints_its_text_on_standard_output(self):
        for words in (["--help"], ["/?"], ["--version"]):
            with self.subTest(words):
                result = wine.run_to_file(words, NEVER_OPEN_AT, self.alsa)
                self.assertEqual((0, b""), (result.status, result.err))
                self.assertNotIn(b"\x1b", result.out)
                self.assertNotIn(b"\x07", result.out)
                self.assertFalse(os.path.exists(self.sound), "the sound device was opened")
                # Lines end as Windows text does.
                self.assertTrue(result.out.endswith(b"\r\n"), result.out)
                self.assertNotIn(b"\n", result.out.replace(b"\r\n", b""))
                if words == ["--version"]:
                    self.assertRegex(result.out, rb"^horalux \d+(\.\d+)+\r\n$")
                else:
                    self.assertTrue(result.out.startswith(b"Usage: horalux "), result.out)
                    self.assertIn(b"/?", result.out)
                    # The form a Windows user types: the tail is taken as
                    # typed, so quotes would land in the columns.
                    self.assertNotIn(b'"', result.out)
                    self.assertIn(b"\r\n  horalux 08:00:00 11:00:00 backup.bat\r\n", result.out)

    def test_a_word_beside_either_makes_a_schedule(self):
        for words in (["--help", "x"], ["/?", "/?"], ["--version", "--help"]):
            with self.subTest(words):
                result = wine.run_to_file(words, NEVER_OPEN_AT, self.alsa)
                self.assertEqual(0, result.status)
                self.assertTrue(result.out.startswith(b"FUERA DE HORA\r\n"), result.out)

    def test_in_the_console_nothing_is_drawn(self):
        with harness.Tmux() as tmux:
            tmux.clear()
            tmux.start(wine.shell_line(["--version"], NEVER_OPEN_AT, self.alsa))
            self.assertEqual(0, tmux.wait_done())
            rows = [r for r in tmux.screen() if r]
            # The shell line (wrapped over some rows), the version, the prompt.
            self.assertRegex(rows[-2], r"^horalux \d+(\.\d+)+$")
            self.assertEqual("$", rows[-1])
            self.assertFalse(any(model.TITLE in r for r in rows), rows)


class NoColor(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        wine.horalux_exe()
        wine.start_wine()

    def run_in_vterm(self, env):
        alsa = wine.AlsaConfig()
        self.addCleanup(alsa.close)
        variables = [f"{k}={v}" for k, v in {**wine.wine_variables(OUTSIDE_AT, alsa),
                                              **env}.items()]
        return harness.vterm([], OUTSIDE_AT, command=["env", *variables, wine.LOADER,
                                                       wine.horalux_exe(), *WINDOW, "bbs.bat"])

    def test_the_schedule_screen_in_the_console_s_own_colours(self):
        for env, colours in (({"NO_COLOR": "1"}, ("default", "default")),
                             ({"NO_COLOR": ""}, (harness.pc_colour(model.YELLOW),
                                                 harness.pc_colour(model.BLUE)))):
            with self.subTest(env):
                run = self.run_in_vterm(env)
                self.assertEqual((0, None, False), (run.status, run.signal, run.timed_out))
                clock = model.clock_on(run.screen.text)
                self.assertTrue(clock, run.screen.text)
                expected = model.schedule_rows("BBS.BAT", *WINDOW, clock, outside=True)
                self.assertEqual(expected[:18], [run.screen.row(r) for r in range(1, 19)])
                self.assertEqual([], run.screen.colour_mismatches(*colours))

    def test_no_color_in_tmux(self):
        alsa = wine.AlsaConfig()
        self.addCleanup(alsa.close)
        with harness.Tmux() as tmux:
            tmux.clear()
            tmux.start(wine.shell_line([*WINDOW, "bbs.bat"], OUTSIDE_AT, alsa,
                                       env={"NO_COLOR": "1"}))
            self.assertEqual(0, tmux.wait_done())
            rows = tmux.screen()
            self.assertTrue(any(model.TITLE in r for r in rows), rows)
            sgr = "\n".join(tmux.screen_sgr())
            colour = re.search(r"\x1b\[[0-9;:]*\b(3[0-8]|4[0-8]|9[0-7]|10[0-7])\b[0-9;:]*m", sgr)
            self.assertIsNone(colour, repr(sgr[:400]))



def has_sound_card():
    try:
        with open("/proc/asound/cards") as f:
            return "no soundcards" not in f.read()
    except OSError:
        return False


class WineRunWithoutASoundCard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        wine.horalux_exe()
        wine.start_wine()

    def test_a_run_with_sound_writes_nothing_on_standard_error(self):
        if has_sound_card():
            self.skipTest("this machine has a sound card")
        # As a user starts it: no ALSA configuration of the caller's own.
        env = harness.environment(harness.at(NEVER_OPEN_AT, audio=None),
                                  drop=("ALSA_CONFIG_PATH",))
        proc = subprocess.run([wine.WINE_RUN, "--prefix", wine.wine_prefix(), "--",
                               wine.horalux_exe(), "00:00:00", "00:00:00", "x"], env=env,
                              capture_output=True, timeout=120, stdin=subprocess.DEVNULL,
                              start_new_session=True)
        self.assertEqual(0, proc.returncode)
        self.assertTrue(proc.stdout.startswith(b"FUERA DE HORA\r\n"), proc.stdout)
        self.assertEqual(b"", proc.stderr)

if __name__ == "__main__":
    unittest.main()
