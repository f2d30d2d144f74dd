"""The cases of test_keys_typed once more on a kernel that refuses TIOCSTI
by its own setting: dev.tty.legacy_tiocsti set to 0 for the while, the run
made as a user who is not root (nobody). Skipped where the setting is not
there or cannot be changed, or the binary cannot be run as that user. The
setting is the whole machine's: ctest runs this file alone (RUN_SERIAL),
and a lock file keeps two suites run side by side (two clones, two build
folders) from changing it under each other."""

import fcntl
import os
import pwd
import subprocess
import unittest

import harness
import test_keys_typed as keys

SETTING = "/proc/sys/dev/tty/legacy_tiocsti"
LOCK = "/tmp/horalux-legacy-tiocsti.lock"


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
        cls.lock = open(LOCK, "a")
        fcntl.flock(cls.lock, fcntl.LOCK_EX)
        with open(SETTING) as f:
            cls.before = f.read().strip()
        try:
            with open(SETTING, "w") as f:
                f.write("0\n")
        except OSError as e:
            cls.unlock()
            raise unittest.SkipTest(f"{SETTING} cannot be set: {e}")

    @classmethod
    def tearDownClass(cls):
        try:
            with open(SETTING, "w") as f:
                f.write(cls.before + "\n")
        finally:
            cls.unlock()

    @classmethod
    def unlock(cls):
        fcntl.flock(cls.lock, fcntl.LOCK_UN)
        cls.lock.close()


if __name__ == "__main__":
    unittest.main()
