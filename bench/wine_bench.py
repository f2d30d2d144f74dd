#!/usr/bin/env python3
"""Figures for horalux.exe under wine, printed as a table; with --check
each figure that has a goal (bench/goals.py) is held to it, every shortfall
printed, and the exit status says whether all held. The same figures as
run_bench.py gives for the POSIX build, with wine's own start as a
reference:

  bench/wine_bench.py [--exe build-win/horalux.exe] [--prefix build-win/wineprefix] [--runs 7]
                      [--check]

- wall time of a whole outside run against its ideal length (the 25 tones of
  the sweep, 825 tone periods of 2048 / 1193182 s, then the bell), and
  against the ideal plus wine starting and ending a program (cmd.exe /C
  exit), on ALSA's null device and on its file device writing to a FIFO;
- on the file device, with the output on a pipe (the standard-output
  route), when the bell byte comes after the sweep's last sample reached
  the FIFO;
- processor time of the program's process (wine's server and services
  work beside it and are not counted), against that of cmd.exe /C exit;
- start to the verdict word on a pipe, against cmd.exe /C echo writing its
  line under the same wine.

Wine's server is started first and kept warm (a cold start takes seconds).
"""

import argparse
import array
import os
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from goals import check  # noqa: E402
from run_bench import (FIGURES, OUTSIDE_ALWAYS, SWEEP_PERIODS, TONE_PERIOD_S,  # noqa: E402
                       first_line_after, median, row, spawn_measured)

ROOT = os.path.dirname(HERE)
LOADER = "/usr/lib/wine/wine64" if os.access("/usr/lib/wine/wine64", os.X_OK) else "wine"
ALSA_NULL = "pcm.!default { type null }\nctl.!default { type hw card 0 }\n"
ALSA_FILE = ('pcm.!default {{ type file slave.pcm "nullpcm" file "{path}" format "raw" }}\n'
             'pcm.nullpcm {{ type null }}\nctl.!default {{ type hw card 0 }}\n')


def file_device_run(argv, env, scratch):
    """One run with ALSA's file device writing into a FIFO read here and the
    output on a pipe, both with arrival times: (wall s, processor s, bell
    after the last sounding sample arrived, in s, or None)."""
    fifo = os.path.join(scratch, "sound.raw")
    if os.path.exists(fifo):
        os.unlink(fifo)
    os.mkfifo(fifo)
    alsa = os.path.join(scratch, "alsa-file.conf")
    with open(alsa, "w") as f:
        f.write(ALSA_FILE.format(path=fifo))
    last_sound = []

    def read_sound():
        fd = os.open(fifo, os.O_RDONLY)
        samples, pending = 0, b""
        while True:
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            at = time.monotonic()
            pending += chunk
            whole = len(pending) // 2 * 2
            block = array.array("h", pending[:whole])
            pending = pending[whole:]
            if any(block):
                last_sound[:] = [at]
            samples += len(block)
        os.close(fd)

    reader = threading.Thread(target=read_sound, daemon=True)
    reader.start()
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=dict(env, ALSA_CONFIG_PATH=alsa), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    bell_at = None
    while True:
        chunk = os.read(proc.stdout.fileno(), 4096)
        if not chunk:
            break
        if bell_at is None and b"\x07" in chunk:
            bell_at = time.monotonic()
    _, _, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    proc.stdout.close()
    # A device that never opened leaves the reader waiting for a writer.
    try:
        os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
    except OSError:
        pass
    reader.join(5)
    after = bell_at - last_sound[0] if bell_at is not None and last_sound else None
    return wall, usage.ru_utime + usage.ru_stime, after


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--exe", default=os.path.join(ROOT, "build-win", "horalux.exe"))
    parser.add_argument("--prefix", default=os.path.join(ROOT, "build-win", "wineprefix"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--check", action="store_true",
                        help="hold each figure to its goal; exit status 1 if any falls short")
    args = parser.parse_args()
    if not os.path.exists(args.exe):
        sys.exit(f"no horalux.exe at {args.exe}")
    prefix = os.path.abspath(args.prefix)
    subprocess.run([os.path.join(ROOT, "scripts", "wine-run"), "--prefix", prefix, "--start"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory() as scratch:
        alsa = os.path.join(scratch, "alsa.conf")
        with open(alsa, "w") as f:
            f.write(ALSA_NULL)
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
        started = median(wine_start)
        row("outside run (null device), wall", median(walls), "s", ideal,
            "ideal: sweep, then the bell")
        row("  against ideal + wine's start", median(walls), "s", ideal + started,
            f"cmd.exe /C exit: {started:.3f} s")
        row("  less wine's start, against ideal", median(walls) - started, "s", ideal,
            key="wine.outside_vs_ideal_null", figure=(median(walls) - started) / ideal)
        row("outside run, processor / wall", 100 * median([c / w for c, w in zip(cpus, walls)]),
            "%", None, "the program's process alone")
        row("outside run, processor time", median(cpus), "s", median([r[1] for r in wine_runs]),
            "against cmd.exe /C exit")

        # The file device, into a FIFO; the output on a pipe.
        file_device_run(exe + OUTSIDE_ALWAYS, env, scratch)  # its warm-up
        file_runs = [file_device_run(exe + OUTSIDE_ALWAYS, env, scratch)
                     for _ in range(args.runs)]
        file_walls = [r[0] for r in file_runs]
        row("outside run (file device), wall", median(file_walls), "s", ideal + started,
            "against ideal + wine's start")
        row("  less wine's start, against ideal", median(file_walls) - started, "s", ideal,
            key="wine.outside_vs_ideal", figure=(median(file_walls) - started) / ideal)
        bells = [1000 * r[2] if r[2] is not None else None for r in file_runs]
        heard = [b for b in bells if b is not None]
        row("  bell after the sweep's last sample", median(bells), "ms",
            note=f"{len(heard)} of {len(bells)} runs sounded",
            key="wine.bell_after_sweep")
        row("  the least of the runs", min(heard) if heard else float("nan"), "ms",
            key="wine.bell_after_sweep_least")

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
    if args.check:
        sys.exit(check(FIGURES))


if __name__ == "__main__":
    main()
