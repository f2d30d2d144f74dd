"""Horalux in real terminal emulators (xterm, st, rxvt-unicode, and kitty
where it starts with software rendering), each on an X server of the test's
own (Xvfb) at 80 x 25, with keys typed by xdotool during the sweep: the keys
typed ahead reach the command whole and once, nothing of the emulator's
answers reaches the command or the shell, and the emulator is put back as
it was (auto-wrap on, the cursor shown, the whole screen scrolling, the
terminal settings as `stty -g` gave them), as the emulator itself answers
and as a screenshot of it shows.

Skipped, with the reason, where no X server can start; an emulator that is
not installed (or kitty, where it cannot open a window) is skipped alone."""

import errno
import json
import os
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import harness
from fixtures import faults

SCREEN = (1024, 768)
# A screen that has not changed for this long is taken as drawn: the
# emulator has answered a cursor position report asked after the bytes,
# so it has read them, and draws what it has read within a frame or two.
SETTLED_S = 1.0
PROBE = os.path.join(harness.HERE, "fixtures", "emulator_probe.py")
TITLE = "{title}"
# Long enough for an emulator to open its window on a loaded machine.
WINDOW_DEADLINE_S = 60.0
# A cursor that blinks, or a mouse pointer that hides itself, would make two
# screenshots of the same screen differ.
EMULATORS = {
    "xterm": ["xterm", "-geometry", "80x25", "-T", TITLE, "-xrm", "XTerm*cursorBlink: false",
              "-e"],
    "st": ["st", "-g", "80x25", "-t", TITLE, "-e"],
    "rxvt-unicode": ["urxvt", "-geometry", "80x25", "-title", TITLE, "+bc",
                     "-e"],
    "kitty": ["kitty", "--config", "NONE", "-o", "initial_window_width=80c",
              "-o", "initial_window_height=25c", "-o", "remember_window_size=no",
              "-o", "cursor_blink_interval=0", "-o", "enable_audio_bell=no",
              "-o", "mouse_hide_wait=0",
              "--title", TITLE],
}


class XServer:
    """Xvfb on a display number it picks itself, its screen kept in a file
    (XWD) that a screenshot reads."""

    def __init__(self):
        if not shutil.which("Xvfb"):
            raise unittest.SkipTest("no X server can start here: Xvfb is not installed")
        # A server that neither names its display nor ends within the
        # deadline is started again (a run on a busy machine once hung
        # before its first case, where nothing else waits without one).
        for _ in range(3):
            said = self._start()
            if said is None:
                return
        raise unittest.SkipTest(f"no X server can start here: Xvfb said {said!r}")

    def _start(self):
        """None once the server has named its display; else what it said."""
        self.dir = tempfile.mkdtemp(prefix="horalux-xvfb-")
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
             "-fbdir", self.dir, "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as f:
            if select.select([f], [], [], harness.DEADLINE_S)[0]:
                number = f.readline().strip()
        if number:
            self.display = ":" + number.decode()
            self.frame = os.path.join(self.dir, "Xvfb_screen0")
            return None
        if self.proc.poll() is None:
            self.proc.kill()
        err = self.proc.communicate(timeout=10)[1].decode(errors="replace")
        shutil.rmtree(self.dir, True)
        return err.strip() or "nothing, in 20 s"

    def screenshot(self):
        with open(self.frame, "rb") as f:
            return f.read()

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.dir, True)


class RealEmulatorsTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        if not shutil.which("xdotool"):
            raise unittest.SkipTest("xdotool is not installed")
        cls.x = XServer()

    @classmethod
    def tearDownClass(cls):
        cls.x.close()

    def new_dir(self):
        self.dir = tempfile.mkdtemp(prefix="horalux-emulator-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def exists(self, name):
        return os.path.exists(self.path(name))

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.x_env(), capture_output=True,
                              timeout=harness.DEADLINE_S, check=True).stdout

    def x_env(self, extra=None):
        return harness.environment({"DISPLAY": self.x.display}, extra, drop=("WAYLAND_DISPLAY",))

    def driver(self, when):
        """The script the emulator runs: the emulator's answers before, the
        run (the command reads a line), its ending, what is left for the
        shell, the answers after, then three screenshots' worth of cursor
        states."""
        p = lambda name: shlex.quote(self.path(name))
        reader = self.path("reader")
        with open(reader, "w") as f:
            f.write(f"#!/bin/sh\n: > {p('started')}; read line; "
                    f"printf '%s\\n' \"$line\" > {p('got')}\n")
        os.chmod(reader, 0o755)
        os.mkfifo(self.path("go"))
        clock = harness.at(when, audio_file=self.path("audio"))
        clock["COMSPEC"] = reader
        variables = " ".join(f"{k}={shlex.quote(v)}" for k, v in clock.items())
        py = shlex.quote(sys.executable)
        probe = f"{py} {shlex.quote(PROBE)}"

        def shot(name, before=""):
            return (f"printf '{before}'; {probe} sync; : > {p('shot_' + name)}; "
                    f"read go < {p('go')}; ")

        script = (
            f"stty -g > {p('before')}; {probe} probe {p('probe_before')}; "
            f"env {variables} {shlex.quote(harness.horalux_binary())} {' '.join(faults.WINDOW)} x "
            f"2> {p('err')}; echo $? > {p('status')}; stty -g > {p('after')}; "
            f"{probe} pending {p('pending')}; {probe} probe {p('probe_after')}; "
            + shot("left") + shot("hidden", "\\033[?25l") + shot("shown", "\\033[?25h")
            + f": > {p('done')}\n")
        path = self.path("driver.sh")
        with open(path, "w") as f:
            f.write(script)
        return path

    def start(self, name, when):
        self.new_dir()
        # A title of its own, for xdotool to find this window and no other.
        self.title = f"horalux-{name}-{os.getpid()}-{os.path.basename(self.dir)}"
        argv = [a.replace(TITLE, self.title) for a in EMULATORS[name]]
        argv += ["sh", self.driver(when)]
        extra = {"LIBGL_ALWAYS_SOFTWARE": "1"} if name == "kitty" else {}
        log = open(self.path("emulator.log"), "wb")
        self.addCleanup(log.close)
        return subprocess.Popen(argv, env=self.x_env(extra), stdin=subprocess.DEVNULL,
                                stdout=log, stderr=log, start_new_session=True)

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()

    def wait_file(self, name, proc, deadline=harness.DEADLINE_S):
        def there():
            if proc.poll() is not None and not self.exists(name):
                raise AssertionError(f"the emulator ended before {name}: "
                                     + self.read("emulator.log").decode(errors="replace")[-2000:])
            return self.exists(name)
        harness.wait_until(there, deadline, name)

    def window(self, name, proc):
        """The emulator's window, focused, once its driver has asked its
        first questions (it then shows)."""
        try:
            self.wait_file("probe_before", proc, WINDOW_DEADLINE_S)
        except AssertionError:
            if name == "kitty":
                self.skipTest("kitty does not start here: "
                              + self.read("emulator.log").decode(errors="replace")[-500:])
            raise
        window = self.xdotool("search", "--sync", "--name", self.title).split()[0].decode()
        self.xdotool("windowfocus", "--sync", window)
        # The pointer, which the screenshots show, kept still and out of the
        # window.
        self.xdotool("mousemove", str(SCREEN[0] - 1), str(SCREEN[1] - 1))
        return window

    def go(self, proc):
        """Lets the driver on past its wait: its FIFO opened for writing
        once the driver reads it (an open that waited for a reader would
        wait for good if the emulator had ended), within the deadline."""
        def opened():
            try:
                return os.open(self.path("go"), os.O_WRONLY | os.O_NONBLOCK)
            except OSError as e:
                if e.errno != errno.ENXIO:
                    raise
            if proc.poll() is not None:
                raise AssertionError("the emulator ended before its driver went on")
            return None
        fd = harness.wait_until(opened, what="the driver's wait")
        try:
            os.write(fd, b"\n")
        finally:
            os.close(fd)

    def wait_sweep(self, proc):
        """The sweep is sounding: its samples reach the audio file."""
        harness.wait_until(lambda: proc.poll() is None and self.exists("audio")
                           and os.path.getsize(self.path("audio")) > 0, what="the sweep")

    def check_put_back(self, what, proc):
        # The cursor: an emulator that reports the mode says (below) whether
        # it is shown. Of one that does not, the screen is taken as the run
        # left it, then with the cursor hidden and shown again on purpose,
        # each once it has changed: the first must look as the last.
        reports = json.loads(self.read("probe_before"))["modes"]["25"] is not None
        self.wait_file("shot_left", proc)
        left = None if reports else self.stable_screenshot()
        self.go(proc)
        self.wait_file("shot_hidden", proc)
        if not reports:
            hidden = self.changed_screenshot(left,
                                             "the cursor hidden (was it shown after the run?)")
        self.go(proc)
        self.wait_file("shot_shown", proc)
        if not reports:
            shown = self.changed_screenshot(hidden, "the cursor shown again")
            self.assertTrue(shown == left, f"{what}: the cursor is not shown after the run")
        self.go(proc)
        self.wait_file("done", proc)
        before = json.loads(self.read("probe_before"))
        after = json.loads(self.read("probe_after"))
        self.assertEqual([80, 25], after["size"], what)
        self.assertEqual(before, after, f"{what}: the emulator's answers differ after the run")
        self.assertEqual([3, 2], after["wrap_cursor"], f"{what}: auto-wrap off")
        self.assertTrue(after["line_feed_every_row"], f"{what}: a scrolling region is left")
        self.assertTrue(after["reverse_index_every_row"], f"{what}: a scrolling region is left")
        # Where the emulator answers the mode questions, it says so itself.
        for mode in ("7", "25"):
            self.assertIn(after["modes"][mode], (None, 1, 3), f"{what}: mode {mode}")
        self.assertIn(after["region"], (None, "", "1;25"), what)
        self.assertEqual(b"0\n", self.read("status"), what)
        self.assertEqual(b"", self.read("err"), what)
        self.assertEqual(self.read("before"), self.read("after"), f"{what}: stty -g")
        # Its window gone before the next emulator opens one of the same name.
        proc.wait(timeout=harness.DEADLINE_S)

    def stable_screenshot(self):
        """The screen once it has stayed the same for SETTLED_S."""
        last = [self.x.screenshot(), time.monotonic()]

        def settled():
            now = self.x.screenshot()
            if now != last[0]:
                last[:] = [now, time.monotonic()]
            return time.monotonic() - last[1] >= SETTLED_S
        harness.wait_until(settled, what="the screen to settle")
        return last[0]

    def changed_screenshot(self, before, what):
        harness.wait_until(lambda: self.x.screenshot() != before, what=what)
        return self.stable_screenshot()

    def each_emulator(self, when, run):
        for name, argv in EMULATORS.items():
            with self.subTest(name):
                if not shutil.which(argv[0]):
                    self.skipTest(f"{argv[0]} is not installed")
                proc = self.start(name, when)
                try:
                    self.window(name, proc)
                    run(name, proc)
                finally:
                    self.stop(proc)

    def test_keys_typed_ahead_reach_the_command(self):
        def run(name, proc):
            self.wait_sweep(proc)
            self.xdotool("type", "--delay", "20", "ab")
            self.wait_file("started", proc)
            self.xdotool("type", "--delay", "20", "c")
            self.xdotool("key", "Return")
            self.wait_file("status", proc)
            # What the shell gets after the run: a line end typed now, and
            # nothing before it.
            self.xdotool("key", "Return")
            self.wait_file("pending", proc)
            self.assertEqual(b"abc\n", self.read("got"), name)
            self.assertEqual(b"\n", self.read("pending"), name)
            self.check_put_back(name, proc)
        self.each_emulator(faults.INSIDE_AT, run)

    def test_keys_typed_ahead_reach_the_shell(self):
        def run(name, proc):
            self.wait_sweep(proc)
            self.xdotool("type", "--delay", "20", "ls")
            self.wait_file("status", proc)
            self.xdotool("key", "Return")
            self.wait_file("pending", proc)
            self.assertEqual(b"ls\n", self.read("pending"), name)
            self.check_put_back(name, proc)
        self.each_emulator(faults.OUTSIDE_AT, run)

if __name__ == "__main__":
    unittest.main()
