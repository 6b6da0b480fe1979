#!/usr/bin/env python3
"""Runs our simulator and the yardstick (`ngspice -b`) on the same generated
circuits, checks that both give the same probe-node voltage, and prints the
wall time, CPU time and peak resident memory of each run and their ratios.

  spice_compare.py --program PATH [--ngspice PATH] [--dc-sizes 10000,100000]
                   [--ac-size 10000] [--ac-sizes 2001,6001] [--repeat N]
                   [--timeout SECONDS] [--workdir DIR] [--only dc|ac]
                   [--ngspice-save all|probe]

By default ngspice's deck has no .save line, so that ngspice writes all its
vectors to its rawfile as we write all of ours (the same output work);
--ngspice-save probe keeps the probe's .save line (ngspice then writes one
vector, and we still write all).

With --repeat N each program runs N times and the figures are the medians of
wall time, CPU time and peak memory taken separately. --ac-sizes lists several
ladders (a ladder of NODES nodes has (NODES - 1) / 2 sections).

Exit status 0 when every comparison that ran agreed, 1 otherwise."""
import argparse
import os
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RELATIVE_TOLERANCE = 1e-6


class Run:
    def __init__(self, status, wall, cpu, peak_kib, timed_out, err):
        self.status = status
        self.wall = wall
        self.cpu = cpu
        self.peak_kib = peak_kib
        self.timed_out = timed_out
        self.err = err


def measure(command, directory, timeout, log):
    """Runs one program under /usr/bin/time, which reports the resources of that
    program alone (resources of a child forked straight from this driver would
    count the driver's own memory from before the exec)."""
    figures_file = log + ".time"
    start = time.monotonic()
    with open(log, "w") as out:
        child = subprocess.Popen(["/usr/bin/time", "-f", "%e %U %S %M", "-o", figures_file] + command,
                                 cwd=directory, stdout=out, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL, start_new_session=True)
    # A blocking wait with a timer for the time-out: Popen.wait(timeout) polls
    # with sleeps of up to 50 ms, which would round every wall time up to the
    # poll that saw the exit.
    expired = threading.Event()

    def expire():
        expired.set()
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    timer = threading.Timer(timeout, expire)
    timer.start()
    # The resource use of /usr/bin/time includes the program it waited for,
    # in microseconds (its own report has hundredths of a second).
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    timer.cancel()
    child.returncode = os.waitstatus_to_exitcode(status)
    timed_out = expired.is_set()
    cpu, peak_kib, code = usage.ru_utime + usage.ru_stime, 0, child.returncode
    try:
        with open(figures_file) as text:
            lines = text.read().strip().splitlines()
        # A failing program adds a "Command exited with non-zero status" line first.
        peak_kib = int(lines[-1].split()[3])
    except (OSError, ValueError, IndexError):
        pass
    with open(log, errors="replace") as text:
        tail = text.read()[-2000:]
    return Run(code, wall, cpu, peak_kib, timed_out, tail)


def read_rawfile(path):
    """Reads a binary rawfile of either program: a text header up to "Binary:",
    then the points. Values are doubles, pairs of doubles with the complex flag;
    our files put one separator byte after each point, which the file size
    tells apart. Returns the variable names and the points (lists of values)."""
    with open(path, "rb") as f:
        data = f.read()
    names, complex_values, count, offset = [], False, None, 0
    in_variables = False
    while offset < len(data):
        end = data.index(b"\n", offset)
        line = data[offset:end].decode("latin-1")
        offset = end + 1
        if line.startswith("Binary:"):
            break
        key = line.split(":", 1)[0].strip().lower()
        if key == "flags":
            complex_values = "complex" in line.lower()
        elif key == "no. points":
            count = int(line.split(":", 1)[1])
        if line.startswith("Variables:"):
            in_variables = True
            line = line[len("Variables:"):]
        elif ":" in line and not line[:1].isspace():
            in_variables = False
        if in_variables:
            fields = line.split()
            if len(fields) >= 2:
                names.append(fields[1])
    # With the complex flag every variable takes two doubles, the sweep
    # variable too, whatever type its header line gives it.
    widths = [16 if complex_values else 8] * len(names)
    size = sum(widths)
    body = len(data) - offset
    if count is None:
        # Our files give no point count; they end with a few bytes of trailer.
        count = body // (size + 1) if size else 0
        separator = 1
    else:
        separator = 1 if size and body == count * (size + 1) else 0
    points = []
    for p in range(count):
        start = offset + p * (size + separator)
        if start + size > len(data):
            break
        values = []
        at = start
        for v in range(len(names)):
            if widths[v] == 16:
                re, im = struct.unpack_from("<dd", data, at)
                values.append(complex(re, im))
            else:
                values.append(struct.unpack_from("<d", data, at)[0])
            at += widths[v]
        points.append(values)
    return names, points


def bare(name):
    # "v(n5_5)" and "n5_5" name the same node voltage; the yardstick folds case.
    name = name.lower()
    if name.startswith("v(") and name.endswith(")"):
        name = name[2:-1]
    return name


def column(path, wanted):
    names, points = read_rawfile(path)
    keys = [bare(n) for n in names]
    if wanted not in keys:
        raise LookupError("%s has no variable %s (has %d variables)" % (path, wanted, len(names)))
    i = keys.index(wanted)
    sweep = None
    for candidate in ("frequency", "freq"):
        if candidate in keys:
            sweep = keys.index(candidate)
    # The sweep value is the real part: ngspice leaves the imaginary part of its
    # complex frequency vector unset.
    return [(p[sweep].real if sweep is not None else None, p[i]) for p in points]


def compare(ours, theirs):
    """Largest relative difference over the points both files share (matched by
    sweep value to 1e-9 relative), and the number of points matched."""
    worst, matched = 0.0, 0
    for f, value in ours:
        for g, other in theirs:
            if f is None or g is None or abs(f - g) <= 1e-9 * max(abs(f), abs(g)):
                scale = max(abs(value), abs(other), 1e-30)
                worst = max(worst, abs(value - other) / scale)
                matched += 1
                break
    return worst, matched


def measure_median(command, directory, timeout, log, repeat):
    """Runs the program `repeat` times; the figures are the medians of each
    quantity, the status that of the first run that failed (or the last)."""
    runs = [measure(command, directory, timeout, log) for _ in range(max(1, repeat))]
    failed = [r for r in runs if r.timed_out or r.status != 0]
    if failed:
        return failed[0]
    middle = len(runs) // 2
    pick = lambda key: sorted(key(r) for r in runs)[middle]
    return Run(0, pick(lambda r: r.wall), pick(lambda r: r.cpu), pick(lambda r: r.peak_kib), False,
               runs[-1].err)


def newton_iterations(program, ngspice, deck, cir, directory, timeout):
    """The Newton iterations each program reports for the DC operating point
    of `deck` (ours) and `cir` (ngspice), from untimed runs of copies that ask
    for the count: ours with StatusLevel=2 on its DC line (which prints
    "Convergence achieved in N iterations"), ngspice with `.options acct`
    ("Total iterations = N"). None where a count was not found."""
    import re

    def run(command, name, text, pattern):
        path = os.path.join(directory, name)
        with open(path, "w") as f:
            f.write(text)
        try:
            done = subprocess.run(command + [name], cwd=directory, capture_output=True, text=True,
                                  timeout=timeout, errors="replace")
        except (OSError, subprocess.TimeoutExpired):
            return None
        found = re.search(pattern, done.stdout + done.stderr)
        return int(found.group(1)) if found else None

    with open(os.path.join(directory, deck)) as f:
        ours = re.sub(r"^(DC:\S+.*)$", r"\1 StatusLevel=2", f.read(), flags=re.M)
    with open(os.path.join(directory, cir)) as f:
        theirs = f.read().replace("\n.end", "\n.options acct\n.end")
    mine = run([program, "-N", "-r", "count.zv.raw"], "count_" + deck, ours,
               r"Convergence achieved in (\d+) iteration")
    other = run([ngspice, "-b", "-r", "count.ng.raw"], "count_" + cir, theirs, r"Total iterations = (\d+)")
    return mine, other


def figures(label, run):
    if run.timed_out:
        return "  %-9s TIMED OUT after %.0f s (killed; no cpu or memory figures)" % (label, run.wall)
    elif run.status != 0:
        state = "FAILED (exit %d)" % run.status
    else:
        state = "ok"
    return "  %-9s wall %9.3f s  cpu %9.3f s  peak RSS %9.1f MiB  %s" % (
        label, run.wall, run.cpu, run.peak_kib / 1024.0, state)


def ratio(a, b):
    return "%.2f" % (a / b) if b > 0 else "n/a"


def case(kind, nodes, args, workdir):
    prefix = os.path.join(workdir, "%s_%d" % (kind, nodes))
    probe = subprocess.run([sys.executable, os.path.join(HERE, "gen_circuits.py"), kind, str(nodes), prefix],
                           check=True, capture_output=True, text=True).stdout.strip()
    if args.ngspice_save == "all":
        # Without its .save line the yardstick writes all its vectors, as we
        # write all of ours: both programs then do the same output work.
        with open(prefix + ".cir") as f:
            deck = [line for line in f if not line.startswith(".save ")]
        with open(prefix + ".cir", "w") as f:
            f.writelines(deck)
    title = "%s, %d nodes (%s), probe node %s" % (
        "DC operating point of a resistor mesh" if kind == "mesh" else "200-point AC sweep of an RLC ladder",
        nodes, os.path.basename(prefix), probe)
    print(title, flush=True)
    directory = os.path.dirname(prefix)
    base = os.path.basename(prefix)
    theirs = measure_median([args.ngspice, "-b", "-r", base + ".ng.raw", base + ".cir"], directory,
                            args.timeout, prefix + ".ng.log", args.repeat)
    print(figures("ngspice", theirs), flush=True)
    ours = measure_median([args.program, "-N", "-q", "-r", base + ".zv.raw", base + ".net"], directory,
                          args.timeout, prefix + ".zv.log", args.repeat)
    print(figures("ours", ours), flush=True)
    if ours.timed_out or theirs.timed_out or ours.status != 0 or theirs.status != 0:
        for label, run in (("ours", ours), ("ngspice", theirs)):
            if run.status != 0 and not run.timed_out:
                print("  %s said (tail):\n    %s" % (label, run.err.strip().replace("\n", "\n    ")))
        print("  no comparison: a run did not finish\n", flush=True)
        return False
    print("  ratio ours/ngspice: wall %s  cpu %s  peak RSS %s" % (
        ratio(ours.wall, theirs.wall), ratio(ours.cpu, theirs.cpu), ratio(ours.peak_kib, theirs.peak_kib)))
    try:
        worst, matched = compare(column(prefix + ".zv.raw", probe), column(prefix + ".ng.raw", probe))
    except (LookupError, OSError, ValueError, struct.error) as fault:
        print("  no comparison: %s\n" % fault, flush=True)
        return False
    expected = 1 if kind == "mesh" else 200
    agree = matched == expected and worst <= RELATIVE_TOLERANCE
    print("  probe %s: %d of %d points compared, largest relative difference %.3g -> %s\n" % (
        probe, matched, expected, worst, "AGREE" if agree else "DISAGREE"), flush=True)
    return agree


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--ngspice", default="ngspice")
    parser.add_argument("--dc-sizes", default="10000,100000")
    parser.add_argument("--ac-size", type=int, default=10000)
    parser.add_argument("--ac-sizes", help="several ladder sizes, replacing --ac-size")
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--timeout", type=float, default=480.0)
    parser.add_argument("--workdir")
    parser.add_argument("--only", choices=("dc", "ac"))
    parser.add_argument("--ngspice-save", choices=("all", "probe"), default="all",
                        help="what ngspice writes: every vector, as we do (default), or the probe alone")
    args = parser.parse_args()
    # The programs run in the work folder, so a relative path must not stay relative.
    if os.sep in args.program:
        args.program = os.path.abspath(args.program)
    if os.sep in args.ngspice:
        args.ngspice = os.path.abspath(args.ngspice)
    workdir = args.workdir or tempfile.mkdtemp(prefix="zv_spice_compare_")
    os.makedirs(workdir, exist_ok=True)
    print("circuits and logs in %s; time-out %.0f s per run; load average %s\n" % (
        workdir, args.timeout, " ".join("%.2f" % x for x in os.getloadavg())), flush=True)
    good = True
    if args.only != "ac":
        for nodes in [int(n) for n in args.dc_sizes.split(",") if n]:
            good = case("mesh", nodes, args, workdir) and good
    if args.only != "dc":
        sizes = [int(n) for n in args.ac_sizes.split(",") if n] if args.ac_sizes else [args.ac_size]
        for nodes in sizes:
            good = case("ladder", nodes, args, workdir) and good
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
