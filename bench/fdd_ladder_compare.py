#!/usr/bin/env python3
"""FDD benchmark: a transient of an RC ladder whose every node is loaded by
an FDD nonlinear conductance I = 1e-3 V^2 (`I[1,0]=1e-3*_sv(1,0)^2`), run by
our simulator beside `ngspice -b` on the same ladder with B sources
(I = 1e-3*V(n)^2), in the same run; prints the processor and wall times,
their ratio and the largest difference of the far-end voltage.

  fdd_ladder_compare.py --program PATH [--ngspice PATH] [--count 200] [--points 10000] [--workdir DIR]

Exit status 0 when the far ends agree within 1 mV (both run with a relative
tolerance of 1e-3 on a waveform of about 0.1 V)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tran_compare import chain_arguments, largest_difference, read_raw, run_both, write_netlists  # noqa: E402

TOLERANCE = 1e-3
R, C = 10.0, 1e-12


def write_ladder(count, points, directory):
    step = 1e-10
    stop = step * points
    ours = ["V_Source:v1 n0 0 V_Tran=pulse(time, 0, 1, 1e-9, 1e-9, 1e-9, 200e-9, 400e-9)"]
    theirs = ["fdd ladder", "v1 n0 0 pulse(0 1 1n 1n 1n 200n 400n)"]
    for i in range(1, count + 1):
        ours += [f"R:r{i} n{i-1} n{i} R={R}", f"C:c{i} n{i} 0 C={C}",
                 f"FDD:f{i} n{i} 0 I[1,0]=1e-3*_sv(1,0)*_sv(1,0)"]
        theirs += [f"r{i} n{i-1} n{i} {R}", f"c{i} n{i} 0 {C}", f"b{i} n{i} 0 i=1e-3*v(n{i})*v(n{i})"]
    ours.append("Options:o1 V_RelTol=1e-3 I_RelTol=1e-3")
    ours.append(f"Tran:t1 StopTime={stop!r} MaxTimeStep={step!r} StatusLevel=0")
    theirs += [".options reltol=1e-3", f".save v(n{count})", f".tran {step!r} {stop!r} 0 {step!r}", ".end"]
    write_netlists(directory, "ladder", ours, theirs)
    return f"n{count}"


def main():
    args, work = chain_arguments(200, 10000, "fdd_ladder_")
    probe = write_ladder(args.count, args.points, work)
    title = f"RC ladder of {args.count} sections loaded by FDD conductances, transient of {args.points} points"
    if run_both(args.program, args.ngspice, work, "ladder", title) is None:
        return 1
    t1, v1 = read_raw(os.path.join(work, "ours.raw"), probe, 1)
    t2, v2 = read_raw(os.path.join(work, "theirs.raw"), probe, 0)
    worst = largest_difference(t1, v1, t2, v2)
    print(f"  largest far-end difference: {worst:.3e} V over {len(t2)} ngspice points, peak "
          f"{max(abs(v) for v in v2):.3e} V")
    return 0 if worst <= TOLERANCE else 1


if __name__ == "__main__":
    sys.exit(main())
