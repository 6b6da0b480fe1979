#!/usr/bin/env python3
"""Measurement-equation benchmark: an AC sweep of an RC ladder over many
frequency points into a dataset, run once plainly and once with three
measurement equations over its node voltages (dB of the far end, its phase,
and the ratio of two nodes), side by side in one run; prints each run's wall
and processor time and peak memory, and the ratios. The equations should add
at most 20% to the time and at most one copy of the sweep's results to the
peak memory. The same pair of runs of ngspice (the sweep written to a rawfile,
then with the three vectors made by let and written) is the yardstick.

  ksle_sweep.py --program PATH [--ngspice PATH] [--points 100000] [--sections 10] [--repeat 1] [--workdir DIR]

With --repeat N each of the two runs is made N times, alternating, and the
median of each figure is reported (the time ratio is noisy on a loaded
machine).

Exit status 0 when both runs succeed and the equations' results are saved."""
import argparse
import os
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


def spice_deck(points, sections, equations):
    lines = ["* RC ladder AC sweep", "v1 n0 0 dc 0 ac 1"]
    for i in range(1, sections + 1):
        lines += [f"r{i} n{i-1} n{i} 100", f"c{i} n{i} 0 1n"]
    far, mid = f"n{sections}", f"n{sections // 2}"
    lines += [".control", f"ac lin {points} 1e3 1e8"]
    if equations:
        lines += [f"let dbfar = db(v({far}))", f"let phfar = ph(v({far}))", f"let ratio = v({far})/v({mid})",
                  "write ladder.raw dbfar phfar ratio"]
    else:
        lines += ["write ladder.raw"]
    # quit ends the batch run with status 0 once the control block is done.
    lines += ["quit 0", ".endc", ".end"]
    return "\n".join(lines) + "\n"


def measured(command, directory, name, text):
    """Runs one child in `directory` on the file `name` holding `text`: its
    status, output, wall time, processor time and its own peak memory (kB)."""
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "w") as f:
        f.write(text)
    start = time.monotonic()
    with tempfile.TemporaryFile() as out:
        child = subprocess.Popen(command + [name], cwd=directory, stdout=out, stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        wall = time.monotonic() - start
        out.seek(0)
        text_out = out.read().decode(errors="replace")
    return child.returncode, text_out, wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def median_run(results):
    """One run's figures from several: the worst status, the first output and
    the median of each measure."""
    def median(values):
        ordered = sorted(values)
        return ordered[len(ordered) // 2]
    status = max(results, key=lambda r: abs(r[0]))[0]
    return (status, results[0][1], median([r[2] for r in results]), median([r[3] for r in results]),
            median([r[4] for r in results]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--ngspice", default="ngspice")
    parser.add_argument("--points", type=int, default=100000)
    parser.add_argument("--sections", type=int, default=10)
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--workdir")
    args = parser.parse_args()
    work = args.workdir or tempfile.mkdtemp(prefix="ksle_sweep_")
    try:
        ours = [args.program, "-N"]
        runs = {"plain": [], "equations": []}
        for _ in range(max(1, args.repeat)):
            for name, eq in (("plain", False), ("equations", True)):
                runs[name].append(measured(ours, os.path.join(work, name), "ladder.net",
                                           netlist(args.points, args.sections, eq)))
        plain, equations = median_run(runs["plain"]), median_run(runs["equations"])
        for name, r in (("plain", plain), ("equations", equations)):
            print(f"{name:10s} status {r[0]}  wall {r[2]:.3f} s  cpu {r[3]:.3f} s  peak {r[4] / 1024:.1f} MB")
        print(f"time ratio {equations[3] / plain[3]:.3f} (cpu), {equations[2] / plain[2]:.3f} (wall); "
              f"peak memory ratio {equations[4] / plain[4]:.3f}, added {(equations[4] - plain[4]) / 1024:.1f} MB")
        if shutil.which(args.ngspice):
            spice = [measured([args.ngspice, "-b"], os.path.join(work, "ng_" + name), "ladder.cir",
                              spice_deck(args.points, args.sections, eq))
                     for name, eq in (("plain", False), ("equations", True))]
            for name, r in zip(("ngspice plain", "ngspice let"), spice):
                print(f"{name:14s} status {r[0]}  wall {r[2]:.3f} s  cpu {r[3]:.3f} s  peak {r[4] / 1024:.1f} MB")
            if spice[0][3] > 0 and spice[0][4] > 0:
                print(f"ngspice ratios: time {spice[1][3] / spice[0][3]:.3f} (cpu), "
                      f"peak memory {spice[1][4] / spice[0][4]:.3f}")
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
