#!/usr/bin/env python3
"""Harmonic-balance benchmark on a generated single-tone ladder: N cells of a
series resistor, a shunt diode with junction capacitance and a shunt
capacitor, driven at 1 MHz through 50 Ohm.

For N = 100 and 1000 (or --counts): the HB solve at Order 7 (time of the
whole solve and per Newton step, from the run's own StatusLevel line) and, in
the same run, `ngspice -b` on the same circuit in transient to steady state,
whose harmonics (a Fourier sum over its last period, uniform samples) are
compared with ours at the first cells. Then the time per Newton step at
Order 3, 7, 15, 31 and 63, which should grow no faster than the square of
the number of harmonics.

  hb_ladder_compare.py --program PATH [--counts 100,1000] [--orders 3,7,15,31,63]
                       [--periods 30] [--workdir DIR] [--no-ngspice]

Exit status 0 when every run finished and, with ngspice, every compared
harmonic agrees within 1e-3 of the fundamental's amplitude."""
import argparse
import cmath
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

FREQ = 1e6
COMPARED_CELLS = (1, 2, 5)
COMPARED_HARMONICS = 4


def cells(count):
    """The ladder in both netlist languages: (ours, ngspice's)."""
    ours = ["model dm Diode Is=1e-14 Cjo=2e-12 Vj=0.8 M=0.5 N=1",
            "V_Source:v1 in 0 Vdc=0.55 V[1]=0.2",
            "R:rin in n0 R=50"]
    spice = ["* hb ladder", ".model dm d is=1e-14 cjo=2e-12 vj=0.8 m=0.5 n=1",
             f"v1 in 0 dc 0.55 sin(0.55 0.2 {FREQ:g} 0 0 90)",
             "rin in n0 50"]
    for i in range(1, count + 1):
        ours += [f"R:r{i} n{i - 1} n{i} R=5", f"dm:d{i} n{i} 0", f"C:c{i} n{i} 0 C=5e-12"]
        spice += [f"r{i} n{i - 1} n{i} 5", f"d{i} n{i} 0 dm", f"c{i} n{i} 0 5e-12"]
    return ours, spice


def read_raw(path):
    """Names and points of a binary complex rawfile (one separator byte after
    each point)."""
    with open(path, "rb") as f:
        data = f.read()
    start = data.index(b"Binary:")
    offset = data.index(b"\n", start) + 1
    names, in_variables = [], False
    for line in data[:start].decode(errors="replace").splitlines():
        if line.startswith("Variables:"):
            in_variables = True
            line = line[len("Variables:"):]
        fields = line.split()
        if in_variables and len(fields) >= 2:
            names.append(fields[1])
    count, points = len(names), []
    while count and offset + 16 * count <= len(data):
        values = struct.unpack_from(f"<{2 * count}d", data, offset)
        points.append([complex(values[2 * i], values[2 * i + 1]) for i in range(count)])
        offset += 16 * count + 1
    return names, points


def run_hb(program, directory, count, order):
    ours, _ = cells(count)
    name = f"ladder_{count}_{order}"
    netlist, raw = os.path.join(directory, name + ".net"), os.path.join(directory, name + ".raw")
    with open(netlist, "w") as out:
        out.write("\n".join(ours + [f"HB:hb1 Freq={FREQ:g} Order={order} StatusLevel=3"]) + "\n")
    start = time.perf_counter()
    done = subprocess.run([os.path.abspath(program), "-N", "-r", raw, netlist], cwd=directory, capture_output=True,
                          text=True)
    seconds = time.perf_counter() - start
    solve = re.search(r"Solve: (\d+) Newton steps, (\d+) factorisations, ([0-9.eE+-]+) s\.", done.stdout)
    ok = done.returncode == 0 and "Simulation finished." in done.stdout and solve is not None
    if not ok:
        print(done.stdout[-2000:], done.stderr[-2000:])
        return None
    steps, solve_seconds = int(solve.group(1)), float(solve.group(3))
    return {"steps": steps, "solve": solve_seconds, "run": seconds, "raw": raw}


def run_ngspice(directory, count, periods):
    _, spice = cells(count)
    name = f"ladder_{count}_spice"
    netlist, data = os.path.join(directory, name + ".cir"), os.path.join(directory, name + ".txt")
    if os.path.exists(data):
        os.remove(data)
    period = 1.0 / FREQ
    samples = 256
    nodes = " ".join(f"v(n{c})" for c in COMPARED_CELLS)
    with open(netlist, "w") as out:
        out.write("\n".join(spice + [
            ".options reltol=1e-6 abstol=1e-15 vntol=1e-9 temp=25 tnom=25",
            ".control",
            f"tran {period / samples:g} {periods * period:g} {(periods - 1) * period:g} {period / samples:g}",
            f"linearize {nodes}",
            f"wrdata {data} {nodes}",
            ".endc", ".end"]) + "\n")
    start = time.perf_counter()
    done = subprocess.run(["ngspice", "-b", netlist], cwd=directory, capture_output=True, text=True)
    seconds = time.perf_counter() - start
    # ngspice -b ends with status 1 when the netlist has no analysis card,
    # though the control block ran: the data file tells.
    if not os.path.exists(data):
        print(done.stdout[-2000:], done.stderr[-2000:])
        return None, seconds
    rows = []
    with open(data) as f:
        for line in f:
            fields = line.split()
            if fields:
                rows.append([float(x) for x in fields])
    # wrdata writes a time column before each vector; keep the last period's
    # uniform samples (the end point closes the period and is dropped).
    rows = rows[-(samples + 1):-1]
    spectra = {}
    for index, cell in enumerate(COMPARED_CELLS):
        values = [row[2 * index + 1] for row in rows]
        times = [row[0] for row in rows]
        harmonics = []
        for h in range(COMPARED_HARMONICS):
            # Peak phasor of e^{+j w t}: DC as is, the others doubled.
            s = sum(v * cmath.exp(-2j * math.pi * h * FREQ * t) for v, t in zip(values, times)) / len(values)
            harmonics.append(s if h == 0 else 2 * s)
        spectra[cell] = harmonics
    return spectra, seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--counts", default="100,1000")
    parser.add_argument("--orders", default="3,7,15,31,63")
    parser.add_argument("--periods", type=int, default=30)
    parser.add_argument("--workdir")
    parser.add_argument("--no-ngspice", action="store_true")
    args = parser.parse_args()
    directory = args.workdir or tempfile.mkdtemp(prefix="hb_ladder_")
    use_spice = not args.no_ngspice and shutil.which("ngspice") is not None
    status = 0
    for count in [int(c) for c in args.counts.split(",")]:
        hb = run_hb(args.program, directory, count, 7)
        if hb is None:
            print(f"N = {count}: the HB run failed")
            status = 1
            continue
        print(f"N = {count:5d}, Order 7: solve {hb['solve']:.3f} s, {hb['steps']} Newton steps, "
              f"{hb['solve'] / max(hb['steps'], 1):.4f} s per step (whole run {hb['run']:.3f} s)", flush=True)
        if use_spice:
            spectra, seconds = run_ngspice(directory, count, args.periods)
            if spectra is None:
                print(f"N = {count}: ngspice failed")
                status = 1
                continue
            names, points = read_raw(hb["raw"])
            worst = 0.0
            for cell, theirs in spectra.items():
                column = names.index(f"n{cell}")
                fundamental = abs(points[1][column]) if len(points) > 1 else 1.0
                for h in range(min(COMPARED_HARMONICS, len(points))):
                    worst = max(worst, abs(points[h][column] - theirs[h]) / fundamental)
            print(f"           ngspice transient ({args.periods} periods) {seconds:.3f} s; HB solve / ngspice "
                  f"{hb['solve'] / seconds:.3f}; largest harmonic difference {worst:.2e} of the fundamental",
                  flush=True)
            if worst > 1e-3:
                status = 1
        per_step = []
        for order in [int(o) for o in args.orders.split(",")]:
            result = run_hb(args.program, directory, count, order)
            if result is None:
                print(f"N = {count}, Order {order}: failed")
                status = 1
                continue
            per_step.append((order, result["solve"] / max(result["steps"], 1)))
            print(f"           Order {order:3d}: {result['steps']} Newton steps, "
                  f"{per_step[-1][1]:.4f} s per step", flush=True)
        for (o1, t1), (o2, t2) in zip(per_step, per_step[1:]):
            growth = math.log(t2 / t1) / math.log((o2 + 1) / (o1 + 1)) if t1 > 0 and t2 > 0 else float("nan")
            print(f"           Order {o1} -> {o2}: time per step grows as (harmonics)^{growth:.2f}")
    return status


if __name__ == "__main__":
    sys.exit(main())
