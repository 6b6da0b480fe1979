#!/usr/bin/env python3
"""Stepped-impedance line benchmark: S-parameters of a chain of 400 TL
sections alternating 30 and 80 Ohm (200 sections of two lines), each
section with one microstrip step and one microstrip gap, between 50 Ohm
ports at 1000 frequencies. In one run: our simulator, a numpy ABCD cascade
of the same closed forms, and `ngspice -b` AC on the same chain of ideal
lines (without the discontinuities, which it does not have). Prints the
times, the two ratios and the largest difference of any S entry from the
cascade.

  distributed_tl_chain_compare.py --program PATH [--ngspice PATH] [--sections 200] [--points 1000] [--workdir DIR]

Exit status 0 when every S entry equals the cascade within 1e-9."""
import argparse
import math
import os
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np

C0 = 299792458.0
ETA0 = 376.7343091821065
ER, H = 9.8, 0.635e-3
W_WIDE, W_NARROW, GAP_W, GAP_G = 0.6e-3, 0.2e-3, 0.6e-3, 0.1e-3
LENGTH = 5e-3
F_START, F_STOP = 0.1e9, 10e9
TOLERANCE = 1e-9


def zmicrostrip(w, h, eps):
    u = w / h
    f = 6 + 0.28318530717958623 * math.exp(-math.exp(0.7528 * math.log(30.666 / u)))
    return ETA0 / (2 * math.pi * math.sqrt(eps)) * math.log(f / u + math.sqrt(1 + (2 / u) ** 2))


def exrel(w, h, er):
    u = w / h
    a = 1 + 0.0204082 * math.log((u ** 4 + (u / 52) ** 2) / (u ** 4 + 0.432)) + 0.0534759 * math.log(1 + (u / 18.1) ** 3)
    b = 0.564 * math.exp(0.053 * math.log((er - 0.9) / (er + 3)))
    return (er + 1) / 2 + (er - 1) / 2 * math.exp(-a * b * math.log(1 + 10 / u))


def gap_y(w):
    """The gap's pi of capacitances (even- and odd-mode fits)."""
    g, u = GAP_G / GAP_W, GAP_W / H
    mo, ko = u * (0.619 * math.log10(u) - 0.3853), 4.26 - 1.453 * math.log10(u)
    me, ke = (1.565 / u ** 0.16 - 1, 4.49 - 0.03 / u) if g > 0.3 else (0.8675, 4.83 * u ** 0.12)
    co = GAP_W * 1e-12 * (ER / 9.6) ** 0.8 * g ** mo * math.exp(ko)
    ce = GAP_W * 1e-12 * (ER / 9.6) ** 0.9 * g ** me * math.exp(ke)
    cp, cg = ce / 2, (co - ce / 2) / 2
    return 1j * w * (cp + cg), -1j * w * cg, -1j * w * cg, 1j * w * (cp + cg)


def step_y(w):
    """The step from the wide line (terminal 1) to the narrow one."""
    lines = []
    for width in (W_WIDE, W_NARROW):
        e = exrel(width, H, ER)
        z = zmicrostrip(width, H, e)
        lines.append((width, e, z, H * ETA0 / (math.sqrt(e) * z), 2 * math.pi * 149896229 / (math.sqrt(ER) * width)))
    weff, eps, zf = [], [], []
    for width, e, z, weq, wp in lines:
        f = w / wp
        weff.append(width + (weq - width) / (1 + f))
        eps.append(e * ((1 + f * f) / (1 + np.sqrt(e / ER) * f * f)) ** 2)
        zf.append(z * (eps[-1] - 1) * np.sqrt(e / eps[-1]) / (e - 1))
    a = weff[1] / weff[0]
    la = np.log((1 + a) / (1 - a))
    lam = np.log((1 - a * a) / (4 * a) * np.exp((a + 1 / a) * la / 2))
    lw, ln = 1883651567.3088531 / (w * np.sqrt(eps[0])), 1883651567.3088531 / (w * np.sqrt(eps[1]))
    xw, xn, k = weff[0] / lw, weff[1] / ln, 2 * zf[0] * weff[0] / (lw * w)
    af = lambda x: np.where(x < 1, (1 + np.sqrt(np.maximum(1 - x * x, 0))) / (1 - np.sqrt(np.maximum(1 - x * x, 0))), 1.0)
    big_a = np.exp(2 * a * la) * af(xw) - (1 + 3 * a * a) / (1 - a * a)
    big_ap = (3 + a * a) / (1 - a * a) + np.exp(a * la / 2) * af(xn)
    c = (4 * a * (1 - a * a)) ** 2
    b = (xw / 4) * ((5 * a * a - 1) / (1 - a * a) + 4 * a * a * c / (3 * big_a)) * np.exp(-2 * a * la)
    ls = np.where(np.maximum(xw, xn) <= 1e-6, k * lam,
                  k * (b * b + 2 * (big_a + big_ap + 2 * c) / (big_a * big_ap - c * c) + lam))
    x = w * ls * (ER + 0.888) / (1.419 * ER + 0.471)
    ww, wn, ew = W_WIDE, W_NARROW, eps[0]
    dl = ((ww - wn) / ww) * 0.412 * H * (ew + 0.3) * (ww / H + 0.262) / ((ew - 0.258) * (ww / H + 0.813))
    t1, t2 = 2 * math.pi * dl / lw, -2 * math.pi * dl / ln
    z1, z2 = zf[0], zf[1]
    c1, s1, c2, s2 = np.cos(t1), np.sin(t1), np.cos(t2), np.sin(t2)
    den = c1 * c2 * x + s1 * c2 * z1 + c1 * s2 * z2
    y12 = 1j / den
    y11 = 1j * (s1 * (s2 * z2 + c2 * x) - c1 * c2 * z1) / (den * z1)
    y22 = 1j * (s2 * (s1 * z1 + c1 * x) - c1 * c2 * z2) / (den * z2)
    return y11, y12, y12, y22


def y_to_abcd(y11, y12, y21, y22):
    return -y22 / y21, -1 / y21, -(y11 * y22 - y12 * y21) / y21, -y11 / y21


def line_abcd(w, z):
    t = w * LENGTH / C0
    return np.cos(t), 1j * z * np.sin(t), 1j * np.sin(t) / z, np.cos(t)


def abcd_to_s(m, z=50.0):
    a, b, c, d = m
    den = a * z + b + c * z * z + d * z
    return ((a * z + b - c * z * z - d * z) / den, 2 * (a * d - b * c) * z / den, 2 * z / den,
            (-a * z + b - c * z * z + d * z) / den)


def star(x, y):
    """The cascade of two two-ports in S form (stable where the chain matrix
    of a long stop band overflows)."""
    x11, x12, x21, x22 = x
    y11, y12, y21, y22 = y
    loop = 1 / (1 - x22 * y11)
    return (x11 + x12 * y11 * x21 * loop, x12 * y12 * loop, x21 * y21 * loop, y22 + y21 * x22 * y12 * loop)


def cascade(sections, freqs):
    """S of the chain at every frequency at once; the time it takes."""
    start = time.perf_counter()
    w = 2 * math.pi * freqs
    parts = [line_abcd(w, 30.0), y_to_abcd(*step_y(w)), line_abcd(w, 80.0), y_to_abcd(*gap_y(w))]
    section = abcd_to_s(parts[0])
    for part in parts[1:]:
        section = star(section, abcd_to_s(part))
    total = section
    for _ in range(sections - 1):
        total = star(total, section)
    return np.array(total), time.perf_counter() - start


def netlists(sections, points, directory):
    ours = [f"model sub1 MSUB Er={ER} H={H}", "Port:p1 n0 0 Num=1 Z=50"]
    theirs = ["stepped-impedance line", "v1 in 0 dc 0 ac 1", "rs in n0 50"]
    delay = LENGTH / C0
    node = 0
    for i in range(sections):
        ours.append(f"TL:ta{i} n{node} 0 n{node + 1} 0 Z=30 L={LENGTH}")
        ours.append(f"MSSTEP:s{i} n{node + 1} n{node + 2} Subst=\"sub1\" W1={W_WIDE} W2={W_NARROW}")
        ours.append(f"TL:tb{i} n{node + 2} 0 n{node + 3} 0 Z=80 L={LENGTH}")
        ours.append(f"MSGAP:g{i} n{node + 3} n{node + 4} Subst=\"sub1\" W={GAP_W} G={GAP_G}")
        theirs.append(f"ta{i} m{2 * i} 0 m{2 * i + 1} 0 z0=30 td={delay}")
        theirs.append(f"tb{i} m{2 * i + 1} 0 m{2 * i + 2} 0 z0=80 td={delay}")
        node += 4
    theirs[2] = "rs in m0 50"
    ours += [f"Port:p2 n{node} 0 Num=2 Z=50", f"SweepPlan:lin Start={F_START} Stop={F_STOP} Lin={points}",
             "S_Param:sp1 SweepVar=\"freq\" SweepPlan=\"lin\""]
    theirs += [f"rl m{2 * sections} 0 50", f".ac lin {points} {F_START} {F_STOP}", ".end"]
    with open(os.path.join(directory, "chain.net"), "w") as out:
        out.write("\n".join(ours) + "\n")
    with open(os.path.join(directory, "chain.cir"), "w") as out:
        out.write("\n".join(theirs) + "\n")


def run(command, directory):
    start = time.perf_counter()
    with open(os.path.join(directory, "log.txt"), "a") as log:
        code = subprocess.call(command, cwd=directory, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    return code, time.perf_counter() - start


def read_s(path):
    raw = open(path, "rb").read()
    # "Binary:" and the byte-order tag end the header's last line.
    at = raw.index(b"\n", raw.index(b"\nBinary:") + 1) + 1
    names = []
    header = raw[:at].decode()
    for line in header[header.index("\nVariables:") + len("\nVariables:"):].splitlines()[:-1]:
        fields = line.split()
        if len(fields) >= 2:
            names.append(fields[1])
    size = 16 * len(names) + 1
    rows = []
    while at + size - 1 <= len(raw):
        rows.append(struct.unpack(f"{2 * len(names)}d", raw[at:at + 16 * len(names)]))
        at += size
    data = np.array(rows)
    column = lambda name: data[:, 2 * names.index(name)] + 1j * data[:, 2 * names.index(name) + 1]
    return column("freq").real, np.array([column(n) for n in ("S[1,1]", "S[1,2]", "S[2,1]", "S[2,2]")])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--ngspice", default="ngspice")
    parser.add_argument("--sections", type=int, default=200)
    parser.add_argument("--points", type=int, default=1000)
    parser.add_argument("--workdir")
    args = parser.parse_args()
    work = args.workdir or tempfile.mkdtemp(prefix="distributed_chain_")
    os.makedirs(work, exist_ok=True)
    netlists(args.sections, args.points, work)
    ours = run([os.path.abspath(args.program), "-N", "-r", "ours.raw", "chain.net"], work)
    theirs = run([args.ngspice, "-b", "-r", "theirs.raw", "chain.cir"], work)
    freqs, s = read_s(os.path.join(work, "ours.raw")) if ours[0] == 0 else (None, None)
    if s is None:
        print(f"our run failed (status {ours[0]}); see {work}/log.txt")
        return 1
    expected, vectorised = cascade(args.sections, freqs)
    worst = float(np.max(np.abs(s - expected)))
    print(f"{2 * args.sections} lines, {args.sections} steps and gaps, {args.points} frequencies")
    print(f"  ours:      status {ours[0]}, {ours[1]:.3f} s")
    print(f"  cascade:   {vectorised:.3f} s (numpy, same closed forms)")
    print(f"  ngspice:   status {theirs[0]}, {theirs[1]:.3f} s (ideal lines only)")
    print(f"  ratio to ngspice {ours[1] / max(theirs[1], 1e-3):.2f}, to the cascade {ours[1] / max(vectorised, 1e-6):.1f}")
    print(f"  largest |S - cascade| over every entry and frequency: {worst:.3e}")
    return 0 if worst <= TOLERANCE else 1


if __name__ == "__main__":
    sys.exit(main())
