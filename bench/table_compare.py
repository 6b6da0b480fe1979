#!/usr/bin/env python3
"""Times the measured-table transistor ZV_FET beside the built-in level-1
MOSFET on the same circuit in the same run: 100 stages, each a transistor
with a 1 kOhm drain load from a swept supply, sharing one model, swept over
601 drain-supply points at each of 5 gate voltages (a parameter sweep over
the DC sweep), and the same stages in a two-tone harmonic balance of Order 5.
The stages of those runs are alike, so that every instance of the model is
at one bias point, which the table's evaluation may take once for all; the
"spread" runs give stage s a drain load of 1000 + 7 s Ohm, so that no two
instances share a bias point. The table is the level-1 current of the MOSFET card (triode,
saturation and cutoff) on a grid of 13 drain by 9 gate voltages. It also
counts, under strace when that is installed, how often the data file is
opened in the run.

  table_compare.py --program PATH [--before PATH] [--stages 100] [--points 601]
                   [--repeat 3] [--callgrind] [--timeout SECONDS] [--workdir DIR]

Prints the wall and CPU time of both runs and their ratio (table / analytic).
The runs alternate (table, analytic, table, analytic, ...) and the figures
are the medians of --repeat runs, so that a change of the machine's load
falls on both. With --before the same runs of an earlier build alternate
with those of --program, and its ratios and the speed-up of the table runs
are printed beside. With --callgrind each case also runs once under
valgrind's callgrind and its instruction count is printed (the figure a
loaded machine does not move)."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from spice_compare import Run, measure, figures, ratio  # noqa: E402

K, VT, LAMBDA = 2e-3, 0.5, 0.05
GATES = [0.5 * k for k in range(9)]
DRAINS = [0.5 * k for k in range(13)]
BIAS = [1.0, 1.25, 1.5, 1.75, 2.0]


def level1(vds, vgs):
    """The level-1 drain current of the MOSFET card (Kp/2 = K, W = L)."""
    over = vgs - VT
    if over <= 0:
        return 0.0
    if vds < over:
        return K * (2 * over - vds) * vds * (1 + LAMBDA * vds)
    return K * over * over * (1 + LAMBDA * vds)


def write_table(path):
    lines = ["File Format: NLQ", "Title: square law", "Date: today"]
    for k, vgs in enumerate(GATES, 1):
        lines += ["Plotname: vg[1].cr[%d]" % k, "Flags: real", "No. Sweep Variables: 1",
                  "Sweep Variables:\tvgs %.17g" % vgs, "No. Variables: 6", "No. Points: %d" % len(DRAINS),
                  "Variables:\t0\tvds\tnone", "\t1\tid\tnone", "\t2\tig\tnone", "\t3\tidh\tnone",
                  "\t4\tqd\tnone", "\t5\tqg\tnone", "Values:"]
        for i, vds in enumerate(DRAINS):
            i_d = level1(vds, vgs)
            lines.append("%d\t%.17g\t%.17g\t0\t%.17g\t0\t0" % (i, vds, i_d, i_d))
        lines.append("#")
    names = ["width", "nfg", "Rs", "Rg", "Rd", "Ls", "Lg", "Ld", "r1s", "r2s", "taug", "tau"]
    values = [1e-4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1e-6]
    lines += ["Plotname: para[1]", "Flags: real", "No. Variables: %d" % (len(names) + 1), "No. Points: 1",
              "Variables:\t0\tx\tnone"] + ["\t%d\t%s\tnone" % (i + 1, n) for i, n in enumerate(names)]
    lines += ["Values:", "0\t0\t" + "\t".join("%.17g" % v for v in values), "#"]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def hb_netlist(model, instance, stages):
    """The same stages at vdd = 3 V under two gate tones of 50 mV, Order 5."""
    text = [model, "V_Source:vdd vdd 0 Vdc=3", "V_Source:vg g 0 Vdc=1.5 V[1,0]=0.05 V[0,1]=0.05"]
    for s in range(stages):
        text.append("R:r%d vdd d%d R=1000" % (s, s))
        text.append(instance % {"d": "d%d" % s, "n": s})
    text.append("HB:hb1 Freq[1]=1e5 Freq[2]=1.1e5 Order[1]=5 Order[2]=5 MaxOrder=5")
    return "\n".join(text) + "\n"


def netlist(model, instance, stages, points, spread=False):
    text = [model, "vd = 1", "V_Source:vdd vdd 0 Vdc=vd"]
    text.append("vgate = 1")
    text.append("V_Source:vg g 0 Vdc=vgate")
    for s in range(stages):
        text.append("R:r%d vdd d%d R=%d" % (s, s, 1000 + 7 * s if spread else 1000))
        text.append(instance % {"d": "d%d" % s, "n": s})
    step = 6.0 / (points - 1)
    text.append("SweepPlan:p Start=0 Stop=6 Step=%.17g" % step)
    text.append("SweepPlan:gates Start=%.17g Stop=%.17g Step=%.17g" % (BIAS[0], BIAS[-1], BIAS[1] - BIAS[0]))
    text.append("DC:dc1 SweepVar=\"vd\" SweepPlan=\"p\"")
    text.append("ParamSweep:sweep1 SweepVar=\"vgate\" SweepPlan=\"gates\" SimInstanceName=\"dc1\"")
    return "\n".join(text) + "\n"


# The pairs of runs compared: their names' suffix and title.
CASES = (("", "DC sweep"), ("_hb", "two-tone HB"), ("_spread", "DC sweep, spread stages"))


def median_of(runs):
    """The medians of the runs' figures, or the first run that failed."""
    failed = [r for r in runs if r.timed_out or r.status != 0]
    if failed:
        return failed[0]
    middle = len(runs) // 2
    pick = lambda key: sorted(key(r) for r in runs)[middle]
    return Run(0, pick(lambda r: r.wall), pick(lambda r: r.cpu), pick(lambda r: r.peak_kib), False, runs[-1].err)


def instructions(program, name, workdir, timeout):
    """The instructions callgrind counts in one run of a case, or None."""
    out = os.path.join(workdir, "%s.callgrind" % name)
    try:
        done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, program, "-N", "-q",
                               "-r", name + ".cg.raw", name + ".net"], cwd=workdir, capture_output=True,
                              text=True, timeout=timeout * 60, errors="replace")
    except (OSError, subprocess.TimeoutExpired):
        return None
    found = re.search(r"Collected : (\d+)", done.stderr)
    return int(found.group(1)) if found else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--before", help="an earlier build, run alternately with --program")
    parser.add_argument("--stages", type=int, default=100)
    parser.add_argument("--points", type=int, default=601)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--callgrind", action="store_true")
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--workdir")
    args = parser.parse_args()
    workdir = args.workdir or tempfile.mkdtemp(prefix="table_compare_")
    os.makedirs(workdir, exist_ok=True)
    data = os.path.join(workdir, "square.raw")
    write_table(data)
    table_model, table_instance = 'model m ZV_FET File="%s"' % data, "m:x%(n)d %(d)s g 0"
    # Kp/2 W/L = K with W = L.
    mos_model = "model nm MOSFET Idsmod=1 Vto=%.17g Kp=%.17g Lambda=%.17g" % (VT, 2 * K, LAMBDA)
    mos_instance = "nm:m%(n)d %(d)s g 0 0"
    cases = {
        "table": netlist(table_model, table_instance, args.stages, args.points),
        "analytic": netlist(mos_model, mos_instance, args.stages, args.points),
        "table_hb": hb_netlist(table_model, table_instance, args.stages),
        "analytic_hb": hb_netlist(mos_model, mos_instance, args.stages),
        "table_spread": netlist(table_model, table_instance, args.stages, args.points, True),
        "analytic_spread": netlist(mos_model, mos_instance, args.stages, args.points, True),
    }
    for name, text in cases.items():
        with open(os.path.join(workdir, name + ".net"), "w") as f:
            f.write(text)
    programs = {"after": args.program}
    if args.before:
        programs["before"] = args.before
    samples = {(build, name): [] for build in programs for name in cases}
    for _ in range(max(1, args.repeat)):
        for name in cases:
            for build, program in programs.items():
                log = os.path.join(workdir, "%s.%s.log" % (name, build))
                samples[(build, name)].append(
                    measure([program, "-N", "-q", "-r", "%s.%s.raw" % (name, build), name + ".net"], workdir,
                            args.timeout, log))
    runs = {key: median_of(value) for key, value in samples.items()}
    counts = {}
    if args.callgrind and shutil.which("valgrind"):
        for build, program in programs.items():
            for name in cases:
                counts[(build, name)] = instructions(program, name, workdir, args.timeout)
    for build in programs:
        print("%s (%s):" % (build, programs[build]))
        for name in cases:
            line = figures(name, runs[(build, name)])
            if counts.get((build, name)):
                line += "  %.4g instructions" % counts[(build, name)]
            print(line, flush=True)
        for suffix, title in CASES:
            table, analytic = runs[(build, "table" + suffix)], runs[(build, "analytic" + suffix)]
            line = "  %s, table / analytic: wall %s, cpu %s" % (title, ratio(table.wall, analytic.wall),
                                                              ratio(table.cpu, analytic.cpu))
            t, a = counts.get((build, "table" + suffix)), counts.get((build, "analytic" + suffix))
            if t and a:
                line += ", instructions %s" % ratio(t, a)
            print(line)
    if args.before:
        for suffix, title in CASES:
            before, after = runs[("before", "table" + suffix)], runs[("after", "table" + suffix)]
            line = "%s table runs, before / after: wall %s, cpu %s" % (title, ratio(before.wall, after.wall),
                                                                       ratio(before.cpu, after.cpu))
            b, a = counts.get(("before", "table" + suffix)), counts.get(("after", "table" + suffix))
            if b and a:
                line += ", instructions %s" % ratio(b, a)
            print(line)
    if shutil.which("strace"):
        trace = os.path.join(workdir, "table.strace")
        subprocess.run(["strace", "-f", "-e", "trace=open,openat", "-o", trace, args.program, "-N", "-q", "-r",
                        "trace.raw", "table.net"], cwd=workdir, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        with open(trace) as f:
            opens = sum(1 for line in f if "square.raw" in line and "ENOENT" not in line)
        print("opens of the data file in one run: %d (one model)" % opens)
    failed = any(r.status != 0 or r.timed_out for r in runs.values())
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
