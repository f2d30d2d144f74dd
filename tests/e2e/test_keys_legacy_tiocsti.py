"""The cases of test_keys_typed once more on a kernel that refuses TIOCSTI
by its own setting: dev.tty.legacy_tiocsti set to 0 for the while, the run
made as a user who is not root (nobody). Skipped where the setting is not
there or cannot be changed, or the binary cannot be run as that user. The
setting is the whole machine's; root's runs are not held to it, so the rest
of the suite runs beside these cases. The cases themselves, in this suite
or in another run side by side (two clones, two build folders), share the
setting through lock files: the first to come sets it to 0, the last to
leave puts back what the machine had."""

import contextlib
import fcntl
import os
import pwd
import subprocess
import unittest

import harness
import test_keys_typed as keys

SETTING = "/proc/sys/dev/tty/legacy_tiocsti"
# Held shared by each case while it needs the setting at 0, and for a moment
# alone by the last one to leave, while it puts the machine's value back.
USERS = "/tmp/horalux-legacy-tiocsti.lock"
# Held while the setting is changed; the machine's own value is kept in
# SAVED while any case holds the setting at 0.
GUARD = "/tmp/horalux-legacy-tiocsti.guard"
SAVED = "/tmp/horalux-legacy-tiocsti.before"


class SharedSetting:
    """The setting at 0 for as long as any holder holds it."""

    def __init__(self):
        self.users = open(USERS, "a")
        # Waits while a last holder puts the machine's value back.
        fcntl.flock(self.users, fcntl.LOCK_SH)
        try:
            with self.guarded():
                if not os.path.exists(SAVED):
                    with open(SETTING) as f:
                        before = f.read().strip()
                    with open(SAVED + ".new", "w") as f:
                        f.write(before + "\n")
                    os.replace(SAVED + ".new", SAVED)
                with open(SETTING, "w") as f:
                    f.write("0\n")
        except OSError:
            self.release()
            raise

    def release(self):
        fcntl.flock(self.users, fcntl.LOCK_UN)
        try:
            fcntl.flock(self.users, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            self.users.close()  # another holder still needs it
            return
        try:
            with self.guarded():
                if os.path.exists(SAVED):
                    with open(SAVED) as f:
                        before = f.read().strip()
                    with open(SETTING, "w") as f:
                        f.write(before + "\n")
                    os.unlink(SAVED)
        finally:
            self.users.close()

    @staticmethod
    @contextlib.contextmanager
    def guarded():
        with open(GUARD, "a") as guard:
            fcntl.flock(guard, fcntl.LOCK_EX)
            yield


def nobody():
    try:
        return pwd.getpwnam("nobody").pw_uid
    except KeyError:
        return None


class KeysTypedAsAnotherUserTest(keys.KeysTypedTest):
    refused = True
    user = nobody()

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0 or cls.user is None:
            raise unittest.SkipTest("needs root, to set the kernel's setting and run as nobody")
        if not os.path.exists(SETTING) or not os.access(SETTING, os.W_OK):
            raise unittest.SkipTest(f"{SETTING} is not there or cannot be written here")
        for program in (harness.horalux_binary(), "/usr/bin/python3"):
            runs = subprocess.run(["test", "-x", program], preexec_fn=lambda: os.setuid(cls.user))
            if runs.returncode != 0:
                raise unittest.SkipTest(f"nobody cannot run {program}")
        try:
            cls.setting = SharedSetting()
        except OSError as e:
            raise unittest.SkipTest(f"{SETTING} cannot be set: {e}")

    @classmethod
    def tearDownClass(cls):
        cls.setting.release()


if __name__ == "__main__":
    unittest.main()
