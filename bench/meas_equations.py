#!/usr/bin/python3
"""Measurement equations in a whole-program run beside numpy on the same data.

An RC ladder (a 1 V source, three 50 Ohm / 1 nF sections, nodes a, b, c) is
swept over N frequency points by an AC analysis, once as one sweep (1 x N)
and once below a ParamSweep of ten values of the first resistor (10 x N/10).
Each equation of EQUATIONS is a run of its own netlist ("ksle r = ..."); its
cost is that run's wall and processor time (and peak resident memory) less
the same run without equations (the processor time is the steadier figure on
a shared disk, where the wall time waits on the dataset's writes). numpy computes the same expressions on the node voltages
of the ladder's closed form, over the same shape, timed the same way (the
median of the repeats) with tracemalloc's peak above the data.

  meas_equations.py --program PATH [--points 200000] [--repeat 3] [--workdir DIR] [--callgrind] [--strace]

With --callgrind each netlist also runs once under valgrind's callgrind, and
the instructions of each equation above the run without it are printed (in
millions, and per point): the figure a shared machine's load does not move.
With --strace each netlist also runs once under strace, and the bytes each
equation's run reads and writes above the run without are printed for the
output dataset, the scratch file of the results and the rawfile (in MB, and
the calls that moved them), with the bytes of the windows of them mapped for
reading: where the kernel time of a file store goes.

Runs alternate: each repeat runs the plain netlist and every equation once,
then numpy, so that load changes fall on all of them alike. Prints one line
per shape and equation with both times, both memories and their ratios, and
the load average; exit status 0 when every run succeeded.

Beside each equation the save floor is printed: the bytes the output dataset
grew by above the run without equations, and the median time this machine
takes to write that many bytes into a fresh file of the workdir and fsync it,
less the same for an empty file (the output dataset is fsync'ed before it
replaces the old one). A result saved over the sweep costs at least that, as
a multiple of numpy's time for the whole expression.

Beside it the read floor: the median time this machine takes to read the run
without equations' dataset once from the page cache, in reads of the size
the store's read windows take. The dataset's streams (a leaf's frequencies
and its node cells, each point's nodes side by side) were written by turns
and lie interleaved in the file, so one pass over an equation's operands and
their frequencies takes the file's pages once: the least an equation that
reads the stored sweep pays before its own arithmetic."""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
import tracemalloc

import numpy as np

EQUATIONS = [
    ("a * b + c", "a * b + c", lambda a, b, c: a * b + c),
    ("mean(mag(a))", "mean(mag(a))", lambda a, b, c: np.abs(a).mean(axis=-1)),
    ("max(dB(a * b + c))", "max(dB(a * b + c))",
     lambda a, b, c: (20 * np.log10(np.abs(a * b + c) + 2.2250738585072014e-308)).max(axis=-1)),
    ("a > 0.5", "a > 0.5", lambda a, b, c: (np.abs(a) > 0.5).astype(np.int32)),
    ("real(a)", "real(a)", lambda a, b, c: a.real.copy()),
    ("sqrt(mag(a))", "sqrt(mag(a))", lambda a, b, c: np.sqrt(np.abs(a))),
    ("mean(real(a))", "mean(real(a))", lambda a, b, c: a.real.mean(axis=-1)),
    ("mean(imag(a))", "mean(imag(a))", lambda a, b, c: a.imag.mean(axis=-1)),
    ("dB(a * b + c)", "dB(a * b + c)",
     lambda a, b, c: 20 * np.log10(np.abs(a * b + c) + 2.2250738585072014e-308)),
    ("dBm(a)", "dBm(a)", lambda a, b, c: 20 * np.log10(np.abs(a) + 2.2250738585072014e-308) + 10),
    ("pow(mag(a), 2)", "pow(mag(a), 2)", lambda a, b, c: np.abs(a) ** 2),
    ("atan2(imag(a), 0.5)", "atan2(imag(a), 0.5)", lambda a, b, c: np.arctan2(a.imag, 0.5)),
    ("max2(mag(a), 0.5)", "max2(mag(a), 0.5)", lambda a, b, c: np.maximum(np.abs(a), 0.5)),
]

R, C = 50.0, 1e-9
RS = [50.0 + 10.0 * k for k in range(10)]


def netlist(points, swept, equation):
    outer = 10 if swept else 1
    inner = points // outer
    lines = [
        'Options:opt0 TopDesignName="meq"',
        "rs = 50",
        "V_Source:v1 in 0 Vac=1",
        "R:r1 in a R=rs", f"C:c1 a 0 C={C}",
        f"R:r2 a b R={R}", f"C:c2 b 0 C={C}",
        f"R:r3 b c R={R}", f"C:c3 c 0 C={C}",
        f"SweepPlan:fp Start=1e5 Stop=1e8 Lin={inner}",
        'AC:ac1 SweepVar="freq" SweepPlan="fp"',
    ]
    if swept:
        lines += [f"SweepPlan:rp Start={RS[0]} Stop={RS[-1]} Lin={len(RS)}",
                  'ParamSweep:sw1 SweepVar="rs" SweepPlan="rp" SimInstanceName="ac1"']
    if equation:
        lines.append(f"ksle r = {equation}")
    return "\n".join(lines) + "\n"


def ladder_voltages(freq, rs):
    """Node voltages of the ladder: admittances folded from the far end."""
    s = 2j * np.pi * freq
    yc = s * C
    z3 = R + 1 / yc
    z2 = R + 1 / (yc + 1 / z3)
    z1 = rs + 1 / (yc + 1 / z2)
    i1 = 1 / z1
    a = 1 - rs * i1
    i2 = a / z2
    b = a - R * i2
    i3 = b / z3
    c = b - R * i3
    return a, b, c


def data(points, swept):
    outer = 10 if swept else 1
    inner = points // outer
    freq = np.linspace(1e5, 1e8, inner)
    rows = [ladder_voltages(freq, RS[k] if swept else 50.0) for k in range(outer)]
    a, b, c = (np.array([r[i] for r in rows]) for i in range(3))
    return (a, b, c) if swept else (a[0], b[0], c[0])


def run(program, directory, name):
    """Wall seconds, processor seconds and peak resident KiB of one run of the
    program. The peak is read by /usr/bin/time (a child forked from this
    interpreter would count the interpreter's own peak in its own); the wall
    time is taken around the run and the processor time is the rusage that
    wait4 gives for /usr/bin/time, which holds that of the program it waited
    for, both to the microsecond (time's own figures have 10 ms steps, the
    size of the equations' whole cost)."""
    report = os.path.join(directory, name + ".time")
    start = time.perf_counter()
    child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report, program, "-N", name + ".net"],
                             cwd=directory, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    with open(report) as f:
        peak = f.read().split()[-1]
    return child.returncode, wall, usage.ru_utime + usage.ru_stime, float(peak)


def instructions(program, directory, name):
    """Instructions callgrind counts in one run of the program."""
    out = os.path.join(directory, name + ".callgrind")
    done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, program, "-N",
                           name + ".net"], cwd=directory, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          text=True)
    if os.path.exists(out):
        os.remove(out)
    for line in done.stderr.splitlines():
        if "Collected :" in line:
            return int(line.split(":")[-1])
    return None


FILE_CALLS = ("pread64", "preadv", "read", "pwrite64", "pwritev", "write")


def file_kind(path):
    """The file an equation's run reads or writes, by its name: the scratch
    file of the results (a ".ksle." name), the output dataset (its name or the
    temporary name it is written under) or the rawfile; None for others."""
    name = os.path.basename(path)
    if ".ksle." in name:
        return "scratch"
    if name == "meq.ds" or name.startswith("meq.ds."):
        return "dataset"
    if name == "quorix.raw" or name.startswith("quorix.raw."):
        return "rawfile"
    return None


def file_bytes(program, directory, name):
    """Bytes read and written, and the calls, of one run of the program by
    file kind ({(kind, "read" or "written"): [bytes, calls]}), from strace's
    record of the file calls (a descriptor stands for the file last opened
    on it); None when strace fails."""
    out = os.path.join(directory, name + ".strace")
    calls = ",".join(("openat", "mmap") + FILE_CALLS)
    done = subprocess.run(["strace", "-f", "-qq", "-e", "trace=" + calls, "-e", "abbrev=all", "-s", "0", "-o", out,
                           program, "-N", name + ".net"], cwd=directory, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    if done.returncode != 0 or not os.path.exists(out):
        return None
    files, moved = {}, {}
    with open(out) as record:
        for line in record:
            text = line.split(None, 1)[1] if line[:1].isdigit() else line
            call = text.split("(", 1)[0]
            result = text.rsplit("=", 1)[-1].split()
            mapped = call == "mmap" and result and result[0].startswith("0x")
            if not result or not (result[0].isdigit() or mapped):
                continue
            if call == "openat":
                quoted = text.split('"')
                if len(quoted) >= 3:
                    files[result[0]] = quoted[1]
                continue
            if call == "mmap":
                # A window of a file mapped for reading: its length, under
                # "mapped" (the bytes copied out of it are fewer or as many).
                args = [a.strip() for a in text.split("(", 1)[1].rsplit(")", 1)[0].split(",")]
                kind = file_kind(files.get(args[4], "")) if len(args) == 6 else None
                if kind:
                    entry = moved.setdefault((kind, "mapped"), [0, 0])
                    entry[0] += int(args[1])
                    entry[1] += 1
                continue
            if call not in FILE_CALLS:
                continue
            kind = file_kind(files.get(text.split("(", 1)[1].split(",", 1)[0], ""))
            if kind:
                entry = moved.setdefault((kind, "written" if "write" in call else "read"), [0, 0])
                entry[0] += int(result[0])
                entry[1] += 1
    os.remove(out)
    return moved


def dataset_bytes(directory):
    path = os.path.join(directory, "meq.ds")
    return os.path.getsize(path) if os.path.exists(path) else 0


def write_floor(directory, size, repeat):
    """Median seconds to write size bytes into a fresh file and fsync it,
    less the same for an empty file."""
    chunk = os.urandom(1 << 20)
    path = os.path.join(directory, "floor.bin")

    def once(n):
        start = time.perf_counter()
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        try:
            left = n
            while left > 0:
                left -= os.write(fd, chunk[:min(left, len(chunk))])
            os.fsync(fd)
        finally:
            os.close(fd)
        wall = time.perf_counter() - start
        os.remove(path)
        return wall

    full = statistics.median(once(size) for _ in range(max(3, repeat)))
    empty = statistics.median(once(0) for _ in range(max(3, repeat)))
    return max(0.0, full - empty)


# The store's read window (src/gendata/rangecache.cpp, kReadWindowBytes).
READ_WINDOW_BYTES = 3 << 17


def read_floor(directory, size, repeat):
    """Median seconds to read the first size bytes of the workdir's dataset
    once, in window-sized positioned reads into one buffer, after a first
    read that brings them into the page cache."""
    path = os.path.join(directory, "meq.ds")
    size = min(size, os.path.getsize(path))
    buffer = bytearray(READ_WINDOW_BYTES)

    def once():
        fd = os.open(path, os.O_RDONLY)
        try:
            start = time.perf_counter()
            offset = 0
            while offset < size:
                n = os.preadv(fd, [buffer], offset)
                if n <= 0:
                    break
                offset += n
            return time.perf_counter() - start
        finally:
            os.close(fd)

    once()
    return statistics.median(once() for _ in range(max(3, repeat)))


def numpy_case(f, a, b, c):
    start = time.perf_counter()
    f(a, b, c)
    wall = time.perf_counter() - start
    tracemalloc.start()
    r = f(a, b, c)
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    del r
    return wall, peak / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--points", type=int, default=200000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--workdir")
    parser.add_argument("--callgrind", action="store_true")
    parser.add_argument("--strace", action="store_true")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    directory = args.workdir or tempfile.mkdtemp(prefix="meas_equations_")
    failed = False
    print(f"{'shape':10s} {'equation':19s} {'wall s':>8s} {'cpu s':>8s} {'numpy s':>8s} {'wall/np':>7s} "
          f"{'cpu/np':>7s} {'KiB':>7s} {'np KiB':>7s} {'ratio':>6s}")
    for swept in (False, True):
        shape = f"10x{args.points // 10}" if swept else f"1x{args.points}"
        cases = [("plain", None)] + [(f"eq{k}", e[1]) for k, e in enumerate(EQUATIONS)]
        for name, equation in cases:
            with open(os.path.join(directory, name + ".net"), "w") as out:
                out.write(netlist(args.points, swept, equation))
        a, b, c = data(args.points, swept)
        ours = {name: [] for name, _ in cases}
        grown = {}
        theirs = {k: [] for k in range(len(EQUATIONS))}
        for _ in range(max(1, args.repeat)):
            for name, _ in cases:
                status, wall, cpu, peak = run(program, directory, name)
                failed |= status != 0
                ours[name].append((wall, cpu, peak))
                grown[name] = dataset_bytes(directory)
            for k, e in enumerate(EQUATIONS):
                theirs[k].append(numpy_case(e[2], a, b, c))

        def median(runs, field):
            return statistics.median(r[field] for r in runs)

        plain = [median(ours["plain"], f) for f in range(3)]
        for k, e in enumerate(EQUATIONS):
            wall, cpu, kib = (median(ours[f"eq{k}"], f) - plain[f] for f in range(3))
            np_wall, np_kib = median(theirs[k], 0), median(theirs[k], 1)
            print(f"{shape:10s} {e[0]:19s} {wall:8.4f} {cpu:8.4f} {np_wall:8.4f} {wall / np_wall:7.1f} "
                  f"{cpu / np_wall:7.1f} {kib:7.0f} {np_kib:7.0f} {kib / max(np_kib, 1):6.2f}")
        print(f"{shape:10s} {'(run without)':19s} {plain[0]:8.4f} {plain[1]:8.4f} {'':8s} {'':7s} {'':7s} "
              f"{plain[2]:7.0f}")
        for k, e in enumerate(EQUATIONS):
            size = grown[f"eq{k}"] - grown["plain"]
            floor = write_floor(directory, size, args.repeat) if size > 0 else 0.0
            np_wall = median(theirs[k], 0)
            print(f"{shape:10s} {e[0]:19s} save floor: {size / 1e6:6.2f} MB into the dataset, "
                  f"{floor * 1e3:6.2f} ms to write and fsync them, {floor / np_wall:5.1f} x numpy")
        reading = read_floor(directory, grown["plain"], args.repeat)
        print(f"{shape:10s} {'(read floor)':19s} {grown['plain'] / 1e6:6.2f} MB of the run without equations' "
              f"dataset read once in {reading * 1e3:6.2f} ms; x numpy: " +
              ", ".join(f"{e[0]} {reading / median(theirs[k], 0):.1f}" for k, e in enumerate(EQUATIONS)))
        if args.callgrind:
            counts = {name: instructions(program, directory, name) for name, _ in cases}
            failed |= any(n is None for n in counts.values())
            for k, e in enumerate(EQUATIONS):
                if counts["plain"] is not None and counts[f"eq{k}"] is not None:
                    above = counts[f"eq{k}"] - counts["plain"]
                    print(f"{shape:10s} {e[0]:19s} callgrind: {above / 1e6:8.1f} M instructions above the run "
                          f"without, {above / args.points:7.0f} a point")
        if args.strace:
            moved = {name: file_bytes(program, directory, name) for name, _ in cases}
            failed |= any(m is None for m in moved.values())
            for k, e in enumerate(EQUATIONS):
                plain, ours = moved["plain"], moved[f"eq{k}"]
                if plain is None or ours is None:
                    continue
                parts = []
                for key in sorted(set(plain) | set(ours)):
                    b, n = (ours.get(key, [0, 0])[i] - plain.get(key, [0, 0])[i] for i in range(2))
                    if n or abs(b) >= 50000:
                        parts.append(f"{key[0]} {key[1]} {b / 1e6:.1f} MB ({n} calls)")
                print(f"{shape:10s} {e[0]:19s} strace: " + ("; ".join(parts) or "no file bytes above the run without"))
    print(f"load average: {os.getloadavg()[0]:.2f}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
