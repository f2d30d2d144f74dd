"""The launch of a real command: a refused start, the command's own ending
never reaching the exit status, Ctrl+C for the command alone, and the
terminal settings the command leaves."""

import os
import re
import stat
import tempfile
import unittest

import harness

W, H = 80, 25
WINDOW = ["08:00:00", "11:00:00"]
INSIDE_AT = "09:00:00"
REFUSED = re.compile(rb"\r\nIllegal function call in line 30 of module HORALUX  at address "
                     rb"[0-9A-F]{4}:[0-9A-F]{4}\r\n$")


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


class RefusedLaunchTest(unittest.TestCase):

    def test_interpreter_that_cannot_start(self):
        with tempfile.TemporaryDirectory() as scratch:
            not_executable = os.path.join(scratch, "shell")
            with open(not_executable, "w") as f:
                f.write("#!/bin/sh\n")
            os.chmod(not_executable, stat.S_IRUSR | stat.S_IWUSR)
            for what, comspec in (("missing", os.path.join(scratch, "missing")),
                                  ("a directory", scratch),
                                  ("not executable", not_executable),
                                  ("empty", "")):
                with self.subTest(what):
                    result = harness.run_to_file([*WINDOW, "touch ran"], INSIDE_AT, cwd=scratch,
                                                 env={"COMSPEC": comspec})
                    self.assertEqual(0, result.status)
                    self.assertIn(b"Cargando el programa...\r\n", result.out)
                    self.assertRegex(result.out, REFUSED)
                    self.assertFalse(os.path.exists(os.path.join(scratch, "ran")))


class CommandEndingTest(unittest.TestCase):

    def test_exit_status_is_zero_whatever_the_command_does(self):
        for command in ("exit 3", "kill -9 $$", "kill -15 $$"):
            with self.subTest(command):
                result = harness.run_to_file([*WINDOW, command], INSIDE_AT)
                self.assertEqual(0, result.status, result)
                self.assertTrue(result.out.endswith(b"Cargando el programa...\r\n"), result.out)

    def test_command_from_comspec_gets_the_typed_letters(self):
        with tempfile.TemporaryDirectory() as scratch:
            seen = os.path.join(scratch, "seen")
            shell = os.path.join(scratch, "my shell")
            with open(shell, "w") as f:
                f.write(f"#!/bin/sh\nprintf '%s|' \"$@\" > '{seen}'\n")
            os.chmod(shell, 0o755)
            result = harness.run_to_file([*WINDOW, "Bbs.sh /X"], INSIDE_AT, env={"COMSPEC": shell})
            self.assertEqual(0, result.status)
            self.assertIn(b"EL PROGRAMA BBS.SH /X SE", result.out)
            with open(seen) as f:
                self.assertEqual("-c|Bbs.sh /X|", f.read())


class TerminalDuringTheCommandTest(unittest.TestCase):

    def setUp(self):
        self.tmux = harness.Tmux(W, H)
        self.addCleanup(self.tmux.close)

    def test_ctrl_c_reaches_the_command_alone(self):
        self.tmux.clear()
        self.tmux.start_horalux([*WINDOW, "sleep 60"], INSIDE_AT)
        pid = harness.wait_until(lambda: harness.horalux_pid(self.tmux), what="the program")
        harness.wait_until(lambda: any(command_name(p) == "sleep" for p in harness.descendants(pid)),
                           what="the command")
        self.tmux.send_keys("C-c")
        self.assertEqual(0, self.tmux.wait_done())
        rows = self.tmux.screen()
        self.assertEqual("Cargando el programa...", rows[0])
        self.assertFalse(any("*Break*" in r or "Hit any key" in r for r in rows), rows)
        self.assertEqual([], self.tmux.terminal_problems())

    def test_settings_left_by_the_command_stay(self):
        self.tmux.clear()
        self.assertEqual(0, self.tmux.run_horalux([*WINDOW, "stty -echo"], INSIDE_AT))
        settings = os.path.join(self.tmux.dir, "settings")
        self.tmux.run(f"stty -a > {settings}")
        with open(settings) as f:
            self.assertIn(" -echo ", " " + f.read().replace("\n", " ") + " ")
        self.tmux.run("stty echo")
        self.assertEqual([], self.tmux.terminal_problems())

    def test_keys_typed_during_the_run_reach_the_command(self):
        with tempfile.TemporaryDirectory() as scratch:
            got = os.path.join(scratch, "got")
            # The command reads one line; the keys were typed while the
            # schedule screen was drawn, before the command existed.
            self.tmux.clear()
            self.tmux.start_horalux([*WINDOW, "read l;echo"], INSIDE_AT,
                                    env={"COMSPEC": self.reader(scratch, got)})
            self.tmux.wait_for("HORAS")
            self.tmux.type_text("abc")
            self.tmux.wait_for("Cargando el programa...")
            if not self.keys_may_be_lost():
                # Echoed where the command's output starts, below the
                # loading line, not on it.
                rows = self.tmux.wait_for(lambda rows: rows[1] == "abc")
                self.assertEqual("Cargando el programa...", rows[0])
            self.tmux.send_keys("Enter")
            self.assertEqual(0, self.tmux.wait_done())
            with open(got) as f:
                line = f.read()
            # Kernels that refuse to put keys back lose them; none may be
            # lost in part or shuffled.
            self.assertIn(line, ("abc\n", "\n") if self.keys_may_be_lost() else ("abc\n",))

    @staticmethod
    def keys_may_be_lost():
        return harness.kernel_refuses_tiocsti()

    @staticmethod
    def reader(scratch, got):
        path = os.path.join(scratch, "reader")
        with open(path, "w") as f:
            f.write(f"#!/bin/sh\nread line; printf '%s\\n' \"$line\" > '{got}'\n")
        os.chmod(path, 0o755)
        return path


if __name__ == "__main__":
    unittest.main()
