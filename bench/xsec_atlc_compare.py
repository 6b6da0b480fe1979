#!/usr/bin/env python3
"""Compares the cross-section solver with atlc (a finite-difference solver)
on the four-strip stripline of bench/xsec_bench.cpp: zero-thickness strips of
widths 0.6, 1.0, 0.8 and 1.4 mm with 0.4 mm gaps on the centre plane between
planes 2 mm apart, Er = 2.2. atlc runs once per strip, that strip driven and
the others grounded, which gives the diagonal of the Maxwell capacitance
matrix; the solver gives all of it in one solution.

  xsec_atlc_compare.py XSEC_BENCH [--pixel METRES] [--margin METRES]

Prints both diagonals, their relative differences, both times, their ratio
and the machine load. Asserts nothing."""
import argparse
import os
import re
import struct
import subprocess
import tempfile
import time

EPS0 = 8.8541878128e-12
WIDTHS = [0.6e-3, 1.0e-3, 0.8e-3, 1.4e-3]
GAP = 0.4e-3
B = 2e-3
ER = 2.2


def write_bmp(path, pixels, width, height):
    row = (width * 3 + 3) & ~3
    with open(path, "wb") as out:
        out.write(b"BM" + struct.pack("<IHHI", 54 + row * height, 0, 0, 54))
        out.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, row * height, 2835, 2835, 0, 0))
        for y in range(height - 1, -1, -1):  # bottom row first
            line = bytearray()
            for x in range(width):
                r, g, b = pixels[y][x]
                line += bytes((b, g, r))
            out.write(bytes(line) + b"\0" * (row - width * 3))


def bitmap(driven, pixel, margin):
    dielectric = (0x8E, 0x8E, 0x8E)
    total = sum(WIDTHS) + GAP * (len(WIDTHS) - 1)
    width = int(round((total + 2 * margin) / pixel))
    height = int(round(B / pixel)) + 1
    pixels = [[dielectric] * width for _ in range(height)]
    for x in range(width):
        pixels[0][x] = pixels[height - 1][x] = (0, 255, 0)
    for y in range(height):
        pixels[y][0] = pixels[y][width - 1] = (0, 255, 0)
    centre = height // 2
    left = margin
    for k, w in enumerate(WIDTHS):
        colour = (255, 0, 0) if k == driven else (0, 255, 0)
        for x in range(int(round(left / pixel)), int(round((left + w) / pixel))):
            pixels[centre][x] = colour
        left += w + GAP
    return pixels, width, height


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bench")
    parser.add_argument("--pixel", type=float, default=10e-6)
    parser.add_argument("--margin", type=float, default=4e-3)
    args = parser.parse_args()
    start = time.time()
    out = subprocess.run([args.bench, "20"], capture_output=True, text=True, check=True).stdout
    print(out, end="")
    ours = [float(v) * EPS0 * 1e12 for v in re.search(r"C/eps0 diagonal:(.*)", out).group(1).split()]
    solution_ms = float(re.search(r"one field solution: ([0-9.]+) ms", out).group(1))
    theirs = []
    atlc_seconds = 0.0
    with tempfile.TemporaryDirectory() as folder:
        for k in range(len(WIDTHS)):
            pixels, width, height = bitmap(k, args.pixel, args.margin)
            path = os.path.join(folder, "strip%d.bmp" % k)
            write_bmp(path, pixels, width, height)
            t0 = time.time()
            text = subprocess.run(["atlc", "-S", "-s", "-d", "8e8e8e=2.2", path], capture_output=True, text=True,
                                  check=True, cwd=folder).stdout
            atlc_seconds += time.time() - t0
            found = re.search(r"C\s*=\s*([0-9.eE+-]+)\s*pF/m", text)
            theirs.append(float(found.group(1)) if found else float("nan"))
    print("pixel %.3g m, bitmap %d x %d" % (args.pixel, width, height))
    for k in range(len(WIDTHS)):
        print("strip %d: solver %.4f pF/m, atlc %.4f pF/m, difference %+.3f %%" %
              (k + 1, ours[k], theirs[k], 100.0 * (ours[k] - theirs[k]) / theirs[k]))
    print("atlc, four runs: %.2f s; one field solution: %.3f ms; ratio %.0f" %
          (atlc_seconds, solution_ms, atlc_seconds * 1e3 / solution_ms))
    print("load:", open("/proc/loadavg").read().strip())


if __name__ == "__main__":
    main()
