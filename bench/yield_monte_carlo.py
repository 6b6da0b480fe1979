#!/usr/bin/env python3
"""Per-trial cost of the package Yield analysis against the same circuit's
analysis run as many times by a ParamSweep over a plain index variable: a
100-node RC ladder with 20 gaussian stat{} resistors, once under a DC and
once under an AC of 10 points. Reports the seconds of each run and the
ratio of the Yield's time to the sweep's (1.0: no cost above the solves).

  yield_monte_carlo.py [--program PATH] [--trials N]

The Monte Carlo controllers of the older family are compared by their own
benchmark once they exist."""
import argparse
import os
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def ladder(analysis):
    lines = ["Options:opt0 ASCII_Rawfile=yes"]
    for k in range(20):
        lines.append(f"rv{k} = 1k stat{{ gauss +/- 5 % }}")
    lines.append("V_Source:v1 n0 0 Vdc=1 Vac=1")
    for k in range(100):
        r = f"rv{k // 5}" if k % 5 == 0 else "1k"
        lines.append(f"R:r{k} n{k} n{k + 1} R={r}")
        lines.append(f"C:c{k} n{k + 1} 0 C=1p")
    lines.append("R:rl n100 0 R=10k")
    if analysis == "dc":
        lines.append("DC:a1")
    else:
        lines.append("SweepPlan:f Start=1e6 Stop=1e7 Lin=10")
        lines.append('AC:a1 SweepVar="freq" SweepPlan="f"')
    return "\n".join(lines) + "\n"


def run(program, text):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "b.net")
        with open(path, "w") as f:
            f.write(text)
        start = time.perf_counter()
        done = subprocess.run([program, "-N", "-r", "out.raw", "b.net"], cwd=folder, capture_output=True)
        seconds = time.perf_counter() - start
        if done.returncode != 0:
            raise SystemExit(done.stdout.decode() + done.stderr.decode())
        return seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "zvkelvosim"))
    parser.add_argument("--trials", type=int, default=1000)
    args = parser.parse_args()
    for analysis in ("dc", "ac"):
        base = ladder(analysis)
        yield_text = base + f'YieldSpec:s1 Expr="mag(n100)" SimInstanceName="a1" Min=0\n' \
                            f'Yield:y1 NumIters={args.trials} Seed=1 StatusLevel=0\n'
        sweep_text = base + f"idx = 0\nSweepPlan:p Start=1 Stop={args.trials} Step=1\n" \
                            'ParamSweep:sw SweepVar="idx" SweepPlan="p" SimInstanceName="a1"\n'
        y = run(args.program, yield_text)
        s = run(args.program, sweep_text)
        print(f"{analysis}: Yield {y:.2f} s, ParamSweep {s:.2f} s, ratio {y / s:.3f}")


if __name__ == "__main__":
    main()
