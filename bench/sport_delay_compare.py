#!/usr/bin/env python3
"""Convolution benchmark: a chain of matched delay-line S_Ports (S21 = S12 =
exp(-j 2 pi f tau), S11 = S22 = 0, 50 Ohm) between 50 Ohm terminations, run by
our simulator beside `ngspice -b` on the same chain of ideal lossless lines,
over 10,000 fixed time points; prints the wall times, their ratio and the
largest difference of the far-end waveform.

  sport_delay_compare.py --program PATH [--ngspice PATH] [--count 20] [--points 10000] [--workdir DIR]

Exit status 0 when the far ends agree within 2 % of the swing."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tran_compare import chain_arguments, largest_difference, measure, read_raw, write_netlists  # noqa: E402

TOLERANCE = 2e-2


def chain(count, points, directory):
    step, delay = 1e-10, 1e-9
    stop = points * step
    ours = ["V_Source:v1 src 0 V_Tran=pulse(time, 0, 1, 1e-9, 1e-9, 1e-9, 20e-9, 50e-9)", "R:rs src n0 R=50"]
    theirs = ["delay chain", "v1 src 0 pulse(0 1 1n 1n 1n 20n 50n)", "rs src n0 50"]
    s = f"exp(-j*2*pi*freq*{delay})"
    for i in range(1, count + 1):
        ours.append(f"S_Port:s{i} n{i-1} 0 n{i} 0 Z=50 S[1,1]=0 S[2,2]=0 S[2,1]={s} S[1,2]={s}")
        theirs.append(f"t{i} n{i-1} 0 n{i} 0 z0=50 td={delay}")
    ours.append(f"R:rl n{count} 0 R=50")
    theirs.append(f"rl n{count} 0 50")
    ours.append(f"Tran:t1 StopTime={stop} MaxTimeStep={step} TimeStepControl=0 StatusLevel=0")
    theirs += [f".save v(n{count})", f".tran {step} {stop} 0 {step}", ".end"]
    write_netlists(directory, "chain", ours, theirs)
    return f"n{count}"


def main():
    args, work = chain_arguments(20, 10000, "sport_delay_")
    probe = chain(args.count, args.points, work)
    ours = measure([os.path.abspath(args.program), "-N", "-r", "ours.raw", "chain.net"], work)
    theirs = measure([args.ngspice, "-b", "-r", "theirs.raw", "chain.cir"], work)
    print(f"chain of {args.count} delay lines, {args.points} points")
    print(f"  ours:    status {ours[0]}, {ours[1]:.2f} s, {ours[2]} KiB")
    print(f"  ngspice: status {theirs[0]}, {theirs[1]:.2f} s, {theirs[2]} KiB")
    if ours[0] or theirs[0]:
        return 1
    print(f"  time ratio {ours[1] / max(theirs[1], 1e-3):.2f}, memory ratio {ours[2] / theirs[2]:.2f}")
    t1, v1 = read_raw(os.path.join(work, "ours.raw"), probe, 1)
    t2, v2 = read_raw(os.path.join(work, "theirs.raw"), probe, 0)
    worst = largest_difference(t1, v1, t2, v2)
    swing = max(v2) - min(v2)
    print(f"  largest far-end difference at {len(t2)} common times: {worst:.3e} V (swing {swing:.3f} V)")
    return 0 if worst <= TOLERANCE * swing else 1


if __name__ == "__main__":
    sys.exit(main())
