"""The goals the benchmarks' figures are held to, one table for both
(run_bench.py for the POSIX build, wine_bench.py for horalux.exe), and the
judge they use with --check.

GOALS maps a figure's key to (limit, "max" or "min", unit, text): the figure,
in that unit, must be at most (max) or at least (min) the limit; text says
the goal in words. A benchmark notes each figure it measures under its key
(figures[key] = value); a goal whose figure a run did not measure at all is
not judged, one measured as NaN (the measurement failed) falls short.
"""

import math

# One block of the audio output: the pipe sink writes what it has played
# in blocks, the disk driver through a 4 KiB stdio buffer (2048 samples);
# 50 ms beyond it, a buffer or two of the output.
_BLOCK_MS = 2048 * 1000 / 48000

# The sound's goals, each on the routes it is measured on.
_BOTH = ("pulseaudio", "disk")
_ROUTE_GOALS = [
    ("pace_off_ms", _BOTH, (_BLOCK_MS + 50, "max", "ms",
                            "the sweep heard, first to last sample, against its length "
                            "(825 tone periods)")),
    ("bell_after_last_ms", _BOTH, (0, "min", "ms", "the bell after the sweep's last sample")),
    ("end_after_last_ms", _BOTH, (30, "max", "ms",
                                  "the run's end after the sweep's last sample")),
    ("long_latency_extra_ms", ("pulseaudio",),
     (_BLOCK_MS + 30, "max", "ms", "a run on a 300 ms buffer, beyond the sweep and the latency")),
    ("command_after_loading_ms", _BOTH, (20, "max", "ms",
                                         "the launched command's first output after the "
                                         "loading line")),
    ("cut_off_loading_ms", _BOTH, (_BLOCK_MS + 50, "max", "ms",
                                   "the last sample before a launch, either side of the "
                                   "loading line")),
    ("sound_after_break_ms", _BOTH, (_BLOCK_MS + 50, "max", "ms",
                                     "the last sample after the break key")),
    ("end_after_key_ms", _BOTH, (30, "max", "ms",
                                 "the run's end after the closing prompt's key")),
]

GOALS = {
    # run_bench.py, the POSIX build.
    "run.outside_cpu_share": (2.0, "max", "%", "outside run, processor time under 2 % of wall"),
    "run.verdict_vs_echo": (1.1, "max", "x",
                            "start to the verdict word on a pipe under 1.1 x /bin/echo to its line"),
    "run.quiet_peak_memory": (3.5, "max", "MiB", "no sound output, peak memory under 3.5 MiB"),
    "run.quiet_cpu_share": (0.5, "max", "%", "no sound output, processor time under 0.5 % of wall"),
    "run.command_resident_no_output": (4.0, "max", "MiB",
                                       "while the command runs (no output), resident under 4 MiB"),
    "run.command_threads_no_output": (1, "max", "", "while the command runs (no output), 1 thread"),
    "run.command_resident_disk": (4.0, "max", "MiB",
                                  "while the command runs (disk driver), resident under 4 MiB"),
    "run.command_threads_disk": (1, "max", "", "while the command runs (disk driver), 1 thread"),
    # The outside run on each audio route, against the ideal 1.416 s: a
    # sound server's own start and its buffer are all it may add.
    "route.pulseaudio.vs_ideal": (1.05, "max", "x",
                                  "outside run through PulseAudio (pipe sink) within 1.05 x the ideal"),
    # The sound as it comes out, on PulseAudio (its pipe sink) and on SDL's
    # disk driver (to a FIFO), read as it is written: _ROUTE_GOALS below.
    **{f"sound.{route}.{name}": goal
       for name, routes, goal in _ROUTE_GOALS for route in routes},
    "sound.late_open.heard_beyond_delay_ms": (_BLOCK_MS + 50, "max", "ms",
                                              "a device opened 120 ms late: the sweep heard "
                                              "after its timeline's end, beyond that delay"),
    # wine_bench.py, horalux.exe under wine.
    "wine.outside_vs_ideal": (1.15, "max", "x",
                              "outside run (ALSA file device), wall less wine's own start "
                              "(cmd.exe /C exit) within 1.15 x the ideal 1.416 s"),
    "wine.outside_vs_ideal_null": (1.15, "max", "x",
                                   "outside run (ALSA null device), wall less wine's own start "
                                   "within 1.15 x the ideal"),
    "wine.bell_after_sweep": (100.0, "max", "ms",
                              "the bell on standard output within 0.1 s after the sweep's last "
                              "sample reached the device (median)"),
    "wine.bell_after_sweep_least": (0.0, "min", "ms",
                                    "the bell never before the sweep's last sample reached the "
                                    "device (the least of the runs)"),
}


def goal_text(key):
    """The goal of a figure in words, for a row's note; "" when it has none."""
    goal = GOALS.get(key)
    return f"goal: {goal[3]}" if goal else ""


def judge(figures, goals=GOALS):
    """Each measured figure that has a goal, against it: a line for each
    shortfall with the figure and the goal (empty when all held)."""
    shortfalls = []
    for key, (limit, sense, unit, text) in goals.items():
        if key not in figures:
            continue
        value = figures[key]
        if value is None or (isinstance(value, float) and math.isnan(value)):
            shortfalls.append(f"{key}: not measured; goal: {text}")
            continue
        held = value <= limit if sense == "max" else value >= limit
        if not held:
            bound = "at most" if sense == "max" else "at least"
            shortfalls.append(f"{key}: {value:.4g} {unit}, goal {bound} {limit:g} {unit} ({text})")
    return shortfalls


def check(figures, goals=GOALS):
    """Prints how the measured figures stand against their goals; the exit
    status: 0 when every goal held, 1 when any fell short."""
    judged = [key for key in goals if key in figures]
    shortfalls = judge(figures, goals)
    print()
    if shortfalls:
        print(f"--check: {len(shortfalls)} of {len(judged)} goals not held:")
        for line in shortfalls:
            print(f"  {line}")
        return 1
    print(f"--check: all {len(judged)} goals held")
    return 0
