"""Helpers for the end-to-end tests of horalux.exe: the real program under
wine, at a clock set by libfaketime, in a tmux pane (through wine's
console) or with its output to a file. The tmux and clock helpers are those
of tests/e2e/harness.py.

Environment (set by ctest): HORALUX, the horalux.exe under test;
HORALUX_WINEPREFIX, the wine prefix of the build (scripts/wine-run makes it).
"""

import os
import shlex
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import harness  # noqa: E402

WINE_RUN = os.path.join(HERE, "..", "..", "scripts", "wine-run")
LOADER = "/usr/lib/wine/wine64" if os.access("/usr/lib/wine/wine64", os.X_OK) else "wine"

# ALSA with its default device on the null plugin: no sound card needed,
# and no "ALSA lib" complaints on the console.
ALSA_NULL = """pcm.!default { type null }
ctl.!default { type hw card 0 }
"""

# The default device writes what it is given into a raw file instead: the
# samples waveOut plays, as wine mixes them (48000 Hz, mono, 16-bit).
ALSA_FILE = """pcm.!default {{ type file slave.pcm "nullpcm" file "{path}" format "raw" }}
pcm.nullpcm {{ type null }}
ctl.!default {{ type hw card 0 }}
"""


def horalux_exe():
    path = os.environ.get("HORALUX", "")
    if not path.endswith(".exe") or not os.path.exists(path):
        raise unittest.SkipTest(f"no horalux.exe at {path!r} (set HORALUX)")
    return path


def wine_prefix():
    prefix = os.environ.get("HORALUX_WINEPREFIX")
    if not prefix:
        raise unittest.SkipTest("no wine prefix (set HORALUX_WINEPREFIX)")
    return prefix


def start_wine():
    """The prefix made and wine's server running, kept between programs, so
    that each run starts warm (a cold start takes seconds)."""
    subprocess.run([WINE_RUN, "--prefix", wine_prefix(), "--start"], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class AlsaConfig:
    """An ALSA configuration file for the runs of one test."""

    def __init__(self, capture_path=None):
        self.dir = tempfile.mkdtemp(prefix="horalux-alsa-")
        self.path = os.path.join(self.dir, "alsa.conf")
        with open(self.path, "w") as f:
            f.write(ALSA_FILE.format(path=capture_path) if capture_path else ALSA_NULL)

    def close(self):
        subprocess.run(["rm", "-rf", self.dir])


def wine_variables(when, alsa):
    variables = dict(harness.at(when, audio=None))
    variables.update({
        "WINEPREFIX": os.path.abspath(wine_prefix()),
        "WINEDEBUG": "-all",
        "WINEDLLOVERRIDES": "winemenubuilder.exe=d;mscoree=d;mshtml=d",
        "ALSA_CONFIG_PATH": alsa.path,
    })
    return variables


def shell_line(args, when, alsa, env=None, redirect=""):
    """The shell line that runs horalux.exe with args at `when` under wine."""
    variables = wine_variables(when, alsa)
    variables.update(env or {})
    prefix = " ".join(f"{k}={shlex.quote(v)}" for k, v in variables.items())
    words = " ".join(shlex.quote(a) for a in args)
    return f"env {prefix} {LOADER} {shlex.quote(horalux_exe())} {words}{redirect}"


def run_to_file(args, when, alsa, timeout=60):
    """horalux.exe with its standard output to a file and no console at all;
    a Result with the exit status and the bytes of the output."""
    env = harness.environment(wine_variables(when, alsa))
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.run([LOADER, horalux_exe(), *args], env=env,
                              stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=timeout,
                              start_new_session=True)
        out.seek(0)
        err.seek(0)
        return harness.Result(proc.returncode, out.read(), err.read())
