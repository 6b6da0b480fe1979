#!/usr/bin/env python3
"""Chains of the older library's microstrip line (MLIN) against as many ideal
lines (TLIN) of the same impedances and delays: S-parameters at 1,001
frequencies of N lines alternating between two widths on a lossy alumina
substrate, between 50 Ohm ports. Runs the two netlists in turn (medians of
--runs alternating runs), prints the load, the times and the ratio, and with
--callgrind the instruction counts of one smaller chain of each. When
scikit-rf is importable, the same lines' cascade through its MLine is timed
for the record.

  corva_mlin_chain_compare.py --program PATH [--before PATH] [--sections 1000,10000] [--points 1001]
                              [--runs 3] [--callgrind N] [--workdir DIR]

--before times a second binary beside the first on the same netlists, in the
same alternation. Exit status 0 when every run succeeds."""
import argparse
import math
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

ER, H, T, COND, TAND, ROUGH = 9.8, 0.635e-3, 5e-6, 4.1e7, 0.002, 0.0
WIDTHS = (0.6e-3, 0.25e-3)
LENGTH = 2e-3
F_START, F_STOP = 0.1e9, 10e9
F_REF = 1e9


def static_line(w):
    """Hammerstad-Jensen static impedance and effective permittivity of a
    zero-thickness strip (the TLIN the MLIN is set beside)."""
    u = w / H
    a = 1 + math.log((u ** 4 + (u / 52) ** 2) / (u ** 4 + 0.432)) / 49 + math.log(1 + (u / 18.1) ** 3) / 18.7
    b = 0.564 * ((ER - 0.9) / (ER + 3)) ** 0.053
    eeff = (ER + 1) / 2 + (ER - 1) / 2 * (1 + 10 / u) ** (-a * b)
    f = 6 + (2 * math.pi - 6) * math.exp(-((30.666 / u) ** 0.7528))
    z_air = 376.73 / (2 * math.pi) * math.log(f / u + math.sqrt(1 + 4 / u ** 2))
    return z_air / math.sqrt(eeff), eeff


def netlists(sections, points, directory):
    head = [f"model alu MSUB Er={ER} Mur=1 H={H} Hu=1000 T={T} Cond={COND} TanD={TAND} Rough={ROUGH}",
            "Port:p1 n0 0 Num=1 Z=50"]
    tail = [f"Port:p2 n{sections} 0 Num=2 Z=50", f"SweepPlan:lin Start={F_START} Stop={F_STOP} Lin={points}",
            "S_Param:sp1 SweepVar=\"freq\" SweepPlan=\"lin\""]
    ml, tl = list(head), list(head[1:])
    for i in range(sections):
        w = WIDTHS[i % 2]
        z, eeff = static_line(w)
        degrees = 360 * LENGTH * math.sqrt(eeff) * F_REF / 299792458.0
        ml.append(f"MLIN:m{i} n{i} n{i + 1} Subst=\"alu\" W={w} L={LENGTH}")
        tl.append(f"TLIN:t{i} n{i} n{i + 1} Z={z:.6f} E={degrees:.6f} F={F_REF}")
    paths = {}
    for name, lines in (("mlin", ml + tail), ("tlin", tl + tail)):
        paths[name] = os.path.join(directory, f"{name}_{sections}_{points}.net")
        with open(paths[name], "w") as out:
            out.write("\n".join(lines) + "\n")
    return paths


def run(program, netlist, directory):
    start = time.perf_counter()
    with open(os.path.join(directory, "log.txt"), "a") as log:
        code = subprocess.call([program, "-N", "-r", os.devnull, netlist], cwd=directory, stdout=log,
                               stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    return code, time.perf_counter() - start


def callgrind(program, netlist, directory):
    out = os.path.join(directory, "callgrind.out")
    result = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", program, "-N", "-r",
                             os.devnull, netlist], cwd=directory, capture_output=True, text=True)
    found = re.search(r"Collected\s*:\s*(\d+)", result.stderr)
    return int(found.group(1)) if found else None


def skrf_cascade(sections, points):
    # The packaged scikit-rf still names numpy's removed complex alias.
    import numpy as np
    if not hasattr(np, "complex"):
        np.complex = complex
    import skrf
    from skrf.media import MLine
    start = time.perf_counter()
    frequency = skrf.Frequency(F_START, F_STOP, points, unit="hz")
    lines = []
    for w in WIDTHS:
        line = MLine(frequency=frequency, w=w, h=H, t=T, ep_r=ER, rho=1 / COND, tand=TAND, rough=ROUGH,
                     disp="kirschningjansen").line(LENGTH, "m")
        line.renormalize(50)
        lines.append(line)
    total = None
    for i in range(sections):
        total = lines[i % 2] if total is None else total ** lines[i % 2]
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--before")
    parser.add_argument("--sections", default="1000,10000")
    parser.add_argument("--points", type=int, default=1001)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--callgrind", type=int, default=0, help="lines of the chain counted under callgrind")
    parser.add_argument("--workdir")
    args = parser.parse_args()
    work = args.workdir or tempfile.mkdtemp(prefix="corva_mlin_chain_")
    os.makedirs(work, exist_ok=True)
    programs = [("after", os.path.abspath(args.program))]
    if args.before:
        programs.insert(0, ("before", os.path.abspath(args.before)))
    print(f"load: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}")
    failed = False
    for sections in [int(x) for x in args.sections.split(",")]:
        paths = netlists(sections, args.points, work)
        times = {(label, kind): [] for label, _ in programs for kind in paths}
        for _ in range(args.runs):
            for label, program in programs:
                for kind, path in paths.items():
                    code, seconds = run(program, path, work)
                    failed |= code != 0
                    times[(label, kind)].append(seconds)
        print(f"{sections} lines, {args.points} frequencies (medians of {args.runs})")
        for label, _ in programs:
            m, t = statistics.median(times[(label, "mlin")]), statistics.median(times[(label, "tlin")])
            print(f"  {label:6s} MLIN {m:8.3f} s  TLIN {t:8.3f} s  MLIN / TLIN {m / t:5.2f}")
        try:
            print(f"  scikit-rf MLine cascade {skrf_cascade(sections, args.points):8.3f} s")
        except ImportError:
            print("  scikit-rf: not installed")
    if args.callgrind:
        paths = netlists(args.callgrind, 101, work)
        print(f"callgrind, {args.callgrind} lines at 101 frequencies (instructions)")
        for label, program in programs:
            m, t = callgrind(program, paths["mlin"], work), callgrind(program, paths["tlin"], work)
            ratio = f"{m / t:5.2f}" if m and t else "?"
            print(f"  {label:6s} MLIN {m}  TLIN {t}  MLIN / TLIN {ratio}")
    print(f"load: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
