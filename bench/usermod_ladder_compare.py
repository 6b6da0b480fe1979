#!/usr/bin/env python3
"""User-model benchmark: an AC sweep of a ladder of COUPLR2 coupled-inductor
models (Mode=3: constant loss resistance 2 pi F L / Q) between series
resistors, run by our simulator beside `ngspice -b` on the same ladder of
coupled inductors with series resistors, in the same run; prints the
processor and wall times, their ratio and the largest relative difference
of the far-end voltage. With --transient the ladder takes a 1 V step (1 ns
rise) over 200 ns instead, the couplers running as the convolution of the
impulse responses of their scattering matrix at 50 ohm, and the far-end
waveforms are compared.

  usermod_ladder_compare.py --program PATH [--ngspice PATH] [--count 500] [--points 1000]
                            [--transient] [--workdir DIR]

Exit status 0 when the far ends agree within 1e-4 relative in AC (the
coupler's single-precision division and its 1e-9 ohm mutual resistance), or
within 1e-2 of the step in transient (the impulse responses are
characterised over a band the step's time resolution sets)."""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tran_compare import chain_arguments, largest_difference, read_raw, run_both, write_netlists  # noqa: E402

TOLERANCE = 1e-4
TRANSIENT_TOLERANCE = 1e-2
L1, L2, K, Q, F, RSERIES = 1e-7, 2e-7, 0.5, 20.0, 1e7, 1.0


def write_ladder(count, points, directory, transient=False):
    start, stop = 1e6, 1e8
    loss1, loss2 = 2 * math.pi * F * L1 / Q, 2 * math.pi * F * L2 / Q
    if transient:
        ours = ["V_Source:v1 n0 0 V_Tran=pulse(time, 0, 1, 0, 1e-9, 1e-9, 1, 2)"]
        theirs = ["coupled-inductor ladder", "v1 n0 0 pulse(0 1 0 1n 1n 1 2)"]
    else:
        ours = ["V_Source:v1 n0 0 Vac=1"]
        theirs = ["coupled-inductor ladder", "v1 n0 0 ac 1"]
    for i in range(1, count + 1):
        # Winding 1 in series from a_i (its dotted end) to n_i, winding 2
        # from n_i (its dotted end) to ground.
        ours.append(f"R:r{i} n{i-1} a{i} R={RSERIES}")
        # In transient the windings' DC resistances are their loss at F, so
        # the response is one rational function at every frequency.
        rdc1, rdc2 = (loss1, loss2) if transient else (0.01, 0.01)
        ours.append(f"COUPLR2:c{i} a{i} n{i} n{i} 0 L1={L1} L2={L2} K12={K} Q1={Q} Q2={Q} RDC1={rdc1!r} "
                    f"RDC2={rdc2!r} F={F} Mode=3")
        theirs += [f"r{i} n{i-1} a{i} {RSERIES}", f"rw1_{i} a{i} b{i} {loss1!r}", f"l1_{i} b{i} n{i} {L1}",
                   f"rw2_{i} n{i} c{i} {loss2!r}", f"l2_{i} c{i} 0 {L2}", f"k{i} l1_{i} l2_{i} {K}"]
    ours.append(f"R:rl n{count} 0 R=50")
    theirs.append(f"rl n{count} 0 50")
    if transient:
        ours.append("Tran:t1 StopTime=2e-7 MaxTimeStep=2e-10 StatusLevel=0")
        theirs += [f".save v(n{count})", ".tran 0.2n 200n 0 0.2n", ".end"]
    else:
        ours.append(f"SweepPlan:plan Start={start} Stop={stop} Lin={points}")
        ours.append('AC:ac1 SweepVar="freq" SweepPlan="plan"')
        theirs += [f".save v(n{count})", f".ac lin {points} {start} {stop}", ".end"]
    write_netlists(directory, "ladder", ours, theirs)
    return f"n{count}"


def main():
    args, work = chain_arguments(500, 1000, "usermod_ladder_",
                                 lambda parser: parser.add_argument("--transient", action="store_true"))
    probe = write_ladder(args.count, args.points, work, args.transient)
    what = "transient of a 1 V step over 200 ns" if args.transient else f"AC sweep of {args.points} points"
    if run_both(args.program, args.ngspice, work, "ladder", f"ladder of {args.count} COUPLR2 sections, {what}") is None:
        return 1
    if args.transient:
        t1, w1 = read_raw(os.path.join(work, "ours.raw"), probe, 1)
        t2, w2 = read_raw(os.path.join(work, "theirs.raw"), probe, 0)
        worst = largest_difference(t2, w2, t1, w1)
        print(f"  largest far-end difference over {len(t1)} points: {worst:.3e} V")
        return 0 if worst <= TRANSIENT_TOLERANCE else 1
    f1, v1 = read_raw(os.path.join(work, "ours.raw"), probe, 1, complex_values=True)
    f2, v2 = read_raw(os.path.join(work, "theirs.raw"), probe, 0, complex_values=True)
    if len(f1) != len(f2):
        print(f"  point counts differ: {len(f1)} and {len(f2)}")
        return 1
    worst = max(abs(a - b) / max(abs(b), 1e-300) for a, b in zip(v1, v2))
    print(f"  largest relative far-end difference over {len(f1)} points: {worst:.3e}")
    return 0 if worst <= TOLERANCE else 1


if __name__ == "__main__":
    sys.exit(main())
