#!/usr/bin/env python3
"""Monte Carlo benchmark: an OldMonteCarlo of 1000 trials over a 100-node RC
ladder with 20 gaussian `_randvar' resistors, once under a DC and once under
an AC of 10 points, each beside the same analysis run 1000 times as a
ParamSweep over a plain index variable, and the package Yield of the same
ladder (the 20 resistors as gaussian stat{} ranges of the same spread, a
YieldSpec at the far end); prints the wall and processor times of each, the
per-trial overhead of the Monte Carlo above one solve and the Yield's time
against the Monte Carlo's.

  monte_carlo.py --program PATH [--trials 1000] [--workdir DIR] [--repeat 5]

Each case is a run of its own netlist (so one case's output cannot slow
another); a run of the circuit without analyses gives the start-up time that
is taken off both (start-up and one DC solve). Exit status 0 when every run succeeded."""
import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time

NODES, RANDOM = 100, 20


def ladder(package=False):
    lines = ["V_Source:v1 n0 0 Vdc=1 Vac=1"]
    for i in range(1, NODES + 1):
        value = f"rv{i}" if i % (NODES // RANDOM) == 0 else "100"
        lines += [f"R:r{i} n{i-1} n{i} R={value}", f"R:g{i} n{i} 0 R=10k", f"C:c{i} n{i} 0 C=1p"]
    for i in range(NODES // RANDOM, NODES + 1, NODES // RANDOM):
        lines.append(f"rv{i} = 100 stat{{ gauss +/- 5 }}" if package else
                     f"rv{i} = _randvar(_gaussian(100, 5), mcindex)")
    lines.append("idx = 0")
    return lines


def netlist(case, trials):
    lines = ladder(case.startswith("yield"))
    if case.endswith("ac"):
        lines += ["SweepPlan:fp Start=1e6 Stop=1e7 Step=1e6", 'AC:a1 SweepVar="freq" SweepPlan="fp"']
    else:
        lines.append("DC:a1")
    if case == "base":
        return "\n".join(lines) + "\n"
    if case.startswith("yield"):
        expr = "mag(n100)" if case.endswith("ac") else "n100"
        lines += [f'YieldSpec:s1 Expr="{expr}" SimInstanceName="a1" Min=0',
                  f"Yield:y1 NumIters={trials} Seed=1 StatusLevel=0"]
    elif case.startswith("mc"):
        lines.append(f'OldMonteCarlo:mc1 SimInstanceName="a1" NumIters={trials}')
    else:
        lines += [f"SweepPlan:p1 Start=1 Stop={trials} Step=1",
                  'ParamSweep:s1 SweepVar="idx" SweepPlan="p1" SimInstanceName="a1"']
    return "\n".join(lines) + "\n"


def timed_run(program, path, directory):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run([program, "-N", "-r", "out.raw", os.path.basename(path)], cwd=directory,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return done.returncode, wall, cpu


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--trials", type=int, default=1000)
    parser.add_argument("--workdir")
    parser.add_argument("--repeat", type=int, default=5, help="runs of each case; the least times are kept")
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    directory = args.workdir or tempfile.mkdtemp(prefix="monte_carlo_")
    times = {}
    failed = False
    for case in ("base", "mc_dc", "sweep_dc", "yield_dc", "mc_ac", "sweep_ac", "yield_ac"):
        path = os.path.join(directory, case + ".net")
        with open(path, "w") as out:
            out.write(netlist(case, args.trials))
        runs = [timed_run(args.program, path, directory) for _ in range(max(1, args.repeat))]
        status = max(run[0] for run in runs)
        wall, cpu = min(run[1] for run in runs), min(run[2] for run in runs)
        failed |= status != 0
        times[case] = (wall, cpu)
        print(f"{case:9s} status {status}  wall {wall:8.3f} s  cpu {cpu:8.3f} s")
    base = times["base"][1]
    for kind in ("dc", "ac"):
        mc, sweep = times["mc_" + kind][1] - base, times["sweep_" + kind][1] - base
        package = times["yield_" + kind][1] - base
        per_trial = (mc - sweep) / args.trials
        solve = sweep / args.trials
        print(f"{kind}: Monte Carlo / sweep = {mc / sweep:.3f}; overhead per trial {1e6 * per_trial:.1f} us "
              f"= {100 * per_trial / solve:.1f} % of one solve ({1e6 * solve:.1f} us); "
              f"Yield / Monte Carlo = {package / mc:.3f}")
    print(f"load average: {os.getloadavg()[0]:.2f}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
