#!/usr/bin/env python3
"""Filter benchmark: a transient of a chain of third-order Butterworth
low-pass models (100 MHz, 50 Ohm) between 50 Ohm terminations, run by our
simulator beside `ngspice -b` on the same chain built from the equivalent
doubly terminated LC ladders (g = 1, 2, 1: series L, shunt C, series L), in
the same run; prints the processor and wall times, their ratio and the
largest difference of the far-end voltage.

  filter_chain_compare.py --program PATH [--ngspice PATH] [--count 50] [--points 10000] [--workdir DIR]

Exit status 0 when the far ends agree within 1 % of the 1 V step."""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tran_compare import chain_arguments, largest_difference, read_raw, run_both, write_netlists  # noqa: E402

TOLERANCE = 1e-2
R0, FP = 50.0, 1e8


def write_chain(count, points, directory):
    # The models' 3 dB edge sits at the prototype frequency
    # (10^0.3 - 1)^(1/6); the ladder's cut-off is scaled to match.
    edge = (10 ** 0.3 - 1) ** (1 / 6)
    wc = 2 * math.pi * FP / edge
    L, C = R0 / wc, 2 / (R0 * wc)
    step = 1e-10
    stop = step * points
    ours = ["V_Source:v1 src 0 V_Tran=pulse(time, 0, 2, 1e-9, 1e-9, 1e-9, 1, 2)", "R:rs src n0 R=50"]
    theirs = ["butterworth chain", "v1 src 0 pulse(0 2 1n 1n 1n 1 2)", "rs src n0 50"]
    for i in range(1, count + 1):
        ours.append(f"Butterworth:f{i} n{i-1} n{i} FilterType=\"lp\" Order=3 FreqPass={FP!r}")
        theirs += [f"la{i} n{i-1} m{i} {L!r}", f"c{i} m{i} 0 {C!r}", f"lb{i} m{i} n{i} {L!r}"]
    ours += [f"R:rl n{count} 0 R=50", "Options:o1 V_RelTol=1e-3 I_RelTol=1e-3",
             f"Tran:t1 StopTime={stop!r} MaxTimeStep={step!r} StatusLevel=0"]
    theirs += [f"rl n{count} 0 50", ".options reltol=1e-3", f".save v(n{count})",
               f".tran {step!r} {stop!r} 0 {step!r}", ".end"]
    write_netlists(directory, "chain", ours, theirs)
    return f"n{count}"


def main():
    args, work = chain_arguments(50, 10000, "filter_chain_")
    probe = write_chain(args.count, args.points, work)
    title = f"chain of {args.count} Butterworth low-passes (order 3), transient of {args.points} points"
    if run_both(args.program, args.ngspice, work, "chain", title) is None:
        return 1
    t1, v1 = read_raw(os.path.join(work, "ours.raw"), probe, 1)
    t2, v2 = read_raw(os.path.join(work, "theirs.raw"), probe, 0)
    worst = largest_difference(t1, v1, t2, v2)
    print(f"  largest far-end difference: {worst:.3e} V over {len(t2)} ngspice points, final "
          f"{v2[-1]:.4f} V")
    return 0 if worst <= TOLERANCE else 1


if __name__ == "__main__":
    sys.exit(main())
