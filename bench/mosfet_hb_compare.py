#!/usr/bin/env python3
"""Harmonic-balance benchmark of the MOSFET: a generated bank of CMOS
inverters under one tone (1.5 V + 0.3 V at 10 MHz, 3 V supply), each driven
through 1 kOhm and loaded by 10 fF and 20 kOhm to mid-supply (a gain of a
few, so that the waveforms stay smooth at Order 7), the NMOS and PMOS level
1 with Meyer's gate capacitances (Tox = 20 nm) or, with --charge, the
charge-based form (Capmod = 3).

Each program given runs the bank --repeat times, the programs alternating,
and the median wall time is reported beside `ngspice -b` running the same
bank in transient over --periods periods in the same run (ngspice has no
harmonic balance: its time is the yardstick for the machine's load, and each
program's figure is its ratio to it). With --callgrind, each program's
instruction count of one run under `valgrind --tool=callgrind` follows.

  mosfet_hb_compare.py --program PATH [--program PATH ...] [--stages 100]
                       [--repeat 3] [--periods 20] [--charge] [--callgrind]
                       [--no-ngspice] [--workdir DIR]

Exit status 0 when every run finished."""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

FREQ = 10e6


def bank(stages, charge):
    """The bank in both netlist languages: (ours, ngspice's)."""
    caps = " Capmod=3" if charge else ""
    ours = [f"model nm MOSFET Vto=0.7 Kp=1e-4 Lambda=0.02 Tox=2e-8{caps}",
            f"model pm MOSFET PMOS=1 Vto=-0.7 Kp=4e-5 Lambda=0.02 Tox=2e-8{caps}",
            "V_Source:vdd vdd 0 Vdc=3", "V_Source:vmid mid 0 Vdc=1.5",
            "V_Source:vin in 0 Vdc=1.5 V[1]=0.3"]
    spice = ["* cmos inverter bank",
             ".model nm nmos level=1 vto=0.7 kp=1e-4 lambda=0.02 tox=2e-8",
             ".model pm pmos level=1 vto=-0.7 kp=4e-5 lambda=0.02 tox=2e-8",
             "vdd vdd 0 dc 3", "vmid mid 0 dc 1.5",
             f"vin in 0 dc 1.5 sin(1.5 0.3 {FREQ:g})"]
    for i in range(1, stages + 1):
        a, y = f"g{i}", f"y{i}"
        ours += [f"R:rg{i} in {a} R=1k", f"nm:mn{i} {y} {a} 0 0 L=1e-6 W=4e-6",
                 f"pm:mp{i} {y} {a} vdd vdd L=1e-6 W=1e-5", f"C:c{i} {y} 0 C=1e-14", f"R:rl{i} {y} mid R=20k"]
        spice += [f"rg{i} in {a} 1k", f"mn{i} {y} {a} 0 0 nm l=1e-6 w=4e-6", f"mp{i} {y} {a} vdd vdd pm l=1e-6 w=1e-5",
                  f"c{i} {y} 0 1e-14", f"rl{i} {y} mid 20k"]
    return ours, spice


def run(command, directory, timeout):
    """Wall seconds of one run; raises on a failed run."""
    start = time.perf_counter()
    done = subprocess.run(command, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed ({done.returncode}): {done.stderr.decode()[-400:]}")
    return seconds


def instructions(command, directory, timeout):
    """Instruction count of one run under callgrind."""
    out = os.path.join(directory, "callgrind.out")
    done = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + command, cwd=directory,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    if done.returncode != 0:
        raise RuntimeError(f"callgrind of {command[0]} failed: {done.stderr.decode()[-400:]}")
    match = re.search(r"Collected\s*:\s*(\d+)", done.stderr.decode())
    if not match:
        raise RuntimeError("callgrind gave no instruction count")
    return int(match.group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", action="append", required=True)
    parser.add_argument("--ngspice", default="ngspice")
    parser.add_argument("--stages", type=int, default=100)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--periods", type=int, default=20)
    parser.add_argument("--charge", action="store_true")
    parser.add_argument("--callgrind", action="store_true")
    parser.add_argument("--no-ngspice", action="store_true")
    parser.add_argument("--timeout", type=float, default=1800)
    parser.add_argument("--workdir")
    args = parser.parse_args()
    workdir = args.workdir or tempfile.mkdtemp(prefix="mosfet_hb_")
    os.makedirs(workdir, exist_ok=True)
    ours, spice = bank(args.stages, args.charge)
    net = os.path.join(workdir, "bank.net")
    with open(net, "w") as f:
        f.write("\n".join(ours + ["HB:hb1 Freq=10e6 Order=7", ""]))
    cir = os.path.join(workdir, "bank.cir")
    step = 1 / FREQ / 200
    with open(cir, "w") as f:
        f.write("\n".join(spice + [f".tran {step:g} {args.periods / FREQ:g}", ".print tran v(y1)", ".end", ""]))
    use_ngspice = not args.no_ngspice and shutil.which(args.ngspice)
    times = {p: [] for p in args.program}
    yardstick = []
    for _ in range(args.repeat):
        for program in args.program:
            times[program].append(run([program, "-N", "-r", "out.raw", net], workdir, args.timeout))
        if use_ngspice:
            yardstick.append(run([args.ngspice, "-b", cir], workdir, args.timeout))
    load = os.getloadavg()[0]
    kind = "charge-based" if args.charge else "Meyer"
    print(f"CMOS inverter bank of {args.stages} stages ({kind}), HB Order 7, load {load:.1f}, "
          f"medians of {args.repeat}")
    spice_median = statistics.median(yardstick) if yardstick else None
    if spice_median:
        print(f"  ngspice -b transient of {args.periods} periods: {spice_median:.3f} s")
    for program in args.program:
        median = statistics.median(times[program])
        line = f"  {program}: {median:.3f} s"
        if spice_median:
            line += f", ratio to ngspice {median / spice_median:.3f}"
        print(line)
    if args.callgrind:
        for program in args.program:
            print(f"  {program}: {instructions([program, '-N', '-r', 'out.raw', net], workdir, args.timeout):,} "
                  "instructions")
    return 0


if __name__ == "__main__":
    sys.exit(main())
