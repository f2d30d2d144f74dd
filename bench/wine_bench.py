#!/usr/bin/env python3
"""Figures for horalux.exe under wine, printed as a table; nothing is
asserted. The same figures as run_bench.py gives for the POSIX build, with
wine's own start as a reference:

  bench/wine_bench.py [--exe build-win/horalux.exe] [--prefix build-win/wineprefix] [--runs 7]

- wall time of a whole outside run against its ideal length (the 25 tones of
  the sweep, 825 tone periods of 2048 / 1193182 s, then the bell), and
  against the ideal plus wine starting and ending a program (cmd.exe /C
  exit);
- processor time of the program's process (wine's server and services
  work beside it and are not counted), against that of cmd.exe /C exit;
- start to the verdict word on a pipe, against cmd.exe /C echo writing its
  line under the same wine.

Wine's server is started first and kept warm (a cold start takes seconds);
sound goes to ALSA's null device.
"""

import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from run_bench import (OUTSIDE_ALWAYS, SWEEP_PERIODS, TONE_PERIOD_S,  # noqa: E402
                       first_line_after, median, row, spawn_measured)

ROOT = os.path.dirname(HERE)
LOADER = "/usr/lib/wine/wine64" if os.access("/usr/lib/wine/wine64", os.X_OK) else "wine"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--exe", default=os.path.join(ROOT, "build-win", "horalux.exe"))
    parser.add_argument("--prefix", default=os.path.join(ROOT, "build-win", "wineprefix"))
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    if not os.path.exists(args.exe):
        sys.exit(f"no horalux.exe at {args.exe}")
    prefix = os.path.abspath(args.prefix)
    subprocess.run([os.path.join(ROOT, "scripts", "wine-run"), "--prefix", prefix, "--start"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory() as scratch:
        alsa = os.path.join(scratch, "alsa.conf")
        with open(alsa, "w") as f:
            f.write("pcm.!default { type null }\nctl.!default { type hw card 0 }\n")
        env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", ALSA_CONFIG_PATH=alsa)
        env.pop("COMSPEC", None)
        exe = [LOADER, os.path.abspath(args.exe)]

        print(f"horalux.exe {args.exe} under {LOADER}, {args.runs} runs each, medians")
        print(f"{'figure':38} {'value':>12} {'':4} {'reference':>12} {'ratio':>8}")

        # A warm-up run each: the first start of a program loads its DLLs.
        spawn_measured([*exe, *OUTSIDE_ALWAYS], env)
        spawn_measured([LOADER, "cmd", "/c", "exit"], env)

        wine_runs = [spawn_measured([LOADER, "cmd", "/c", "exit"], env) for _ in range(args.runs)]
        wine_start = [r[0] for r in wine_runs]
        walls, cpus = [], []
        for _ in range(args.runs):
            wall, cpu, _, _ = spawn_measured([*exe, *OUTSIDE_ALWAYS], env)
            walls.append(wall)
            cpus.append(cpu)
        ideal = SWEEP_PERIODS * TONE_PERIOD_S
        row("outside run, wall", median(walls), "s", ideal, "ideal: sweep, then the bell")
        row("  against ideal + wine's start", median(walls), "s", ideal + median(wine_start),
            f"cmd.exe /C exit: {median(wine_start):.3f} s")
        row("outside run, processor / wall", 100 * median([c / w for c, w in zip(cpus, walls)]),
            "%", None, "the program's process alone")
        row("outside run, processor time", median(cpus), "s", median([r[1] for r in wine_runs]),
            "against cmd.exe /C exit")

        def verdict_then_end(proc, start):
            seen = first_line_after(proc, start)
            proc.terminate()
            return seen

        verdict = [spawn_measured([*exe, *OUTSIDE_ALWAYS], env, subprocess.PIPE,
                                  verdict_then_end)[3] for _ in range(args.runs)]
        echo_line = [spawn_measured([LOADER, "cmd", "/c", "echo", "x"], env, subprocess.PIPE,
                                    first_line_after)[3] for _ in range(args.runs)]
        row("start to verdict (pipe)", 1000 * median(verdict), "ms", 1000 * median(echo_line),
            "against cmd.exe /C echo to its line")


if __name__ == "__main__":
    main()
