#!/usr/bin/env python3
"""Transient of a piecewise-linear source of many points, beside ngspice's
PWL source in the same run: a source of n points (1 ns apart, values a
bounded walk) driving an RC low-pass (tau = 1 ns), the transient over all
the points with a 1 ns largest step. With --baseline the same netlists run
on another build of the program too (a time limit stops it; a run that
does not finish is printed as such).

Prints, for each n, the times, the ratio to ngspice and the largest
difference of the output voltage between the programs.

  pwl_source_compare.py --program PATH [--baseline PATH] [--ngspice PATH]
                        [--points 1000,10000,100000] [--limit 300] [--workdir DIR]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from distributed_tran_chain_compare import read_real  # noqa: E402


def waveform(n):
    times, values = [], []
    state, v = 12345, 0.0
    for k in range(n):
        state = (state * 1103515245 + 12345) % (1 << 32)
        r = ((state >> 8) & 0xFFFF) / 65535.0
        v = min(3.0, max(-3.0, v + r - 0.5))
        times.append(k * 1e-9)
        values.append(v)
    return times, values


def write(directory, n):
    times, values = waveform(n)
    stop = times[-1]
    pairs = ", ".join("%.12g, %.12g" % p for p in zip(times, values))
    with open(os.path.join(directory, f"pwl{n}.net"), "w") as out:
        out.write(f"V_Source:v1 in 0 V_Tran=pwl(time, {pairs})\nR:r1 in out R=1000\nC:c1 out 0 C=1e-12\n"
                  f"Tran:t1 StopTime={stop} MaxTimeStep=1e-9\n")
    with open(os.path.join(directory, f"pwl{n}.cir"), "w") as out:
        out.write("pwl source\nv1 in 0 pwl(\n")
        for t, y in zip(times, values):
            out.write("+ %.12g %.12g\n" % (t, y))
        out.write(f"+ )\nr1 in out 1000\nc1 out 0 1p\n.tran 1n {stop} 0 1n\n.end\n")


def run(command, directory, limit):
    start = time.perf_counter()
    with open(os.path.join(directory, "log.txt"), "a") as log:
        try:
            code = subprocess.call(command, cwd=directory, stdout=log, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, timeout=limit)
        except subprocess.TimeoutExpired:
            code = None
    return code, time.perf_counter() - start


def difference(work, ours, theirs):
    t1, v1 = read_real(os.path.join(work, ours), "out")
    t2, v2 = read_real(os.path.join(work, theirs), "v(out)")
    return len(t1), float(np.max(np.abs(np.interp(t2, t1, v1) - v2)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--baseline")
    parser.add_argument("--ngspice", default="ngspice")
    parser.add_argument("--points", default="1000,10000,100000")
    parser.add_argument("--limit", type=float, default=300)
    parser.add_argument("--workdir")
    args = parser.parse_args()
    work = args.workdir or tempfile.mkdtemp(prefix="pwl_source_")
    os.makedirs(work, exist_ok=True)
    ok = True
    for n in (int(p) for p in args.points.split(",")):
        write(work, n)
        ours = run([os.path.abspath(args.program), "-N", "-r", f"ours{n}.raw", f"pwl{n}.net"], work, args.limit)
        theirs = run([args.ngspice, "-b", "-r", f"theirs{n}.raw", f"pwl{n}.cir"], work, args.limit)
        line = f"{n} points: ours status {ours[0]} {ours[1]:.3f} s"
        if args.baseline:
            before = run([os.path.abspath(args.baseline), "-N", "-r", f"before{n}.raw", f"pwl{n}.net"], work,
                         args.limit)
            line += (f", baseline {before[1]:.3f} s" if before[0] is not None
                     else f", baseline did not finish in {args.limit:.0f} s")
        line += f", ngspice status {theirs[0]} {theirs[1]:.3f} s, ratio {ours[1] / max(theirs[1], 1e-3):.2f}"
        if ours[0] == 0 and theirs[0] == 0:
            points, worst = difference(work, f"ours{n}.raw", f"theirs{n}.raw")
            line += f", {points} time points, largest |v(out) difference| {worst:.3e}"
        else:
            ok = False
        print(line, flush=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
