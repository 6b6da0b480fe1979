#!/usr/bin/env python3
"""Transient benchmark of the distributed lines, in one run beside
`ngspice -b`:

  1. a stepped-impedance line of 100 TL sections alternating 30 and 80 Ohm
     (5 mm each, velocity factor 1) between 50 Ohm, driven by a 1 V step of
     50 ps rise, 10,000 time points; ngspice runs the same chain of ideal
     T lines;
  2. the same chain of 100 MSTL sections (widths for about 30 and 80 Ohm on
     alumina, 5 um copper) beside ngspice's lossy lines LTRA and TXL with
     the R, L, G, C per metre of the Hammerstad-Jensen static values.

Prints the times (medians of --repeat alternating runs, with the machine's
load), the time points, the ratios and the largest difference of the
far-end voltage between the programs. With --before the earlier binary runs
in the same alternation and its far-end voltage is compared too; the
programs other than ours are compared with each other as well (how far
apart the references lie). --callgrind adds one run of each program under
callgrind with its instruction count; --waves writes the lossy chain's
far-end voltage of every program on the last one's time points.

  distributed_tran_chain_compare.py --program PATH [--before PATH] [--ngspice PATH] [--sections 100]
                                    [--points 10000] [--repeat 3] [--skip-ltra] [--callgrind]
                                    [--waves CSV] [--workdir DIR]
"""
import argparse
import math
import os
import statistics
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from distributed_tl_chain_compare import exrel, run, zmicrostrip  # noqa: E402

C0 = 299792458.0
LENGTH = 5e-3
ER, H, T, COND = 9.8, 0.635e-3, 5e-6, 5.8e7
WIDTHS = (1.6e-3, 0.1e-3)  # about 30 and 80 Ohm on this substrate
RISE = 50e-12


def ideal_chain(sections, points, directory):
    stop = points * 2e-12
    ours = ["V_Source:v1 in 0 V_Tran=pulse(time, 0, 1, 0, %g, %g, 1, 2)" % (RISE, RISE), "R:rs in n0 R=50"]
    theirs = ["stepped-impedance line", "v1 in 0 pulse(0 1 0 %g %g 1 2)" % (RISE, RISE), "rs in n0 50"]
    for i in range(sections):
        z = 30 if i % 2 == 0 else 80
        ours.append(f"TL:t{i} n{i} 0 n{i + 1} 0 Z={z} L={LENGTH} V=1")
        theirs.append(f"t{i} n{i} 0 n{i + 1} 0 z0={z} td={LENGTH / C0}")
    ours += [f"R:rl n{sections} 0 R=50", f"Tran:tr1 StopTime={stop} MaxTimeStep=2e-12"]
    theirs += [f"rl n{sections} 0 50", f".tran 2p {stop} 0 2p", ".end"]
    write(directory, "ideal", ours, theirs)


def rlgc(width):
    """Per metre from the static impedance and effective permittivity, with
    the DC resistance of the strip."""
    e = exrel(width, H, ER)
    z = zmicrostrip(width, H, e)
    return 1 / (COND * T * width), z * math.sqrt(e) / C0, 0.0, math.sqrt(e) / (z * C0)


def lossy_chain(sections, points, directory):
    stop = points * 2e-12
    ours = [f"model sub1 MSUB Er={ER} H={H} T={T} Cond={COND} Rough=0 TanD=0",
            "V_Source:v1 in 0 V_Tran=pulse(time, 0, 1, 0, %g, %g, 1, 2)" % (RISE, RISE), "R:rs in n0 R=50"]
    ltra = ["stepped-impedance lossy line", "v1 in 0 pulse(0 1 0 %g %g 1 2)" % (RISE, RISE), "rs in n0 50"]
    txl = list(ltra)
    for k, width in enumerate(WIDTHS):
        r, l, g, c = rlgc(width)
        ltra.append(f".model line{k} ltra r={r} l={l} g={g} c={c} len={LENGTH}")
        txl.append(f".model line{k} txl r={r} l={l} g={g} c={c} length={LENGTH}")
    for i in range(sections):
        ours.append(f"MSTL:x{i} n{i} n{i + 1} Subst=\"sub1\" W={WIDTHS[i % 2]} L={LENGTH}")
        ltra.append(f"o{i} n{i} 0 n{i + 1} 0 line{i % 2}")
        txl.append(f"y{i} n{i} 0 n{i + 1} 0 line{i % 2}")
    ours += [f"R:rl n{sections} 0 R=50", f"Tran:tr1 StopTime={stop} MaxTimeStep=2e-12"]
    tail = [f"rl n{sections} 0 50", f".tran 2p {stop} 0 2p", ".end"]
    write(directory, "lossy", ours, ltra + tail)
    write(directory, "lossy_txl", None, txl + tail)


def write(directory, name, ours, theirs):
    if ours is not None:
        with open(os.path.join(directory, name + ".net"), "w") as out:
            out.write("\n".join(ours) + "\n")
    with open(os.path.join(directory, name + ".cir"), "w") as out:
        out.write("\n".join(theirs) + "\n")


def read_real(path, wanted):
    """Time and one variable of a binary or ASCII rawfile of real values."""
    raw = open(path, "rb").read()
    header_end = raw.find(b"\nBinary:")
    ascii_form = header_end < 0
    if ascii_form:
        header_end = raw.index(b"\nValues:")
    header = raw[:header_end].decode(errors="replace")
    names = []
    for line in header[header.index("\nVariables:") + len("\nVariables:"):].splitlines():
        fields = line.split()
        if len(fields) >= 2:
            names.append(fields[1].lower())
    n = len(names)
    if ascii_form:
        values = raw[raw.index(b"\n", header_end + 1) + 1:].split()
        numbers = [float(v) for k, v in enumerate(values) if k % (n + 1) != 0]
        data = np.array(numbers).reshape(-1, n)
    else:
        at = raw.index(b"\n", header_end + 1) + 1
        body = raw[at:]
        # Our rawfile ends each point with a newline; ngspice's has none.
        stride = 8 * n + 1 if len(body) % (8 * n) else 8 * n
        rows = [np.frombuffer(body[k:k + 8 * n], dtype="<f8") for k in range(0, len(body) - 8 * n + 1, stride)]
        data = np.array(rows)
    return data[:, 0], data[:, names.index(wanted)]


def median_run(commands, work, repeat):
    """Runs the commands in turn, repeat rounds; per command the last status
    and the median wall time."""
    times = [[] for _ in commands]
    status = [0] * len(commands)
    for _ in range(repeat):
        for k, command in enumerate(commands):
            status[k], seconds = run(command, work)
            times[k].append(seconds)
    return [(status[k], statistics.median(times[k])) for k in range(len(commands))]


def load():
    return "load %.2f %.2f %.2f" % os.getloadavg()


def compare(name, sections, work, ngspice, program, before, repeat, peers, callgrind=False, waves_file=None):
    """Our run (and the earlier binary's) beside each ngspice deck of peers:
    (label, deck base name)."""
    commands = [[os.path.abspath(program), "-N", "-r", name + "_ours.raw", name + ".net"]]
    labels = ["ours"]
    if before:
        commands.append([os.path.abspath(before), "-N", "-r", name + "_before.raw", name + ".net"])
        labels.append("before")
    for label, deck in peers:
        commands.append([ngspice, "-b", "-r", deck + "_theirs.raw", deck + ".cir"])
        labels.append(label)
    print(f"{name}: {load()} before the runs", flush=True)
    results = median_run(commands, work, repeat)
    outputs = [name + "_ours.raw"] + ([name + "_before.raw"] if before else []) + [d + "_theirs.raw" for _, d in peers]
    waves = []
    for (status, _), output, label in zip(results, outputs, labels):
        wanted = f"n{sections}" if label in ("ours", "before") else f"v(n{sections})"
        waves.append(read_real(os.path.join(work, output), wanted) if status == 0 else None)
    ok = all(status == 0 for status, _ in results)
    counts = instructions(commands, work) if callgrind else [None] * len(commands)
    t1, v1 = waves[0] if waves[0] is not None else (np.array([]), np.array([]))
    for k, label in enumerate(labels):
        status, seconds = results[k]
        points = len(waves[k][0]) if waves[k] is not None else 0
        line = f"  {label}: status {status} {seconds:.3f} s ({points} points)"
        if counts[k] is not None:
            line += f", {counts[k] / 1e6:.1f} M instructions"
        if k > 0:
            line += f", ours/{label} {results[0][1] / max(seconds, 1e-3):.2f}"
            if counts[0] is not None and counts[k]:
                line += f" (instructions {counts[0] / counts[k]:.2f})"
            if waves[k] is not None and len(t1):
                t2, v2 = waves[k]
                line += f", largest |v(out) difference| {float(np.max(np.abs(np.interp(t2, t1, v1) - v2))):.3e}"
        print(line, flush=True)
    # The programs against each other: how far apart the references lie.
    for a in range(1, len(labels)):
        for b in range(a + 1, len(labels)):
            if waves[a] is not None and waves[b] is not None:
                (ta, va), (tb, vb) = waves[a], waves[b]
                print(f"  {labels[a]} against {labels[b]}: largest |v(out) difference| "
                      f"{float(np.max(np.abs(np.interp(tb, ta, va) - vb))):.3e}", flush=True)
    if waves_file and all(w is not None for w in waves):
        grid = waves[-1][0]
        with open(waves_file, "w") as out:
            out.write("time," + ",".join(labels) + "\n")
            columns = [np.interp(grid, t, v) for t, v in waves]
            for i, time_point in enumerate(grid):
                out.write("%.6e," % time_point + ",".join("%.6e" % c[i] for c in columns) + "\n")
        print(f"  far-end voltages on the {labels[-1]} points written to {waves_file}", flush=True)
    print(f"{name}: {load()} after the runs", flush=True)
    return ok


def instructions(commands, work):
    """Each command's instruction count under callgrind (None when valgrind
    fails)."""
    counts = []
    for command in commands:
        out = os.path.join(work, "callgrind.out")
        code, _ = run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + command, work)
        total = None
        if code == 0 and os.path.exists(out):
            for line in open(out):
                if line.startswith("summary:") or line.startswith("totals:"):
                    total = int(line.split()[1])
            os.remove(out)
        counts.append(total)
    return counts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--before", help="an earlier binary, run in the same alternation")
    parser.add_argument("--ngspice", default="ngspice")
    parser.add_argument("--sections", type=int, default=100)
    parser.add_argument("--points", type=int, default=10000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--skip-ltra", action="store_true", help="leave out LTRA, the slowest run")
    parser.add_argument("--callgrind", action="store_true",
                        help="also count each program's instructions under callgrind (one more run each)")
    parser.add_argument("--waves", help="write the lossy chain's far-end voltages of every program to this CSV")
    parser.add_argument("--workdir")
    args = parser.parse_args()
    work = args.workdir or tempfile.mkdtemp(prefix="distributed_tran_")
    os.makedirs(work, exist_ok=True)
    ideal_chain(args.sections, args.points, work)
    lossy_chain(args.sections, args.points, work)
    ok = compare("ideal", args.sections, work, args.ngspice, args.program, args.before, args.repeat,
                 [("ngspice T", "ideal")], args.callgrind)
    peers = [("ngspice TXL", "lossy_txl")] + ([] if args.skip_ltra else [("ngspice LTRA", "lossy")])
    ok = compare("lossy", args.sections, work, args.ngspice, args.program, args.before, args.repeat, peers,
                 args.callgrind, args.waves) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
