"""What the sound costs the program's own process. Where nothing could
sound (no server, no card, no configuration that routes elsewhere) the
audio library is never mapped by the run or any process of it, and the
sweep keeps its timing in silence. Where something could (SDL_AUDIODRIVER
set, a PulseAudio server of the test's own), the sweep is heard as ever,
played by a process of the run's own: the run itself never maps the
library. While a launched command runs, the run maps no audio library and
has one thread. The memory and time figures are in bench/run_bench.py."""

import glob
import os
import select
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
import sound
from fixtures import faults

OUTSIDE_ARGS = [*faults.ALWAYS_OUTSIDE, "x"]
AUDIO_LIBRARIES = ("libSDL2", "libpulse", "libasound")
STARTED = b"<command started>"
# Variables that name an audio output outright.
AUDIO_VARIABLES = ("SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE", "PULSE_SERVER", "PIPEWIRE_REMOTE",
                   "JACK_DEFAULT_SERVER", "AUDIODEV", "ALSA_CONFIG_PATH", "XDG_CONFIG_HOME")
# The sweep: 25 tones of 33 tone periods.
SWEEP_NS = 25 * sound.TONE_SAMPLES * 1_000_000_000 // sound.SAMPLE_RATE_HZ


def system_audio():
    """An output of the machine's own that any run could reach."""
    paths = [*glob.glob("/dev/snd/pcmC*D*p"), "/dev/dsp", "/etc/asound.conf",
             "/var/run/pulse/native", "/run/pulse/native",
             *glob.glob(f"/dev/shm/jack_default_{os.getuid()}_0"),
             *glob.glob(f"/dev/shm/jack-{os.getuid()}")]
    return [p for p in paths if os.path.exists(p)]


def descendants(pid):
    """pid and every process below it, from /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
    found, frontier = [pid], [pid]
    while frontier:
        frontier = [p for p, parent in parents.items() if parent in frontier]
        found.extend(frontier)
    return found


def audio_mapped(pid):
    """The audio libraries that process pid maps now."""
    try:
        with open(f"/proc/{pid}/maps") as f:
            maps = f.read()
    except OSError:
        return set()
    return {name for name in AUDIO_LIBRARIES if name in maps}


def thread_count(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def children(pid):
    """The processes whose parent is pid, with their states ('Z': ended,
    not reaped yet)."""
    with open(f"/proc/{pid}/task/{pid}/children") as f:
        found = [int(p) for p in f.read().split()]
    states = []
    for child in found:
        try:
            with open(f"/proc/{child}/stat") as f:
                states.append((child, f.read().rsplit(")", 1)[1].split()[0]))
        except OSError:
            pass
    return states


class WatchedRun:
    """The real binary with its output on a pipe, watched as it runs: which
    audio libraries the run itself mapped, and which any process below it
    did, read from /proc every few ms; the arrival of each mark, the end."""

    def __init__(self, args, env, until=None, also_watched=()):
        self.started_ns = time.monotonic_ns()
        self.proc = subprocess.Popen([harness.horalux_binary(), *args], env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, start_new_session=True)
        watch = sound.WaitWatch(self.proc.pid, *also_watched)
        self.own, self.below = set(), set()
        self.out = b""
        deadline = time.monotonic() + 30
        while self.proc.poll() is None:
            if time.monotonic() > deadline:
                self.proc.kill()
                raise AssertionError(f"horalux {args} still running after 30 s")
            self.own |= audio_mapped(self.proc.pid)
            for pid in descendants(self.proc.pid)[1:]:
                self.below |= audio_mapped(pid)
            ready, _, _ = select.select([self.proc.stdout], [], [], 0.005)
            if ready:
                self.out += os.read(self.proc.stdout.fileno(), 65536)
                if until is not None and until(self):
                    until = None
        self.ended_ns = time.monotonic_ns()
        self.starved = watch.starved()
        self.out += self.proc.stdout.read()
        self.err = self.proc.stderr.read()
        self.proc.stdout.close()
        self.proc.stderr.close()
        self.status = self.proc.returncode


def quiet_environment(home, extra=None):
    """The real clock, nothing that names an audio output, and a home and a
    runtime directory of the test's own, empty."""
    env = faults.real_clock_environment()
    for name in AUDIO_VARIABLES:
        env.pop(name, None)
    env.update({"HOME": home, "XDG_RUNTIME_DIR": home})
    env.update(extra or {})
    return env


class SoundLightTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="horalux-home-")
        self.addCleanup(shutil.rmtree, self.home, True)

    def test_outside_run_by_the_outputs_there_are(self):
        for name in ("no output", "disk driver", "pulseaudio server"):
            with self.subTest(name):
                if name == "no output":
                    self.outside_in_silence()
                    continue
                for take in sound.takes(self):
                    with take:
                        self.outside_heard(name, take)

    def outside_in_silence(self):
        reachable = system_audio()
        if reachable:
            self.skipTest(f"the machine has an output of its own: {reachable}")
        run = WatchedRun(OUTSIDE_ARGS, quiet_environment(self.home))
        self.check_outside_run(run)
        self.assertEqual(set(), run.below)
        # Silent, and on time all the same: the bell after the sweep's length.
        self.assertGreater(run.ended_ns - run.started_ns, SWEEP_NS * 0.95)

    def outside_heard(self, name, take):
        if name == "disk driver":
            fifo = os.path.join(self.home, "sound.raw")
            if not os.path.exists(fifo):
                os.mkfifo(fifo)
            capture = sound.Capture(fifo)
            watched = ()
            env = quiet_environment(self.home, {"SDL_AUDIODRIVER": "disk",
                                                "SDL_DISKAUDIOFILE": fifo})
        else:
            capture = sound.PulseServer()
            self.addCleanup(capture.close)
            watched = (capture.proc.pid,)
            # Found by SDL itself: no driver named.
            env = quiet_environment(self.home,
                                    {"PULSE_SERVER": capture.client_env["PULSE_SERVER"]})
        run = WatchedRun(OUTSIDE_ARGS, env, also_watched=watched)
        self.check_outside_run(run)
        self.assertIn("libSDL2", run.below)
        samples, _ = capture.finish()
        take.starved = run.starved
        tones, problems, slack = sound.heard_tones(samples)
        self.assertEqual([], problems + sound.sweep_problems(tones, slack=slack))

    def check_outside_run(self, run):
        self.assertEqual(0, run.status)
        self.assertEqual(b"", run.err)
        self.assertTrue(run.out.endswith(sound.BELL), run.out[-40:])
        self.assertEqual(set(), run.own)

    def test_a_launched_command_runs_beside_no_audio(self):
        for name in ("no output", "disk driver"):
            with self.subTest(name):
                scratch = tempfile.mkdtemp(prefix="horalux-launch-")
                self.addCleanup(shutil.rmtree, scratch, True)
                release = os.path.join(scratch, "release")
                interpreter = os.path.join(scratch, "interpreter")
                with open(interpreter, "w") as f:
                    f.write(f"#!/bin/sh\nprintf '{STARTED.decode()}'\n"
                            f"i=0; while [ ! -e {release} ] && [ $i -lt 2000 ]; do "
                            f"sleep 0.01; i=$((i+1)); done\n")
                os.chmod(interpreter, 0o755)
                extra = {"COMSPEC": interpreter}
                if name == "disk driver":
                    extra.update({"SDL_AUDIODRIVER": "disk",
                                  "SDL_DISKAUDIOFILE": os.path.join(scratch, "sound.raw")})
                env = quiet_environment(self.home, extra)
                seen = {}

                def look(run):
                    if STARTED not in run.out:
                        return False
                    seen["maps"] = audio_mapped(run.proc.pid)
                    seen["threads"] = thread_count(run.proc.pid)
                    # Whatever played the sweep ends as the command starts
                    # (closing its output takes a buffer's time), and is
                    # reaped then, not left an ended process for as long
                    # as the command runs: the interpreter is soon the
                    # run's only child.
                    deadline = time.monotonic() + 2
                    while (len(children(run.proc.pid)) > 1
                           and time.monotonic() < deadline):
                        time.sleep(0.01)
                    seen["children"] = children(run.proc.pid)
                    open(release, "w").close()
                    return True

                run = WatchedRun([*faults.real_clock_inside_window(), "x"], env, until=look)
                self.assertEqual(0, run.status, run.out[-200:])
                self.assertEqual(b"", run.err)
                self.assertIn("maps", seen, run.out[-200:])
                self.assertEqual(set(), seen["maps"])
                self.assertEqual(1, seen["threads"])
                self.assertEqual(1, len(seen["children"]), seen["children"])
                self.assertEqual(set(), run.own)


if __name__ == "__main__":
    unittest.main()
