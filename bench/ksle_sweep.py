#!/usr/bin/env python3
"""Measurement-equation benchmark: an AC sweep of an RC ladder over many
frequency points into a dataset, run once plainly and once with three
measurement equations over its node voltages (dB of the far end, its phase,
and the ratio of two nodes), side by side in one run; prints each run's wall
and processor time and peak memory, and the ratios. The equations should add
at most 20% to the time and at most one copy of the sweep's results to the
peak memory.

  ksle_sweep.py --program PATH [--points 100000] [--sections 10] [--workdir DIR]

Exit status 0 when both runs succeed and the equations' results are saved."""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time


def netlist(points, sections, equations):
    lines = ['Options:opt0 TopDesignName="ladder"', "V_Source:v1 n0 0 Vac=1"]
    for i in range(1, sections + 1):
        lines += [f"R:r{i} n{i-1} n{i} R=100", f"C:c{i} n{i} 0 C=1n"]
    lines += [f"SweepPlan:plan Start=1e3 Stop=1e8 Lin={points}", 'AC:ac1 SweepVar="freq" SweepPlan="plan"']
    if equations:
        far, mid = f"n{sections}", f"n{sections // 2}"
        lines += [f"ksle dbfar = dB({far})", f"ksle phfar = phase({far})", f"ksle ratio = {far}/{mid}"]
    return "\n".join(lines) + "\n"


def run(program, directory, text):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "ladder.net"), "w") as f:
        f.write(text)
    start = time.monotonic()
    child = subprocess.Popen([program, "-N", "ladder.net"], cwd=directory, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
    out, _ = child.communicate()
    wall = time.monotonic() - start
    return child.returncode, out.decode(errors="replace"), wall


def measured(program, directory, text):
    # Each run in a child of its own so that its peak memory is its own.
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    status, out, wall = run(program, directory, text)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
    return status, out, wall, cpu, after.ru_maxrss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--points", type=int, default=100000)
    parser.add_argument("--sections", type=int, default=10)
    parser.add_argument("--workdir")
    args = parser.parse_args()
    work = args.workdir or tempfile.mkdtemp(prefix="ksle_sweep_")
    try:
        # ru_maxrss of RUSAGE_CHILDREN is the largest child so far: the plain
        # run goes first, so a larger figure after the second is the second's.
        plain = measured(args.program, os.path.join(work, "plain"), netlist(args.points, args.sections, False))
        equations = measured(args.program, os.path.join(work, "equations"),
                             netlist(args.points, args.sections, True))
        for name, r in (("plain", plain), ("equations", equations)):
            print(f"{name:10s} status {r[0]}  wall {r[2]:.3f} s  cpu {r[3]:.3f} s  peak {r[4] / 1024:.1f} MB")
        print(f"time ratio {equations[3] / plain[3]:.3f} (cpu), {equations[2] / plain[2]:.3f} (wall); "
              f"peak memory ratio {equations[4] / plain[4]:.3f}")
        print(f"load average {os.getloadavg()[0]:.2f}")
        ok = plain[0] == 0 and equations[0] == 0 and "Unable to resolve" not in equations[1]
        if not ok:
            print(equations[1])
        return 0 if ok else 1
    finally:
        if not args.workdir:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
