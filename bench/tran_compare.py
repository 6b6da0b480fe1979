#!/usr/bin/env python3
"""Transient benchmark: runs our simulator and the yardstick (`ngspice -b`) on
the same generated circuit (with the same reltol 1e-3 and maximum step), and
prints the wall time, peak memory, their ratio and the largest difference of
the probe-node waveform at the yardstick's time points. The circuits: an
RC/RLC ladder of --size sections, a diode-bridge rectifier with a
capacitive load, and a long run (an RC over --size fixed time steps, whose
peak memory should not grow with the number of points: it is printed beside
that of a run a hundred times shorter).

  tran_compare.py --program PATH [--ngspice PATH] [--circuit ladder|bridge|long]
                  [--size 10000] [--workdir DIR]

Exit status 0 when the waveforms agree within 5 % of the signal swing: on the
ringing LC sections both tools carry errors of a few per cent of the swing at
reltol 1e-3 (a run of ours with a fifty times smaller step is the reference
that tells them apart)."""
import argparse
import bisect
import os
import struct
import subprocess
import sys
import tempfile

TOLERANCE = 5e-2


def measure(command, directory):
    figures = os.path.join(directory, "time.txt")
    with open(os.path.join(directory, "log.txt"), "w") as log:
        code = subprocess.call(["/usr/bin/time", "-f", "%e %M %U %S", "-o", figures] + command, cwd=directory,
                               stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    with open(figures) as text:
        wall, peak, user, system = text.read().strip().splitlines()[-1].split()
    # On a shared machine the processor time (user + system) is the steadier
    # figure; the wall time is printed beside it.
    return code, float(wall), int(peak), float(user) + float(system)


def chain_arguments(count, points, prefix, extra=None):
    """The command line of a benchmark over a chain of `count` sections and
    `points` points: --program, --ngspice, --count, --points, --workdir, and
    what extra(parser) adds; returns the arguments and the working folder
    (made when missing)."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--ngspice", default="ngspice")
    parser.add_argument("--count", type=int, default=count)
    parser.add_argument("--points", type=int, default=points)
    parser.add_argument("--workdir")
    if extra:
        extra(parser)
    args = parser.parse_args()
    work = args.workdir or tempfile.mkdtemp(prefix=prefix)
    os.makedirs(work, exist_ok=True)
    return args, work


def write_netlists(directory, stem, ours, theirs):
    """Writes our netlist lines to stem.net and ngspice's to stem.cir."""
    for suffix, lines in ((".net", ours), (".cir", theirs)):
        with open(os.path.join(directory, stem + suffix), "w") as out:
            out.write("\n".join(lines) + "\n")


def run_both(program, ngspice, directory, stem, title):
    """Runs stem.net with our program (rawfile ours.raw) and stem.cir with
    ngspice (theirs.raw), prints both figures and the time ratios; returns
    both measurements, or None when either run failed."""
    ours = measure([os.path.abspath(program), "-N", "-r", "ours.raw", stem + ".net"], directory)
    theirs = measure([ngspice, "-b", "-r", "theirs.raw", stem + ".cir"], directory)
    print(title)
    print(f"  ours:    status {ours[0]}, {ours[3]:.2f} s processor, {ours[1]:.2f} s wall, {ours[2]} KiB")
    print(f"  ngspice: status {theirs[0]}, {theirs[3]:.2f} s processor, {theirs[1]:.2f} s wall, {theirs[2]} KiB")
    if ours[0] or theirs[0]:
        return None
    print(f"  processor-time ratio {ours[3] / max(theirs[3], 1e-3):.2f}, "
          f"wall-time ratio {ours[1] / max(theirs[1], 1e-3):.2f}")
    return ours, theirs


def ladder(size, directory):
    """A ladder of `size` sections (1 Ohm series, 1 pF shunt; every tenth
    section a 10 nH series inductor instead of the resistor) driven by a
    pulse; the probe is the middle of the first hundred sections."""
    ours, theirs = [], []
    ours.append("V_Source:v1 n0 0 V_Tran=pulse(time, 0, 1, 1e-9, 1e-9, 1e-9, 50e-9, 100e-9)")
    theirs += ["ladder", "v1 n0 0 pulse(0 1 1n 1n 1n 50n 100n)"]
    for i in range(1, size + 1):
        if i % 10 == 0:
            ours.append(f"L:l{i} n{i-1} n{i} L=10e-9")
            theirs.append(f"l{i} n{i-1} n{i} 10n")
        else:
            ours.append(f"R:r{i} n{i-1} n{i} R=1")
            theirs.append(f"r{i} n{i-1} n{i} 1")
        ours.append(f"C:c{i} n{i} 0 C=1e-12")
        theirs.append(f"c{i} n{i} 0 1p")
    ours.append("Options:o1 V_RelTol=1e-3 I_RelTol=1e-3")
    ours.append("Tran:t1 StopTime=200e-9 MaxTimeStep=1e-9 StatusLevel=0")
    theirs += [".options reltol=1e-3", ".save v(n50)", ".tran 1n 200n 0 1n", ".end"]
    with open(os.path.join(directory, "ladder.net"), "w") as out:
        out.write("\n".join(ours) + "\n")
    with open(os.path.join(directory, "ladder.cir"), "w") as out:
        out.write("\n".join(theirs) + "\n")
    return "n50"


def bridge(directory):
    """A full-wave diode bridge from a floating 10 V, 1 MHz sine into 10 nF
    parallel 1 kOhm (time constant 10 us) over 500 periods; the probe is the
    load voltage."""
    ours = ["model dm Diode Is=1e-14 Rs=1 Tt=1e-9 Cjo=1e-12",
            "V_Source:v1 a b V_Tran=damped_sin(time, 0, 10, 1e6, 0, 0)",
            "R:rg b 0 R=1e6",
            "dm:d1 a p", "dm:d2 b p", "dm:d3 0 a", "dm:d4 0 b",
            "R:rl p 0 R=1000", "C:cl p 0 C=10e-9",
            "Options:o1 V_RelTol=1e-3 I_RelTol=1e-3",
            "Tran:t1 StopTime=500e-6 MaxTimeStep=10e-9 StatusLevel=0"]
    theirs = ["bridge", ".model dm d(is=1e-14 rs=1 tt=1e-9 cjo=1e-12)",
              "v1 a b sin(0 10 1meg)", "rg b 0 1meg",
              "d1 a p dm", "d2 b p dm", "d3 0 a dm", "d4 0 b dm",
              "rl p 0 1k", "cl p 0 10n",
              ".options reltol=1e-3", ".save v(p)", ".tran 10n 500u 0 10n", ".end"]
    with open(os.path.join(directory, "bridge.net"), "w") as out:
        out.write("\n".join(ours) + "\n")
    with open(os.path.join(directory, "bridge.cir"), "w") as out:
        out.write("\n".join(theirs) + "\n")
    return "p"


def long_run(points, directory, name="long"):
    """A 1 kOhm, 1 uF RC driven by a 1 kHz sine over `points` fixed steps of
    1 us; the probe is the capacitor voltage."""
    stop = points * 1e-6
    ours = ["V_Source:v1 in 0 V_Tran=sin(2*pi*1e3*time)", "R:r1 in out R=1000", "C:c1 out 0 C=1e-6",
            f"Tran:t1 StopTime={stop!r} MaxTimeStep=1e-6 TimeStepControl=0 StatusLevel=0"]
    theirs = ["long run", "v1 in 0 sin(0 1 1k)", "r1 in out 1k", "c1 out 0 1u",
              ".save v(out)", f".tran 1u {stop!r} 0 1u", ".end"]
    with open(os.path.join(directory, f"{name}.net"), "w") as out:
        out.write("\n".join(ours) + "\n")
    with open(os.path.join(directory, f"{name}.cir"), "w") as out:
        out.write("\n".join(theirs) + "\n")
    return "out"


def read_raw(path, probe, separator, complex_values=False):
    """Independent and probe columns of a binary rawfile, real or (with
    complex_values) complex; `separator` is the byte count after each point."""
    with open(path, "rb") as f:
        data = f.read()
    start = data.index(b"Binary:")
    header = data[:start].decode(errors="replace").splitlines()
    offset = data.index(b"\n", start) + 1
    names, in_variables = [], False
    for line in header:
        if line.startswith("Variables:"):
            in_variables = True
            line = line[len("Variables:"):]
        fields = line.split()
        if in_variables and len(fields) >= 2:
            names.append(fields[1].lower())
    column = next(i for i, n in enumerate(names) if n in (probe, f"v({probe})"))
    width = 16 if complex_values else 8
    size = width * len(names) + separator
    times, values = [], []
    while offset + width * len(names) <= len(data):
        times.append(struct.unpack_from("<d", data, offset)[0])
        if complex_values:
            values.append(complex(*struct.unpack_from("<dd", data, offset + width * column)))
        else:
            values.append(struct.unpack_from("<d", data, offset + width * column)[0])
        offset += size
    return times, values


def largest_difference(t1, v1, t2, v2):
    """The largest difference of waveform 1, interpolated linearly, from
    waveform 2 at the times of waveform 2."""
    worst = 0.0
    for t, v in zip(t2, v2):
        k = min(max(bisect.bisect_left(t1, t), 1), len(t1) - 1)
        a, b = t1[k - 1], t1[k]
        ours_v = v1[k] if b == a else v1[k - 1] + (v1[k] - v1[k - 1]) * (t - a) / (b - a)
        worst = max(worst, abs(ours_v - v))
    return worst


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--ngspice", default="ngspice")
    parser.add_argument("--circuit", choices=["ladder", "bridge", "long"], default="ladder")
    parser.add_argument("--size", type=int, default=10000)
    parser.add_argument("--workdir")
    args = parser.parse_args()
    work = args.workdir or tempfile.mkdtemp(prefix="tran_compare_")
    os.makedirs(work, exist_ok=True)
    if args.circuit == "bridge":
        probe, title = bridge(work), "diode bridge with a capacitive load"
    elif args.circuit == "long":
        probe, title = long_run(args.size, work), f"RC over {args.size} time points"
        long_run(max(args.size // 100, 1), work, "short")
        short = measure([os.path.abspath(args.program), "-N", "-r", "short.raw", "short.net"], work)
        print(f"  ours over {max(args.size // 100, 1)} points: {short[2]} KiB peak")
    else:
        probe, title = ladder(args.size, work), f"ladder of {args.size} sections"
    name = args.circuit
    ours = measure([os.path.abspath(args.program), "-N", "-r", "ours.raw", f"{name}.net"], work)
    theirs = measure([args.ngspice, "-b", "-r", "theirs.raw", f"{name}.cir"], work)
    print(title)
    print(f"  ours:    status {ours[0]}, {ours[1]:.2f} s wall, {ours[3]:.2f} s processor, {ours[2]} KiB")
    print(f"  ngspice: status {theirs[0]}, {theirs[1]:.2f} s wall, {theirs[3]:.2f} s processor, {theirs[2]} KiB")
    if ours[0] or theirs[0]:
        return 1
    print(f"  time ratio {ours[1] / theirs[1]:.2f} wall, {ours[3] / max(theirs[3], 1e-3):.2f} processor; "
          f"memory ratio {ours[2] / theirs[2]:.2f}")
    t1, v1 = read_raw(os.path.join(work, "ours.raw"), probe, 1)
    t2, v2 = read_raw(os.path.join(work, "theirs.raw"), probe, 0)
    worst = largest_difference(t1, v1, t2, v2)
    swing = max(v2) - min(v2)
    print(f"  largest waveform difference at {len(t2)} common times: {worst:.3e} V (swing {swing:.3f} V)")
    return 0 if worst <= TOLERANCE * swing else 1


if __name__ == "__main__":
    sys.exit(main())
