#!/usr/bin/env python3
"""Stepped-impedance microstrip filter benchmark: S-parameters of 200
sections alternating MSTL lines of W = 0.2 mm and 2 mm, 5 mm long, on an
alumina MSUB (Er = 9.8, H = 0.635 mm), joined by MSSTEPs, between 50 Ohm
ports at 1000 frequencies. In one run: our simulator, scikit-rf cascading its
MLine media (Hammerstad-Jensen, lossless; the packaged version disperses the
permittivity but keeps the static impedance, a difference by design), and a numpy cascade of the same
closed forms. The step discontinuities are ours alone by design (scikit-rf
and the numpy cascade have none), so S21 is compared with both where the
models agree: on the same chain without steps, run a second time by our
simulator. Prints the times, the time ratios and the largest S differences.

  ms_stepped_filter_compare.py --program PATH [--sections 200] [--points 1000] [--workdir DIR]

Exit status 0 when the chain without steps matches the numpy cascade within
1e-3 in every S entry."""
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
MU0 = 4e-7 * math.pi
ER, H = 9.8, 0.635e-3
W_NARROW, W_WIDE, LENGTH = 0.2e-3, 2e-3, 5e-3
F_START, F_STOP = 0.1e9, 10e9
TOLERANCE = 1e-3


def z_air(u):
    f = 6 + (2 * math.pi - 6) * math.exp(-((30.666 / u) ** 0.7528))
    return ETA0 / (2 * math.pi) * math.log(f / u + math.sqrt(1 + 4 / (u * u)))


def eeff_static(u, er):
    a = 1 + math.log((u ** 4 + (u / 52) ** 2) / (u ** 4 + 0.432)) / 49 + math.log(1 + (u / 18.1) ** 3) / 18.7
    b = 0.564 * ((er - 0.9) / (er + 3)) ** 0.053
    return (er + 1) / 2 + (er - 1) / 2 * (1 + 10 / u) ** (-a * b)


def hj_line(width, freqs):
    """Impedance and permittivity of the dispersive strip at every frequency."""
    u = width / H
    e0 = eeff_static(u, ER)
    z0 = z_air(u) / math.sqrt(e0)
    fp = z0 / (2 * MU0 * H)
    g = math.pi ** 2 / 12 * (ER - 1) / e0 * math.sqrt(2 * math.pi * z0 / ETA0)
    e = ER - (ER - e0) / (1 + g * (freqs / fp) ** 2)
    return z0 * np.sqrt(e0 / e) * (e - 1) / (e0 - 1), e


def line_s(z, e, freqs, z_port=50.0):
    t = 2 * math.pi * freqs * np.sqrt(e) * LENGTH / C0
    a, b, c, d = np.cos(t), 1j * z * np.sin(t), 1j * np.sin(t) / z, np.cos(t)
    den = a * z_port + b + c * z_port ** 2 + d * z_port
    return ((a * z_port + b - c * z_port ** 2 - d * z_port) / den, 2 * z_port / den, 2 * z_port / den,
            (-a * z_port + b - c * z_port ** 2 + d * z_port) / den)


def star(x, y):
    """The cascade of two two-ports in S form (stable in the stop bands)."""
    x11, x12, x21, x22 = x
    y11, y12, y21, y22 = y
    loop = 1 / (1 - x22 * y11)
    return (x11 + x12 * y11 * x21 * loop, x12 * y12 * loop, x21 * y21 * loop, y22 + y21 * x22 * y12 * loop)


def numpy_cascade(sections, freqs, static_impedance=False):
    """The chain of the closed forms; with static_impedance the lines keep
    their static Z0 while the permittivity disperses (scikit-rf's form)."""
    start = time.perf_counter()

    def strip(width):
        z, e = hj_line(width, freqs)
        if static_impedance:
            e0 = eeff_static(width / H, ER)
            z = np.full_like(freqs, z_air(width / H) / math.sqrt(e0))
        return line_s(z, e, freqs)

    narrow, wide = strip(W_NARROW), strip(W_WIDE)
    section = star(narrow, wide)
    total = section
    for _ in range(sections - 1):
        total = star(total, section)
    return np.array(total), time.perf_counter() - start


def skrf_cascade(sections, freqs):
    """scikit-rf's own cascade of its MLine lines (Hammerstad-Jensen, no loss)."""
    # The packaged scikit-rf still names numpy's removed complex alias.
    if not hasattr(np, "complex"):
        np.complex = complex
    import skrf
    from skrf.media import MLine
    start = time.perf_counter()
    frequency = skrf.Frequency.from_f(freqs, unit="hz")
    lines = []
    for w in (W_NARROW, W_WIDE):
        line = MLine(frequency=frequency, w=w, h=H, t=0, ep_r=ER, rho=1e-30, tand=0, rough=0,
                     disp="hammerstadjensen", diel="frequencyinvariant").line(LENGTH, "m")
        # Its ports are at the line's own impedance: referred to 50 Ohm.
        line.renormalize(50)
        lines.append(line)
    section = lines[0] ** lines[1]
    total = section
    for _ in range(sections - 1):
        total = total ** section
    s = total.s
    return np.array([s[:, 0, 0], s[:, 0, 1], s[:, 1, 0], s[:, 1, 1]]), time.perf_counter() - start


def netlist(sections, points, steps, path):
    lines = [f"model alumina MSUB Er={ER} H={H}", "Port:p1 n0 0 Num=1 Z=50"]
    node = 0
    for i in range(sections):
        for k, width in enumerate((W_NARROW, W_WIDE)):
            lines.append(f"MSTL:l{i}_{k} n{node} n{node + 1} W={width} L={LENGTH} Subst=\"alumina\"")
            node += 1
            last = i == sections - 1 and k == 1
            if steps and not last:
                other = W_WIDE if k == 0 else W_NARROW
                lines.append(f"MSSTEP:s{i}_{k} n{node} n{node + 1} W1={width} W2={other} Subst=\"alumina\"")
                node += 1
    lines += [f"Port:p2 n{node} 0 Num=2 Z=50", f"SweepPlan:lin Start={F_START} Stop={F_STOP} Lin={points}",
              "S_Param:sp1 SweepVar=\"freq\" SweepPlan=\"lin\""]
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


def run(command, directory):
    start = time.perf_counter()
    with open(os.path.join(directory, "log.txt"), "a") as log:
        code = subprocess.call(command, cwd=directory, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    return code, time.perf_counter() - start


def read_s(path):
    raw = open(path, "rb").read()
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
    parser.add_argument("--sections", type=int, default=200)
    parser.add_argument("--points", type=int, default=1000)
    parser.add_argument("--workdir")
    args = parser.parse_args()
    work = args.workdir or tempfile.mkdtemp(prefix="ms_stepped_filter_")
    os.makedirs(work, exist_ok=True)
    netlist(args.sections, args.points, True, os.path.join(work, "filter.net"))
    netlist(args.sections, args.points, False, os.path.join(work, "plain.net"))
    program = os.path.abspath(args.program)
    ours = run([program, "-N", "-r", "filter.raw", "filter.net"], work)
    plain = run([program, "-N", "-r", "plain.raw", "plain.net"], work)
    if ours[0] or plain[0]:
        print(f"our runs failed (status {ours[0]}, {plain[0]}); see {work}/log.txt")
        return 1
    freqs, s_filter = read_s(os.path.join(work, "filter.raw"))
    _, s_plain = read_s(os.path.join(work, "plain.raw"))
    reference, numpy_time = numpy_cascade(args.sections, freqs)
    try:
        theirs, skrf_time = skrf_cascade(args.sections, freqs)
    except ImportError:
        theirs, skrf_time = None, float("nan")
    print(f"{args.sections} sections of two MSTL lines with MSSTEPs, {args.points} frequencies")
    print(f"  ours (with steps)        {ours[1]:9.3f} s")
    print(f"  ours (without steps)     {plain[1]:9.3f} s")
    print(f"  scikit-rf MLine cascade  {skrf_time:9.3f} s   ours / scikit-rf = {ours[1] / skrf_time:.2f}")
    print(f"  numpy closed forms       {numpy_time:9.3f} s   ours / numpy = {ours[1] / numpy_time:.2f}")
    worst_plain = np.max(np.abs(s_plain - reference))
    print(f"  largest |S - numpy| without steps: {worst_plain:.3e}")
    if theirs is not None:
        same_form, _ = numpy_cascade(args.sections, freqs, static_impedance=True)
        print(f"  largest |S21 - scikit-rf| without steps: {np.max(np.abs(s_plain[2] - theirs[2])):.3e}"
              " (its impedance does not disperse)")
        print(f"  largest |S21 numpy - scikit-rf| in scikit-rf's form: {np.max(np.abs(same_form[2] - theirs[2])):.3e}")
    print(f"  largest |S21| change the steps make (by design): {np.max(np.abs(s_filter[2] - s_plain[2])):.3e}")
    return 0 if worst_plain <= TOLERANCE else 1


if __name__ == "__main__":
    sys.exit(main())
