#!/usr/bin/env python3
"""Runs a Windows test program under wine inside a real console: wine's
console on a private tmux pane of 80 x 25, so that the program has a console
screen buffer and console input as a user's would. Its standard output and
error go to a file, printed here when it ends; the exit status is its own.

  run_in_console.py PROGRAM.exe [arguments]

Environment: HORALUX_WINEPREFIX, the wine prefix (scripts/wine-run makes it).
"""

import os
import shlex
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_RUN = os.path.join(HERE, "..", "..", "scripts", "wine-run")
DEADLINE_S = 240


def main():
    program, args = sys.argv[1], sys.argv[2:]
    prefix = os.environ["HORALUX_WINEPREFIX"]
    subprocess.run([WINE_RUN, "--prefix", prefix, "--start"], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory(prefix="horalux-console-") as work:
        out = os.path.join(work, "out")
        status = os.path.join(work, "status")
        socket = os.path.join(work, "tmux")
        line = " ".join(shlex.quote(a) for a in [WINE_RUN, "--prefix", prefix, "--", program, *args])
        shell = f"{line} >{shlex.quote(out)} 2>&1; echo $? >{shlex.quote(status)}.new; " \
                f"mv {shlex.quote(status)}.new {shlex.quote(status)}"
        env = {k: v for k, v in os.environ.items() if k not in ("TMUX", "TMUX_PANE")}
        subprocess.run(["tmux", "-S", socket, "-f", "/dev/null", "new-session", "-d", "-x", "80",
                        "-y", "25", "sh", "-c", shell], check=True, env=env, cwd=work)
        try:
            deadline = time.monotonic() + DEADLINE_S
            while not os.path.exists(status):
                if time.monotonic() > deadline:
                    print(f"{program} did not end within {DEADLINE_S} s", file=sys.stderr)
                    return 1
                time.sleep(0.05)
            with open(out, "rb") as f:
                sys.stdout.buffer.write(f.read())
            with open(status) as f:
                return int(f.read())
        finally:
            subprocess.run(["tmux", "-S", socket, "kill-server"], capture_output=True)


if __name__ == "__main__":
    sys.exit(main())
