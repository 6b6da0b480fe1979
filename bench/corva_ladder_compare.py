#!/usr/bin/env python3
"""Low-pass ladder of the older linear element library: S-parameters at 1000
frequencies of 100 ideal line sections (TLIN) alternating with 100 shunt
lossy capacitors (CAPQ, each loss Mode in turn) between 50 Ohm ports. In one
run: our simulator, a numpy cascade of the same closed forms vectorised over
frequency, and `ngspice -b` AC on the lossless variant (ideal lines and
capacitors). Prints the times, the two ratios and the largest difference of
any S entry from the cascade.

  corva_ladder_compare.py --program PATH [--ngspice PATH] [--sections 100] [--points 1000] [--workdir DIR]

Exit status 0 when every S entry equals the cascade within 1e-9."""
import argparse
import math
import os
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from distributed_tl_chain_compare import abcd_to_s, read_s, run, star  # noqa: E402

Z_LINE, E_DEG, F_REF = 100.0, 30.0, 1e9
C_SHUNT, Q, F_Q = 1e-12, 50.0, 1e9
F_START, F_STOP = 0.1e9, 10e9
TOLERANCE = 1e-9


def line_abcd(w):
    """The ideal line at theta = E w / (2 pi F), sin theta kept 1e-5 from 0."""
    theta = w / (2 * math.pi * F_REF) * E_DEG * math.pi / 180
    s = np.sin(theta)
    s = np.where((s <= 1e-5) & (s >= -1e-5), np.where(s >= 0, 1e-5, -1e-5), s)
    return np.cos(theta), 1j * Z_LINE * s, 1j * s / Z_LINE, np.cos(theta)


def capacitor_abcd(w, mode):
    """The shunt capacitor with the conductance of its loss mode."""
    wq = 2 * math.pi * F_Q
    g = {1: wq * C_SHUNT / Q, 2: np.sqrt(np.abs(w * wq)) * C_SHUNT / Q, 3: np.abs(w * C_SHUNT) / Q}[mode]
    y = g + 1j * w * C_SHUNT
    one = np.ones_like(w)
    return one, 0 * one, y, one


def cascade(sections, freqs):
    start = time.perf_counter()
    w = 2 * math.pi * freqs
    line = abcd_to_s(line_abcd(w))
    total = None
    for i in range(sections):
        part = star(line, abcd_to_s(capacitor_abcd(w, i % 3 + 1)))
        total = part if total is None else star(total, part)
    return np.array(total), time.perf_counter() - start


def netlists(sections, points, directory):
    ours = ["Port:p1 n0 0 Num=1 Z=50"]
    theirs = ["low-pass ladder", "v1 in 0 dc 0 ac 1", "rs in n0 50"]
    delay = E_DEG / (360 * F_REF)
    for i in range(sections):
        ours.append(f"TLIN:t{i} n{i} n{i + 1} Z={Z_LINE} E={E_DEG} F={F_REF}")
        ours.append(f"CAPQ:c{i} n{i + 1} 0 C={C_SHUNT} Q={Q} F={F_Q} Mode={i % 3 + 1}")
        theirs.append(f"t{i} n{i} 0 n{i + 1} 0 z0={Z_LINE} td={delay}")
        theirs.append(f"c{i} n{i + 1} 0 {C_SHUNT}")
    ours += [f"Port:p2 n{sections} 0 Num=2 Z=50", f"SweepPlan:lin Start={F_START} Stop={F_STOP} Lin={points}",
             "S_Param:sp1 SweepVar=\"freq\" SweepPlan=\"lin\""]
    theirs += [f"rl n{sections} 0 50", f".ac lin {points} {F_START} {F_STOP}", ".end"]
    with open(os.path.join(directory, "ladder.net"), "w") as out:
        out.write("\n".join(ours) + "\n")
    with open(os.path.join(directory, "ladder.cir"), "w") as out:
        out.write("\n".join(theirs) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--ngspice", default="ngspice")
    parser.add_argument("--sections", type=int, default=100)
    parser.add_argument("--points", type=int, default=1000)
    parser.add_argument("--workdir")
    parser.add_argument("--cascade-only", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.cascade_only:
        cascade(args.sections, np.linspace(F_START, F_STOP, args.points))
        return 0
    work = args.workdir or tempfile.mkdtemp(prefix="corva_ladder_")
    os.makedirs(work, exist_ok=True)
    netlists(args.sections, args.points, work)
    ours = run([os.path.abspath(args.program), "-N", "-r", "ours.raw", "ladder.net"], work)
    theirs = run([args.ngspice, "-b", "-r", "theirs.raw", "ladder.cir"], work)
    if ours[0] != 0:
        print(f"our run failed (status {ours[0]}); see {work}/log.txt")
        return 1
    freqs, s = read_s(os.path.join(work, "ours.raw"))
    expected, vectorised = cascade(args.sections, freqs)
    # The numpy script's whole run: interpreter, numpy and the cascade.
    script = run([sys.executable, os.path.abspath(__file__), "--program", args.program, "--cascade-only",
                  "--sections", str(args.sections), "--points", str(args.points)], work)
    worst = float(np.max(np.abs(s - expected)))
    print(f"{args.sections} TLIN sections and {args.sections} shunt CAPQ (Mode 1, 2, 3 in turn), {args.points} frequencies")
    print(f"  ours:      status {ours[0]}, {ours[1]:.3f} s")
    print(f"  cascade:   {vectorised:.3f} s (numpy, same closed forms)")
    print(f"  numpy run: {script[1]:.3f} s (the whole script: interpreter, numpy, cascade)")
    print(f"  ngspice:   status {theirs[0]}, {theirs[1]:.3f} s (lossless lines and capacitors)")
    print(f"  ratio to ngspice {ours[1] / max(theirs[1], 1e-3):.2f}, to the numpy run {ours[1] / max(script[1], 1e-3):.2f},"
          f" to the cascade alone {ours[1] / max(vectorised, 1e-6):.1f}")
    print(f"  largest |S - cascade| over every entry and frequency: {worst:.3e}")
    return 0 if worst <= TOLERANCE else 1


if __name__ == "__main__":
    sys.exit(main())
