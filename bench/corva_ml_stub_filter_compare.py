#!/usr/bin/env python3
"""Stub low-pass filter of the older library's microstrip elements on
alumina: S-parameters at 1000 frequencies of 100 MLIN sections (W = 0.2 mm)
alternating with 100 shunt open stubs MLOC (W = 2 mm) between 50 Ohm ports,
lossless metal and dielectric. In one run: our simulator and a numpy cascade
of the same closed forms (Hammerstad-Jensen statics, Kirschning-Jansen
dispersion of the permittivity and the impedance) vectorised over frequency,
the stubs as shunt admittances j tan(beta l) / Z. Prints the times, the
ratios and the largest difference of any S entry from the cascade.

  corva_ml_stub_filter_compare.py --program PATH [--sections 100] [--points 1000] [--workdir DIR]

Exit status 0 when every S entry equals the cascade within 1e-6."""
import argparse
import math
import os
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from distributed_tl_chain_compare import abcd_to_s, read_s, run, star  # noqa: E402

ER, H = 9.8, 0.635e-3
W_LINE, L_LINE, W_STUB, L_STUB = 0.2e-3, 1e-3, 2e-3, 1e-3
F_START, F_STOP = 0.1e9, 20e9
ETA0, C0 = 376.7303664, 2.997925e8
TOLERANCE = 1e-6


def z01(u):
    f = 6 + (2 * math.pi - 6) * math.exp(-(30.666 / u) ** 0.7528)
    return math.log(f / u + math.sqrt(1 + 4 / u ** 2)) / (2 * math.pi)


def statics(u):
    a = 1 + math.log((u ** 4 + (u / 52) ** 2) / (u ** 4 + 0.432)) / 49 + math.log(1 + (u / 18.1) ** 3) / 18.7
    b = 0.564 * ((ER - 0.9) / (ER + 3)) ** 0.053
    e = (ER + 1) / 2 + (ER - 1) / 2 * (1 + 10 / u) ** (-a * b)
    return ETA0 * z01(u) / math.sqrt(e), e


def dispersive(u, f):
    """Kirschning-Jansen eeff(f) and Z0(f) of the strip of width u."""
    z0, e0 = statics(u)
    fn = f * H * 1e-6
    p1 = 0.27488 + (0.6315 + 0.525 / (1 + 0.0157 * fn) ** 20) * u - 0.065683 * math.exp(-8.7513 * u)
    p2 = 0.33622 * (1 - math.exp(-0.03442 * ER))
    p3 = 0.0363 * math.exp(-4.6 * u) * (1 - np.exp(-(fn / 38.7) ** 4.97))
    p4 = 1 + 2.751 * (1 - math.exp(-(ER / 15.916) ** 8))
    ef = ER - (ER - e0) / (1 + p1 * p2 * ((0.1844 + p3 * p4) * fn) ** 1.5763)
    r1, r2 = 0.03891 * ER ** 1.4, 0.267 * u ** 7
    r3 = 4.766 * math.exp(-3.228 * u ** 0.641)
    r4, r5, r6 = 0.016 + (0.0514 * ER) ** 4.524, (fn / 28.843) ** 12, 22.2 * u ** 1.92
    r7 = 1.206 - 0.3144 * math.exp(-r1) * (1 - math.exp(-r2))
    r8 = 1 + 1.275 * (1 - np.exp(-0.004625 * r3 * ER ** 1.674 * (fn / 18.365) ** 2.745))
    r9 = 5.086 * r4 * r5 / (0.3838 + 0.386 * r4) * math.exp(-r6) / (1 + 1.2992 * r5) * (ER - 1) ** 6 / (1 + 10 * (ER - 1) ** 6)
    r10 = 0.00044 * ER ** 2.136 + 0.0184
    q = (fn / 19.47) ** 6
    r11, r12 = q / (1 + 0.0962 * q), 1 / (1 + 0.00245 * u * u)
    r13, r14 = 0.9408 * ef ** r8 - 0.9603, (0.9408 - r9) * e0 ** r8 - 0.9603
    r15 = 0.707 * r10 * (fn / 12.3) ** 1.097
    r16 = 1 + 0.0503 * ER * ER * r11 * (1 - math.exp(-(u / 15) ** 6))
    r17 = r7 * (1 - 1.1241 * r12 / r16 * np.exp(-0.026 * fn ** 1.15656 - r15))
    return ef, z0 * (r13 / r14) ** r17


def cascade(sections, freqs):
    start = time.perf_counter()
    w = 2 * math.pi * freqs
    ef, z = dispersive(W_LINE / H, freqs)
    th = w * np.sqrt(ef) / C0 * L_LINE
    line = abcd_to_s((np.cos(th), 1j * z * np.sin(th), 1j * np.sin(th) / z, np.cos(th)))
    efs, zs = dispersive(W_STUB / H, freqs)
    y = 1j * np.tan(w * np.sqrt(efs) / C0 * L_STUB) / zs
    one = np.ones_like(w)
    stub = abcd_to_s((one, 0 * one, y, one))
    total = None
    for _ in range(sections):
        part = star(line, stub)
        total = part if total is None else star(total, part)
    return np.array(total), time.perf_counter() - start


def netlist(sections, points, directory):
    ours = ["model alu MSUB Er=9.8 Mur=1 H=0.635e-3 Hu=1000 T=0 Cond=1e12 TanD=0 Rough=0",
            "Port:p1 n0 0 Num=1 Z=50"]
    for i in range(sections):
        ours.append(f"MLIN:t{i} n{i} n{i + 1} Subst=\"alu\" W={W_LINE} L={L_LINE}")
        ours.append(f"MLOC:c{i} n{i + 1} Subst=\"alu\" W={W_STUB} L={L_STUB}")
    ours += [f"Port:p2 n{sections} 0 Num=2 Z=50", f"SweepPlan:lin Start={F_START} Stop={F_STOP} Lin={points}",
             "S_Param:sp1 SweepVar=\"freq\" SweepPlan=\"lin\""]
    with open(os.path.join(directory, "filter.net"), "w") as out:
        out.write("\n".join(ours) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--sections", type=int, default=100)
    parser.add_argument("--points", type=int, default=1000)
    parser.add_argument("--workdir")
    parser.add_argument("--cascade-only", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.cascade_only:
        cascade(args.sections, np.linspace(F_START, F_STOP, args.points))
        return 0
    work = args.workdir or tempfile.mkdtemp(prefix="corva_ml_filter_")
    os.makedirs(work, exist_ok=True)
    netlist(args.sections, args.points, work)
    ours = run([os.path.abspath(args.program), "-N", "-r", "ours.raw", "filter.net"], work)
    if ours[0] != 0:
        print(f"our run failed (status {ours[0]}); see {work}/log.txt")
        return 1
    freqs, s = read_s(os.path.join(work, "ours.raw"))
    expected, vectorised = cascade(args.sections, freqs)
    script = run([sys.executable, os.path.abspath(__file__), "--program", args.program, "--cascade-only",
                  "--sections", str(args.sections), "--points", str(args.points)], work)
    worst = float(np.max(np.abs(s - expected)))
    print(f"{args.sections} MLIN sections and {args.sections} shunt MLOC stubs on alumina, {args.points} frequencies")
    print(f"  ours:      status {ours[0]}, {ours[1]:.3f} s")
    print(f"  cascade:   {vectorised:.3f} s (numpy, same closed forms)")
    print(f"  numpy run: {script[1]:.3f} s (the whole script: interpreter, numpy, cascade)")
    print(f"  ratio to the numpy run {ours[1] / max(script[1], 1e-3):.2f}, to the cascade alone {ours[1] / max(vectorised, 1e-6):.1f}")
    print(f"  largest |S - cascade| over every entry and frequency: {worst:.3e}")
    return 0 if worst <= TOLERANCE else 1


if __name__ == "__main__":
    sys.exit(main())
