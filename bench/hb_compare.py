#!/usr/bin/env python3
"""Times the harmonic-balance solve of a generated diode ladder beside the
yardstick's transient run to steady state (`ngspice -b`), and compares the
harmonics near its input.

  hb_compare.py --program PATH [--ngspice PATH] [--cells 100,1000]
                [--orders 3,7,15,31,63] [--timeout SECONDS] [--workdir DIR]

The ladder has N cells of a series 100 ohm resistor, a shunt diode
(Is = 1e-14, Cjo = 1 pF) and a shunt 1 pF capacitor, driven by 0.7 V plus a
0.2 V tone at 1 MHz. Our run is HB at Order 7 (and, for the first ladder, at
each of --orders); the yardstick runs a transient over 20 periods and takes
the Fourier series of the last two. Magnitudes of harmonics 0..3 are
compared at node n10, each relative to itself (our tone is a cosine, the
yardstick's a sine; deeper nodes carry next to no tone, and the transient's
DC there settles over far more than 20 periods; the thermal voltages differ
by some 6e-6 relative, see junction_compare.py). Per-iteration
times are not shown: the run does not report its Newton iteration count yet,
so the whole-run figures stand for both."""
import argparse
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from spice_compare import measure, read_rawfile, figures, ratio  # noqa: E402

HARMONICS = 7
PROBE = 10  # the node compared: deeper ones carry next to no tone, and the
            # transient's DC there settles over far more than 20 periods
COMPARED = 4  # harmonics 0..3: the higher ones of an Order-7 plan carry its truncation
TOLERANCE = 1e-3


def ladder_ours(cells, order):
    lines = ["model dm Diode Is=1e-14 Cjo=1e-12",
             "V_Source:v1 n0 0 Vdc=0.7 V[1]=0.2"]
    for i in range(1, cells + 1):
        lines.append("R:r%d n%d n%d R=100" % (i, i - 1, i))
        lines.append("dm:d%d n%d 0" % (i, i))
        lines.append("C:c%d n%d 0 C=1e-12" % (i, i))
    lines.append("HB:hb1 Freq=1e6 Order=%d MaxIters=200" % order)
    return "\n".join(lines) + "\n"


def ladder_theirs(cells):
    lines = ["* diode ladder", ".options temp=25 tnom=25", "v1 n0 0 dc 0.7 sin(0.7 0.2 1meg)",
             ".model dm d is=1e-14 cjo=1p"]
    for i in range(1, cells + 1):
        lines.append("r%d n%d n%d 100" % (i, i - 1, i))
        lines.append("d%d n%d 0 dm" % (i, i))
        lines.append("c%d n%d 0 1p" % (i, i))
    lines += [".control", "set fourgridsize=4096", "tran 0.5n 20u 18u 0.5n",
              "fourier 1meg v(n%d)" % min(cells, PROBE), "quit 0", ".endc", ".end"]
    return "\n".join(lines) + "\n"


def their_harmonics(log):
    magnitudes = {}
    with open(log, errors="replace") as text:
        for line in text:
            m = re.match(r"\s*(\d+)\s+[-+0-9.e]+\s+([-+0-9.e]+)\s+[-+0-9.e]+", line)
            if m and int(m.group(1)) <= HARMONICS:
                magnitudes[int(m.group(1))] = float(m.group(2))
    return [magnitudes.get(k) for k in range(HARMONICS + 1)]


def our_harmonics(raw, cells):
    names, points = read_rawfile(raw)
    i = names.index("n%d" % min(cells, PROBE))
    return [abs(p[i]) for p in points[:HARMONICS + 1]]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--ngspice", default="ngspice")
    parser.add_argument("--cells", default="100,1000")
    parser.add_argument("--orders", default="3,7,15,31,63")
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--workdir")
    args = parser.parse_args()
    workdir = args.workdir or tempfile.mkdtemp(prefix="hb_compare_")
    agreed = True
    for n, cells in enumerate(int(c) for c in args.cells.split(",")):
        print("Diode ladder of %d cells, driven at 1 MHz:" % cells)
        ours_net = os.path.join(workdir, "ladder_%d.net" % cells)
        with open(ours_net, "w") as f:
            f.write(ladder_ours(cells, 7))
        theirs_cir = os.path.join(workdir, "ladder_%d.cir" % cells)
        with open(theirs_cir, "w") as f:
            f.write(ladder_theirs(cells))
        ours = measure([args.program, "-N", "-r", "ladder_%d.raw" % cells, os.path.basename(ours_net)], workdir,
                       args.timeout, ours_net + ".log")
        theirs = measure([args.ngspice, "-b", os.path.basename(theirs_cir)], workdir, args.timeout,
                         theirs_cir + ".log")
        print(figures("HB O7", ours))
        print(figures("ngspice", theirs))
        print("  time ratio HB / transient: %s (goal below 0.2 at 1000 cells)" % ratio(ours.wall, theirs.wall))
        if ours.status == 0 and theirs.status == 0:
            a = our_harmonics(os.path.join(workdir, "ladder_%d.raw" % cells), cells)
            b = their_harmonics(theirs_cir + ".log")
            if None in b or len(a) < len(b):
                print("  harmonics: could not read both sets")
                agreed = False
            else:
                worst = max(abs(x - y) / max(abs(x), abs(y), 1e-30) for x, y in zip(a[:COMPARED], b[:COMPARED]))
                print("  harmonics 0..%d at node n%d: largest relative difference %.2e (%s)" %
                      (COMPARED - 1, min(cells, PROBE), worst, "agree" if worst <= TOLERANCE else "DIFFER"))
                print("  ours:   " + " ".join("%.4e" % x for x in a))
                print("  theirs: " + " ".join("%.4e" % x for x in b))
                agreed = agreed and worst <= TOLERANCE
        else:
            agreed = False
        if n == 0:
            for order in (int(o) for o in args.orders.split(",")):
                net = os.path.join(workdir, "ladder_%d_o%d.net" % (cells, order))
                with open(net, "w") as f:
                    f.write(ladder_ours(cells, order))
                run = measure([args.program, "-N", "-r", os.path.basename(net) + ".raw", os.path.basename(net)],
                              workdir, args.timeout, net + ".log")
                print(figures("HB O%d" % order, run))
    return 0 if agreed else 1


if __name__ == "__main__":
    sys.exit(main())
