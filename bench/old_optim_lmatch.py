#!/usr/bin/env python3
"""The older optimiser (OldOptim) on two matching problems, beside scipy's
L-BFGS-B on the closed form of the same cost, in one run:

  - the L-match from 50 Ohm to 200 Ohm at 1 GHz (series L, shunt C),
    Goal mag(S11) at most 0.001;
  - a 5-element LC low-pass ladder (L C L C L) between 50 Ohm ports from 0.7
    times the Butterworth values, Goals mag(S11) at most 0.2 from 0.1 to
    0.7 GHz and mag(S21) at most 0.1 from 2 to 3 GHz.

The cost is the program's: each point's linear error over the Goal's scale
(|Max|), a root-mean-square over a Goal's points, then over the Goals.
Prints per method the circuit solves (cost evaluations), derivative solves,
the final cost and the time. The program's gradient method runs with its
gradient from the S-parameter sensitivities (UseFiniteDiff=no) and by
finite differences (UseFiniteDiff=yes).

  old_optim_lmatch.py --program PATH [--workdir DIR]

Exit status 0 when every method reaches a cost of at most 1e-6."""
import argparse
import math
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy.optimize import minimize

Z0 = 50.0
W1 = 2 * math.pi * 1e9
Q = math.sqrt(3.0)
BUTTERWORTH = [0.618, 1.618, 2.0, 1.618, 0.618]


def lmatch_netlist(optim):
    return f"""Options:opt0 ASCII_Rawfile=yes
Lm = 10e-9 opt{{ 1e-9 to 50e-9 }}
Cm = 1e-12 opt{{ 0.1e-12 to 5e-12 }}
Port:p1 1 0 Num=1 Z=50
L:l1 1 2 L=Lm
C:c1 2 0 C=Cm
R:rl 2 0 R=200
SweepPlan:one Start=1e9 Stop=1e9 Lin=1
S_Param:SP1 SweepVar="freq" SweepPlan="one" CalcS=yes
Goal:G1 Goal="mag(__s(1,1))" SimInstanceName="SP1" Max=0.001
{optim}
"""


def ladder_start():
    values = []
    for k, g in enumerate(BUTTERWORTH):
        values.append(0.7 * (g * Z0 / W1 if k % 2 == 0 else g / (Z0 * W1)))
    return values


def ladder_netlist(optim):
    lines = ["Options:opt0 ASCII_Rawfile=yes"]
    for k, x in enumerate(ladder_start()):
        lines.append(f"x{k + 1} = {x:.15g} opt{{ {x / 0.7 * 0.2:.15g} to {x / 0.7 * 3:.15g} }}")
    lines += [
        "Port:p1 1 0 Num=1 Z=50",
        "Port:p2 4 0 Num=2 Z=50",
        "L:l1 1 2 L=x1",
        "C:c2 2 0 C=x2",
        "L:l3 2 3 L=x3",
        "C:c4 3 0 C=x4",
        "L:l5 3 4 L=x5",
        "SweepPlan:pass Start=0.1e9 Stop=0.7e9 Lin=7",
        "SweepPlan:stop Start=2e9 Stop=3e9 Lin=3",
        'S_Param:SP1 SweepVar="freq" SweepPlan="pass" CalcS=yes',
        'S_Param:SP2 SweepVar="freq" SweepPlan="stop" CalcS=yes',
        'Goal:G1 Goal="mag(__s(1,1))" SimInstanceName="SP1" Max=0.2',
        'Goal:G2 Goal="mag(__s(2,1))" SimInstanceName="SP2" Max=0.1',
        optim,
    ]
    return "\n".join(lines) + "\n"


def two_port(elements, w):
    """S11 and S21 of a cascade of ("L", value) series and ("C", value) shunt
    elements between Z0 ports."""
    a, b, c, d = 1 + 0j, 0j, 0j, 1 + 0j
    for kind, x in elements:
        if kind == "L":
            z = 1j * w * x
            a, b, c, d = a, a * z + b, c, c * z + d
        elif kind == "C":
            y = 1j * w * x
            a, b, c, d = a + b * y, b, c + d * y, d
        else:  # a shunt resistor load, one-port
            y = 1 / x
            a, b, c, d = a + b * y, b, c + d * y, d
    denominator = a + b / Z0 + c * Z0 + d
    return (a + b / Z0 - c * Z0 - d) / denominator, 2 / denominator


def goal_cost(values, maximum):
    e = np.maximum(np.asarray(values) - maximum, 0) / abs(maximum)
    return math.sqrt(np.mean(e * e))


def lmatch_cost(x):
    lm, cm = x
    zin = 1j * W1 * lm + 200 / (1 + 1j * W1 * cm * 200)
    s11 = abs((zin - Z0) / (zin + Z0))
    return goal_cost([s11], 0.001)


def ladder_cost(x):
    elements = [("L", x[0]), ("C", x[1]), ("L", x[2]), ("C", x[3]), ("L", x[4])]
    passband = [abs(two_port(elements, 2 * math.pi * f)[0]) for f in np.linspace(0.1e9, 0.7e9, 7)]
    stopband = [abs(two_port(elements, 2 * math.pi * f)[1]) for f in np.linspace(2e9, 3e9, 3)]
    return math.sqrt((goal_cost(passband, 0.2) ** 2 + goal_cost(stopband, 0.1) ** 2) / 2)


def summary_of(raw_path):
    """The values of the OPT summary plot, by name."""
    lines = open(raw_path).read().splitlines()
    for i, line in enumerate(lines):
        if not line.startswith("Plotname: OPT"):
            continue
        names, values, at = [], [], i + 1
        while not lines[at].startswith("Variables:"):
            at += 1
        names.append(lines[at].split()[2])
        at += 1
        while not lines[at].startswith("Values:"):
            names.append(lines[at].split()[1])
            at += 1
        tokens = []
        at += 1
        while at < len(lines) and not lines[at].startswith("#"):
            tokens += lines[at].split()
            at += 1
        values = [float(t) for t in tokens[1:1 + len(names)]]
        summary = dict(zip(names, values))
        if "StartingCost" in summary:
            return summary
    return {}


def run_program(program, text, workdir, tag):
    path = os.path.join(workdir, tag + ".net")
    with open(path, "w") as f:
        f.write(text)
    start = time.perf_counter()
    with open(os.path.join(workdir, tag + ".log"), "w") as log:
        code = subprocess.call([program, "-N", "-r", tag + ".raw", tag + ".net"], cwd=workdir, stdout=log,
                               stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    summary = summary_of(os.path.join(workdir, tag + ".raw")) if code == 0 else {}
    return summary, elapsed


def scipy_run(cost, start, bounds):
    # Scaled to the start so that both variables move on one scale.
    scale = np.array(start)
    start_time = time.perf_counter()
    result = minimize(lambda u: cost(u * scale), np.ones(len(start)), method="L-BFGS-B",
                      bounds=[(lo / s, hi / s) for (lo, hi), s in zip(bounds, scale)],
                      options={"ftol": 1e-15, "gtol": 1e-12, "maxiter": 200})
    return result.fun, result.nfev, time.perf_counter() - start_time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--workdir")
    args = parser.parse_args()
    workdir = args.workdir or tempfile.mkdtemp(prefix="old_optim_lmatch_")
    os.makedirs(workdir, exist_ok=True)
    ladder_bounds = [(x / 0.7 * 0.2, x / 0.7 * 3) for x in ladder_start()]
    problems = [
        ("L-match", lmatch_netlist, lmatch_cost, [10e-9, 1e-12], [(1e-9, 50e-9), (0.1e-12, 5e-12)]),
        ("LC ladder", ladder_netlist, ladder_cost, ladder_start(), ladder_bounds),
    ]
    methods = [
        ("gradient, analytic derivatives", "OldOptim:O1 GradientNumIters=200 UseFiniteDiff=no"),
        ("gradient, finite differences", "OldOptim:O1 GradientNumIters=200 UseFiniteDiff=yes"),
        ("hybrid, Seed=7", "OldOptim:O1 Hybrid=yes RandomNumIters=5 Seed=7"),
    ]
    ok = True
    print(f"{'problem':10s} {'method':30s} {'solves':>7s} {'deriv':>6s} {'final cost':>12s} {'time s':>8s}")
    for name, netlist, cost, start, bounds in problems:
        for label, optim in methods:
            summary, elapsed = run_program(args.program, netlist(optim), workdir, name.replace(" ", "_") + "_" +
                                           label.split(",")[0])
            if not summary:
                print(f"{name:10s} {label:30s} run failed (see {workdir})")
                ok = False
                continue
            print(f"{name:10s} {label:30s} {summary['NumCktSolves']:7.0f} {summary['NumDerivSolves']:6.0f} "
                  f"{summary['FinalCost']:12.3g} {elapsed:8.3f}")
            ok = ok and summary["FinalCost"] <= 1e-6
        final, evaluations, elapsed = scipy_run(cost, start, bounds)
        print(f"{name:10s} {'scipy L-BFGS-B (closed form)':30s} {evaluations:7d} {'-':>6s} {final:12.3g} "
              f"{elapsed:8.3f}")
        ok = ok and final <= 1e-6
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
