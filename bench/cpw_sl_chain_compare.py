#!/usr/bin/env python3
"""Coplanar and stripline chain benchmark: S-parameters of a chain of 100
line sections, 50 CPWTL and 50 SLTL of alternating widths, each SLTL
followed by an SLSTEP to the next stripline width, between 50 Ohm ports at
1000 frequencies. In one run: our simulator and a numpy evaluation of the
same closed forms (quasi-static values once per distinct section,
dispersion and dielectric loss per frequency, all frequencies at once)
cascaded in S form, which is the lower bound of any evaluation. Prints both
times, the time per line-frequency point of each, the machine's load and
the largest difference of any S entry from the cascade.

  cpw_sl_chain_compare.py --program PATH [--sections 50] [--points 1000] [--workdir DIR]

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

C0 = 299792458.0
EPS0 = 8.854187817620389e-12
# The coplanar guides: 0.2 and 0.1 mm strips with 0.08 mm gaps on 0.5 mm of
# Er = 9.8; the striplines: 1.2 and 0.6 mm strips between planes 1.6 mm apart
# in Er = 2.2. No metal thickness; loss tangents 0.002 and 0.001.
CPW_ER, CPW_H, CPW_TAND, CPW_S, CPW_W, CPW_LENGTH = 9.8, 0.5e-3, 0.002, 0.08e-3, (0.2e-3, 0.1e-3), 3e-3
SL_ER, SL_B, SL_TAND, SL_W, SL_LENGTH = 2.2, 1.6e-3, 0.001, (1.2e-3, 0.6e-3), 4e-3
F_START, F_STOP = 0.5e9, 20e9
TOLERANCE = 1e-9


def elip1(k):
    """K(k) as the program's library computes it (polynomial and asymptote)."""
    if k > 0.999999999:
        return 0.5 * math.log(8 / (1 - k))
    if k < 1e-9:
        return math.pi / 2
    m1 = 1 - k * k
    return ((1.38629436112 + m1 * (0.09666344259 + m1 * (0.03590092383 + m1 * (0.03742563713 + m1 * 0.01451196212))))
            + math.log(1 / m1) * (0.5 + m1 * (0.12498593597 + m1 * (0.06880248576 + m1 * (0.03328355346
                                                                                          + m1 * 0.00441787012)))))


def ratio(k):
    return elip1(k) / elip1(math.sqrt(1 - k * k))


def shunt_g(f, er, tand, eeff, z0):
    q = 1.0 if abs(er - 1) < 1e-10 else (1 - 1 / eeff) / (1 - 1 / er)
    return 6.283185307179586 * f * tand * math.sqrt(eeff) * q / (C0 * z0) if np.isscalar(f) else \
        6.283185307179586 * f * tand * np.sqrt(eeff) * q / (C0 * z0)


def line_s(w, length, l, c, g):
    """S at 50 Ohm of a line of L and C per metre with shunt loss g."""
    zs, ys = 1j * w * l, g + 1j * w * c
    gl, yc = np.sqrt(zs * ys) * length, np.sqrt(ys / zs)
    return abcd_to_s((np.cosh(gl), np.sinh(gl) / yc, yc * np.sinh(gl), np.cosh(gl)))


def cpw_static(width):
    a, b = width / 2, width / 2 + CPW_S
    ch = EPS0 * ratio(2 * math.sqrt(a * b) / (a + b))
    x, y = math.pi * a / (2 * CPW_H), math.pi * b / (2 * CPW_H)
    k1 = (math.exp(x - y) - math.exp(-x - y)) / (1 - math.exp(-2 * y))
    c0, c = 2 * ch, 2 * ch + (CPW_ER - 1) * 2 * EPS0 * ratio(k1)
    return c0, c, 1 / (89875517873681760.0 * c0)


def cpw_s(w, width):
    c0, c, l = cpw_static(width)
    e0 = c / c0
    r0, z0 = math.sqrt(e0), math.sqrt(l / c)
    f = w / 6.283185307179586
    fte = C0 / (4 * CPW_H * math.sqrt(CPW_ER - 1))
    p = math.log(width / CPW_H)
    u, v = 0.54 - 0.64 * p + 0.015 * p * p, 0.43 - 0.86 * p + 0.54 * p * p
    big_a = math.exp(u * math.log(width / CPW_S) + v)
    r = r0 + (math.sqrt(CPW_ER) - r0) / (1 + big_a * (w / (6.283185307179586 * fte)) ** -1.8)
    return line_s(w, CPW_LENGTH, r * l / r0, r * c / r0, shunt_g(f, CPW_ER, CPW_TAND, e0, z0))


def sl_s(w, width):
    e = math.exp(-math.pi * width / SL_B)
    k = (1 - e) / (1 + e)
    c = 4 * EPS0 * SL_ER * elip1(k) / elip1(math.sqrt(1 - k * k))
    l = SL_ER / (89875517873681760.0 * c)
    z0 = math.sqrt(l / c)
    return line_s(w, SL_LENGTH, l, c, shunt_g(w / 6.283185307179586, SL_ER, SL_TAND, SL_ER, z0))


def effective_width(width):
    if width / SL_B > 0.5:
        return width + 2 * SL_B / math.pi * math.log(2.0)
    k = math.tanh(math.pi * width / (2 * SL_B))
    return SL_B * elip1(k) / elip1(math.sqrt(1 - k * k))


def z01(width, b):
    m = (8 / math.pi) * b / width
    return 30 * math.log(1 + 0.5 * m * (m + math.sqrt(m * m + 6.27)))


def step_s(w, w1, w2):
    """S at 50 Ohm of the step from w1 (port 1) to w2: a series reactance
    between the two strips' impedances with the planes moved by d."""
    v = 1 / math.sqrt(SL_ER)
    wb, wa = max(w1, w2), min(w1, w2)
    zb, za = z01(wb, SL_B) * v, z01(wa, SL_B) * v
    web, wea = effective_width(wb), effective_width(wa)
    d = SL_B * math.log(2.0) * (wb - wa) / (math.pi * wb)
    lam = 1883651567.3088531 * v / np.maximum(w, 0.1)
    x = 2 * zb * web * math.log(1 / math.sin(math.pi * wea / (2 * web))) / lam
    phi = 4 * math.pi * d / lam
    delta = za + zb + 1j * x
    narrow = (zb - za + 1j * x) * np.exp(1j * phi) / delta
    wide = (za - zb + 1j * x) * np.exp(-1j * phi) / delta
    s21 = 2 * math.sqrt(za * zb) / delta
    narrow_first = w1 < w2
    s11, s22 = (narrow, wide) if narrow_first else (wide, narrow)
    z1, z2 = (za, zb) if narrow_first else (zb, za)
    # The chain matrix from S at the strips' own impedances, then S at 50 Ohm.
    p = s21 * s21
    a = ((1 + s11) * (1 - s22) + p) / (2 * s21) * math.sqrt(z1 / z2)
    b = ((1 + s11) * (1 + s22) - p) / (2 * s21) * math.sqrt(z1 * z2)
    c = ((1 - s11) * (1 - s22) - p) / (2 * s21) / math.sqrt(z1 * z2)
    dd = ((1 - s11) * (1 + s22) + p) / (2 * s21) * math.sqrt(z2 / z1)
    return abcd_to_s((a, b, c, dd))


def cascade(sections, freqs):
    start = time.perf_counter()
    w = 2 * math.pi * freqs
    # Every section evaluated on its own, as the simulator does.
    total = None
    for i in range(sections):
        parts = (cpw_s(w, CPW_W[i % 2]), sl_s(w, SL_W[i % 2]), step_s(w, SL_W[i % 2], SL_W[(i + 1) % 2]))
        for part in parts:
            total = part if total is None else star(total, part)
    return np.array(total), time.perf_counter() - start


def netlist(sections, points, directory):
    lines = [f"model cpw CPWSUB Er={CPW_ER} H={CPW_H} T=0 TanD={CPW_TAND}",
             f"model sl SSUB Er={SL_ER} B={SL_B} T=0 TanD={SL_TAND}", "Port:p1 n0 0 Num=1 Z=50"]
    node = 0
    for i in range(sections):
        lines.append(f"CPWTL:c{i} n{node} n{node + 1} W={CPW_W[i % 2]} S={CPW_S} L={CPW_LENGTH} Subst=\"cpw\"")
        lines.append(f"SLTL:s{i} n{node + 1} n{node + 2} W={SL_W[i % 2]} L={SL_LENGTH} Subst=\"sl\"")
        lines.append(f"SLSTEP:t{i} n{node + 2} n{node + 3} W1={SL_W[i % 2]} W2={SL_W[(i + 1) % 2]} Subst=\"sl\"")
        node += 3
    lines += [f"Port:p2 n{node} 0 Num=2 Z=50", f"SweepPlan:lin Start={F_START} Stop={F_STOP} Lin={points}",
              "S_Param:sp1 SweepVar=\"freq\" SweepPlan=\"lin\""]
    with open(os.path.join(directory, "chain.net"), "w") as out:
        out.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--sections", type=int, default=50)
    parser.add_argument("--points", type=int, default=1000)
    parser.add_argument("--workdir")
    args = parser.parse_args()
    work = args.workdir or tempfile.mkdtemp(prefix="cpw_sl_chain_")
    os.makedirs(work, exist_ok=True)
    netlist(args.sections, args.points, work)
    load = os.getloadavg()[0]
    ours = run([os.path.abspath(args.program), "-N", "-r", "ours.raw", "chain.net"], work)
    if ours[0] != 0:
        print(f"our run failed (status {ours[0]}); see {work}/log.txt")
        return 1
    freqs, s = read_s(os.path.join(work, "ours.raw"))
    # The fixed cost of a run (start-up, reading and setting up the circuit):
    # the same chain at one frequency.
    netlist(args.sections, 1, work)
    fixed = run([os.path.abspath(args.program), "-N", "-r", "one.raw", "chain.net"], work)[1]
    expected, vectorised = cascade(args.sections, freqs)
    worst = float(np.max(np.abs(s - expected)))
    points = 2 * args.sections * args.points
    print(f"{2 * args.sections} line sections and {args.sections} steps, {args.points} frequencies, load {load:.2f}")
    print(f"  ours:    {ours[1]:.3f} s, {ours[1] / points * 1e6:.2f} us per line-frequency point")
    print(f"           {fixed:.3f} s of it at one frequency (start-up and set-up), "
          f"{(ours[1] - fixed) / points * 1e6:.2f} us per point without it")
    print(f"  numpy:   {vectorised:.3f} s, {vectorised / points * 1e6:.2f} us per line-frequency point")
    print(f"  ratio to the numpy bound {ours[1] / max(vectorised, 1e-6):.1f}, "
          f"{(ours[1] - fixed) / max(vectorised, 1e-6):.1f} without the fixed cost")
    print(f"  largest |S - cascade| over every entry and frequency: {worst:.3e}")
    return 0 if worst <= TOLERANCE else 1


if __name__ == "__main__":
    sys.exit(main())
