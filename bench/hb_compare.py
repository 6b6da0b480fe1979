#!/usr/bin/env python3
"""Harmonic-balance benchmark: a generated one-tone ladder of N cells (series
R, shunt junction diode with depletion capacitance, shunt C) driven at 1 MHz.

  hb_compare.py --program PATH [--ngspice PATH] [--cells 100,1000]
                [--orders 3,7,15,31,63] [--periods 40] [--timeout SECONDS]
                [--workdir DIR]

For each N it reports the whole HB solve at Order 7 and, in the same run,
`ngspice -b` on the same circuit in transient to steady state; the harmonics
of the first cell's node in the last period of the transient are compared
with ours (the difference is reported against 1e-3 of the fundamental).
Time per Newton iteration comes from runs that are allowed one and three
factorisations (MaxIters=1 and 3, each ending unconverged, as the ladder
needs more): their time difference over two is one iteration, set-up and
output excluded. It is reported at every order with the growth exponent
against the number of harmonics (2 would be the square). Nothing is
asserted; the exit status is 0 unless a program could not be run."""
import argparse
import math
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from spice_compare import measure, read_rawfile  # noqa: E402

FREQUENCY = 1e6
VDC, VAC = 0.3, 1.0
R, C = 50.0, 1e-12
DIODE_OURS = "model dm Diode Is=1e-14 Cjo=1p Vj=0.8 M=0.4 Fc=0.5"
DIODE_NG = ".model dm d is=1e-14 cjo=1p vj=0.8 m=0.4 fc=0.5"


def ours_netlist(cells, order, max_iters):
    lines = [DIODE_OURS, "V_Source:v1 n0 0 Vdc=%g V[1]=%g" % (VDC, VAC)]
    for i in range(1, cells + 1):
        lines.append("R:r%d n%d n%d R=%g" % (i, i - 1, i, R))
        lines.append("dm:d%d n%d 0" % (i, i))
        lines.append("C:c%d n%d 0 C=%g" % (i, i, C))
    lines.append("HB:hb1 Freq=%g Order=%d MaxIters=%d" % (FREQUENCY, order, max_iters))
    return "\n".join(lines) + "\n"


def ngspice_deck(cells, periods):
    period = 1.0 / FREQUENCY
    step = period / 1000
    lines = ["* diode ladder", "v1 n0 0 dc %g sin(%g %g %g)" % (VDC, VDC, VAC, FREQUENCY)]
    for i in range(1, cells + 1):
        lines.append("r%d n%d n%d %g" % (i, i - 1, i, R))
        lines.append("d%d n%d 0 dm" % (i, i))
        lines.append("c%d n%d 0 %g" % (i, i, C))
    lines += [DIODE_NG, ".options temp=27 tnom=27 interp",
              ".tran %g %g %g %g" % (step, periods * period, (periods - 1) * period, step),
              ".save v(n1)", ".end"]
    return "\n".join(lines) + "\n"


def harmonics_of_period(samples, count):
    """Cosine amplitudes and phases of one period of samples: DC as it is, the
    others as peak phasors (the convention of our spectra)."""
    n = len(samples)
    out = []
    for k in range(count):
        re = sum(s * math.cos(2 * math.pi * k * j / n) for j, s in enumerate(samples)) / n
        im = -sum(s * math.sin(2 * math.pi * k * j / n) for j, s in enumerate(samples)) / n
        out.append(complex(re, im) * (1 if k == 0 else 2))
    return out


def run_ours(program, workdir, cells, order, max_iters, timeout):
    name = "ladder_%d_%d_%d" % (cells, order, max_iters)
    with open(os.path.join(workdir, name + ".net"), "w") as f:
        f.write(ours_netlist(cells, order, max_iters))
    run = measure([program, "-N", "-r", name + ".raw", name + ".net"], workdir, timeout,
                  os.path.join(workdir, name + ".log"))
    return run, os.path.join(workdir, name + ".raw")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--ngspice", default="ngspice")
    parser.add_argument("--cells", default="100,1000")
    parser.add_argument("--orders", default="3,7,15,31,63")
    parser.add_argument("--periods", type=int, default=40)
    parser.add_argument("--timeout", type=float, default=3600)
    parser.add_argument("--workdir")
    args = parser.parse_args()
    workdir = args.workdir or tempfile.mkdtemp(prefix="hb_compare_")
    os.makedirs(workdir, exist_ok=True)
    status = 0
    for cells in [int(c) for c in args.cells.split(",")]:
        print("== %d cells" % cells)
        run, raw = run_ours(args.program, workdir, cells, 7, 200, args.timeout)
        if run.status != 0:
            print("   ours failed (status %s): %s" % (run.status, run.err[-400:]))
            status = 1
            continue
        names, points = read_rawfile(raw)
        ours = [p[names.index("n1")] for p in points]
        print("   HB Order 7: %.3f s wall, %.3f s cpu, %d KiB" % (run.wall, run.cpu, run.peak_kib))
        deck = os.path.join(workdir, "ladder_%d.cir" % cells)
        with open(deck, "w") as f:
            f.write(ngspice_deck(cells, args.periods))
        ng_raw = os.path.join(workdir, "ladder_%d_ng.raw" % cells)
        ng = measure([args.ngspice, "-b", "-r", ng_raw, deck], workdir, args.timeout, deck + ".log")
        if ng.status != 0:
            print("   ngspice failed (status %s): %s" % (ng.status, ng.err[-400:]))
            status = 1
            continue
        ng_names, ng_points = read_rawfile(ng_raw)
        column = [n.lower() for n in ng_names].index("v(n1)")
        samples = [p[column].real if isinstance(p[column], complex) else p[column] for p in ng_points][-1000:]
        theirs = harmonics_of_period(samples, 8)
        worst = max(abs(ours[k] - theirs[k]) for k in range(8))
        print("   ngspice transient (%d periods): %.3f s wall, %.3f s cpu, %d KiB" %
              (args.periods, ng.wall, ng.cpu, ng.peak_kib))
        print("   HB / transient wall: %.3f (goal below 0.2 at 1000 cells)" % (run.wall / ng.wall))
        print("   largest harmonic difference at n1: %.3g V (%.3g of the fundamental; within 1e-3: %s)" %
              (worst, worst / abs(theirs[1]), "yes" if worst <= 1e-3 * abs(theirs[1]) else "no"))
        previous = None
        for order in [int(o) for o in args.orders.split(",")]:
            one, _ = run_ours(args.program, workdir, cells, order, 1, args.timeout)
            three, _ = run_ours(args.program, workdir, cells, order, 3, args.timeout)
            per = (three.cpu - one.cpu) / 2
            growth = ""
            if previous and per > 0 and previous[1] > 0:
                growth = "  growth exponent %.2f" % (math.log(per / previous[1]) / math.log((order + 1) / (previous[0] + 1)))
            print("   Order %2d: %.4f s per Newton iteration%s" % (order, per, growth))
            previous = (order, per)
    return status


if __name__ == "__main__":
    sys.exit(main())
