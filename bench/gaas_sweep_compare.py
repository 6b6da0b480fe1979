#!/usr/bin/env python3
"""The one-device DC sweeps of the GaAs family beside the yardstick
(`ngspice -b`) in the same run, and where the instructions of each go: the
GaAs MESFET (Statz drain current, Idsmod=3, the card of gaas_compare.py)
against the yardstick's level-1 MESFET (nmf) over Vds 0..5 V at Vgs = -1 V,
and KV_FET3 and KV_HEMT1 (ours only; the yardstick has neither) over the
same drain sweep at Vgs = -0.7 V.

  gaas_sweep_compare.py --program PATH [--before PATH] [--ngspice PATH] [--points 10000]
                        [--repeat 5] [--callgrind] [--timeout S] [--workdir DIR]

Each program runs `--repeat` times, the programs alternating (ngspice, ours,
the `--before` build); the medians of wall and cpu time are printed with the
ratios to the yardstick's GaAs sweep and the load before and after. With
`--callgrind` each run's instruction count is printed too, with the share
the device's own evaluation takes (inclusive: EvaluateGaAsN, EvaluateKVFET3)
and the kind's whole DC load: the machine is shared, and the counts do not
depend on its load. Exit status 0 when every run finished."""
import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import small_circuit_compare as small  # noqa: E402
import spice_compare as sc  # noqa: E402

# What each case's profile names: the evaluation and the DC load of its kind.
PROFILED = {"gaas": (r"gaasn::EvaluateGaAsN\(", r"dc_load<gaasn::Kind>\(ModelKnot\*, int\) \["),
            "kvfet3": (r"kvfet3::EvaluateKVFET3\(", r"dc_load<kvfet3::Kind>\(ModelKnot\*, int\) \["),
            "kvhemt1": (r"kvfet3::EvaluateKVFET3\(", r"dc_load<kvfet3::Kind>\(ModelKnot\*, int\) \[")}


def decks(points):
    """(name, our netlist, the yardstick's deck or None) per case."""
    step = 5.0 / points
    gaas = next(d for d in small.decks(points) if d[1] == "gaas")
    sweep = "SweepPlan:sp Start=0 Stop=5 Step=%.12g\nDC:dc1 SweepVar=\"vds\" SweepPlan=\"sp\"\n" % step
    kv = "vds = 0\nmodel fm %s\nV_Source:vg g 0 Vdc=-0.7\nV_Source:vd d 0 Vdc=vds\nfm:f1 d g 0\n" + sweep
    return [("GaAs Statz, %d-point DC sweep" % points, "gaas", gaas[2], gaas[3]),
            ("KV_FET3, %d-point DC sweep" % points, "kvfet3", kv % "KV_FET3", None),
            ("KV_HEMT1, %d-point DC sweep" % points, "kvhemt1", kv % "KV_HEMT1 Vco=0.5", None)]


def profile(command, directory, log, patterns):
    """The instruction count of one run under callgrind and the inclusive
    counts of the functions matching each pattern (None where not found)."""
    out = os.path.join(directory, "callgrind.out.%d" % os.getpid())
    with open(log, "w") as text:
        done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + command,
                              cwd=directory, stdout=subprocess.DEVNULL, stderr=text, stdin=subprocess.DEVNULL)
    found = [None] * len(patterns)
    total = None
    if done.returncode == 0:
        with open(log) as text:
            match = re.search(r"I\s+refs:\s+([\d,]+)", text.read())
        total = int(match.group(1).replace(",", "")) if match else None
        if patterns:
            annotated = subprocess.run(["callgrind_annotate", "--inclusive=yes", out], capture_output=True,
                                       text=True).stdout
            for line in annotated.splitlines():
                for i, pattern in enumerate(patterns):
                    if found[i] is None and re.search(pattern, line):
                        count = re.match(r"\s*([\d,]+)", line)
                        if count:
                            found[i] = int(count.group(1).replace(",", ""))
    try:
        os.remove(out)
    except OSError:
        pass
    return total, found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--before", help="an earlier build, run beside the others")
    parser.add_argument("--ngspice", default="ngspice")
    parser.add_argument("--points", type=int, default=10000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--callgrind", action="store_true")
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--workdir")
    args = parser.parse_args()
    workdir = args.workdir or tempfile.mkdtemp(prefix="gaas_sweep_compare_")
    os.makedirs(workdir, exist_ok=True)
    programs = [("ours", os.path.abspath(args.program))]
    if args.before:
        programs.append(("before", os.path.abspath(args.before)))
    print("load before: %.2f %.2f %.2f" % os.getloadavg())
    ok = True
    yardstick = None
    for label, name, ours, theirs in decks(args.points):
        commands = []
        if theirs:
            with open(os.path.join(workdir, name + ".cir"), "w") as f:
                f.write(theirs)
            commands.append(("ngspice", [args.ngspice, "-b", "-r", name + ".ng.raw", name + ".cir"]))
        with open(os.path.join(workdir, name + ".net"), "w") as f:
            f.write(ours)
        for who, program in programs:
            commands.append((who, [program, "-N", "-q", "-r", name + "." + who + ".raw", name + ".net"]))
        runs = {who: [] for who, _ in commands}
        for _ in range(max(1, args.repeat)):
            for who, command in commands:
                runs[who].append(sc.measure(command, workdir, args.timeout,
                                            os.path.join(workdir, "%s.%s.log" % (name, who))))
        print(label, flush=True)
        medians = {}
        for who, _ in commands:
            failed = [r for r in runs[who] if r.timed_out or r.status != 0]
            if failed:
                medians[who] = failed[0]
                ok = False
                continue
            middle = len(runs[who]) // 2
            pick = lambda key: sorted(key(r) for r in runs[who])[middle]  # noqa: E731
            medians[who] = sc.Run(0, pick(lambda r: r.wall), pick(lambda r: r.cpu), pick(lambda r: r.peak_kib),
                                  False, runs[who][-1].err)
            print(sc.figures(who, medians[who]))
        if "ngspice" in medians:
            yardstick = medians["ngspice"]
        if yardstick:
            for who, _ in programs:
                if who in medians:
                    print("  %s / ngspice's GaAs sweep: wall %s  cpu %s" % (
                        who, sc.ratio(medians[who].wall, yardstick.wall), sc.ratio(medians[who].cpu, yardstick.cpu)))
        if args.callgrind:
            for who, command in commands:
                patterns = PROFILED[name] if who != "ngspice" else ()
                total, found = profile(command, workdir, os.path.join(workdir, "%s.%s.cg.log" % (name, who)),
                                       patterns)
                line = "  %-9s %s instructions" % (who, "{:,}".format(total) if total else "n/a")
                if total and patterns:
                    for what, count in zip(("evaluation", "DC load"), found):
                        if count is not None:
                            line += ", %s %s (%.1f %%)" % (what, "{:,}".format(count), 100.0 * count / total)
                print(line, flush=True)
    print("load after: %.2f %.2f %.2f" % os.getloadavg())
    print("work files in %s" % workdir)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
