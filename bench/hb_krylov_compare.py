#!/usr/bin/env python3
"""Harmonic-balance benchmark: the direct block solve against the matrix-free
Krylov solve (per-harmonic and flex-block preconditioners) on one generated
circuit, in the same run: wall time to converge and peak memory (maximum
resident set of the process), and the largest difference of the spectra.

The circuit: `--count` diodes with junction capacitance in a resistive mesh
(each diode from a mesh node to ground, the nodes joined in a ladder with a
cross resistor every ten nodes) under three tones of Order 3 each, MaxOrder 3.
`--single` runs the one-tone diode circuit of the direct solver's own tests
(a diode behind 1 kOhm, Order 63) both ways instead, where direct wins.

On the mesh the process alone (binary, libraries, start-up) is measured too,
as the peak of the same analysis on a circuit of one diode, and the memory
ratios are printed a second time with that base subtracted from both peaks.

  hb_krylov_compare.py --program PATH [--count 1000] [--single] [--workdir DIR]

Exit status 0 when every run finished and the spectra agree within 1e-6 of
the largest value."""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import time

SOLVES = [
    ("direct", ""),
    ("krylov, per-harmonic", "UseKrylov=yes KrylovTightTol=1e-9"),
    ("krylov, flex-block", "UseKrylov=yes KrylovTightTol=1e-9 KrylovUseFlexPreconditioner=yes"),
    ("krylov, packed spectra", "UseKrylov=yes KrylovTightTol=1e-9 KrylovUsePacking=yes KrylovPackingThresh=0"),
]


def read_raw(path):
    """The points of a binary complex rawfile, each a list of complex values
    (the frequency first); one separator byte after each point."""
    with open(path, "rb") as f:
        data = f.read()
    start = data.index(b"Binary:")
    offset = data.index(b"\n", start) + 1
    count, in_variables = 0, False
    for line in data[:start].decode(errors="replace").splitlines():
        if line.startswith("Variables:"):
            in_variables = True
            line = line[len("Variables:"):]
        if in_variables and len(line.split()) >= 2:
            count += 1
    points, size = [], 16 * count + 1
    while count and offset + 16 * count <= len(data):
        values = struct.unpack_from(f"<{2 * count}d", data, offset)
        points.append([complex(values[2 * i], values[2 * i + 1]) for i in range(count)])
        offset += size
    return points


def mesh(count):
    lines = ["model dm Diode Is=1e-14 Cjo=1e-12 Vj=0.8 Rs=1",
             "V_Source:v1 in 0 Vdc=0.6 V[1,0,0]=0.2 V[0,1,0]=0.15 V[0,0,1]=0.1",
             "R:rin in n1 R=50"]
    for i in range(1, count + 1):
        lines.append(f"dm:d{i} n{i} 0")
        lines.append(f"R:rg{i} n{i} 0 R=2000")
        if i < count:
            lines.append(f"R:rs{i} n{i} n{i + 1} R=20")
        if i % 10 == 0 and i + 10 <= count:
            lines.append(f"R:rx{i} n{i} n{i + 10} R=200")
    return lines, ("HB:hb1 Freq[1]=1e9 Freq[2]=1.1e9 Freq[3]=1.3e9 Order[1]=3 Order[2]=3 Order[3]=3 "
                   "MaxOrder=3 StatusLevel=0")


def single():
    return (["model dm Diode Is=1e-14", "V_Source:v1 1 0 Vdc=0.6 V[1]=2", "R:r1 1 2 R=1000", "dm:d1 2 0"],
            "HB:hb1 Freq=1e6 Order=63 StatusLevel=0")


def base_circuit(count):
    """The mesh's model, source and first diode alone under the same
    analysis: what the process holds whatever the circuit's size."""
    lines, _ = mesh(count)
    return lines[:3] + ["dm:d1 n1 0"]


def run(program, directory, name, lines, hb, extra):
    netlist = os.path.join(directory, name + ".net")
    with open(netlist, "w") as out:
        out.write("\n".join(lines + [hb + " " + extra]) + "\n")
    raw = os.path.join(directory, name + ".raw")
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-v", os.path.abspath(program), "-N", "-r", raw, netlist], cwd=directory,
                          capture_output=True, text=True)
    seconds = time.perf_counter() - start
    peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr)
    ok = done.returncode == 0 and "Simulation finished." in done.stdout
    return ok, seconds, int(peak.group(1)) / 1024.0 if peak else float("nan"), raw, done.stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--single", action="store_true")
    parser.add_argument("--workdir")
    args = parser.parse_args()
    directory = args.workdir or tempfile.mkdtemp(prefix="hb_krylov_")
    lines, hb = single() if args.single else mesh(args.count)
    results = []
    for index, (label, extra) in enumerate(SOLVES):
        ok, seconds, peak, raw, output = run(args.program, directory, f"solve{index}", lines, hb, extra)
        results.append((label, ok, seconds, peak, raw))
        print(f"{label:24s} {'ok' if ok else 'FAILED':6s} {seconds:9.3f} s  peak {peak:9.1f} MB", flush=True)
        if not ok:
            print(output[-2000:])
    status = 0 if all(r[1] for r in results) else 1
    if status == 0:
        reference = read_raw(results[0][4])
        scale = max((abs(v) for row in reference for v in row[1:]), default=1.0)
        for label, _, _, _, raw in results[1:]:
            other = read_raw(raw)
            worst = max((abs(a - b) for ra, rb in zip(reference, other) for a, b in zip(ra[1:], rb[1:])),
                        default=0.0)
            print(f"{label:24s} largest spectral difference {worst / scale:.3e} of the largest value")
            if worst > 1e-6 * scale:
                status = 1
        direct = results[0]
        for label, _, seconds, peak, _ in results[1:]:
            print(f"{label:24s} time {seconds / direct[2]:.3f}x direct, peak memory {peak / direct[3]:.3f}x direct")
        if args.single:
            return status
        ok, _, base, _, _ = run(args.program, directory, "base", base_circuit(args.count), hb, SOLVES[1][1])
        print(f"{'process base':24s} {'ok' if ok else 'FAILED':6s} peak {base:9.1f} MB (one diode, same analysis)")
        if ok and direct[3] > base:
            for label, _, _, peak, _ in results[1:]:
                print(f"{label:24s} peak above the base {peak - base:9.1f} MB, "
                      f"{(peak - base) / (direct[3] - base):.3f}x direct's {direct[3] - base:.1f} MB")
    return status


if __name__ == "__main__":
    sys.exit(main())
