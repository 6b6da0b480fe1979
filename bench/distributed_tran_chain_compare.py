#!/usr/bin/env python3
"""Transient benchmark of the distributed lines, in one run beside
`ngspice -b`:

  1. a stepped-impedance line of 100 TL sections alternating 30 and 80 Ohm
     (5 mm each, velocity factor 1) between 50 Ohm, driven by a 1 V step of
     50 ps rise, 10,000 time points; ngspice runs the same chain of ideal
     T lines;
  2. the same chain of 100 MSTL sections (widths for about 30 and 80 Ohm on
     alumina, 5 um copper) beside ngspice's lossy line LTRA with the R, L,
     G, C per metre of the Hammerstad-Jensen static values.

Prints the times, the ratios and the largest difference of the far-end
voltage between the two programs.

  distributed_tran_chain_compare.py --program PATH [--ngspice PATH] [--sections 100] [--points 10000] [--workdir DIR]
"""
import argparse
import math
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from distributed_tl_chain_compare import exrel, run, zmicrostrip  # noqa: E402

C0 = 299792458.0
LENGTH = 5e-3
ER, H, T, COND = 9.8, 0.635e-3, 5e-6, 5.8e7
WIDTHS = (1.6e-3, 0.1e-3)  # about 30 and 80 Ohm on this substrate
RISE = 50e-12


def ideal_chain(sections, points, directory):
    stop = points * 2e-12
    ours = ["V_Source:v1 in 0 V_Tran=pulse(time, 0, 1, 0, %g, %g, 1, 2)" % (RISE, RISE), "R:rs in n0 R=50"]
    theirs = ["stepped-impedance line", "v1 in 0 pulse(0 1 0 %g %g 1 2)" % (RISE, RISE), "rs in n0 50"]
    for i in range(sections):
        z = 30 if i % 2 == 0 else 80
        ours.append(f"TL:t{i} n{i} 0 n{i + 1} 0 Z={z} L={LENGTH} V=1")
        theirs.append(f"t{i} n{i} 0 n{i + 1} 0 z0={z} td={LENGTH / C0}")
    ours += [f"R:rl n{sections} 0 R=50", f"Tran:tr1 StopTime={stop} MaxTimeStep=2e-12"]
    theirs += [f"rl n{sections} 0 50", f".tran 2p {stop} 0 2p", ".end"]
    write(directory, "ideal", ours, theirs)


def rlgc(width):
    """Per metre from the static impedance and effective permittivity, with
    the DC resistance of the strip."""
    e = exrel(width, H, ER)
    z = zmicrostrip(width, H, e)
    return 1 / (COND * T * width), z * math.sqrt(e) / C0, 0.0, math.sqrt(e) / (z * C0)


def lossy_chain(sections, points, directory):
    stop = points * 2e-12
    ours = [f"model sub1 MSUB Er={ER} H={H} T={T} Cond={COND} Rough=0 TanD=0",
            "V_Source:v1 in 0 V_Tran=pulse(time, 0, 1, 0, %g, %g, 1, 2)" % (RISE, RISE), "R:rs in n0 R=50"]
    theirs = ["stepped-impedance lossy line", "v1 in 0 pulse(0 1 0 %g %g 1 2)" % (RISE, RISE), "rs in n0 50"]
    for k, width in enumerate(WIDTHS):
        r, l, g, c = rlgc(width)
        theirs.append(f".model line{k} ltra r={r} l={l} g={g} c={c} len={LENGTH}")
    for i in range(sections):
        ours.append(f"MSTL:x{i} n{i} n{i + 1} Subst=\"sub1\" W={WIDTHS[i % 2]} L={LENGTH}")
        theirs.append(f"o{i} n{i} 0 n{i + 1} 0 line{i % 2}")
    ours += [f"R:rl n{sections} 0 R=50", f"Tran:tr1 StopTime={stop} MaxTimeStep=2e-12"]
    theirs += [f"rl n{sections} 0 50", f".tran 2p {stop} 0 2p", ".end"]
    write(directory, "lossy", ours, theirs)


def write(directory, name, ours, theirs):
    with open(os.path.join(directory, name + ".net"), "w") as out:
        out.write("\n".join(ours) + "\n")
    with open(os.path.join(directory, name + ".cir"), "w") as out:
        out.write("\n".join(theirs) + "\n")


def read_real(path, wanted):
    """Time and one variable of a binary or ASCII rawfile of real values."""
    raw = open(path, "rb").read()
    header_end = raw.find(b"\nBinary:")
    ascii_form = header_end < 0
    if ascii_form:
        header_end = raw.index(b"\nValues:")
    header = raw[:header_end].decode(errors="replace")
    names = []
    for line in header[header.index("\nVariables:") + len("\nVariables:"):].splitlines():
        fields = line.split()
        if len(fields) >= 2:
            names.append(fields[1].lower())
    n = len(names)
    if ascii_form:
        values = raw[raw.index(b"\n", header_end + 1) + 1:].split()
        numbers = [float(v) for k, v in enumerate(values) if k % (n + 1) != 0]
        data = np.array(numbers).reshape(-1, n)
    else:
        at = raw.index(b"\n", header_end + 1) + 1
        body = raw[at:]
        # Our rawfile ends each point with a newline; ngspice's has none.
        stride = 8 * n + 1 if len(body) % (8 * n) else 8 * n
        rows = [np.frombuffer(body[k:k + 8 * n], dtype="<f8") for k in range(0, len(body) - 8 * n + 1, stride)]
        data = np.array(rows)
    return data[:, 0], data[:, names.index(wanted)]


def compare(name, sections, work, ngspice, program):
    ours = run([os.path.abspath(program), "-N", "-r", name + "_ours.raw", name + ".net"], work)
    theirs = run([ngspice, "-b", "-r", name + "_theirs.raw", name + ".cir"], work)
    worst = float("nan")
    points = 0
    if ours[0] == 0 and theirs[0] == 0:
        t1, v1 = read_real(os.path.join(work, name + "_ours.raw"), f"n{sections}")
        t2, v2 = read_real(os.path.join(work, name + "_theirs.raw"), f"v(n{sections})")
        points = len(t1)
        worst = float(np.max(np.abs(np.interp(t2, t1, v1) - v2)))
    ratio = ours[1] / max(theirs[1], 1e-3)
    print(f"{name}: ours status {ours[0]} {ours[1]:.3f} s ({points} points), ngspice status {theirs[0]} "
          f"{theirs[1]:.3f} s, ratio {ratio:.2f}, largest |v(out) difference| {worst:.3e}")
    return ours[0] == 0 and theirs[0] == 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--ngspice", default="ngspice")
    parser.add_argument("--sections", type=int, default=100)
    parser.add_argument("--points", type=int, default=10000)
    parser.add_argument("--workdir")
    args = parser.parse_args()
    work = args.workdir or tempfile.mkdtemp(prefix="distributed_tran_")
    os.makedirs(work, exist_ok=True)
    ideal_chain(args.sections, args.points, work)
    lossy_chain(args.sections, args.points, work)
    ok = compare("ideal", args.sections, work, args.ngspice, args.program)
    ok = compare("lossy", args.sections, work, args.ngspice, args.program) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
