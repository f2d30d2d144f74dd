"""Helpers for the end-to-end tests: the real horalux binary at a clock set
by libfaketime, with its output to a file or a pipe, inside a private tmux
server, or on a libvterm screen through the vterm_run tool.

Every wait here polls with a deadline; nothing sleeps a fixed time to let
something happen. Each Tmux has its own server socket in its own temporary
directory, so test files run side by side.

Environment (set by ctest): HORALUX, the binary under test; HORALUX_TOOLS,
the build directory of tests/, where the tools/*.cc executables are.
"""

import atexit
import concurrent.futures
import glob
import json
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))

DEFAULT_DATE = "2026-12-22"
POLL_S = 0.03
DEADLINE_S = 20.0


def horalux_binary():
    path = os.environ.get("HORALUX") or os.path.join(SOURCE_ROOT, "build", "horalux")
    if not os.access(path, os.X_OK):
        raise unittest.SkipTest(f"no horalux binary at {path} (set HORALUX)")
    return path


def tool(name):
    """Path of an executable built from tests/tools/<name>.cc."""
    base = os.environ.get("HORALUX_TOOLS") or os.path.join(SOURCE_ROOT, "build", "tests")
    path = os.path.join(base, name)
    if not os.access(path, os.X_OK):
        raise unittest.SkipTest(f"no {name} at {path} (set HORALUX_TOOLS)")
    return path


_preload_copies = {}


def preloadable(path):
    """A path of the shared library at path that LD_PRELOAD can name: the
    dynamic loader splits its list at spaces and colons, with no escape,
    so a library in a folder whose path holds either (a build folder under
    "My projects") is copied once into a temporary folder of this process
    that anyone can read (a run may be made as another user)."""
    if not any(c in path for c in " :"):
        return path
    if path not in _preload_copies:
        folder = tempfile.mkdtemp(prefix="horalux-preload-", dir="/tmp")
        os.chmod(folder, 0o755)
        atexit.register(shutil.rmtree, folder, True)
        copy = os.path.join(folder, os.path.basename(path))
        shutil.copy(path, copy)
        os.chmod(copy, 0o755)
        _preload_copies[path] = copy
    return _preload_copies[path]


_faketime_library = None


def faketime_library():
    """libfaketime's preload library, wherever this machine's multiarch
    layout puts it; HORALUX_FAKETIME_LIB overrides."""
    global _faketime_library
    if _faketime_library:
        return _faketime_library
    found = os.environ.get("HORALUX_FAKETIME_LIB")
    if not found:
        for pattern in ("/usr/lib/*/faketime/libfaketime.so.1",
                        "/usr/lib/faketime/libfaketime.so.1",
                        "/usr/local/lib/faketime/libfaketime.so.1",
                        "/usr/lib64/faketime/libfaketime.so.1"):
            hits = sorted(glob.glob(pattern))
            if hits:
                found = hits[0]
                break
    if not found and shutil.which("faketime"):
        # The wrapper knows where it installed the library: ask it.
        probe = subprocess.run(["faketime", "-f", "+0", "/bin/sh", "-c", 'printf %s "$LD_PRELOAD"'],
                               capture_output=True, text=True, timeout=10)
        found = probe.stdout.split(":")[0] if probe.returncode == 0 else None
    if not found or not os.path.exists(found):
        raise unittest.SkipTest("libfaketime not found")
    _faketime_library = found
    return found


LEFTOVER_AGE_S = 30


def remove_faketime_leftovers():
    """Removes what libfaketime left in /dev/shm for runs that are over.

    Each process started with the library makes a semaphore and a shared
    memory object named by its pid, and removes them only from its exit
    handlers: a run killed by a signal, or an interpreter that replaces
    itself with the command, leaves both behind (some 250 files a suite).
    Thousands of them slow every PulseAudio client on the machine, which
    reads the whole of /dev/shm as it connects. What a process started is
    handed its pair and keeps the same clock through it, even once that
    process is gone: a pair is removed only when its process is gone and
    it is older than LEFTOVER_AGE_S."""
    try:
        names = os.listdir("/dev/shm")
    except OSError:
        return
    for name in names:
        match = re.fullmatch(r"(?:faketime_shm_|sem\.faketime_sem_)(\d+)", name)
        if not match or os.path.exists(f"/proc/{match.group(1)}"):
            continue
        path = os.path.join("/dev/shm", name)
        try:
            status = os.stat(path)
            if ((os.geteuid() == 0 or status.st_uid == os.geteuid())
                    and status.st_ctime < time.time() - LEFTOVER_AGE_S):
                os.unlink(path)
        except OSError:
            pass


atexit.register(remove_faketime_leftovers)


def faketime_spec(when):
    """'09:00:00' or '2026-12-22 09:00:00' as libfaketime's absolute start."""
    if len(when) <= 8:
        when = f"{DEFAULT_DATE} {when}"
    return "@" + when


def at(when, audio="dummy", audio_file=None):
    """Variables that start the clock of a run at `when` (UTC), with the
    audio on SDL's dummy driver (or its disk driver, writing audio_file)."""
    variables = {
        "FAKETIME": faketime_spec(when),
        "FAKETIME_DONT_FAKE_MONOTONIC": "1",
        # File times stay true. Faked, every stat goes through a lock of
        # libfaketime's that is gone once it has shut down, and a leak
        # checker that reads the binary's files at exit (to match its
        # suppressions) then aborts the run.
        "NO_FAKE_STAT": "1",
        "LD_PRELOAD": faketime_library(),
        "TZ": "UTC",
    }
    if audio_file:
        variables["SDL_AUDIODRIVER"] = "disk"
        variables["SDL_DISKAUDIOFILE"] = audio_file
    elif audio:
        variables["SDL_AUDIODRIVER"] = audio
    return variables


# Variables of the test's own surroundings that would change what the
# program draws or where it sounds; runs start without them unless asked.
_LOCAL_VARIABLES = ("COLORTERM", "NO_COLOR", "COMSPEC", "SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE",
                    "FAKETIME", "LD_PRELOAD", "TMUX", "TMUX_PANE")


def environment(*parts, drop=()):
    """os.environ without the local variables above, plus each dict of parts
    in order; a value of None removes the variable."""
    env = {k: v for k, v in os.environ.items() if k not in _LOCAL_VARIABLES and k not in drop}
    env.setdefault("LANG", "C.UTF-8")
    for part in parts:
        for k, v in (part or {}).items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
    return env


class Result:
    def __init__(self, status, out, err):
        self.status, self.out, self.err = status, out, err

    def __repr__(self):
        return f"Result(status={self.status}, out={self.out!r}, err={self.err!r})"


def run_to_file(args, when, env=None, stdin=subprocess.DEVNULL, timeout=30, pipe=False, cwd=None,
                audio="dummy"):
    """Runs horalux with `args` at `when`, standard output to a file (or to
    a pipe with pipe=True). The run has no controlling terminal, so nothing
    reaches the terminal the tests were started from. Returns a Result with
    the exit status and the bytes of standard output and standard error."""
    full_env = environment(at(when, audio=audio), env)
    with tempfile.TemporaryFile() as out_file, tempfile.TemporaryFile() as err_file:
        proc = subprocess.run([horalux_binary(), *args], env=full_env, stdin=stdin,
                              stdout=subprocess.PIPE if pipe else out_file, stderr=err_file,
                              timeout=timeout, start_new_session=True, cwd=cwd)
        if pipe:
            out = proc.stdout
        else:
            out_file.seek(0)
            out = out_file.read()
        err_file.seek(0)
        return Result(proc.returncode, out, err_file.read())


def in_parallel(function, cases, workers=4):
    """function(case) for every case, a few at a time; the results in the
    order of the cases."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(function, cases))


def horalux_pid(tmux):
    """The pid of the horalux process that the pane's shell started (the
    binary under test, a child of the shell), or None."""
    shell = int(tmux.tmux("display", "-p", "-t", "hx", "#{pane_pid}").strip())
    binary = os.path.realpath(horalux_binary())
    try:
        with open(f"/proc/{shell}/task/{shell}/children") as f:
            children = [int(p) for p in f.read().split()]
    except OSError:
        return None
    for pid in children:
        try:
            if os.path.realpath(f"/proc/{pid}/exe") == binary:
                return pid
        except OSError:
            continue
    return None


def descendants(pid):
    """The pids below pid, parents before their children."""
    found, queue = [], [pid]
    while queue:
        parent = queue.pop(0)
        try:
            with open(f"/proc/{parent}/task/{parent}/children") as f:
                children = [int(c) for c in f.read().split()]
        except OSError:
            continue
        found += children
        queue += children
    return found


def kernel_refuses_tiocsti():
    """Whether this process's TIOCSTI is refused: the kernel's setting at 0
    (it may be for a while, while test_keys_legacy_tiocsti runs) and the
    process without CAP_SYS_ADMIN, which the setting does not hold to it."""
    try:
        with open("/proc/sys/dev/tty/legacy_tiocsti") as f:
            if f.read().strip() != "0":
                return False
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("CapEff:"):
                    return not int(line.split()[1], 16) & (1 << 21)
    except OSError:
        return False
    return True


def wait_until(predicate, timeout=DEADLINE_S, what="condition"):
    """Polls predicate() until it gives a true value, which is returned;
    fails the test with `what` at the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(POLL_S)


def _pc_palette():
    # Kept apart from the terminal display's palette (posix/display.cc), so
    # that a slip there shows; the two change together, with the copies in
    # tests/posix/terminal_fixture.h and fuzz/console_fuzz.cc.
    ansi_of_pc = [0, 4, 2, 6, 1, 5, 3, 7]
    vga = ["000000", "0000aa", "00aa00", "00aaaa", "aa0000", "aa00aa", "aa5500", "aaaaaa",
           "555555", "5555ff", "55ff55", "55ffff", "ff5555", "ff55ff", "ffff55", "ffffff"]
    return ansi_of_pc, vga


def pc_colour(number, truecolor=False):
    """A PC text colour (0 to 15) as vterm_run names what the program sends
    for it: the VGA value on a truecolor terminal, else the ANSI index."""
    ansi_of_pc, vga = _pc_palette()
    if truecolor:
        return "#" + vga[number]
    return f"i{ansi_of_pc[number % 8] + (8 if number >= 8 else 0)}"


class Screen:
    """One screen of a vterm_run dump: rows of text and per-cell colours;
    rows and columns count from 1 in the accessors."""

    def __init__(self, grid):
        self.text = grid["text"]
        self.fg = grid["fg"]
        self.bg = grid["bg"]
        self.attrs = grid["attrs"]
        self.cursor = (grid["cursor"]["row"], grid["cursor"]["col"])
        self.cursor_visible = grid["cursor"]["visible"]

    def row(self, row):
        return self.text[row - 1]

    def cell(self, row, col):
        return self.text[row - 1][col - 1], self.fg[row - 1][col - 1], self.bg[row - 1][col - 1]

    def colour_mismatches(self, fg, bg, rows=None, limit=5):
        """Cells whose colours are not fg on bg, as 'row,col: fg/bg' texts."""
        bad = []
        for r in rows or range(1, len(self.text) + 1):
            for c in range(1, len(self.fg[r - 1]) + 1):
                got = (self.fg[r - 1][c - 1], self.bg[r - 1][c - 1])
                if got != (fg, bg):
                    bad.append(f"{r},{c}: {got[0]}/{got[1]}")
                    if len(bad) >= limit:
                        return bad
        return bad


class VtermRun:
    """A parsed vterm_run dump."""

    def __init__(self, dump):
        self.dump = dump
        self.status = dump["exit"]["status"]
        self.signal = dump["exit"]["signal"]
        self.timed_out = dump["exit"]["timed_out"]
        self.screen = Screen(dump["screen"])
        self.snapshots = {s["when"]: (Screen(s["screen"]) if s["taken"] else None)
                          for s in dump["snapshots"]}
        self.steps = dump["steps"]
        self.bells = dump["bells"]
        self.bell_text = dump["bell_text"]
        self.probe = dump["probe"]

    def terminal_problems(self):
        """What the run left changed in the terminal: empty when fine."""
        problems = []
        if not self.screen.cursor_visible:
            problems.append("cursor hidden")
        for mode, ok in self.probe.items():
            if ok is False:
                problems.append(f"{mode} not put back")
        return problems


# The terminal type libvterm answers to unless a test names another: an
# xterm with 16 colours and more.
VTERM_TERM = "xterm-256color"


def vterm(args, when, size=(80, 25), prefill=0, snapshots=(), steps=(), env=None, timeout=30,
          cwd=None, command=None, audio="dummy", raw=False, latin1=False):
    """Runs horalux (or `command`, a list, in its place) under vterm_run at
    `when`. steps: ("key", text, keys), ("after", ms, keys) or
    ("signal", text, number), in order. TERM is VTERM_TERM unless env sets
    it (None: unset). raw: every byte the run wrote to the terminal is kept
    in the result's raw. latin1: the terminal's character set is ISO 8859-1
    instead of UTF-8."""
    options = ["--size", f"{size[0]}x{size[1]}", "--timeout", str(timeout)]
    if latin1:
        options += ["--latin1"]
    if prefill:
        options += ["--prefill", str(prefill)]
    for text in snapshots:
        options += ["--snapshot-when", text]
    for kind, trigger, value in steps:
        flag = {"key": "--key-when", "after": "--key-after", "signal": "--signal-when"}[kind]
        options += [flag, f"{trigger}={value}"]
    with tempfile.TemporaryDirectory(prefix="horalux-vterm-") as scratch:
        out = os.path.join(scratch, "dump.json")
        raw_path = os.path.join(scratch, "raw")
        if raw:
            options += ["--raw", raw_path]
        # The clock variables reach the program through env(1), so that
        # vterm_run itself keeps the real clock.
        clock = [f"{k}={v}" for k, v in at(when, audio=None).items()]
        argv = [tool("vterm_run"), *options, "--out", out, "--", "env", *clock,
                *(command or [horalux_binary(), *args])]
        audio_env = {"SDL_AUDIODRIVER": audio} if audio else {}
        subprocess.run(argv, check=True, timeout=timeout + 15, cwd=cwd,
                       env=environment(audio_env, {"TERM": VTERM_TERM}, env),
                       stdin=subprocess.DEVNULL)
        with open(out, encoding="utf-8") as f:
            result = VtermRun(json.load(f))
        if raw:
            with open(raw_path, "rb") as f:
                result.raw = f.read()
        return result


def vterm_in_time(looks_right, *args, takes=3, **kwargs):
    """vterm(*args, **kwargs) made again, up to takes runs in all, until
    looks_right(run): for a case whose picture hangs on something a starved
    machine makes late, such as the terminal's answer to where its cursor
    stands (the run waits 200 ms for it, then goes on as it does with a
    terminal that never answers) or a key typed on what the screen shows.
    The last run is returned whatever it shows, for the case to judge: a
    fault that shows every time still fails."""
    for _ in range(takes):
        run = vterm(*args, **kwargs)
        if looks_right(run):
            break
    return run


_TMUX_CONF = """set -g status off
set -sg escape-time 0
set -g history-limit 2000
"""

# Run after every command line: the command's number and exit status, for
# wait_done(); written in one small write, read only when whole.
# The count of prompts and the last status, written whole to a file of its
# own and renamed over the status file, so that a reader never sees it half
# written.
_PROMPT_COMMAND = ('hx_s=$?; hx_n=$((hx_n+1)); '
                   'printf "%s %s\\n" "$hx_n" "$hx_s" > "$HX_STATUS.$BASHPID" && '
                   'mv -f "$HX_STATUS.$BASHPID" "$HX_STATUS"')


def _pen_at_line(sgr_rows, text):
    """The SGR attributes in force where the row that is exactly `text`
    begins, from capture-pane -e rows (which carry only the changes): an
    empty dict when all are the defaults."""
    pen = {}
    for row in sgr_rows:
        plain = re.sub(r"\x1b\[[0-9;:]*m", "", row)
        if plain == text:
            # The codes that open the row itself are in force at its first
            # character.
            _apply_sgr(pen, re.match(r"(?:\x1b\[[0-9;:]*m)*", row).group(0))
            return pen
        _apply_sgr(pen, row)
    return {"missing": text}


def _apply_sgr(pen, row):
    """Applies the SGR codes of a capture-pane -e text to pen."""
    for params in re.findall(r"\x1b\[([0-9;:]*)m", row):
        codes = [int(p) if p.isdigit() else 0 for p in re.split(r"[;:]", params)]
        i = 0
        while i < len(codes):
            c = codes[i]
            if c == 0:
                pen.clear()
            elif c in (38, 48):
                pen["fg" if c == 38 else "bg"] = codes[i:i + 5]
                i += 4 if i + 1 < len(codes) and codes[i + 1] == 2 else 2
            elif 30 <= c <= 37 or 90 <= c <= 97:
                pen["fg"] = c
            elif 40 <= c <= 47 or 100 <= c <= 107:
                pen["bg"] = c
            elif c in (39, 49):
                pen.pop("fg" if c == 39 else "bg", None)
            elif c in (1, 2, 3, 4, 5, 7, 8, 9):
                pen[f"attr{c}"] = True
            elif c in (22, 23, 24, 25, 27, 28, 29):
                pen.pop(f"attr{c - 20}", None)
                if c == 22:
                    pen.pop("attr2", None)
            i += 1


class Tmux:
    """A private tmux server with one pane of width x height running an
    interactive bash (prompt '$ ')."""

    def __init__(self, width=80, height=25, env=None):
        if not shutil.which("tmux"):
            raise unittest.SkipTest("tmux not installed")
        self.width, self.height = width, height
        self.dir = tempfile.mkdtemp(prefix="horalux-tmux-")
        self.socket = os.path.join(self.dir, "socket")
        self.status_path = os.path.join(self.dir, "status")
        conf = os.path.join(self.dir, "tmux.conf")
        with open(conf, "w") as f:
            f.write(_TMUX_CONF)
        self._conf = conf
        self.runs = 0
        self.last_status = None
        session_env = {
            "PS1": "$ ",
            "PROMPT_COMMAND": _PROMPT_COMMAND,
            "HX_STATUS": self.status_path,
            "HISTFILE": "/dev/null",
            "LANG": "C.UTF-8",
            "TZ": "UTC",
        }
        session_env.update(env or {})
        args = ["new-session", "-d", "-x", str(width), "-y", str(height), "-s", "hx"]
        for k, v in session_env.items():
            args += ["-e", f"{k}={v}"]
        args += ["bash", "--norc", "--noprofile"]
        self.tmux("-f", conf, *args)
        try:
            self._wait_prompt_count(1, DEADLINE_S)
            self.baseline_stty = self.stty()
        except BaseException:
            self.close()
            raise

    # tmux itself -------------------------------------------------------------

    def tmux(self, *args, conf=None):
        proc = subprocess.run(["tmux", "-u", "-S", self.socket, *args], capture_output=True,
                              env=environment(drop=("TMUX",)), timeout=DEADLINE_S)
        if proc.returncode != 0:
            raise RuntimeError(f"tmux {' '.join(args)}: {proc.stderr.decode(errors='replace')}")
        return proc.stdout.decode("utf-8", errors="replace")

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True,
                       timeout=DEADLINE_S)
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # the shell ---------------------------------------------------------------

    def _status(self):
        try:
            with open(self.status_path) as f:
                text = f.read()
        except FileNotFoundError:
            return None
        fields = text.split()
        if not text.endswith("\n") or len(fields) != 2:
            return None
        return int(fields[0]), int(fields[1])

    def _wait_prompt_count(self, count, timeout):
        def done():
            s = self._status()
            return s if s and s[0] >= count else None
        try:
            return wait_until(done, timeout, f"command {count} to end")
        except AssertionError as e:
            raise AssertionError(f"{e}; screen:\n" + "\n".join(self.screen())) from None

    def start(self, command_line):
        """Types command_line and Enter into the shell once its prompt
        shows; does not wait for the command."""
        self._expected = (self._status() or (0, 0))[0] + 1
        # The status file is written before the prompt: keys typed before
        # readline has the terminal are echoed by the terminal itself,
        # ahead of the prompt, as a busy machine shows.
        wait_until(self._at_prompt, DEADLINE_S, "the shell's prompt")
        self.type_text(command_line)
        self.send_keys("Enter")

    def _at_prompt(self):
        """Whether the cursor stands just after the shell's prompt."""
        row, column = self.state()["cursor"]
        text = self.tmux("capture-pane", "-p", "-N", "-t", "hx").split("\n")
        return row <= len(text) and text[row - 1][:column - 1].endswith("$ ")

    def wait_done(self, timeout=DEADLINE_S):
        """Waits for the command started last to end, and the shell's prompt
        to show after it; its exit status."""
        _, status = self._wait_prompt_count(self._expected, timeout)
        self.last_status = status
        # The status comes before the prompt is drawn. A prompt that never
        # shows where the cursor stands is for the test's own look at the
        # screen to find.
        try:
            wait_until(self._at_prompt, timeout, "the shell's prompt")
        except AssertionError:
            pass
        return status

    def ended(self):
        """Whether the command started last has ended."""
        status = self._status()
        return status is not None and status[0] >= self._expected

    def run(self, command_line, timeout=DEADLINE_S):
        """Runs command_line in the shell to its end; its exit status."""
        self.start(command_line)
        return self.wait_done(timeout)

    def clear(self):
        """An empty screen with the prompt on row 1."""
        self.run("clear")
        self.wait_for(lambda rows: rows[0] == "$" and all(not r for r in rows[1:]))

    def fill(self):
        """Fills the screen with shell output, the prompt on the last row."""
        self.clear()
        self.run(f"seq -f 'fill %g' {self.height}")
        self.wait_for(lambda rows: rows[-1] == "$")

    def stty(self):
        """The pane terminal's settings as `stty -g` gives them."""
        path = os.path.join(self.dir, "stty")
        self.run(f"stty -g > {shlex.quote(path)}")
        with open(path) as f:
            return f.read().strip()

    # the screen --------------------------------------------------------------

    def screen(self):
        """The pane's rows of text, trailing blanks removed."""
        text = self.tmux("capture-pane", "-p", "-N", "-t", "hx")
        rows = [r.rstrip() for r in text.split("\n")[:self.height]]
        return rows + [""] * (self.height - len(rows))

    def screen_sgr(self):
        """The pane's rows with their SGR sequences (capture-pane -e). Blank
        cells filled by clears and scrolls show no colour here."""
        return self.tmux("capture-pane", "-p", "-e", "-t", "hx").split("\n")[:self.height]

    def wait_for(self, what, timeout=DEADLINE_S):
        """Waits until `what` (a text standing on some row, or a predicate of
        the rows) holds; returns the rows."""
        if callable(what):
            check, name = what, getattr(what, "__name__", "screen condition")
        else:
            check, name = (lambda rows: any(what in r for r in rows)), repr(what)
        last = []

        def probe():
            last[:] = self.screen()
            return last if check(last) else None
        try:
            return wait_until(probe, timeout, name)
        except AssertionError as e:
            raise AssertionError(f"{e}; screen:\n" + "\n".join(last)) from None

    def send_keys(self, *keys):
        """tmux key names: 'C-c', 'C-s', 'Space', 'Enter'."""
        self.tmux("send-keys", "-t", "hx", *keys)

    def type_text(self, text):
        self.tmux("send-keys", "-t", "hx", "-l", "--", text)

    def state(self):
        """Cursor position (1-based), cursor and wrap flags, scrolling region
        (1-based rows) of the pane."""
        fmt = ("#{cursor_y} #{cursor_x} #{cursor_flag} #{wrap_flag} "
               "#{scroll_region_upper} #{scroll_region_lower} #{alternate_on}")
        y, x, cursor, wrap, top, bottom, alt = self.tmux("display", "-p", "-t", "hx", fmt).split()
        return {"cursor": (int(y) + 1, int(x) + 1), "cursor_shown": cursor == "1",
                "wrap": wrap == "1", "scroll_region": (int(top) + 1, int(bottom) + 1),
                "alternate": alt == "1"}

    def terminal_problems(self):
        """What the last program left changed in the terminal: cursor hidden,
        auto-wrap off, scrolling region not whole, terminal settings (echo
        and the rest) not as before, drawing colours not reset, or a shell
        that no longer echoes what is typed. Empty when fine. Types into the
        shell, so look at the screen first."""
        problems = []
        state = self.state()
        if not state["cursor_shown"]:
            problems.append("cursor hidden")
        if not state["wrap"]:
            problems.append("auto-wrap off")
        if state["scroll_region"] != (1, self.height):
            problems.append(f"scrolling region {state['scroll_region']}")
        if state["alternate"]:
            problems.append("alternate screen on")
        settings = self.stty()
        if settings != self.baseline_stty:
            problems.append(f"terminal settings {settings} instead of {self.baseline_stty}")
        marker = f"hx-mark-{os.getpid()}-{self.runs}"
        self.runs += 1
        self.run(f"echo {marker}")
        rows = self.wait_for(marker)
        if not any(r == f"$ echo {marker}" for r in rows):
            problems.append("typed command not echoed")
        pen = _pen_at_line(self.screen_sgr(), marker)
        if pen:
            problems.append(f"drawing colours left set: {pen}")
        return problems

    # horalux in the pane -----------------------------------------------------

    def horalux_line(self, args, when, env=None, audio="dummy"):
        """The shell line that starts horalux with args at `when`."""
        variables = dict(at(when, audio=audio))
        variables.update(env or {})
        prefix = " ".join(f"{k}={shlex.quote(v)}" for k, v in variables.items() if v is not None)
        return f"{prefix} {shlex.quote(horalux_binary())} {' '.join(shlex.quote(a) for a in args)}"

    def start_horalux(self, args, when, env=None, audio="dummy"):
        """Starts horalux in the foreground of the pane; does not wait."""
        self.start(self.horalux_line(args, when, env, audio))

    def run_horalux(self, args, when, env=None, audio="dummy", timeout=DEADLINE_S):
        self.start_horalux(args, when, env, audio)
        return self.wait_done(timeout)


def clock_seconds(text):
    """'hh:mm:ss' as seconds since midnight."""
    h, m, s = (int(x) for x in text.split(":"))
    return h * 3600 + m * 60 + s


def time_after(text, start, within_s=60):
    """Whether the clock text lies from `start` ('hh:mm:ss') up to within_s
    seconds later (across midnight too)."""
    if not re.fullmatch(r"\d\d:\d\d:\d\d", text):
        return False
    delta = (clock_seconds(text) - clock_seconds(start[-8:])) % 86400
    return delta <= within_s


def latin1_locale(test):
    """A folder holding es_ES.ISO-8859-1, built with localedef for `test`
    (removed at its end), and the variables that put a run in it; the test
    is skipped where localedef cannot build it."""
    folder = tempfile.mkdtemp(prefix="horalux-latin1-")
    test.addCleanup(shutil.rmtree, folder, True)
    made = subprocess.run(["localedef", "-i", "es_ES", "-f", "ISO-8859-1",
                           os.path.join(folder, "es_ES.ISO-8859-1")], capture_output=True)
    if made.returncode != 0:
        test.skipTest("localedef cannot build es_ES.ISO-8859-1: "
                      + made.stderr.decode(errors="replace"))
    # glibc's newlocale leaks the list it makes of LOCPATH, which a build
    # with LeakSanitizer would report as the program's.
    suppressions = os.path.join(folder, "lsan.supp")
    with open(suppressions, "w") as f:
        f.write("leak:__argz_add_sep\n")
    return folder, {"LOCPATH": folder, "LANG": "es_ES.ISO-8859-1", "LC_ALL": "es_ES.ISO-8859-1",
                    "LSAN_OPTIONS": f"suppressions={suppressions}:print_suppressions=0"}
