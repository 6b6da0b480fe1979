#!/usr/bin/env python3
"""Plane bounce: S-parameters at 1000 frequencies of a lossless PowerBounce
plane of 70 mm x 70 mm in 1 mm cells (71 x 71 cells, 9940 links) with four
ports, and of a PowerGroundPlane of the same outline (in 1.5 mm cells, its
limit being 5000 links) with two power and two ground ports. Beside them,
`ngspice -b` AC on the single plane written as a netlist of its links (each
an ideal line T of the link's impedance and delay; port 1 driven, the others
terminated), in one run. Prints the whole runs' times, their ratio and the
largest difference of our first S column from ngspice's at ngspice's
frequencies (a subset of ours when --ngspice-points is smaller).

ngspice's time goes almost all into its operating point of the mesh of
ideal lines, which grows about as the cube of the cell count: 1.3 s for a
plane of 20 x 20 cells, 45 s for 35 x 35, so about an hour for 70 x 70;
--cells runs a smaller plane of the same kind (the ports at the same
fractions of the side, the PowerGroundPlane cell scaled with it).

  pcb_plane_compare.py --program PATH [--ngspice PATH] [--points 1000] [--ngspice-points N] [--cells 70]
                       [--workdir DIR]

Exit status 0 when both of our runs succeed and the first S column agrees
with ngspice's within 1e-5 (ngspice writes 8 digits; our ports carry a
series resistance of 5e-5 ohm)."""
import argparse
import math
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

CELL = 1e-3
ER, D = 4.5, 0.2e-3
F_START, F_STOP = 10e6, 3e9
SIDE = 0.07
CELL_PAIR = 1.5e-3
PORTS = []


def plane_of(cells):
    """The plane of `cells` x `cells` 1 mm cells and its ports."""
    global SIDE, CELL_PAIR, PORTS
    SIDE = cells * CELL
    CELL_PAIR = 1.5 * CELL
    low, high = round(cells / 14) * CELL, (cells - round(cells / 14)) * CELL
    PORTS = [(low, low), (high, low), (high, high), (low, high)]
TOLERANCE = 1e-5


def run(command, directory):
    start = time.perf_counter()
    with open(os.path.join(directory, "log.txt"), "a") as log:
        code = subprocess.call(command, cwd=directory, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    return code, time.perf_counter() - start


def read_raw(path):
    """Frequencies and every variable of a binary rawfile of ours (complex)."""
    raw = open(path, "rb").read()
    at = raw.index(b"\n", raw.index(b"\nBinary:") + 1) + 1
    header = raw[:at].decode()
    names = []
    for line in header[header.index("\nVariables:") + len("\nVariables:"):].splitlines()[:-1]:
        fields = line.split()
        if len(fields) >= 2:
            names.append(fields[1])
    width = 16 * len(names)
    count = (len(raw) - at + 1) // (width + 1)
    rows = [np.frombuffer(raw, dtype="<f8", count=2 * len(names), offset=at + k * (width + 1)) for k in range(count)]
    data = np.array(rows)
    values = {name: data[:, 2 * i] + 1j * data[:, 2 * i + 1] for i, name in enumerate(names)}
    return values["freq"].real, values


def ports_list(ports):
    xs = ",".join(f"{x}" for x, _ in ports)
    ys = ",".join(f"{y}" for _, y in ports)
    return xs, ys


def netlists(points, spice_points, directory):
    n = round(SIDE / CELL)
    xs, ys = ports_list(PORTS)
    ours = [
        "model board MLYRSUB N=2 Er=4.5 H=0.2e-3 T=0 Cond=5.8e7 TanD=0 LayerType[1]=1 LayerType[2]=1",
        "model stack MLYRSUB N=4 Er=4.5 H=0.5e-3 H[2]=0.2e-3 H[3]=0.3e-3 T=0 Cond=5.8e7 TanD=0 "
        "LayerType[1]=1 LayerType[2]=1 LayerType[3]=1 LayerType[4]=1",
    ]
    ours += [f"Port:p{k + 1} {k + 1} 0 Num={k + 1} Z=50" for k in range(4)]
    outline = f"Xv=list(0,{SIDE},{SIDE},0) Yv=list(0,0,{SIDE},{SIDE})"
    ours.append(f"PowerBounce:PB1 1 2 3 4 Subst=\"board\" Nt=4 Nv=4 Ns=4 {outline} Xs=list({xs}) Ys=list({ys}) "
                f"CellLength={CELL}")
    ours += [f"SweepPlan:lin Start={F_START} Stop={F_STOP} Lin={points}",
             "S_Param:sp1 SweepVar=\"freq\" SweepPlan=\"lin\""]
    pair = [line for line in ours if not line.startswith("PowerBounce")]
    pair.insert(6, f"PowerGroundPlane:PG1 1 2 3 4 Subst=\"stack\" PowerLayer=2 GroundLayer=3 Nt=4 Nv=4 Nps=2 Ngs=2 "
                   f"{outline} Xps=list({xs.split(',')[0]},{xs.split(',')[1]}) Yps=list({ys.split(',')[0]},{ys.split(',')[1]}) "
                   f"Xgs=list({xs.split(',')[2]},{xs.split(',')[3]}) Ygs=list({ys.split(',')[2]},{ys.split(',')[3]}) "
                   f"CellLength={CELL_PAIR}")
    # The links as ideal lines: impedance d 532.78 / (c sqrt(Er)) (twice
    # that where both cells are on the boundary), delay c / (sqrt(2) c0 /
    # sqrt(Er)).
    z = d_z = D * 532.7827693160361 / (CELL * math.sqrt(ER))
    delay = CELL / (1.414213562 / math.sqrt(ER) * 299792458.0)
    theirs = ["plane of ideal links"]
    boundary = lambda x, y: x in (0, n) or y in (0, n)
    count = 0
    for y in range(n + 1):
        for x in range(n + 1):
            for (u, v) in ((x + 1, y), (x, y + 1)):
                if u > n or v > n:
                    continue
                z0 = 2 * d_z if boundary(x, y) and boundary(u, v) else z
                theirs.append(f"t{count} n{x}_{y} 0 n{u}_{v} 0 z0={z0:.15g} td={delay:.15g}")
                count += 1
    cells = [(round(px / CELL), round(py / CELL)) for px, py in PORTS]
    theirs.append("v1 s1 0 dc 0 ac 2")
    theirs.append(f"rs1 s1 n{cells[0][0]}_{cells[0][1]} 50")
    for k, (cx, cy) in enumerate(cells[1:], start=2):
        theirs.append(f"rt{k} n{cx}_{cy} 0 50")
    probes = " ".join(f"v(n{cx}_{cy})" for cx, cy in cells)
    theirs += [".control", "set wr_vecnames", f"ac lin {spice_points} {F_START} {F_STOP}", f"wrdata theirs.txt {probes}",
               ".endc", ".end"]
    for name, lines in (("plane.net", ours), ("pair.net", pair), ("plane.cir", theirs)):
        with open(os.path.join(directory, name), "w") as out:
            out.write("\n".join(lines) + "\n")
    return count


def read_wrdata(path):
    rows = []
    for line in open(path):
        fields = line.split()
        try:
            rows.append([float(f) for f in fields])
        except ValueError:
            continue  # the names line
    data = np.array(rows)
    return data[:, 0], [data[:, 3 * k + 1] + 1j * data[:, 3 * k + 2] for k in range(data.shape[1] // 3)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--ngspice", default="ngspice")
    parser.add_argument("--points", type=int, default=1000)
    parser.add_argument("--ngspice-points", type=int, default=0,
                        help="ngspice's frequencies, every (points-1)/(ngspice-points-1)-th of ours (default all)")
    parser.add_argument("--cells", type=int, default=70)
    parser.add_argument("--workdir")
    args = parser.parse_args()
    work = args.workdir or tempfile.mkdtemp(prefix="pcb_plane_")
    os.makedirs(work, exist_ok=True)
    plane_of(args.cells)
    args.ngspice_points = args.ngspice_points or args.points
    if (args.points - 1) % (args.ngspice_points - 1):
        print("ngspice's frequencies must be a subset of ours: (points-1) a multiple of (ngspice-points-1)")
        return 1
    links = netlists(args.points, args.ngspice_points, work)
    program = os.path.abspath(args.program)
    plane = run([program, "-N", "-r", "plane.raw", "plane.net"], work)
    pair = run([program, "-N", "-r", "pair.raw", "pair.net"], work)
    theirs = run([args.ngspice, "-b", "plane.cir"], work)
    if plane[0] != 0 or pair[0] != 0:
        print(f"our runs failed (status {plane[0]}, {pair[0]}); see {work}/log.txt")
        return 1
    worst = float("nan")
    # ngspice -b may end with status 1 after a complete run: its data decide.
    if os.path.exists(os.path.join(work, "theirs.txt")):
        freqs, s = read_raw(os.path.join(work, "plane.raw"))
        f_theirs, v = read_wrdata(os.path.join(work, "theirs.txt"))
        every = (args.points - 1) // (args.ngspice_points - 1)
        ours_column = [s[f"S[{j},1]"][::every] for j in range(1, 5)]
        theirs_column = [v[0] - 1.0] + v[1:]
        if len(f_theirs) != len(ours_column[0]) or np.max(np.abs(f_theirs - freqs[::every])) > 1e-3 * F_STOP:
            print("the frequency lists differ")
            return 1
        worst = max(float(np.max(np.abs(a - b))) for a, b in zip(ours_column, theirs_column))
    print(f"PowerBounce {SIDE * 1e3:.0f} x {SIDE * 1e3:.0f} mm in {CELL * 1e3:g} mm cells ({links} links), 4 ports, "
          f"{args.points} frequencies")
    print(f"  ours:          status {plane[0]}, {plane[1]:.3f} s for {args.points} frequencies (all four S columns)")
    print(f"  ngspice:       status {theirs[0]}, {theirs[1]:.3f} s for {args.ngspice_points} frequencies (the same links "
          f"as ideal lines T, port 1 driven)")
    print(f"  ratio to ngspice {plane[1] / max(theirs[1], 1e-3):.3f}")
    print(f"  largest |S[j,1] - ngspice| over the column at ngspice's frequencies: {worst:.3e}")
    print(f"PowerGroundPlane of the same outline in {CELL_PAIR * 1e3:g} mm cells, 2 + 2 ports: status {pair[0]}, "
          f"{pair[1]:.3f} s")
    return 0 if worst <= TOLERANCE else 1


if __name__ == "__main__":
    sys.exit(main())
