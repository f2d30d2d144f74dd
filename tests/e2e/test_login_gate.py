"""The login gate: a real sshd of the test's own (its own configuration,
host key and authorized key, a free port on 127.0.0.1, in the foreground
with its log on standard error) runs horalux for every session of a test
account through a `Match User` block with `ForceCommand`, and a real ssh
client logs in, with a pseudo-terminal (`ssh -tt`, on a libvterm screen)
and without. Outside the window the session shows the notices and ends,
and nothing the client asked for runs (a command, `sh`, scp, sftp);
inside, the account's program runs in place of the command asked for. The
client's exit status is 0 either way. The account's own files that a shell
or sshd could read first (`~/.profile`, `~/.bashrc`, `~/.ssh/rc`,
`~/.ssh/environment`) run nothing, while `~/.profile` alone gates nothing.

The windows are chosen from the real clock (in UTC, which sshd hands to
its sessions), each an hour or more away from now on the twelve-hour dial,
so no clock is faked. Needs root: the account is made with useradd and
removed at the end, and sshd must be root to start a session as it. The
machine's own sshd and its configuration are never used or changed."""

import json
import os
import pwd
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time
import unittest

import harness
from fixtures import screen_model as model

SSHD = "/usr/sbin/sshd"
# sshd's folder of privilege separation, which its own service makes at boot.
PRIVSEP_DIR = "/run/sshd"
W, H = model.W, model.H
HOUR_S = 3600
HALF_DAY_S = 43200
# How far on the dial a window stays from the present time: the whole test
# runs within it many times over.
MARGIN_S = HOUR_S
# Windows of an hour that the dial opens twice a day; of the two, one lies
# at least MARGIN_S from any time of day.
OUT_OF_HOURS = (("01:00:00", "02:00:00"), ("07:00:00", "08:00:00"))
SSH_DEADLINE_S = 60


def clock_text(seconds):
    seconds %= 86400
    return f"{seconds // 3600:02d}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"


def now_seconds():
    now = time.gmtime()
    return now.tm_hour * 3600 + now.tm_min * 60 + now.tm_sec


def dial_distance(a, b):
    """How far apart two times of day stand on the twelve-hour dial."""
    d = (a - b) % HALF_DAY_S
    return min(d, HALF_DAY_S - d)


def window_outside(now):
    """A window that is shut now, twelve hours before and twelve after."""
    for start, end in OUT_OF_HOURS:
        s, e = harness.clock_seconds(start), harness.clock_seconds(end)
        if dial_distance(now, s) >= MARGIN_S and dial_distance(now, e) >= MARGIN_S:
            return start, end
    raise AssertionError(f"no out-of-hours window for {clock_text(now)}")


def window_inside(now):
    """A window from an hour before now to an hour after, on the 24-hour
    clock: open now, whether the dial opens it (a window within a half
    day) or the 24-hour clock does (one across noon or midnight)."""
    return clock_text(now - MARGIN_S), clock_text(now + MARGIN_S)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def path_is_roots(path):
    """Whether every folder from path up to / is root's and writable by
    root alone, as sshd asks of the folders above an authorized keys file."""
    path = os.path.realpath(path)
    while True:
        st = os.stat(path)
        if st.st_uid != 0 or st.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
            return False
        if path == "/":
            return True
        path = os.path.dirname(path)


def die_with_parent():
    """In a child about to exec: the child is killed when the test's process
    dies, even of a signal that runs no clean-up (Linux; elsewhere the
    clean-ups alone stop it)."""
    try:
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(1, signal.SIGKILL, 0, 0, 0)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def write(path, text, mode=0o644, owner=None):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)
    if owner is not None:
        os.chown(path, owner, -1)


def run_quietly(argv):
    return subprocess.run(argv, capture_output=True, text=True, timeout=60)


ACCOUNT_PREFIX = "hxg"
FOLDER_PREFIX = "horalux-sshd-"


def remove_leftover_accounts():
    """Removes the accounts that runs of this test killed before their end
    left behind: named for a process that is gone, with a home in a folder
    of this test's."""
    for entry in pwd.getpwall():
        number = entry.pw_name[len(ACCOUNT_PREFIX):]
        if (entry.pw_name.startswith(ACCOUNT_PREFIX) and number.isdigit()
                and not os.path.exists(f"/proc/{number}")
                and entry.pw_dir.startswith(f"/run/{FOLDER_PREFIX}")):
            run_quietly(["userdel", entry.pw_name])
            shutil.rmtree(os.path.dirname(entry.pw_dir), True)


class Account:
    """A login account of the test's own, /bin/sh its shell, with no
    password (none can be typed) and not locked, removed with its
    processes at close."""

    def __init__(self, home):
        remove_leftover_accounts()
        self.name = f"{ACCOUNT_PREFIX}{os.getpid()}"
        made = None
        deadline = time.monotonic() + harness.DEADLINE_S
        # Cases running side by side take the password file's lock in turn.
        while True:
            made = run_quietly(["useradd", "-M", "-d", home, "-s", "/bin/sh", "-p", "*",
                                self.name])
            if made.returncode == 0 or time.monotonic() > deadline or "lock" not in made.stderr:
                break
            time.sleep(0.2)
        if made.returncode != 0:
            raise AssertionError(f"useradd cannot make the test account: {made.stderr.strip()}")
        self.uid = pwd.getpwnam(self.name).pw_uid
        self.home = home

    def set_shell(self, shell):
        changed = run_quietly(["usermod", "-s", shell, self.name])
        if changed.returncode != 0:
            raise AssertionError(f"usermod: {changed.stderr}")

    def processes(self):
        found = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.stat(f"/proc/{entry}").st_uid == self.uid:
                        found.append(int(entry))
                except OSError:
                    pass
        return found

    def close(self):
        # What the account still runs was started by this test's sessions.
        for pid in self.processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        harness.wait_until(lambda: not self.processes(), what="the account's processes to end")
        deadline = time.monotonic() + harness.DEADLINE_S
        while True:
            removed = run_quietly(["userdel", self.name])
            if removed.returncode in (0, 6) or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        if removed.returncode not in (0, 6):
            raise AssertionError(f"userdel {self.name}: {removed.stderr}")


class SshServer:
    """sshd with a configuration of the test's own, in its own folder
    (root's, as sshd's strict modes want it), serving the account with
    the block given. Its PATH starts with a folder of root's that holds
    horalux and the account's program, bbs.sh, as /usr/local/bin would.
    The account's home is root's, where the account can put no file that
    sshd or PAM reads (Debian's /etc/pam.d/sshd reads ~/.pam_environment,
    whose PATH or LD_PRELOAD would replace horalux), unless
    home_is_the_accounts."""

    def __init__(self, test, match_block, home_is_the_accounts=False):
        for program in (SSHD, shutil.which("ssh"), shutil.which("scp"), shutil.which("sftp")):
            if not program or not os.access(program, os.X_OK):
                raise unittest.SkipTest(f"{program or 'an ssh client'} is not installed "
                                        "(openssh-server, openssh-client)")
        if os.geteuid() != 0:
            raise unittest.SkipTest("needs root: to make the test account and to run sshd, "
                                    "which starts sessions as it")
        if not path_is_roots("/run"):
            raise unittest.SkipTest("/run is not root's alone: no folder for sshd's files")
        self.dir = tempfile.mkdtemp(prefix=FOLDER_PREFIX, dir="/run")
        test.addCleanup(shutil.rmtree, self.dir, True)
        os.chmod(self.dir, 0o755)
        self.bin = os.path.join(self.dir, "bin")
        self.work = os.path.join(self.dir, "work")
        home = os.path.join(self.dir, "home")
        os.mkdir(self.bin, 0o755)
        os.mkdir(home, 0o755)
        # The binary copied where the account can run it from whatever
        # folder the build is in.
        shutil.copy(harness.horalux_binary(), os.path.join(self.bin, "horalux"))
        os.chmod(os.path.join(self.bin, "horalux"), 0o755)
        self.account = Account(home)
        test.addCleanup(self.account.close)
        if home_is_the_accounts:
            os.chown(home, self.account.uid, -1)
        # Where the account's commands leave their traces.
        os.mkdir(self.work, 0o755)
        os.chown(self.work, self.account.uid, -1)
        self.key = os.path.join(self.dir, "client_key")
        host_key = os.path.join(self.dir, "host_key")
        for path in (self.key, host_key):
            made = run_quietly(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", path])
            if made.returncode != 0:
                raise AssertionError(f"ssh-keygen: {made.stderr}")
        authorized = os.path.join(self.dir, "authorized_keys")
        shutil.copy(self.key + ".pub", authorized)
        os.chmod(authorized, 0o644)
        with open(host_key + ".pub") as f:
            self.host_key_line = f.read().split(" ", 2)[:2]
        self.config = os.path.join(self.dir, "sshd_config")
        self.settings = (f"ListenAddress 127.0.0.1\n"
                         f"HostKey {host_key}\n"
                         f"PidFile none\n"
                         f"AuthorizedKeysFile {authorized}\n"
                         f"PasswordAuthentication no\n"
                         f"KbdInteractiveAuthentication no\n"
                         # Debian's own: sessions through PAM, with the
                         # machine's /etc/pam.d/sshd.
                         f"UsePAM yes\n"
                         f"Subsystem sftp /usr/lib/openssh/sftp-server\n"
                         # The sound is beside the point here: no sound
                         # server is started for the account.
                         f"SetEnv PATH={self.bin}:/usr/local/bin:/usr/bin:/bin "
                         f"SDL_AUDIODRIVER=dummy\n"
                         + match_block.replace("ACCOUNT", self.account.name))
        os.makedirs(PRIVSEP_DIR, mode=0o755, exist_ok=True)
        self.proc = None
        test.addCleanup(self.stop)
        self.start()

    def start(self):
        deadline = time.monotonic() + harness.DEADLINE_S
        while True:
            self.port = free_port()
            write(self.config, f"Port {self.port}\n" + self.settings)
            log_path = os.path.join(self.dir, f"sshd-{self.port}.log")
            with open(log_path, "wb") as log:
                # TZ reaches the sessions: their clock is the one the test
                # chose its windows by.
                self.proc = subprocess.Popen([SSHD, "-D", "-e", "-f", self.config],
                                             stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                             env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin",
                                                  "TZ": "UTC", "LANG": "C.UTF-8"},
                                             start_new_session=True, preexec_fn=die_with_parent)
            self.log_path = log_path

            def ready():
                if f"Server listening on 127.0.0.1 port {self.port}." in self.log():
                    return "listening"
                if self.proc.poll() is not None:
                    return "ended"
                return None
            state = harness.wait_until(ready, what="sshd to listen")
            if state == "listening":
                break
            # Another program took the port between the probe and the bind.
            if "Address already in use" not in self.log() or time.monotonic() > deadline:
                raise AssertionError(f"sshd did not start:\n{self.log()}")
        self.known_hosts = os.path.join(self.dir, "known_hosts")
        write(self.known_hosts, f"[127.0.0.1]:{self.port} {' '.join(self.host_key_line)}\n")

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def stop(self):
        if not self.proc or self.proc.poll() is not None:
            return
        # Each connection's processes are a session of their own, below
        # the listener: ended by their pids, then the listener.
        for pid in reversed(harness.descendants(self.proc.pid)):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.proc.terminate()
        try:
            self.proc.wait(timeout=harness.DEADLINE_S)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def options(self):
        """The client's options: none of the machine's configuration or of
        root's own keys, this server's host key alone known."""
        return ["-F", "/dev/null", "-i", self.key, "-o", "IdentitiesOnly=yes",
                "-o", "BatchMode=yes", "-o", f"UserKnownHostsFile={self.known_hosts}",
                "-o", "GlobalKnownHostsFile=/dev/null", "-o", "StrictHostKeyChecking=yes",
                "-o", "LogLevel=ERROR"]

    def ssh_argv(self, *args, tty=False):
        return ["ssh", *self.options(), "-p", str(self.port), *(["-tt"] if tty else ["-T"]),
                f"{self.account.name}@127.0.0.1", *args]

    def ssh(self, *args, stdin=b""):
        """ssh without a terminal; a Result with the exit status and the
        bytes of standard output and standard error."""
        proc = subprocess.run(self.ssh_argv(*args), input=stdin, capture_output=True,
                              timeout=SSH_DEADLINE_S, env=harness.environment({"TERM": "xterm"}))
        return harness.Result(proc.returncode, proc.stdout, proc.stderr)

    def ssh_on_screen(self, *args):
        """ssh -tt on a libvterm screen of 80 x 25; the parsed dump."""
        with tempfile.TemporaryDirectory(prefix="horalux-vterm-") as scratch:
            out = os.path.join(scratch, "dump.json")
            argv = [harness.tool("vterm_run"), "--size", f"{W}x{H}", "--timeout",
                    str(SSH_DEADLINE_S), "--out", out, "--", *self.ssh_argv(*args, tty=True)]
            subprocess.run(argv, check=True, timeout=SSH_DEADLINE_S + 15, stdin=subprocess.DEVNULL,
                           env=harness.environment({"TERM": harness.VTERM_TERM}))
            with open(out, encoding="utf-8") as f:
                return harness.VtermRun(json.load(f))

    def copy_argv(self, program, *args):
        return [program, *self.options(), "-P", str(self.port), *args]

    def trace(self, name):
        return os.path.join(self.work, name)

    def traces(self):
        return sorted(os.listdir(self.work))


# The account's program: it tells that it ran, and in which surroundings,
# and ends with a status of its own, which the client never sees.
BBS = """#!/bin/sh
touch {work}/bbs-ran
printf 'BBS para %s, variable HX_USER_ENV=[%s]\\n' "$(id -un)" "$HX_USER_ENV"
exit 3
"""

# The block that gates the account, as a user puts it in sshd_config.
GATE = """Match User ACCOUNT
    ForceCommand exec horalux {start} {end} bbs.sh
    DisableForwarding yes
"""


def gate_server(test, window, home_is_the_accounts=False):
    server = SshServer(test, GATE.format(start=window[0], end=window[1]),
                       home_is_the_accounts=home_is_the_accounts)
    write(os.path.join(server.bin, "bbs.sh"), BBS.format(work=server.work), mode=0o755)
    return server


class OutOfHoursTest(unittest.TestCase):
    """The account's home root's, as the gate wants it."""

    def setUp(self):
        self.window = window_outside(now_seconds())
        self.server = gate_server(self, self.window)

    def assert_nothing_ran(self, what):
        self.assertEqual([], self.server.traces(), what)

    def test_a_command_without_a_terminal_gets_the_notices(self):
        touch = f"touch {self.server.trace('asked')}"
        for what, args, stdin in (("a command", [touch], b""),
                                  ("a shell fed a script", ["sh"], touch.encode() + b"\n"),
                                  ("no command", [], touch.encode() + b"\n")):
            with self.subTest(what):
                result = self.server.ssh(*args, stdin=stdin)
                clock = model.CLOCK_BYTES.search(result.out)
                self.assertIsNotNone(clock, result)
                self.assertEqual(model.stream(model.OUTSIDE_VERDICT, "BBS.SH", *self.window,
                                              clock.group(1).decode(), outside=True),
                                 result.out)
                self.assertEqual(b"", result.err)
                self.assertEqual(0, result.status)
                self.assert_nothing_ran(what)

    def test_a_terminal_session_shows_the_notices_and_ends(self):
        touch = f"touch {self.server.trace('asked')}"
        for what, args in (("no command", []), ("a command", [touch]), ("a shell", ["sh"])):
            with self.subTest(what):
                run = self.server.ssh_on_screen(*args)
                self.assertFalse(run.timed_out, "the session did not end")
                rows = run.screen.text
                clock = model.clock_on(rows)
                self.assertIsNotNone(clock, rows)
                self.assertTrue(harness.time_after(clock, clock_text(now_seconds() - 120), 240),
                                f"{clock} is not the time of day in UTC")
                self.assertEqual(model.schedule_rows("BBS.SH", *self.window, clock, outside=True),
                                 rows)
                self.assertEqual(model.CURSOR_AFTER_NOTICES, run.screen.cursor)
                self.assertEqual(1, run.bells)
                self.assertEqual(0, run.status)
                self.assert_nothing_ran(what)

    def test_files_are_not_copied_either_way(self):
        source = os.path.join(self.server.dir, "source")
        write(source, "data\n")
        account = f"{self.server.account.name}@127.0.0.1"
        copy = self.server.copy_argv
        for what, argv in (("scp", copy("scp", source, f"{account}:{self.server.trace('copied')}")),
                           ("scp, old protocol", copy("scp", "-O", source,
                                                      f"{account}:{self.server.trace('copied')}")),
                           ("scp from the server", copy("scp", f"{account}:/etc/hostname",
                                                        os.path.join(self.server.dir, "fetched"))),
                           ("sftp", copy("sftp", "-b", "-", account))):
            with self.subTest(what):
                copied = subprocess.run(argv, input=f"put {source} {self.server.trace('put')}\n",
                                        capture_output=True, text=True, timeout=SSH_DEADLINE_S)
                self.assertNotEqual(0, copied.returncode, copied)
                # What the client took for the other end's first words
                # was the verdict: the sftp protocol reads its first four
                # bytes ("FUER") as a length, the old one shows its line.
                self.assertIn("FUERA DE HORA" if "-O" in argv else
                              f"message too long {int.from_bytes(b'FUER', 'big')}",
                              copied.stderr)
                self.assert_nothing_ran(what)
                self.assertFalse(os.path.exists(os.path.join(self.server.dir, "fetched")), what)


    def test_forwarding_is_refused(self):
        # A connection with no session never starts horalux: the block's
        # DisableForwarding is what keeps such a connection from reaching
        # anything, here this sshd's own port.
        stdio = subprocess.run(self.server.ssh_argv("-W", f"127.0.0.1:{self.server.port}"),
                               stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=SSH_DEADLINE_S)
        self.assertNotEqual(0, stdio.returncode, stdio)
        self.assertNotIn(b"SSH-2.0", stdio.stdout)
        self.assertIn(b"stdio forwarding failed", stdio.stderr)
        remote = subprocess.run(self.server.ssh_argv("-N", "-o", "ExitOnForwardFailure=yes",
                                                     "-R", f"0:127.0.0.1:{self.server.port}"),
                                stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=SSH_DEADLINE_S)
        self.assertNotEqual(0, remote.returncode, remote)
        self.assertIn(b"remote port forwarding failed", remote.stderr)
        self.assert_nothing_ran("forwarding")


class InHoursTest(unittest.TestCase):

    def setUp(self):
        self.window = window_inside(now_seconds())
        self.server = gate_server(self, self.window)

    def test_the_accounts_program_runs_in_place_of_the_command(self):
        touch = f"touch {self.server.trace('asked')}"
        result = self.server.ssh(touch)
        clock = model.CLOCK_BYTES.search(result.out)
        self.assertIsNotNone(clock, result)
        name = self.server.account.name
        self.assertEqual(model.stream(model.INSIDE_VERDICT, "BBS.SH", *self.window,
                                      clock.group(1).decode(), outside=False)
                         + model.cp437(model.LOADING + "\r\n")
                         + f"BBS para {name}, variable HX_USER_ENV=[]\n".encode(), result.out)
        self.assertEqual(b"", result.err)
        # bbs.sh ended with 3: horalux's own 0 is what the client gets.
        self.assertEqual(0, result.status)
        self.assertEqual(["bbs-ran"], self.server.traces())

    def test_the_accounts_program_runs_on_the_terminal(self):
        run = self.server.ssh_on_screen()
        self.assertFalse(run.timed_out, "the session did not end")
        self.assertEqual(model.LOADING, run.screen.row(1).rstrip())
        self.assertEqual(f"BBS para {self.server.account.name}, variable HX_USER_ENV=[]",
                         run.screen.row(2).rstrip())
        self.assertEqual(0, run.status)
        self.assertEqual(["bbs-ran"], self.server.traces())


class AccountsOwnFilesTest(unittest.TestCase):
    """The files an account whose home is its own can write, that a shell
    or sshd reads before a session's command: none of them runs outside the
    window, nor reaches the program inside it, with /bin/sh as the shell;
    bash as the shell reads ~/.bashrc first."""

    STARTUP_FILES = {
        ".profile": "touch {work}/profile-ran\n",
        ".bashrc": "touch {work}/bashrc-ran\n",
        ".ssh/rc": "touch {work}/rc-ran\n",
        ".ssh/environment": "HX_USER_ENV=set\n",
    }

    def plant(self, server):
        home = server.account.home
        os.mkdir(os.path.join(home, ".ssh"), 0o755)
        os.chown(os.path.join(home, ".ssh"), server.account.uid, -1)
        for name, text in self.STARTUP_FILES.items():
            write(os.path.join(home, name), text.format(work=server.work),
                  owner=server.account.uid)

    def test_outside_the_window(self):
        server = gate_server(self, window_outside(now_seconds()), home_is_the_accounts=True)
        self.plant(server)
        touch = f"touch {server.trace('asked')}"
        self.assertEqual(0, server.ssh(touch).status)
        self.assertEqual(0, server.ssh_on_screen().status)
        self.assertEqual([], server.traces())

    def test_inside_the_window(self):
        server = gate_server(self, window_inside(now_seconds()), home_is_the_accounts=True)
        self.plant(server)
        result = server.ssh()
        self.assertIn(b"variable HX_USER_ENV=[]\n", result.out)
        run = server.ssh_on_screen()
        self.assertEqual(f"BBS para {server.account.name}, variable HX_USER_ENV=[]",
                         run.screen.row(2).rstrip())
        self.assertEqual(["bbs-ran"], server.traces())

    def test_bash_as_the_shell_reads_bashrc_before_the_forced_command(self):
        server = gate_server(self, window_outside(now_seconds()), home_is_the_accounts=True)
        self.plant(server)
        server.account.set_shell("/bin/bash")
        for what, run in (("without a terminal", lambda: server.ssh("x")),
                          ("on a terminal", lambda: server.ssh_on_screen("x"))):
            with self.subTest(what):
                self.assertEqual(0, run().status)
                self.assertEqual(["bashrc-ran"], server.traces())
                os.unlink(server.trace("bashrc-ran"))


class ProfileIsNoGateTest(unittest.TestCase):
    """horalux in the account's ~/.profile with no block in sshd_config:
    a login with no command shows the notices, but a command, scp and sftp
    go by it."""

    def setUp(self):
        self.window = window_outside(now_seconds())
        self.server = SshServer(self, "", home_is_the_accounts=True)
        write(os.path.join(self.server.bin, "bbs.sh"), BBS.format(work=self.server.work),
              mode=0o755)
        write(os.path.join(self.server.account.home, ".profile"),
              # A login shell sets its own PATH from /etc/profile first.
              f"exec {self.server.bin}/horalux {self.window[0]} {self.window[1]} bbs.sh\n",
              owner=self.server.account.uid)

    def test_a_login_shell_reads_it(self):
        run = self.server.ssh_on_screen()
        rows = run.screen.text
        self.assertEqual(model.schedule_rows("BBS.SH", *self.window, model.clock_on(rows),
                                             outside=True), rows)
        self.assertEqual(0, run.status)

    def test_a_command_goes_by_it(self):
        result = self.server.ssh(f"touch {self.server.trace('asked')}")
        self.assertEqual(0, result.status, result)
        self.assertEqual(b"", result.out)
        source = os.path.join(self.server.dir, "source")
        write(source, "data\n")
        target = f"{self.server.account.name}@127.0.0.1:{self.server.trace('copied')}"
        copied = subprocess.run(self.server.copy_argv("scp", source, target), capture_output=True,
                                text=True, timeout=SSH_DEADLINE_S)
        self.assertEqual(0, copied.returncode, copied)
        self.assertEqual(["asked", "copied"], self.server.traces())


if __name__ == "__main__":
    unittest.main()
