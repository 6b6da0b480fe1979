#!/usr/bin/env python3
"""The system mixer's harmonic-balance benchmark: 50 Mixer instances with
TOI compression (ConvGain 5, TOI 10 dBm), each fed by its own RF tone
(0.1 V at 1 MHz) and LO tone (2 V at 10 MHz) behind 50 Ohm and loaded by
50 Ohm; two fundamentals, Order 7 each.

  mixer_hb.py --program PATH --floor PATH [--instances 50] [--order 7]
              [--repeat 3] [--workdir DIR] [--callgrind]

It times, in the same run:
  - the harmonic balance of the mixers (its Newton steps and solve time from
    StatusLevel 3, and the whole run);
  - the same circuit without the mixers (sources and loads alone) at the
    same frequency list, whose solve time is taken off: what is left per
    Newton step is the mixers' share (their loads and the extra unknowns and
    full blocks they bring to each factorisation, so it bounds the loads'
    time from above);
  - the floor (bench_mixer_hb_floor): per instance and step the FFTs and
    pointwise products the mixer loads must do, on FFTW at the run's number
    of time samples, and the writing alone of the seven dense conversion
    blocks per instance at the run's number of frequencies, a bound under
    any load that fills them.
It prints the ratio of the mixers' share per step to the floor (goal: within
4x). With --callgrind it also counts, under valgrind, the instructions of
the mixers' loads alone (SpectralLoadMixer and what it calls) per Newton
step, a figure the load of the machine does not blur. No open simulator has this mixer. Exit status 0 when every run
finished."""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

RF, LO = 1e6, 10e6


def netlist(instances, order, with_mixers):
    lines = []
    for k in range(instances):
        lines.append("V_Source:vr%d s%d 0 V[1,0]=0.1" % (k, k))
        lines.append("R:rs%d s%d rf%d R=50" % (k, k, k))
        lines.append("V_Source:vl%d l%d 0 V[0,1]=2" % (k, k))
        lines.append("R:rl%d l%d lo%d R=50" % (k, k, k))
        lines.append("R:ri%d if%d 0 R=50" % (k, k))
        if with_mixers:
            lines.append("Mixer:mx%d rf%d if%d lo%d ConvGain=5 TOI=10" % (k, k, k, k))
        else:
            # The ports' matched terminations without conversion.
            lines.append("R:mr%d rf%d 0 R=50" % (k, k))
            lines.append("R:ml%d lo%d 0 R=50" % (k, k))
    lines.append("HB:hb1 Freq[1]=%g Freq[2]=%g Order[1]=%d Order[2]=%d StatusLevel=3" % (RF, LO, order, order))
    return "\n".join(lines) + "\n"


def run(program, directory, name, text):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write(text)
    start = time.perf_counter()
    done = subprocess.run([program, "-N", name], cwd=directory, capture_output=True, text=True)
    wall = time.perf_counter() - start
    out = done.stdout + done.stderr
    solve = re.search(r"Solve: (\d+) Newton steps, (\d+) factorisations, ([0-9.e+-]+) s\.", out)
    samples = re.search(r"Number of time samples:\s+(\d+)", out)
    frequencies = re.search(r"Number of frequencies:\s+(\d+)", out)
    if done.returncode != 0 or not solve:
        sys.stderr.write(out)
        return None
    return {"steps": int(solve.group(1)), "solve": float(solve.group(3)), "wall": wall,
            "samples": int(samples.group(1)) if samples else 0,
            "frequencies": int(frequencies.group(1)) if frequencies else 0}


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--instances", type=int, default=50)
    parser.add_argument("--order", type=int, default=7)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--workdir")
    parser.add_argument("--callgrind", action="store_true")
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    args.floor = os.path.abspath(args.floor)
    directory = args.workdir or tempfile.mkdtemp(prefix="mixer_hb_")
    mixers, plain = [], []
    for _ in range(max(1, args.repeat)):
        m = run(args.program, directory, "mixers.net", netlist(args.instances, args.order, True))
        p = run(args.program, directory, "plain.net", netlist(args.instances, args.order, False))
        if not m or not p:
            print("a run failed")
            return 1
        mixers.append(m)
        plain.append(p)
    steps = mixers[0]["steps"]
    solve = median([m["solve"] for m in mixers])
    wall = median([m["wall"] for m in mixers])
    plain_per_step = median([p["solve"] / max(p["steps"], 1) for p in plain])
    share = solve / steps - plain_per_step
    samples = mixers[0]["samples"]
    frequencies = mixers[0]["frequencies"]
    floors, denses = [], []
    for _ in range(max(1, args.repeat)):
        floor_run = subprocess.run([args.floor, str(samples), str(args.instances), "200", str(frequencies)],
                                   capture_output=True, text=True)
        found = re.search(r"floor_seconds_per_iteration ([0-9.e+-]+)", floor_run.stdout)
        dense = re.search(r"dense_seconds_per_iteration ([0-9.e+-]+)", floor_run.stdout)
        if floor_run.returncode != 0 or not found:
            print("the floor run failed")
            return 1
        floors.append(float(found.group(1)))
        if dense:
            denses.append(float(dense.group(1)))
    floor = median(floors)
    print("mixers: %d instances, %d time samples, %d Newton steps" % (args.instances, samples, steps))
    print("  solve %.6f s, whole run %.3f s; without mixers %.6f s per step" % (solve, wall, plain_per_step))
    print("  mixers' share per step %.6f s (loads and their share of each factorisation)" % share)
    print("  floor per step %.6f s (FFTW, %d x 12 transforms of %d samples)" % (floor, args.instances, samples))
    print("  ratio %.2f (goal: within 4)" % (share / floor if floor > 0 else float("nan")))
    if denses:
        dense = median(denses)
        print("  dense blocks written alone per step %.6f s (7 x %d x %d blocks per instance), %.2f x the floor"
              % (dense, frequencies, frequencies, dense / floor if floor > 0 else float("nan")))
    if args.callgrind:
        out = os.path.join(directory, "callgrind.out")
        counted = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                                  "--toggle-collect=*SpectralLoadMixer*", args.program, "-N", "mixers.net"],
                                 cwd=directory, capture_output=True, text=True)
        collected = re.search(r"Collected : (\d+)", counted.stderr)
        if counted.returncode != 0 or not collected:
            print("the callgrind run failed")
            return 1
        print("  mixers' loads alone: %d instructions per Newton step (callgrind)"
              % (int(collected.group(1)) // max(steps, 1)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
