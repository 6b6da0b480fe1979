#!/usr/bin/env python3
"""Matching ladder of the older library's rectangular spiral inductors and
interdigital capacitors: S-parameters at 1000 frequencies of 100 series
MRIND (3.5 turns, 300 x 300 um, W = S = 10 um on GaAs) alternating with 100
shunt MICAP1 (five finger pairs, one strip grounded through its port 2)
between 50 Ohm ports. In one run: our simulator on the ladder, and
`ngspice -b` AC on the same ladder with each element replaced by its
C-R-L-C pi equivalent at 50 MHz (shunt C1 and C2, series R + L; for the
capacitor the series branch is R + C), the values taken from our own
admittances of one element at 50 MHz as the fit does. Prints both times and
their ratio (the goal: our per-frequency path within 5x of ngspice's).

  corva_mrind_ladder_compare.py --program PATH [--ngspice PATH] [--sections 100] [--points 1000] [--workdir DIR]

Exit status 0 when both runs succeed."""
import argparse
import math
import os
import struct
import subprocess
import sys
import tempfile
import time

SUBSTRATE = "model gaas MSUB Er=12.9 Mur=1 H=0.1e-3 Hu=1000 T=3e-6 Cond=4.1e7 TanD=0.002 Rough=0"
MRIND = 'Subst="gaas" N=3.5 L1=300e-6 L2=300e-6 W=10e-6 S=10e-6'
MICAP = 'Subst="gaas" W=5e-6 G=5e-6 Ge=5e-6 L=300e-6 Np=5 Wt=25e-6 Wf=25e-6'
F_START, F_STOP, F_FIT = 0.1e9, 20e9, 50e6


def run(command, directory):
    start = time.perf_counter()
    with open(os.path.join(directory, "log.txt"), "ab") as log:
        status = subprocess.call(command, cwd=directory, stdout=log, stderr=subprocess.STDOUT)
    return status, time.perf_counter() - start


def read_s(path):
    """Frequencies and the 2 x 2 S entries (S11, S12, S21, S22) of each point."""
    raw = open(path, "rb").read()
    at = raw.index(b"\n", raw.index(b"\nBinary:") + 1) + 1
    header = raw[:at].decode()
    names = []
    for line in header[header.index("\nVariables:") + len("\nVariables:"):].splitlines()[:-1]:
        fields = line.split()
        if len(fields) >= 2:
            names.append(fields[1])
    size = 16 * len(names) + 1
    points = []
    while at + size - 1 <= len(raw):
        values = struct.unpack(f"{2 * len(names)}d", raw[at:at + 16 * len(names)])
        row = {n: complex(values[2 * k], values[2 * k + 1]) for k, n in enumerate(names)}
        points.append((row["freq"].real, [row[n] for n in ("S[1,1]", "S[1,2]", "S[2,1]", "S[2,2]")]))
        at += size
    return points


def s_to_y(s, z0=50.0):
    s11, s12, s21, s22 = s
    d = (1 + s11) * (1 + s22) - s12 * s21
    return [((1 - s11) * (1 + s22) + s12 * s21) / (d * z0), -2 * s12 / (d * z0), -2 * s21 / (d * z0),
            ((1 + s11) * (1 - s22) + s12 * s21) / (d * z0)]


def pi_values(program, element, directory):
    """C1, C2 and the series branch of one element at 50 MHz."""
    net = [SUBSTRATE, "Port:p1 1 0 Num=1 Z=50", "Port:p2 2 0 Num=2 Z=50", f"{element}:x1 1 2 " +
           (MRIND if element == "MRIND" else MICAP), f"S_Param:sp1 Freq={F_FIT}"]
    with open(os.path.join(directory, f"{element}.net"), "w") as out:
        out.write("\n".join(net) + "\n")
    status, _ = run([program, "-N", "-r", f"{element}.raw", f"{element}.net"], directory)
    if status != 0:
        raise SystemExit(f"the {element} fit run failed; see {directory}/log.txt")
    y11, y12, _, y22 = s_to_y(read_s(os.path.join(directory, f"{element}.raw"))[0][1])
    w = 2 * math.pi * F_FIT
    z = -1 / y12
    return (y11 + y12).imag / w, (y22 + y12).imag / w, z.real, z.imag / w


def netlists(program, sections, points, directory):
    c1, c2, r, l = pi_values(program, "MRIND", directory)
    d1, _, rc, xc = pi_values(program, "MICAP1", directory)
    cs = -1 / (2 * math.pi * F_FIT * xc * 2 * math.pi * F_FIT) if xc < 0 else 1e-12
    ours = [SUBSTRATE, "Port:p1 n0 0 Num=1 Z=50"]
    theirs = ["mrind micap ladder", "v1 in 0 dc 0 ac 1", "rs in n0 50"]
    for i in range(sections):
        ours.append(f"MRIND:l{i} n{i} n{i + 1} {MRIND}")
        ours.append(f"MICAP1:c{i} n{i + 1} 0 {MICAP}")
        theirs += [f"ca{i} n{i} 0 {c1:.6e}", f"cb{i} n{i + 1} 0 {c2:.6e}", f"rl{i} n{i} m{i} {max(r, 1e-6):.6e}",
                   f"ll{i} m{i} n{i + 1} {l:.6e}", f"cc{i} n{i + 1} 0 {d1:.6e}",
                   f"rc{i} n{i + 1} k{i} {max(rc, 1e-6):.6e}", f"cs{i} k{i} 0 {cs:.6e}"]
    ours += [f"Port:p2 n{sections} 0 Num=2 Z=50", f"SweepPlan:lin Start={F_START} Stop={F_STOP} Lin={points}",
             "S_Param:sp1 SweepVar=\"freq\" SweepPlan=\"lin\""]
    theirs += [f"rl n{sections} 0 50", f".ac lin {points} {F_START} {F_STOP}", ".end"]
    with open(os.path.join(directory, "ladder.net"), "w") as out:
        out.write("\n".join(ours) + "\n")
    with open(os.path.join(directory, "ladder.cir"), "w") as out:
        out.write("\n".join(theirs) + "\n")
    return c1, c2, r, l, d1, rc, cs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--ngspice", default="ngspice")
    parser.add_argument("--sections", type=int, default=100)
    parser.add_argument("--points", type=int, default=1000)
    parser.add_argument("--workdir")
    args = parser.parse_args()
    work = args.workdir or tempfile.mkdtemp(prefix="corva_mrind_ladder_")
    os.makedirs(work, exist_ok=True)
    program = os.path.abspath(args.program)
    values = netlists(program, args.sections, args.points, work)
    ours = run([program, "-N", "-r", "ours.raw", "ladder.net"], work)
    theirs = run([args.ngspice, "-b", "-r", "theirs.raw", "ladder.cir"], work)
    print(f"{args.sections} MRIND (3.5 turns) and {args.sections} shunt MICAP1, {args.points} frequencies")
    print("  pi equivalents at 50 MHz: MRIND C1 %.3e C2 %.3e R %.3e L %.3e; MICAP1 C %.3e R %.3e Cs %.3e" % values)
    print(f"  ours:    status {ours[0]}, {ours[1]:.3f} s")
    print(f"  ngspice: status {theirs[0]}, {theirs[1]:.3f} s (the lumped pi equivalents)")
    print(f"  ratio to ngspice {ours[1] / max(theirs[1], 1e-3):.2f}")
    return 0 if ours[0] == 0 and theirs[0] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
