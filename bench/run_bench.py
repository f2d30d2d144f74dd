#!/usr/bin/env python3
"""Whole-run figures for horalux, printed as a table; with --check each
figure that has a goal (bench/goals.py) is held to it, every shortfall
printed, and the exit status says whether all held.

  bench/run_bench.py [--horalux build/horalux] [--runs 7] [--check]

- wall time of a whole outside run against its ideal length: the 25 tones of
  the sweep (825 tone periods of 2048 / 1193182 s) and the bell after them;
- time from start to the launched command of an inside run, against the
  part of the sweep that sounds before the launch cuts it off;
- processor time (user + system, of horalux alone) against wall time;
- peak resident memory;
- start-to-verdict latency on a pipe, against /bin/true running to its end
  and `date +%T` writing its line;
- on a pseudo-terminal that answers the run's questions at once as kitty
  does (its device attributes end with an empty parameter), the time from
  the last question to the schedule screen, against the patience a missed
  answer would cost.

Runs use the machine's own audio stack unless SDL_AUDIODRIVER is set. The
inside run needs libfaketime to put the clock inside a window.

Then the same outside run on every audio route, beside the ideal: no device,
SDL's dummy driver, its disk driver (to a FIFO read here) and a PulseAudio
server of the bench's own (its pipe sink read here), with processor time,
peak memory, and, where the output is read, when the bell and the end of
the run come after the last sample; and at a launch (the real clock inside
a window), when the command starts after the loading line.

Then the sound's timing against its goals (bench/goals.py), on PulseAudio
and on the disk driver: the sweep's pace as heard, the bell and the end
after its last sample, a long server latency, the cut at a launch and at a
break, the end after the closing prompt's key, and a device that opens
late. These are the figures the end-to-end tests leave to the benchmark:
they depend on how busy the machine is.
"""

import argparse
import collections
import glob
import os
import pty
import select
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

from goals import check, goal_text

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

TONE_PERIOD_S = 2048 / 1193182
SWEEP_PERIODS = 825
# When the sweep returns, 33 to 67 periods of it are still to sound.
SWEEP_LEFT_PERIODS = (33, 67)
OUTSIDE_ALWAYS = ["07:00:00", "07:00:00", "x"]  # equal bounds: outside at every time of day
# A process's peak memory counts that of the process it was forked from:
# time(1), small, stands between the bench and the program.
TIME = "/usr/bin/time"
Usage = collections.namedtuple("Usage", "ru_utime ru_stime ru_maxrss")


def spawn_measured(argv, env=None, stdout=subprocess.DEVNULL, on_output=None):
    """Runs argv; returns (wall s, cpu s, peak rss KiB, result of on_output).
    The peak comes from time(1) where it is installed: a process forked
    from this script would count the script's own."""
    start = time.monotonic()
    peak_file = None
    if os.access(TIME, os.X_OK):
        handle, peak_file = tempfile.mkstemp(prefix="horalux-peak-")
        os.close(handle)
        argv = [TIME, "-f", "%M", "-o", peak_file, *argv]
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=stdout,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    seen = on_output(proc, start) if on_output else None
    _, status, usage = os.wait4(proc.pid, 0)
    if peak_file:
        try:
            with open(peak_file) as f:
                usage = Usage(usage.ru_utime, usage.ru_stime, int(f.read().split()[-1]))
        except (OSError, ValueError, IndexError):
            pass
        os.unlink(peak_file)
    wall = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.stdout:
        proc.stdout.close()
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, seen


def first_line_after(proc, start):
    """Seconds from start until the first line end arrives on proc's pipe."""
    data = b""
    fd = proc.stdout.fileno()
    while b"\n" not in data:
        chunk = os.read(fd, 256)
        if not chunk:
            return None
        data += chunk
    return time.monotonic() - start


def first_byte_after_spawn(argv, env):
    """Seconds from posix_spawn until the first byte of argv's output; the
    process is then ended and reaped."""
    read_end, write_end = os.pipe()
    start = time.monotonic()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=[
        (os.POSIX_SPAWN_DUP2, write_end, 1), (os.POSIX_SPAWN_CLOSE, read_end)])
    os.close(write_end)
    os.read(read_end, 1)
    seen = time.monotonic() - start
    try:
        os.kill(pid, 15)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)
    os.close(read_end)
    return seen


def faketime_library():
    hits = sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1") +
                  glob.glob("/usr/lib/faketime/libfaketime.so.1"))
    return hits[0] if hits else None


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


# The figures measured, under their keys in bench/goals.py.
FIGURES = {}


def row(name, value, unit, reference=None, note="", key=None, figure=None):
    """Prints a figure; with key, notes it for --check (figure, when given,
    is what the goal judges, else value) and shows its goal."""
    ref = "" if reference is None else f"{reference:12.4f}"
    ratio = "" if not reference else f"{value / reference:8.3f}"
    if key:
        FIGURES[key] = value if figure is None else figure
        note = "; ".join(n for n in (note, goal_text(key)) if n)
    print(f"{name:38} {value:12.4f} {unit:4} {ref:>12} {ratio:>8}  {note}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--horalux", default=os.path.join(root, "build", "horalux"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--check", action="store_true",
                        help="hold each figure to its goal; exit status 1 if any falls short")
    parser.add_argument("--sound-timing-only", action="store_true",
                        help="only the sound's timing against its goals")
    args = parser.parse_args()
    horalux = args.horalux
    if not os.access(horalux, os.X_OK):
        sys.exit(f"no horalux at {horalux}")
    env = dict(os.environ)
    env.pop("COLORTERM", None)
    if args.sound_timing_only:
        FIGURES.update(sound_timing(horalux, args.runs))
        if args.check:
            sys.exit(check(FIGURES))
        return

    print(f"horalux {horalux}, {args.runs} runs each, medians; "
          f"audio {env.get('SDL_AUDIODRIVER', 'the machine default')}")
    print(f"{'figure':38} {'value':>12} {'':4} {'reference':>12} {'ratio':>8}")

    # The whole outside run, output to /dev/null.
    walls, cpus, rss = [], [], []
    for _ in range(args.runs):
        wall, cpu, peak, _ = spawn_measured([horalux, *OUTSIDE_ALWAYS], env)
        walls.append(wall)
        cpus.append(cpu)
        rss.append(peak)
    ideal = SWEEP_PERIODS * TONE_PERIOD_S
    row("outside run, wall", median(walls), "s", ideal, "ideal: sweep, then the bell")
    cpu_share = [c / w for c, w in zip(cpus, walls)]
    row("outside run, processor time", median(cpus), "s")
    row("outside run, processor / wall", 100 * median(cpu_share), "%", key="run.outside_cpu_share")
    row("outside run, peak memory", median(rss) / 1024, "MiB")

    # The inside run: the interpreter (COMSPEC) writes the real time when
    # it starts, with the faked clock taken off it.
    library = faketime_library()
    if library:
        with tempfile.TemporaryDirectory() as scratch:
            stamp = os.path.join(scratch, "stamp")
            comspec = os.path.join(scratch, "interpreter")
            with open(comspec, "w") as f:
                f.write(f"#!/bin/sh\nexec env -u LD_PRELOAD date +%s.%N > {stamp}\n")
            os.chmod(comspec, 0o755)
            inside_env = dict(env, FAKETIME="@2026-12-22 09:00:00",
                              FAKETIME_DONT_FAKE_MONOTONIC="1", LD_PRELOAD=library, TZ="UTC",
                              COMSPEC=comspec)
            delays = []
            for _ in range(args.runs):
                started = time.time()
                spawn_measured([horalux, "08:00:00", "11:00:00", "x"], inside_env)
                try:
                    with open(stamp) as f:
                        delays.append(float(f.read()) - started)
                    os.unlink(stamp)
                except (OSError, ValueError):
                    delays.append(None)
            early, late = (SWEEP_PERIODS - n for n in reversed(SWEEP_LEFT_PERIODS))
            row("inside run, start to command", median(delays), "s", late * TONE_PERIOD_S,
                f"sweep before the launch: {early * TONE_PERIOD_S:.3f} to "
                f"{late * TONE_PERIOD_S:.3f} s")
    else:
        print("inside run: skipped, no libfaketime")

    # Start to verdict on a pipe; SIGTERM then ends the run early.
    def verdict_then_end(proc, start):
        seen = first_line_after(proc, start)
        proc.terminate()
        return seen

    # A start takes a millisecond or two and varies by more than the
    # difference looked for: these rows take many runs, taken in turns.
    starts = max(args.runs, 51)
    verdict, echo_line = [], []
    for _ in range(starts):
        verdict.append(spawn_measured([horalux, *OUTSIDE_ALWAYS], env, subprocess.PIPE,
                                      verdict_then_end)[3])
        echo_line.append(spawn_measured(["/bin/echo", "x"], env, subprocess.PIPE,
                                        first_line_after)[3])
    true_end = [spawn_measured(["/bin/true"], env)[0] for _ in range(starts)]
    date_line = [spawn_measured(["date", "+%T"], env, subprocess.PIPE, first_line_after)[3]
                 for _ in range(starts)]
    row("start to verdict (pipe)", 1000 * median(verdict), "ms")
    row("  against /bin/true to its end", 1000 * median(verdict), "ms", 1000 * median(true_end))
    row("  against date +%T to its line", 1000 * median(verdict), "ms", 1000 * median(date_line))
    row("  against /bin/echo to its line", 1000 * median(verdict), "ms", 1000 * median(echo_line),
        key="run.verdict_vs_echo", figure=median(verdict) / median(echo_line))
    # The same without time(1) and Popen in between, whose own start is most
    # of the figures above: posix_spawn to the first byte.
    direct, direct_echo = [], []
    for _ in range(4 * starts):
        direct.append(first_byte_after_spawn([horalux, *OUTSIDE_ALWAYS], env))
        direct_echo.append(first_byte_after_spawn(["/bin/echo", "x"], env))
    row("  spawned directly, against /bin/echo", 1000 * median(direct), "ms",
        1000 * median(direct_echo))

    answers_round_trip(horalux, max(args.runs, 21))
    light_at_rest(horalux, args.runs)
    audio_routes(horalux, args.runs)
    FIGURES.update(sound_timing(horalux, args.runs))
    if args.check:
        sys.exit(check(FIGURES))


# kitty's answers to the run's questions, each given as soon as it is asked.
KITTY_ANSWERS = {b"\x1b[?7$p": b"\x1b[?7;1$y", b"\x1b[?25$p": b"\x1b[?25;1$y",
                 b"\x1bP$qr\x1b\\": b"\x1bP1$r1;25r\x1b\\", b"\x1b[6n": b"\x1b[25;1R",
                 b"\x1b[c": b"\x1b[?62;c"}
# How long the start waits for an answer it could not read
# (ANSWER_PATIENCE_MS in src/platform/posix/terminal.h).
ANSWER_PATIENCE_S = 0.1


def answers_round_trip(horalux, runs):
    delays = []
    for _ in range(runs):
        pid, fd = pty.fork()
        if pid == 0:
            os.environ.update({"TERM": "xterm-256color", "SDL_AUDIODRIVER": "dummy"})
            os.execv(horalux, [horalux, *OUTSIDE_ALWAYS])
        out, answered, asked, drawn = b"", set(), None, None
        while drawn is None:
            ready, _, _ = select.select([fd], [], [], 5)
            try:
                chunk = os.read(fd, 4096) if ready else b""
            except OSError:
                chunk = b""
            if not chunk:
                break
            out += chunk
            for question, answer in KITTY_ANSWERS.items():
                if question in out and question not in answered:
                    answered.add(question)
                    os.write(fd, answer)
            if asked is None and b"\x1b[c" in out:
                asked = time.monotonic()
            if asked is not None and b"HORAS" in out:
                drawn = time.monotonic()
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        os.close(fd)
        delays.append(drawn - asked if drawn and asked else None)
    row("kitty's answers to the screen (pty)", 1000 * median(delays), "ms",
        1000 * ANSWER_PATIENCE_S, "an answer not read waits the patience out")


AUDIO_VARIABLES = ("SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE", "PULSE_SERVER", "PIPEWIRE_REMOTE",
                   "JACK_DEFAULT_SERVER", "AUDIODEV", "ALSA_CONFIG_PATH", "XDG_CONFIG_HOME")


def quiet_environment(home, extra=None):
    """Nothing that names an audio output, a home and runtime directory of
    our own, empty: a machine with no sound but what it has system-wide."""
    env = {k: v for k, v in os.environ.items() if k not in AUDIO_VARIABLES}
    env.pop("COLORTERM", None)
    env.update({"HOME": home, "XDG_RUNTIME_DIR": home, "TZ": "UTC"})
    env.update(extra or {})
    return env


def process_figures(pid):
    """Resident memory (KiB) and threads of a running process."""
    figures = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            figures[key] = value.split()
    return int(figures["VmRSS"][0]), int(figures["Threads"][0])


def child_processes(pid):
    """The pids whose parent is pid."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def peak_resident(pid):
    """The peak resident memory (KiB) of a process so far; 0 once gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def light_at_rest(horalux, runs):
    """The outside run with no sound output; and the run while a launched
    command runs, with no output and on SDL's disk driver."""
    print()
    with tempfile.TemporaryDirectory() as home:
        env = quiet_environment(home)
        walls, cpus, rss = [], [], []
        for _ in range(runs):
            wall, cpu, peak, _ = spawn_measured([horalux, *OUTSIDE_ALWAYS], env)
            walls.append(wall)
            cpus.append(cpu)
            rss.append(peak)
        row("no sound output, peak memory", median(rss) / 1024, "MiB", key="run.quiet_peak_memory")
        row("no sound output, processor time", median(cpus), "s")
        row("no sound output, processor / wall", 100 * median(c / w for c, w in zip(cpus, walls)),
            "%", key="run.quiet_cpu_share")

        library = faketime_library()
        if not library:
            print("while the command runs: skipped, no libfaketime")
            return
        scratch = os.path.join(home, "scratch")
        os.mkdir(scratch)
        release = os.path.join(scratch, "release")
        comspec = os.path.join(scratch, "interpreter")
        with open(comspec, "w") as f:
            f.write(f"#!/bin/sh\necho started\n"
                    f"while [ ! -e {release} ]; do sleep 0.01; done\n")
        os.chmod(comspec, 0o755)
        for name, key, extra in (("no output", "no_output", {}),
                                 ("disk driver", "disk", {"SDL_AUDIODRIVER": "disk",
                                                          "SDL_DISKAUDIOFILE": "/dev/null"})):
            inside_env = dict(env, FAKETIME="@2026-12-22 09:00:00",
                              FAKETIME_DONT_FAKE_MONOTONIC="1", LD_PRELOAD=library,
                              COMSPEC=comspec, **extra)
            resident, threads, others = [], [], []
            for _ in range(runs):
                proc = subprocess.Popen([horalux, "08:00:00", "11:00:00", "x"], env=inside_env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
                data = b""
                while b"started" not in data:
                    chunk = os.read(proc.stdout.fileno(), 4096)
                    if not chunk:
                        break
                    data += chunk
                # As the command starts; then how long until the process
                # that played the sweep has ended and been reaped.
                if proc.poll() is None:
                    started = time.monotonic()
                    kib, count = process_figures(proc.pid)
                    resident.append(kib)
                    threads.append(count)
                    while len(child_processes(proc.pid)) > 1 and time.monotonic() < started + 2:
                        time.sleep(0.001)
                    others.append(time.monotonic() - started)
                open(release, "w").close()
                proc.wait()
                proc.stdout.close()
                os.unlink(release)
            row(f"command running ({name}), resident", median(resident) / 1024, "MiB",
                key=f"run.command_resident_{key}")
            row(f"command running ({name}), threads", median(threads), "",
                key=f"run.command_threads_{key}")
            row(f"command running ({name}), sound gone", 1000 * median(others), "ms", None,
                "after the command's start, reaped")

    # The sound process's own peak, read from /proc while the sweep plays.
    with tempfile.TemporaryDirectory() as home:
        for name, extra in (("dummy driver", {"SDL_AUDIODRIVER": "dummy"}),
                            ("disk driver", {"SDL_AUDIODRIVER": "disk",
                                             "SDL_DISKAUDIOFILE": "/dev/null"})):
            env = quiet_environment(home, extra)
            peaks = []
            for _ in range(runs):
                proc = subprocess.Popen([horalux, *OUTSIDE_ALWAYS], env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
                peak = 0
                while proc.poll() is None:
                    for child in child_processes(proc.pid):
                        peak = max(peak, peak_resident(child))
                    time.sleep(0.005)
                peaks.append(peak)
            row(f"sound process ({name}), peak memory", median(peaks) / 1024, "MiB", None,
                "beside the run's own")


AUDIO_ROUTES = ("none", "dummy", "disk", "pulseaudio")


def route_run(route, horalux, args, marks, extra_env=None, peak_file=None):
    """One run of horalux on an audio route: (TimedRun, samples, arrivals);
    samples is None where the output is not read. With peak_file, time(1)
    writes the program's peak memory (KiB) there."""
    import sound
    from fixtures import faults
    env = faults.real_clock_environment(extra_env)
    env.pop("SDL_AUDIODRIVER", None)
    os.environ["HORALUX"] = horalux
    wrapper = [TIME, "-f", "%M", "-o", peak_file] if peak_file and os.access(TIME, os.X_OK) else []
    if route == "none":
        env["SDL_AUDIODRIVER"] = "nonexistent"
    elif route == "dummy":
        env["SDL_AUDIODRIVER"] = "dummy"
    if route == "pulseaudio":
        with sound.PulseServer() as server:
            env.update(server.client_env)
            run = sound.TimedRun(args, env, marks, wrapper)
            samples, arrivals = server.finish()
        return run, samples, arrivals
    if route == "disk":
        with tempfile.TemporaryDirectory() as scratch:
            fifo = os.path.join(scratch, "sound.raw")
            os.mkfifo(fifo)
            capture = sound.Capture(fifo)
            env.update(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=fifo)
            run = sound.TimedRun(args, env, marks, wrapper)
            samples, arrivals = capture.finish()
        return run, samples, arrivals
    return sound.TimedRun(args, env, marks, wrapper), None, None


def audio_routes(horalux, runs):
    import sound
    from fixtures import faults
    ideal = SWEEP_PERIODS * TONE_PERIOD_S
    loading, started = b"Cargando el programa...\r\n", b"<started>"
    print()
    print(f"outside run on each audio route, {runs} runs, medians; ideal {ideal:.4f} s")
    print(f"{'audio':12} {'whole run':>10} {'/ ideal':>8} {'cpu/wall':>9} {'peak':>9} "
          f"{'bell-last':>10} {'end-last':>9} {'command':>8}")
    with tempfile.TemporaryDirectory() as scratch:
        interpreter = os.path.join(scratch, "interpreter")
        with open(interpreter, "w") as f:
            f.write(f"#!/bin/sh\nprintf '{started.decode()}'\n")
        os.chmod(interpreter, 0o755)
        for route in AUDIO_ROUTES:
            walls, shares, peaks, bells, ends, commands = [], [], [], [], [], []
            try:
                for _ in range(runs):
                    peak_file = os.path.join(scratch, "peak")
                    run, samples, arrivals = route_run(route, horalux, OUTSIDE_ALWAYS,
                                                       [sound.BELL], peak_file=peak_file)
                    wall = (run.ended_ns - run.started_ns) / 1e9
                    walls.append(wall)
                    shares.append(run.cpu_s / wall)
                    try:
                        with open(peak_file) as f:
                            peaks.append(int(f.read().split()[-1]) / 1024)
                    except (OSError, ValueError, IndexError):
                        peaks.append(run.peak_kib / 1024)
                    if samples is not None:
                        span = sound.sound_span(samples)
                        if span:
                            last_ns = arrivals[span[1]]
                            bells.append((run.marks[sound.BELL] - last_ns) / 1e6)
                            ends.append((run.ended_ns - last_ns) / 1e6)
                    run, _, _ = route_run(route, horalux,
                                          [*faults.real_clock_inside_window(), "x"],
                                          [loading, started], {"COMSPEC": interpreter})
                    if run.marks[loading] and run.marks[started]:
                        commands.append((run.marks[started] - run.marks[loading]) / 1e6)
            except unittest.SkipTest as e:
                print(f"{route:12} skipped: {e}")
                continue
            ms = lambda values: f"{median(values):7.1f}ms" if values else "        -"
            print(f"{route:12} {median(walls):9.4f}s {median(walls) / ideal:8.3f} "
                  f"{100 * median(shares):8.2f}% {median(peaks):6.2f}MiB {ms(bells):>10} "
                  f"{ms(ends):>9} {ms(commands):>8}")
            FIGURES[f"route.{route}.vs_ideal"] = median(walls) / ideal
    print("bell-last, end-last: the bell byte and the run's end after the last sample was "
          "written\nto the output read here; command: the command's first output after the "
          "loading line")


class SoundRoute:
    """An audio output read here, for one run: PulseAudio (a server of the
    bench's own, its pipe sink) or SDL's disk driver (to a FIFO). env: what
    the run needs; finish(): (samples, arrival ns of each)."""

    def __init__(self, name, scratch, latency_ms=None):
        import sound
        self.name = name
        if name == "pulseaudio":
            self.server = sound.PulseServer()
            self.env = dict(self.server.client_env)
            if latency_ms is not None:
                self.env["PULSE_LATENCY_MSEC"] = str(latency_ms)
        else:
            fifo = os.path.join(scratch, "sound.raw")
            if os.path.exists(fifo):
                os.unlink(fifo)
            os.mkfifo(fifo)
            self.capture = sound.Capture(fifo)
            self.env = {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": fifo}

    def finish(self):
        if self.name == "pulseaudio":
            try:
                return self.server.finish()
            finally:
                self.server.close()
        return self.capture.finish()


def sound_timing(horalux, runs):
    """The sound's timing, each figure a median of runs, beside its goal;
    returns {key of bench/goals.py: figure}."""
    import goals
    import sound
    from fixtures import faults, pty_run
    os.environ["HORALUX"] = horalux
    sweep_ns = SWEEP_PERIODS * 2048 * 1e9 / 1193182
    loading, started = b"Cargando el programa...\r\n", b"<started>"
    figures = collections.defaultdict(list)

    def real_clock(extra):
        env = faults.real_clock_environment()
        env.pop("SDL_AUDIODRIVER", None)
        env.update(extra)
        return env

    with tempfile.TemporaryDirectory() as scratch:
        interpreter = os.path.join(scratch, "interpreter")
        with open(interpreter, "w") as f:
            f.write(f"#!/bin/sh\nprintf '{started.decode()}'\n")
        os.chmod(interpreter, 0o755)
        for name in ("pulseaudio", "disk"):
            try:
                for _ in range(runs):
                    # The outside run: pace, bell, end.
                    route = SoundRoute(name, scratch)
                    run = sound.TimedRun(OUTSIDE_ALWAYS, real_clock(route.env), [sound.BELL])
                    samples, arrivals = route.finish()
                    span = sound.sound_span(samples)
                    if span and run.marks[sound.BELL]:
                        first, last = span
                        heard_ns = arrivals[last] - arrivals[first]
                        figures[f"sound.{name}.pace_off_ms"].append(abs(heard_ns - sweep_ns) / 1e6)
                        figures[f"sound.{name}.bell_after_last_ms"].append(
                            (run.marks[sound.BELL] - arrivals[last]) / 1e6)
                        figures[f"sound.{name}.end_after_last_ms"].append(
                            (run.ended_ns - arrivals[last]) / 1e6)
                    # A launch: the command's start and the cut.
                    route = SoundRoute(name, scratch)
                    run = sound.TimedRun([*faults.real_clock_inside_window(), "x"],
                                         real_clock(dict(route.env, COMSPEC=interpreter)),
                                         [loading, started])
                    samples, arrivals = route.finish()
                    span = sound.sound_span(samples)
                    if run.marks[loading] and run.marks[started]:
                        figures[f"sound.{name}.command_after_loading_ms"].append(
                            (run.marks[started] - run.marks[loading]) / 1e6)
                        if span:
                            figures[f"sound.{name}.cut_off_loading_ms"].append(
                                abs(arrivals[span[1]] - run.marks[loading]) / 1e6)
                    # A break during the sweep, the closing prompt's key.
                    route = SoundRoute(name, scratch)
                    run = pty_run.run([horalux, *OUTSIDE_ALWAYS], real_clock(route.env),
                                      when_text=[(faults.SWEEP_TRIGGER.encode(),
                                                  ("keys", b"\x03")),
                                                 (faults.PROMPT.encode(),
                                                  ("key_when_waiting", b"x"))])
                    samples, arrivals = route.finish()
                    span = sound.sound_span(samples)
                    if len(run.typed_ns) >= 2 and run.ended_ns:
                        break_ns, key_ns = run.typed_ns[:2]
                        if span:
                            figures[f"sound.{name}.sound_after_break_ms"].append(
                                (arrivals[span[1]] - break_ns) / 1e6)
                        figures[f"sound.{name}.end_after_key_ms"].append(
                            (run.ended_ns - key_ns) / 1e6)
                    if name == "pulseaudio":
                        # A server asked for a 300 ms buffer.
                        route = SoundRoute(name, scratch, latency_ms=300)
                        run = sound.TimedRun(OUTSIDE_ALWAYS, real_clock(route.env), [sound.BELL])
                        route.finish()
                        figures["sound.pulseaudio.long_latency_extra_ms"].append(
                            (run.ended_ns - run.started_ns - sweep_ns - 300e6) / 1e6)
            except unittest.SkipTest as e:
                print(f"sound timing on {name}: skipped, {e}")
        # A device that opens 120 ms late (the sweep_audio tool, disk driver).
        tool = os.path.join(os.path.dirname(horalux), "tests", "sweep_audio")
        if os.access(tool, os.X_OK):
            for _ in range(runs):
                env = dict(os.environ, SDL_AUDIODRIVER="disk",
                           SDL_DISKAUDIOFILE=os.path.join(scratch, "late.raw"))
                done = subprocess.run([tool, "--open-late", "120"], env=env,
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                words = dict(w.split("=", 1) for w in done.stdout.decode().split())
                if "open_late_ns" in words and "heard_after_end_ns" in words:
                    figures["sound.late_open.heard_beyond_delay_ms"].append(
                        (int(words["heard_after_end_ns"]) - int(words["open_late_ns"])) / 1e6)
        else:
            print(f"late device: skipped, no {tool}")

    print()
    print(f"sound timing, {runs} runs, medians, against bench/goals.py")
    found = {}
    for key, (limit, kind, unit, text) in goals.GOALS.items():
        if not key.startswith("sound.") or not figures.get(key):
            continue
        value = median(figures[key])
        found[key] = value
        met = value <= limit if kind == "max" else value >= limit
        print(f"{key:44} {value:9.2f} {unit:3} {kind} {limit:7.2f}  "
              f"{'met' if met else 'MISSED'}  {text}")
    return found


if __name__ == "__main__":
    main()
