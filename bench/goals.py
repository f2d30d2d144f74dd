"""The goals the benchmarks are judged by (--check): key -> (limit, "max" or
"min", unit, what the figure is). A figure over a "max" limit, or under a
"min" one, misses its goal."""

# One block of the audio output: the pipe sink writes what it has played
# in blocks, the disk driver through a 4 KiB stdio buffer (2048 samples);
# 50 ms beyond it, a buffer or two of the output.
_BLOCK_MS = 2048 * 1000 / 48000

GOALS = {
    # The sound as it comes out, on PulseAudio (its pipe sink) and on SDL's
    # disk driver (to a FIFO), read as it is written.
    "sound.pulseaudio.pace_off_ms": (_BLOCK_MS + 50, "max", "ms",
                                     "the sweep heard, first to last sample, against its "
                                     "length (825 tone periods)"),
    "sound.disk.pace_off_ms": (_BLOCK_MS + 50, "max", "ms",
                               "the sweep heard, first to last sample, against its length"),
    "sound.pulseaudio.bell_after_last_ms": (0, "min", "ms",
                                            "the bell after the sweep's last sample"),
    "sound.disk.bell_after_last_ms": (0, "min", "ms", "the bell after the sweep's last sample"),
    "sound.pulseaudio.end_after_last_ms": (30, "max", "ms",
                                           "the run's end after the sweep's last sample"),
    "sound.disk.end_after_last_ms": (30, "max", "ms",
                                     "the run's end after the sweep's last sample"),
    "sound.pulseaudio.long_latency_extra_ms": (_BLOCK_MS + 30, "max", "ms",
                                               "a run on a 300 ms buffer, beyond the sweep "
                                               "and the latency"),
    "sound.pulseaudio.command_after_loading_ms": (20, "max", "ms",
                                                  "the launched command's first output after "
                                                  "the loading line"),
    "sound.disk.command_after_loading_ms": (20, "max", "ms",
                                            "the launched command's first output after the "
                                            "loading line"),
    "sound.pulseaudio.cut_off_loading_ms": (_BLOCK_MS + 50, "max", "ms",
                                            "the last sample before a launch, either side of "
                                            "the loading line"),
    "sound.disk.cut_off_loading_ms": (_BLOCK_MS + 50, "max", "ms",
                                      "the last sample before a launch, either side of the "
                                      "loading line"),
    "sound.pulseaudio.sound_after_break_ms": (_BLOCK_MS + 50, "max", "ms",
                                              "the last sample after the break key"),
    "sound.disk.sound_after_break_ms": (_BLOCK_MS + 50, "max", "ms",
                                        "the last sample after the break key"),
    "sound.pulseaudio.end_after_key_ms": (30, "max", "ms",
                                          "the run's end after the closing prompt's key"),
    "sound.disk.end_after_key_ms": (30, "max", "ms",
                                    "the run's end after the closing prompt's key"),
    "sound.late_open.heard_beyond_delay_ms": (_BLOCK_MS + 50, "max", "ms",
                                              "a device opened 120 ms late: the sweep heard "
                                              "after its timeline's end, beyond that delay"),
}
