"""Command names with letters outside ASCII: one column a character on the
screen, each shown as its code page 437 glyph ("?" where the code page has
none), and the command launched with the very bytes that were typed."""

import os
import tempfile
import unittest

import harness

WINDOW = ["08:00:00", "11:00:00"]
INSIDE_AT = "09:00:00"
OUTSIDE_AT = "12:30:00"

# name typed, the program field as the screen shows it (one cell a
# character), the bytes launched after -c
CASES = [
    ("n with tilde", "año.sh", "AñO.SH", "año.sh"),
    ("e acute", "café.sh -v", "CAFé.SH -V", "café.sh -v"),
    ("euro sign", "€uro.sh", "?URO.SH", "€uro.sh"),
    # Column 30 is the last "ñ"; the "é" after it is lost whole.
    ("cut at column 30", "piñata_€éñéñé.sh", "PIñATA_?éñéñ", "piñata_€éñéñ"),
]


class CommandNamesTest(unittest.TestCase):

    def test_the_program_line_shows_one_glyph_a_character(self):
        for what, name, shown, _ in CASES:
            with self.subTest(what):
                run = harness.vterm([*WINDOW, name], OUTSIDE_AT)
                self.assertEqual(run.status, 0)
                row = run.screen.row(5)
                expected = " EL PROGRAMA " + shown + " SE EJECUTA EN EL HORARIO"
                for i, character in enumerate(expected):
                    column = 15 + i
                    self.assertEqual(run.screen.cell(5, column)[0], character,
                                     f"row 5, column {column}: {row!r}")
                self.assertEqual(run.terminal_problems(), [])

    def test_the_command_launched_is_the_bytes_typed(self):
        with tempfile.TemporaryDirectory() as scratch:
            seen = os.path.join(scratch, "seen")
            shell = os.path.join(scratch, "shell")
            with open(shell, "w") as f:
                f.write(f"#!/bin/sh\nprintf '%s|' \"$@\" > '{seen}'\n")
            os.chmod(shell, 0o755)
            # Valid UTF-8 is read as UTF-8 whatever the locale names.
            for locale in ("C.UTF-8", "C"):
                for what, name, shown, launched in CASES:
                    with self.subTest(what, locale=locale):
                        result = harness.run_to_file([*WINDOW, name], INSIDE_AT,
                                                     env={"COMSPEC": shell, "LANG": locale,
                                                          "LC_ALL": locale})
                        self.assertEqual(0, result.status)
                        self.assertEqual(b"", result.err)
                        with open(seen, "rb") as f:
                            self.assertEqual(b"-c|" + launched.encode() + b"|", f.read())
                        # The standard-output route writes code page 437.
                        program = (" EL PROGRAMA " + shown + " SE").encode("cp437")
                        self.assertIn(program, result.out)


class LocaleCharacterSetTest(unittest.TestCase):
    """A locale whose character set is not UTF-8 (Latin-1, built for the
    test with localedef): its bytes are its characters, while valid UTF-8
    still reads as UTF-8."""

    def setUp(self):
        self.dir, self.locale = harness.latin1_locale(self)

    def test_latin1_names(self):
        seen = os.path.join(self.dir, "seen")
        shell = os.path.join(self.dir, "shell")
        with open(shell, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s|' \"$@\" > '{seen}'\n")
        os.chmod(shell, 0o755)
        env = dict(self.locale, COMSPEC=shell)
        cases = [
            ("e acute in Latin-1", "café.sh".encode("latin-1"), "CAFé.SH"),
            ("n with tilde in Latin-1", "año ñú".encode("latin-1"), "AñO ñú"),
            ("UTF-8 all the same", "café.sh".encode(), "CAFé.SH"),
        ]
        for what, name, shown in cases:
            with self.subTest(what):
                result = harness.run_to_file([*WINDOW, name], INSIDE_AT, env=env)
                self.assertEqual(0, result.status)
                self.assertEqual(b"", result.err)
                self.assertIn((" EL PROGRAMA " + shown + " SE").encode("cp437"), result.out)
                with open(seen, "rb") as f:
                    self.assertEqual(b"-c|" + name + b"|", f.read())


if __name__ == "__main__":
    unittest.main()
