"""The screen around a launched command: where the command leaves the
cursor is where the run takes it back."""

import os
import tempfile
import unittest

import harness

INSIDE = ["08:00:00", "11:00:00"]
AT = "09:00:00"


class CursorLeftByTheCommand(unittest.TestCase):
    def run_command(self, script_text, left_at):
        # The run asks the terminal where the command left the cursor; an
        # answer later than it waits for (a starved machine) has it on the
        # last row, and the run is made again.
        with tempfile.TemporaryDirectory() as scratch:
            script = os.path.join(scratch, "c")
            with open(script, "w") as f:
                f.write("#!/bin/sh\n" + script_text)
            os.chmod(script, 0o755)
            return harness.vterm_in_time(
                lambda run: run.screen.cursor == left_at, [*INSIDE, "c"], AT, cwd=scratch,
                env={"COMSPEC": "/bin/sh", "PATH": scratch + ":/usr/bin:/bin"})

    def test_on_the_last_row_the_screen_scrolls_once(self):
        run = self.run_command("printf '\\033[25;1Hlast'\n", (24, 1))
        self.assertEqual(run.status, 0)
        screen = run.screen
        # One line end: the loading line on row 1 has scrolled away, row 25
        # keeps what the command wrote there, the cursor is on row 24.
        self.assertNotIn("Cargando", screen.row(1))
        self.assertTrue(screen.row(25).startswith("last"), screen.row(25))
        self.assertEqual(screen.cursor, (24, 1))
        self.assertEqual(run.terminal_problems(), [])

    def test_elsewhere_the_screen_stays(self):
        run = self.run_command("printf '\\033[10;5Hmid'\n", (10, 8))
        self.assertEqual(run.status, 0)
        self.assertTrue(run.screen.row(1).startswith("Cargando el programa..."))
        self.assertEqual(run.screen.row(10)[4:7], "mid")
        self.assertEqual(run.screen.cursor, (10, 8))


if __name__ == "__main__":
    unittest.main()
