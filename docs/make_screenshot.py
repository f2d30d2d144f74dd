#!/usr/bin/env python3
"""Makes docs/schedule-screen.png: a real run of horalux (outside its window)
on a libvterm terminal through the vterm_run test tool, its final screen
drawn cell by cell in the VGA font and colours.

    python3 docs/make_screenshot.py [build-dir]
    python3 docs/make_screenshot.py [build-dir] --wine build-win

With --wine, docs/schedule-screen-wine.png: the same run of horalux.exe
under wine, as wine's console shows it on that terminal (wine's prefix is
build-win/wineprefix, made by scripts/wine-run).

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


# The VGA palette, and which PC colour each of the 16 ANSI colours stands
# for (PC colours number their bits blue, green, red; ANSI red, green, blue).
VGA = ["000000", "0000aa", "00aa00", "00aaaa", "aa0000", "aa00aa", "aa5500", "aaaaaa",
       "555555", "5555ff", "55ff55", "55ffff", "ff5555", "ff55ff", "ffff55", "ffffff"]
PC_OF_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]


def colour(name):
    """'#rrggbb', or 'iN' for ANSI colour N, as (r, g, b)."""
    if name.startswith("i"):
        n = int(name[1:])
        name = "#" + VGA[PC_OF_ANSI[n % 8] + (8 if n >= 8 else 0)]
    return tuple(int(name[i:i + 2], 16) for i in (1, 3, 5))


def main():
    args = sys.argv[1:]
    wine_build = None
    if "--wine" in args:
        at = args.index("--wine")
        wine_build = os.path.abspath(args[at + 1])
        del args[at:at + 2]
    build = args[0] if args else os.path.join(ROOT, "build")
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "dump.json")
        # libvterm stands for an xterm with every colour, whatever TERM says here.
        env = dict(os.environ, TERM="xterm-256color", COLORTERM="truecolor", SDL_AUDIODRIVER="dummy")
        clock = ["TZ=UTC", "FAKETIME=@2026-12-22 23:07:44", "FAKETIME_DONT_FAKE_MONOTONIC=1",
                 "LD_PRELOAD=" + subprocess.check_output(
                     ["sh", "-c", "ls /usr/lib/*/faketime/libfaketime.so.1"], text=True).strip()]
        program = [os.path.join(build, "horalux"), "08:00:00", "11:00:00", "bbs.sh"]
        picture = "schedule-screen.png"
        if wine_build:
            prefix = os.path.join(wine_build, "wineprefix")
            subprocess.run([os.path.join(ROOT, "scripts", "wine-run"), "--prefix", prefix,
                            "--start"], check=True, stdout=subprocess.DEVNULL)
            alsa = os.path.join(scratch, "alsa.conf")
            with open(alsa, "w") as f:
                f.write("pcm.!default { type null }\nctl.!default { type hw card 0 }\n")
            clock += ["WINEPREFIX=" + prefix, "WINEDEBUG=-all", "ALSA_CONFIG_PATH=" + alsa]
            program = ["/usr/lib/wine/wine64", os.path.join(wine_build, "horalux.exe"),
                       "08:00:00", "11:00:00", "bbs.bat"]
            picture = "schedule-screen-wine.png"
        subprocess.run([os.path.join(build, "tests", "vterm_run"), "--size", "80x25", "--out", out,
                        "--", "env", *clock, *program], check=True, env=env)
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
    image.save(os.path.join(HERE, picture))


if __name__ == "__main__":
    main()
