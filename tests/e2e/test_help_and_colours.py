"""The command lines that ask the program about itself (--help, --version,
each the whole command line) and NO_COLOR: the usage and the version on
standard output with no screen, no sound and no escape sequence, a word
beside either still a schedule; NO_COLOR drawing the screen as the same
terminal without colours would."""

import os
import re
import subprocess
import tempfile
import unittest

import harness
from fixtures import faults
from fixtures import screen_model as model

# The window from midnight to midnight never opens: --help and --version
# alone read as it, and --help x is that schedule.
NEVER_OPEN_AT = "09:00:00"
VERSION_LINE = re.compile(rb"^horalux \d+(\.\d+)+\n$")
COLOUR_CODE = re.compile(r"\x1b\[[0-9;:]*\b(3[0-9]|4[0-9]|9[0-7]|10[0-7])\b[0-9;:]*m")


def project_version():
    with open(os.path.join(harness.SOURCE_ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(horalux VERSION ([0-9.]+)", f.read()).group(1)


class AskingAboutTheProgram(unittest.TestCase):
    def test_alone_each_prints_its_text_and_nothing_else(self):
        version = project_version()
        for words in (["--help"], ["--version"], ["  --help "], ["--version", ""]):
            with self.subTest(words):
                with tempfile.TemporaryDirectory(prefix="horalux-about-") as scratch:
                    sound = os.path.join(scratch, "sound.raw")
                    # On a terminal of its own, with the sound on the disk
                    # driver: nothing drawn, nothing played.
                    run = harness.vterm(words, NEVER_OPEN_AT, raw=True, audio=None,
                                        env={"SDL_AUDIODRIVER": "disk",
                                             "SDL_DISKAUDIOFILE": sound})
                    self.assertEqual(0, run.status)
                    self.assertNotIn(b"\x1b", run.raw)
                    self.assertEqual(0, run.bells)
                    self.assertFalse(os.path.exists(sound), "the sound device was opened")
                    self.assertEqual([], run.terminal_problems())
                    # And on a file: the same text, lines ended by LF.
                    printed = harness.run_to_file(words, NEVER_OPEN_AT)
                    self.assertEqual((0, b""), (printed.status, printed.err))
                    self.assertEqual(printed.out.replace(b"\n", b"\r\n"), run.raw)
                    if "--version" in words:
                        self.assertEqual(f"horalux {version}\n".encode(), printed.out)
                    else:
                        self.assertTrue(printed.out.startswith(b"Usage: horalux "), printed.out)
                        self.assertIn(b"--version", printed.out)

    def test_a_word_beside_either_makes_a_schedule(self):
        for words in (["--help", "x"], ["x", "--version"], ["--help", "--version"], ["-h"],
                      ["/?"]):
            with self.subTest(words):
                result = harness.run_to_file(words, NEVER_OPEN_AT)
                self.assertEqual(0, result.status)
                lines = faults.lines_of(result.out)
                self.assertEqual(model.OUTSIDE_VERDICT, lines[0])
                self.assertIn(model.SECOND_NOTICE.strip(), [l.strip() for l in lines])

    def test_help_in_tmux_leaves_the_shell_as_it_was(self):
        with harness.Tmux() as tmux:
            tmux.clear()
            self.assertEqual(0, tmux.run(f"{harness.horalux_binary()} --version"))
            rows = tmux.wait_for(lambda rows: rows[2] == "$")
            self.assertEqual(f"horalux {project_version()}", rows[1])
            self.assertEqual([], tmux.terminal_problems())


class NoColor(unittest.TestCase):
    ARGS = faults.WINDOW + ["bbs.sh"]

    def test_the_screen_on_a_colour_terminal_as_on_one_without(self):
        normal = faults.normal_run(self.ARGS, faults.OUTSIDE_AT)
        cases = [("xterm-256color", {"NO_COLOR": "1"}), ("xterm", {"NO_COLOR": "yes"}),
                 ("xterm-256color", {"NO_COLOR": "1", "COLORTERM": "truecolor"}),
                 ("vt100", {}), ("xterm-256color", {"NO_COLOR": ""})]

        def one(case):
            term, env = case
            return harness.vterm(self.ARGS, faults.OUTSIDE_AT, env={"TERM": term, **env},
                                 raw=True)

        runs = harness.in_parallel(one, cases)
        for (term, env), run in zip(cases, runs):
            with self.subTest(f"{term} {env}"):
                screen = run.screen
                rows = [r.rstrip() for r in screen.text]
                self.assertEqual(faults.schedule_screen(normal, "notice",
                                                        faults.clock_on_screen(rows)), rows)
                self.assertEqual([], run.terminal_problems())
                if env.get("NO_COLOR") == "":
                    # Empty is as unset: bright yellow on blue.
                    self.assertEqual([], screen.colour_mismatches("i11", "i4", rows=range(1, 19)))
                    continue
                self.assertEqual([], screen.colour_mismatches("default", "default"))
                self.assertIsNone(COLOUR_CODE.search(run.raw.decode("utf-8", "replace")))
                # The brightness of the yellow still shown, as bold.
                title = screen.row(1)
                column = next(c for c, ch in enumerate(title, 1) if ch != " ")
                self.assertEqual(1, int(screen.attrs[0][column - 1], 16) & 1)

    def test_no_color_in_tmux(self):
        normal = faults.normal_run(self.ARGS, faults.OUTSIDE_AT)
        with harness.Tmux() as tmux:
            tmux.clear()
            tmux.start("env TERM=tmux-256color NO_COLOR=1 " +
                       tmux.horalux_line(self.ARGS, faults.OUTSIDE_AT))
            self.assertEqual(0, tmux.wait_done())
            rows = tmux.screen()
            expected = faults.schedule_screen(normal, "notice", faults.clock_on_screen(rows))
            self.assertEqual(expected[:18], rows[:18])
            sgr = "\n".join(tmux.screen_sgr())
            self.assertIsNone(COLOUR_CODE.search(sgr), repr(sgr[:400]))
            self.assertIn("\x1b[1m", sgr)
            self.assertEqual([], tmux.terminal_problems())


if __name__ == "__main__":
    unittest.main()
