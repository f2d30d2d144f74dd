#!/usr/bin/env python3
"""Makes docs/schedule-screen.png: a real run of horalux (outside its window)
on a libvterm terminal through the vterm_run test tool, its final screen
drawn cell by cell in the VGA font and colours.

    python3 docs/make_screenshot.py [build-dir]

Needs python3-pil and the console fonts of the kbd package
(/usr/share/consolefonts/Uni2-VGA16.psf.gz); neither is needed to build or
test the program.
"""

import gzip
import json
import os
import subprocess
import sys
import tempfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
FONT = "/usr/share/consolefonts/Uni2-VGA16.psf.gz"


def load_psf(path):
    """A PSF1 or PSF2 font: (width, height, {character: rows of bits})."""
    data = gzip.open(path).read()
    glyphs, table = [], {}
    if data[:2] == b"\x36\x04":  # PSF1
        mode, height = data[2], data[3]
        count = 512 if mode & 1 else 256
        width, size, at = 8, height, 4
        for i in range(count):
            glyphs.append(data[at + i * size: at + (i + 1) * size])
        at += count * size
        if mode & 2:
            for i in range(count):
                while True:
                    code = int.from_bytes(data[at:at + 2], "little")
                    at += 2
                    if code == 0xFFFF:
                        break
                    if code != 0xFFFE:
                        table.setdefault(chr(code), i)
    else:
        raise SystemExit("only PSF1 fonts are read here")
    return width, height, {ch: glyphs[i] for ch, i in table.items()}


def colour(name):
    return tuple(int(name[i:i + 2], 16) for i in (1, 3, 5))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "dump.json")
        # libvterm stands for an xterm with every colour, whatever TERM says here.
        env = dict(os.environ, TERM="xterm-256color", COLORTERM="truecolor", SDL_AUDIODRIVER="dummy")
        clock = ["TZ=UTC", "FAKETIME=@2026-12-22 23:07:44", "FAKETIME_DONT_FAKE_MONOTONIC=1",
                 "LD_PRELOAD=" + subprocess.check_output(
                     ["sh", "-c", "ls /usr/lib/*/faketime/libfaketime.so.1"], text=True).strip()]
        subprocess.run([os.path.join(build, "tests", "vterm_run"), "--size", "80x25", "--out", out,
                        "--", "env", *clock, os.path.join(build, "horalux"),
                        "08:00:00", "11:00:00", "bbs.sh"], check=True, env=env)
        dump = json.load(open(out, encoding="utf-8"))
    screen = dump["screen"]
    width, height, font = load_psf(FONT)
    rows, cols = len(screen["text"]), len(screen["fg"][0])
    image = Image.new("RGB", (cols * width, rows * height))
    pixels = image.load()
    for r in range(rows):
        text = screen["text"][r].ljust(cols)
        for c in range(cols):
            fg = colour(screen["fg"][r][c])
            bg = colour(screen["bg"][r][c])
            glyph = font.get(text[c], font.get(" "))
            for y in range(height):
                bits = glyph[y]
                for x in range(width):
                    on = bits & (0x80 >> x)
                    pixels[c * width + x, r * height + y] = fg if on else bg
    image.save(os.path.join(HERE, "schedule-screen.png"))


if __name__ == "__main__":
    main()
