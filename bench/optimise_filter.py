#!/usr/bin/env python3
"""The optimisation package (Optim) tuning a 5-pole LC low-pass, beside
scipy's BFGS and L-BFGS-B on the closed form of the same error function,
from the same start:

  - the filter: shunt C1, series L2, shunt C3, series L4, shunt C5 between
    50 Ohm ports, starting as the 1.25 GHz Butterworth design;
  - goals: return loss of 20 dB or more from 0.1 to 0.95 GHz (dB(S11) at
    most -20 at 18 points) and 30 dB or more of rejection from 2 to 3 GHz
    (dB(S21) at most -30 at 5 points), which a 0.04 dB Chebyshev design
    with its band edge near 1 GHz meets;
  - the error function: the package's L2 form, each violated point's
    excess in dB squared over its goal's point count, summed.

The optimisers "zvVMO" and "DFP" take that L2 form, "HaldMadson" its
min-max form (the largest excess; scipy's runs take the L2 form: the point
is the number of evaluations to the goal). Every optimiser stops at its goal
(DesiredError 0); scipy stops where the gradient vanishes, which for this
function is where the goal is met.

Prints per method the circuit simulations (function evaluations), the
final error, the wall time in all and per simulation; then one S-parameter
run of the same circuit outside the optimiser (from a ParamSweep of 400
runs less one of a single run), the ratios of the goals (evaluations at
most 2x scipy's, one evaluation at most 1.3x one S-parameter run) and the
load (os.getloadavg).

  optimise_filter.py --program PATH [--workdir DIR]

Exit status 0 when every run meets the goals of the filter."""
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
BUTTERWORTH = [0.618, 1.618, 2.0, 1.618, 0.618]
START_EDGE = 1.25e9
PASS = np.linspace(0.1e9, 0.95e9, 18)
STOP = np.linspace(2e9, 3e9, 5)
PASS_MAX, STOP_MAX = -20.0, -30.0


def start_values():
    w = 2 * math.pi * START_EDGE
    return [g / (Z0 * w) if k % 2 == 0 else g * Z0 / w for k, g in enumerate(BUTTERWORTH)]


def bounds():
    return [(x * 0.2, x * 5) for x in start_values()]


def netlist(analysis, sweep_points=0):
    lines = ["Options:opt0 ASCII_Rawfile=yes"]
    for k, (x, (lo, hi)) in enumerate(zip(start_values(), bounds())):
        lines.append(f"x{k + 1} = {x:.15g} opt{{ {lo:.15g} to {hi:.15g} }}")
    lines += [
        "Port:p1 1 0 Num=1 Z=50",
        "Port:p2 4 0 Num=2 Z=50",
        "C:c1 1 0 C=x1",
        "L:l2 1 2 L=x2",
        "C:c3 2 0 C=x3",
        "L:l4 2 4 L=x4",
        "C:c5 4 0 C=x5",
        f"SweepPlan:pass Start={PASS[0]:.15g} Stop={PASS[-1]:.15g} Lin={len(PASS)}",
        f"SweepPlan:stop Start={STOP[0]:.15g} Stop={STOP[-1]:.15g} Lin={len(STOP)}",
        'S_Param:sp1 SweepVar="freq" SweepPlan="pass" CalcS=yes',
        'S_Param:sp2 SweepVar="freq" SweepPlan="stop" CalcS=yes',
    ]
    if analysis:
        lines += [
            f'OptimGoal:Gpass Expr="dB(S(1,1))" SimInstanceName="sp1" Max={PASS_MAX}',
            f'OptimGoal:Gstop Expr="dB(S(2,1))" SimInstanceName="sp2" Max={STOP_MAX}',
            analysis,
        ]
    if sweep_points:
        lines += [
            "sv = 1",
            f"SweepPlan:runs Start=1 Stop={sweep_points} Step=1",
            'ParamSweep:sw1 SweepVar="sv" SweepPlan="runs" SimInstanceName="sp1" SimInstanceName="sp2"',
        ]
    return "\n".join(lines) + "\n"


def s_parameters(x, f):
    """S11 and S21 of the ladder at the frequencies f, by chain matrices."""
    w = 2 * math.pi * np.asarray(f)
    a, b, c, d = np.ones_like(w, complex), np.zeros_like(w, complex), np.zeros_like(w, complex), np.ones_like(w, complex)
    for k, v in enumerate(x):
        if k % 2 == 0:  # shunt capacitor
            y = 1j * w * v
            a, b, c, d = a + b * y, b, c + d * y, d
        else:  # series inductor
            z = 1j * w * v
            a, b, c, d = a, a * z + b, c, c * z + d
    den = a + b / Z0 + c * Z0 + d
    return (a + b / Z0 - c * Z0 - d) / den, 2 / den


def excesses(x):
    s11, _ = s_parameters(x, PASS)
    _, s21 = s_parameters(x, STOP)
    return (np.maximum(20 * np.log10(np.abs(s11)) - PASS_MAX, 0),
            np.maximum(20 * np.log10(np.abs(s21)) - STOP_MAX, 0))


def l2_error(x):
    p, s = excesses(x)
    return float(np.sum(p * p) / len(p) + np.sum(s * s) / len(s))


def summary_of(raw_path, title):
    """The values of the point under the plot whose name starts with title."""
    lines = open(raw_path).read().splitlines()
    for i, line in enumerate(lines):
        if not line.startswith("Plotname: " + title):
            continue
        at = i + 1
        while not lines[at].startswith("Variables:"):
            at += 1
        names = [lines[at].split()[2]]
        at += 1
        while not lines[at].startswith("Values:"):
            names.append(lines[at].split()[1])
            at += 1
        tokens = []
        at += 1
        while at < len(lines) and not lines[at].startswith("#") and not lines[at].startswith("Title"):
            tokens += lines[at].split()
            at += 1
        return dict(zip(names, [float(t) for t in tokens[1:1 + len(names)]]))
    return {}


def best_of(program, text, workdir, tag, repeats=3):
    """The least wall time of `repeats` runs of the netlist, None when one
    fails; the rawfile is tag.raw in workdir."""
    with open(os.path.join(workdir, tag + ".net"), "w") as f:
        f.write(text)
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        done = subprocess.run([program, "-N", "-r", tag + ".raw", tag + ".net"], cwd=workdir,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        times.append(time.perf_counter() - start)
        with open(os.path.join(workdir, tag + ".log"), "wb") as log:
            log.write(done.stdout)
        if done.returncode != 0:
            return None
    return min(times)


def scipy_run(method):
    scale = np.array(start_values())
    calls = [0]

    def cost(u):
        calls[0] += 1
        return l2_error(u * scale)

    options = {"gtol": 1e-10, "maxiter": 500}
    kwargs = {}
    if method == "L-BFGS-B":
        kwargs["bounds"] = [(lo / s, hi / s) for (lo, hi), s in zip(bounds(), scale)]
        options = {"ftol": 1e-15, "gtol": 1e-10, "maxiter": 500}
    start = time.perf_counter()
    result = minimize(cost, np.ones(len(scale)), method=method, options=options, **kwargs)
    return result.fun, calls[0], time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--workdir")
    args = parser.parse_args()
    workdir = args.workdir or tempfile.mkdtemp(prefix="optimise_filter_")
    os.makedirs(workdir, exist_ok=True)
    ok = True
    print(f"start error (closed form): {l2_error(start_values()):.6g}")

    # One S-parameter run of the circuit outside the optimiser.
    many, one = 400, 1
    t_many = best_of(args.program, netlist(None, many), workdir, "sweep_many")
    t_one = best_of(args.program, netlist(None, one), workdir, "sweep_one")
    if t_many is None or t_one is None:
        print(f"reference sweep failed (see {workdir})")
        return 1
    per_run = (t_many - t_one) / (many - one)
    print(f"one S-parameter run of both sweeps outside the optimiser: {per_run * 1e6:.1f} us "
          f"({many} runs {t_many:.3f} s, one run {t_one:.3f} s)")

    scipy_rows = {}
    for method in ("BFGS", "L-BFGS-B"):
        final, evaluations, elapsed = scipy_run(method)
        scipy_rows[method] = evaluations
        print(f"{'scipy ' + method + ' (closed form)':32s} {evaluations:6d} evaluations  final {final:10.3g}  "
              f"{elapsed:8.4f} s")
    fewest_scipy = min(scipy_rows.values())

    print(f"{'method':32s} {'evals':>6s} {'final EF':>10s} {'time s':>8s} {'per eval us':>12s} "
          f"{'x scipy':>8s} {'x S run':>8s}")
    for label, optim in [
        ("zvVMO", 'Optim:O1 OptimType="zvVMO" ErrorForm="L2" MaxIters=200 DesiredError=0 StatusLevel=0'),
        ("DFP", 'Optim:O1 OptimType="DFP" ErrorForm="L2" MaxIters=200 DesiredError=0 StatusLevel=0'),
        ("HaldMadson", 'Optim:O1 OptimType="HaldMadson" ErrorForm="MM" MaxIters=200 DesiredError=0 StatusLevel=0'),
    ]:
        tag = "optim_" + label
        elapsed = best_of(args.program, netlist(optim), workdir, tag)
        summary = summary_of(os.path.join(workdir, tag + ".raw"), "SUMMARY") if elapsed is not None else {}
        values = summary_of(os.path.join(workdir, tag + ".raw"), "OPTSOLNVALS") if summary else {}
        if not summary:
            print(f"{label:32s} run failed (see {workdir})")
            ok = False
            continue
        evaluations = summary["NumFunEvals"]
        per_eval = (elapsed - t_one) / max(evaluations, 1)
        x = [values.get(f"x{k + 1}", float("nan")) for k in range(5)]
        closed = l2_error(x)
        print(f"{label:32s} {evaluations:6.0f} {summary['FinalEF']:10.3g} {elapsed:8.3f} {per_eval * 1e6:12.1f} "
              f"{evaluations / fewest_scipy:8.2f} {per_eval / per_run:8.2f}   closed-form L2 at its end {closed:.3g}")
        ok = ok and summary["FinalEF"] <= 0 and closed <= 1e-9
    print(f"load (1, 5, 15 min): {' '.join(f'{v:.2f}' for v in os.getloadavg())}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
