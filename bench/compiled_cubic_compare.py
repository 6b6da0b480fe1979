#!/usr/bin/env python3
"""Compiled-element benchmark: a ladder of `count` sections (1 ohm in
series, a compiled element i = A v + B v^3 to ground at every node), as a DC
sweep of the source over `points` values and as a transient of `points`
fixed steps (a 2 V, 1 MHz sine over 10 periods), run by the program with the
test element CUBIC_BENCH linked in (compiled_cubic_bench) beside `ngspice -b`
on the same ladder with the law as behavioural current sources, in the same
run; prints the processor and wall times, their ratio and the largest
difference of the far-end voltage.

  compiled_cubic_compare.py --program PATH [--ngspice PATH] [--count 500] [--points 10000]
                            [--transient] [--workdir DIR]

Exit status 0 when the far ends agree within 1e-6 V in DC and 1e-3 V in
transient (the two programs integrate with their own formulas)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tran_compare import chain_arguments, largest_difference, read_raw, run_both, write_netlists  # noqa: E402

A, B, RSERIES = 1e-5, 1e-6, 1.0
DC_TOLERANCE, TRANSIENT_TOLERANCE = 1e-6, 1e-3


def write_ladder(count, points, directory, transient):
    if transient:
        stop = 1e-5
        step = stop / points
        ours = ["V_Source:v1 n0 0 V_Tran=2*sin(2*pi*1e6*time)"]
        theirs = ["compiled-element ladder", "v1 n0 0 sin(0 2 1meg)"]
    else:
        ours = ["vs = 0", "V_Source:v1 n0 0 Vdc=vs"]
        theirs = ["compiled-element ladder", "v1 n0 0 dc 0"]
    for i in range(1, count + 1):
        ours.append(f"R:r{i} n{i-1} n{i} R={RSERIES}")
        ours.append(f"CUBIC_BENCH:x{i} n{i} 0 A={A} B={B}")
        theirs += [f"r{i} n{i-1} n{i} {RSERIES}", f"b{i} n{i} 0 i={A}*v(n{i})+{B}*v(n{i})*v(n{i})*v(n{i})"]
    if transient:
        ours.append(f"Tran:t1 StopTime={stop!r} MaxTimeStep={step!r} TimeStepControl=0 StatusLevel=0")
        theirs += [f".save v(n{count})", f".tran {step!r} {stop!r} 0 {step!r}", ".end"]
    else:
        stop = 2.0
        step = stop / (points - 1)
        ours.append(f"SweepPlan:plan Start=0 Stop={stop} Step={step!r}")
        ours.append('DC:dc1 SweepVar="vs" SweepPlan="plan"')
        theirs += [f".save v(n{count})", f".dc v1 0 {stop} {step!r}", ".end"]
    write_netlists(directory, "ladder", ours, theirs)
    return f"n{count}"


def main():
    args, work = chain_arguments(500, 10000, "compiled_cubic_",
                                 lambda parser: parser.add_argument("--transient", action="store_true"))
    probe = write_ladder(args.count, args.points, work, args.transient)
    what = f"transient of {args.points} steps" if args.transient else f"DC sweep of {args.points} points"
    if run_both(args.program, args.ngspice, work, "ladder",
                f"ladder of {args.count} compiled cubic elements, {what}") is None:
        return 1
    x1, v1 = read_raw(os.path.join(work, "ours.raw"), probe, 1)
    x2, v2 = read_raw(os.path.join(work, "theirs.raw"), probe, 0)
    worst = largest_difference(x2, v2, x1, v1)
    print(f"  largest far-end difference over {len(x1)} points: {worst:.3e} V")
    return 0 if worst <= (TRANSIENT_TOLERANCE if args.transient else DC_TOLERANCE) else 1


if __name__ == "__main__":
    sys.exit(main())
