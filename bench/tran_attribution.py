#!/usr/bin/env python3
"""Where a transient's instructions go: runs the CMOS inverter chain of
mosfet_compare.py (its transient) under callgrind with one or more builds and
prints, for each, the instructions of the run, of time zero and of the time
loop, the time points (rows of the rawfile), the Newton iterations (device
loads of the loop) per point, the instructions per point and the parts of a
point: the device loads (per load, and the MOSFET evaluations they made), the
factorisations and solves, and the truncation-error estimate (per call).
Builds given in order are differenced against the first (the wrapper
tran_attribution.sh of a bench build names its own program first, so the
builds given to it are differenced against that one).

  tran_attribution.py --program PATH [--program PATH ...] [--stages 100]
                      [--tran-options TEXT] [--workdir DIR]

Instruction counts do not depend on the load of a shared machine, so two
builds compare within a few parts in a million. The figures are reported,
not asserted: the exit status is 0 when every run finished and its profile
could be read."""
import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from spice_compare import read_rawfile  # noqa: E402
from mosfet_compare import inverter_chain  # noqa: E402

# The functions whose inclusive instructions and calls are read, by a part of
# their names that callgrind_annotate prints with or without line numbers.
PARTS = [("time zero", "tran_prepare("),
         ("time loop", "tran_points("),
         ("time points tried", "newton_iteration(int"),
         ("device loads", "tran2_devices_load("),
         ("MOSFET evaluations", "evaluate_meyer("),
         ("factorisations", "spcCompiledFactor("),
         ("solves", "spcCompiledSolve("),
         ("truncation estimate", "terr(")]


def profile(annotated):
    """The program's total and {part: (inclusive instructions, calls)} from
    `callgrind_annotate --inclusive=yes --tree=caller` output."""
    lines = annotated.splitlines()
    total = None
    for line in lines:
        found = re.match(r"^\s*([\d,]+) \(100.0%\)\s+PROGRAM TOTALS", line)
        if found:
            total = int(found.group(1).replace(",", ""))
            break
    parts = {}
    for label, name in PARTS:
        for i, line in enumerate(lines):
            if re.match(r"^\s*[\d,]+ \([^)]*\)\s+\*\s+.*" + re.escape(name), line):
                calls, j = 0, i - 1
                while j >= 0 and " < " in lines[j]:
                    found = re.search(r"\(([\d,]+)x\)", lines[j])
                    calls += int(found.group(1).replace(",", "")) if found else 0
                    j -= 1
                parts[label] = (int(line.split()[0].replace(",", "")), calls)
                break
    return total, parts


def run(program, deck, workdir, tag):
    out = os.path.join(workdir, "callgrind.%s.out" % tag)
    raw = os.path.join(workdir, "chain_tran.%s.raw" % tag)
    done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, program, "-N", "-q",
                           "-r", raw, deck], cwd=workdir, capture_output=True, text=True, errors="replace")
    if done.returncode != 0 or not os.path.exists(out):
        print("  %s: the run failed (exit %d)" % (program, done.returncode))
        return None
    annotated = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--tree=caller", out],
                               capture_output=True, text=True, errors="replace").stdout
    total, parts = profile(annotated)
    if total is None:
        print("  %s: no profile could be read" % program)
        return None
    return total, parts, len(read_rawfile(raw)[1])


def report(program, figures, first):
    total, parts, points = figures
    print("%s\n  instructions %.2f M%s, time points %d" % (
        program, total / 1e6, "" if first is None else " (%+.2f M)" % ((total - first[0]) / 1e6), points))
    tried = parts.get("time points tried", (0, 0))[1]
    loads = parts.get("device loads", (0, 0))[1]
    loop = parts.get("time loop", (0, 0))[0]
    if tried:
        print("  Newton iterations per point %.3f, instructions per point %.0f" % (loads / tried, loop / tried))
    for label, _ in PARTS:
        if label not in parts:
            continue
        inclusive, calls = parts[label]
        change = ""
        if first is not None and label in first[1]:
            change = "  (%+.2f M)" % ((inclusive - first[1][label][0]) / 1e6)
        per = "  %9.0f per call" % (inclusive / calls) if calls else ""
        print("  %-20s %9.2f M  %8d calls%s%s" % (label, inclusive / 1e6, calls, per, change))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", action="append", required=True, help="a build; the first is the baseline")
    parser.add_argument("--stages", type=int, default=100)
    parser.add_argument("--tran-options", default="", help="parameters added to our Tran line")
    parser.add_argument("--workdir")
    args = parser.parse_args()
    workdir = args.workdir or tempfile.mkdtemp(prefix="zv_tran_attribution_")
    os.makedirs(workdir, exist_ok=True)
    inverter_chain(args.stages, True, workdir, "chain_tran", args.tran_options)
    deck = os.path.join(workdir, "chain_tran.net")
    print("transient of %d CMOS inverters; deck and profiles in %s\n" % (args.stages, workdir))
    good, first = True, None
    for number, program in enumerate(args.program):
        program = os.path.abspath(program) if os.sep in program else program
        figures = run(program, deck, workdir, str(number))
        if figures is None:
            good = False
            continue
        report(program, figures, first)
        first = first or figures
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
