#!/usr/bin/env python3
"""Whole-run figures for horalux, printed as a table; nothing is asserted.

  bench/run_bench.py [--horalux build/horalux] [--runs 7]

- wall time of a whole outside run against its ideal length: the 25 tones of
  the sweep (825 tone periods of 2048 / 1193182 s) and the bell after them;
- time from start to the launched command of an inside run, against the
  part of the sweep that sounds before the launch cuts it off;
- processor time (user + system, of horalux alone) against wall time;
- peak resident memory;
- start-to-verdict latency on a pipe, against /bin/true running to its end
  and `date +%T` writing its line.

Runs use the machine's own audio stack unless SDL_AUDIODRIVER is set. The
inside run needs libfaketime to put the clock inside a window.
"""

import argparse
import glob
import os
import statistics
import subprocess
import sys
import tempfile
import time

TONE_PERIOD_S = 2048 / 1193182
SWEEP_PERIODS = 825
# When the sweep returns, 33 to 67 periods of it are still to sound.
SWEEP_LEFT_PERIODS = (33, 67)
OUTSIDE_ALWAYS = ["23:00:00", "07:00:00", "x"]  # outside at every time of day


def spawn_measured(argv, env=None, stdout=subprocess.DEVNULL, on_output=None):
    """Runs argv; returns (wall s, cpu s, peak rss KiB, result of on_output)."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=stdout,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    seen = on_output(proc, start) if on_output else None
    _, status, usage = os.wait4(proc.pid, 0)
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


def faketime_library():
    hits = sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1") +
                  glob.glob("/usr/lib/faketime/libfaketime.so.1"))
    return hits[0] if hits else None


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


def row(name, value, unit, reference=None, note=""):
    ref = "" if reference is None else f"{reference:12.4f}"
    ratio = "" if not reference else f"{value / reference:8.3f}"
    print(f"{name:38} {value:12.4f} {unit:4} {ref:>12} {ratio:>8}  {note}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--horalux", default=os.path.join(root, "build", "horalux"))
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    horalux = args.horalux
    if not os.access(horalux, os.X_OK):
        sys.exit(f"no horalux at {horalux}")
    env = dict(os.environ)
    env.pop("COLORTERM", None)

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
    row("outside run, processor / wall", 100 * median(cpu_share), "%", None, "goal under 2 %")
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

    verdict = [spawn_measured([horalux, *OUTSIDE_ALWAYS], env, subprocess.PIPE,
                              verdict_then_end)[3] for _ in range(args.runs)]
    true_end = [spawn_measured(["/bin/true"], env)[0] for _ in range(args.runs)]
    date_line = [spawn_measured(["date", "+%T"], env, subprocess.PIPE, first_line_after)[3]
                 for _ in range(args.runs)]
    row("start to verdict (pipe)", 1000 * median(verdict), "ms")
    row("  against /bin/true to its end", 1000 * median(verdict), "ms", 1000 * median(true_end))
    row("  against date +%T to its line", 1000 * median(verdict), "ms", 1000 * median(date_line))


if __name__ == "__main__":
    main()
