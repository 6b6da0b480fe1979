#!/usr/bin/env python3
"""Small circuits, where the cost is the simulator's own floor and not the
devices: a DC sweep of 10,000 points of one transistor, and the start-up of a
two-resistor divider, beside the yardstick (`ngspice -b`) in the same run.

  small_circuit_compare.py --program PATH [--before PATH] [--ngspice PATH] [--points 10000]
                           [--repeat 3] [--callgrind] [--timeout S] [--workdir DIR]

Cases:
  - the GaAs MESFET (Statz drain current, Idsmod=3) against the yardstick's
    level-1 MESFET (nmf), the card of gaas_compare.py: Vds swept 0..5 V at
    Vgs = -1 V;
  - VBIC against the yardstick's VBIC (level 4), the card of vbic_compare.py:
    Vce swept 0..5 V at Vbe = 0.75 V;
  - Mextram (ours only; the yardstick has none), the same sweep;
  - a divider of 1 kOhm and 3 kOhm from 1 V: the DC operating point.

Each program runs `--repeat` times, the programs alternating (ngspice, ours,
the `--before` build), and the medians of wall time, cpu time and peak
resident memory are printed with the ratios to the yardstick and the load
of the machine before and after, and how far our probed column (the swept
source's current, the divider's output) is from the yardstick's. With
`--callgrind` each program's instruction count (one run under
`valgrind --tool=callgrind`) is printed too: the machine is shared, and the
count does not depend on its load.
Exit status 0 when every run finished."""
import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import spice_compare as sc  # noqa: E402
import vbic_compare as vc  # noqa: E402
from gaas_compare import CARD_NG as GAAS_NG, CARD_OURS as GAAS_OURS  # noqa: E402


def decks(points):
    """(name, our netlist or None, the yardstick's deck or None) per case."""
    step = 5.0 / points
    gaas = ("vds = 0\n%s\nV_Source:vg g 0 Vdc=-1\nV_Source:vd d 0 Vdc=vds\ngm:f1 d g 0 Area=2\n"
            "SweepPlan:sp Start=0 Stop=5 Step=%.12g\nDC:dc1 SweepVar=\"vds\" SweepPlan=\"sp\"\n" % (GAAS_OURS, step),
            "* GaAs sweep\nvg g 0 -1\nvd d 0 0\nz1 d g 0 gm area=2\n%s\n.options temp=25 tnom=25\n"
            ".dc vd 0 5 %.12g\n.end\n" % (GAAS_NG, step))
    vbic = ("vce = 0\n%s\nV_Source:vb b 0 Vdc=0.75\nV_Source:vc c 0 Vdc=vce\nQM:q1 c b 0 0\n"
            "SweepPlan:sp Start=0 Stop=5 Step=%.12g\nDC:dc1 SweepVar=\"vce\" SweepPlan=\"sp\"\n" % (vc.OURS, step),
            "* VBIC sweep\n%s\n.options temp=25 tnom=25\nvb b 0 0.75\nvc c 0 0\nq1 c b 0 0 qv\n"
            ".dc vc 0 5 %.12g\n.end\n" % (vc.THEIRS, step))
    mextram = ("vce = 0\nmodel QM MextramBJT Tref=25\nV_Source:vb b 0 Vdc=0.75\nV_Source:vc c 0 Vdc=vce\n"
               "QM:q1 c b 0 0\nSweepPlan:sp Start=0 Stop=5 Step=%.12g\n"
               "DC:dc1 SweepVar=\"vce\" SweepPlan=\"sp\"\n" % step, None)
    divider = ("V_Source:v1 in 0 Vdc=1\nR:r1 in out R=1k\nR:r2 out 0 R=3k\nDC:dc1\n",
               "* divider\nv1 in 0 1\nr1 in out 1k\nr2 out 0 3k\n.op\n.end\n")
    return [("GaAs Statz, %d-point DC sweep" % points, "gaas") + gaas + (("vd.i", "i(vd)"),),
            ("VBIC, %d-point DC sweep" % points, "vbic") + vbic + (("vc.i", "i(vc)"),),
            ("Mextram, %d-point DC sweep" % points, "mextram") + mextram + (None,),
            ("two-resistor divider, DC operating point", "divider") + divider + (("out", "out"),)]


def agreement(ours, theirs, names):
    """The largest difference of the probed column between the two rawfiles,
    point by point in sweep order, relative to the column's largest
    magnitude; and the numbers of points. None when a file cannot be read."""
    try:
        a = [v.real for _, v in sc.column(ours, names[0])]
        b = [v.real for _, v in sc.column(theirs, names[1])]
    except (OSError, LookupError, ValueError) as error:
        print("  agreement: %s" % error)
        return None
    scale = max([abs(v) for v in a + b] + [1e-30])
    worst = max([abs(x - y) for x, y in zip(a, b)] + [0.0]) / scale
    return worst, len(a), len(b)


def instructions(command, directory, log):
    """The instruction count of one run under callgrind, or None."""
    out = os.path.join(directory, "callgrind.out.%d" % os.getpid())
    with open(log, "w") as text:
        done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + command,
                              cwd=directory, stdout=subprocess.DEVNULL, stderr=text, stdin=subprocess.DEVNULL)
    try:
        os.remove(out)
    except OSError:
        pass
    if done.returncode != 0:
        return None
    with open(log) as text:
        found = re.search(r"I\s+refs:\s+([\d,]+)", text.read())
    return int(found.group(1).replace(",", "")) if found else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--before", help="an earlier build, run beside the others")
    parser.add_argument("--ngspice", default="ngspice")
    parser.add_argument("--points", type=int, default=10000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--callgrind", action="store_true")
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--workdir")
    args = parser.parse_args()
    workdir = args.workdir or tempfile.mkdtemp(prefix="small_circuit_compare_")
    os.makedirs(workdir, exist_ok=True)
    programs = [("ours", os.path.abspath(args.program))]
    if args.before:
        programs.append(("before", os.path.abspath(args.before)))
    print("load before: %.2f %.2f %.2f" % os.getloadavg())
    ok = True
    for label, name, ours, theirs, probe in decks(args.points):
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
        for k in range(max(1, args.repeat)):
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
            else:
                middle = len(runs[who]) // 2
                pick = lambda key: sorted(key(r) for r in runs[who])[middle]  # noqa: E731
                medians[who] = sc.Run(0, pick(lambda r: r.wall), pick(lambda r: r.cpu),
                                      pick(lambda r: r.peak_kib), False, runs[who][-1].err)
            print(sc.figures(who, medians[who]))
        if "ngspice" in medians:
            for who, _ in programs:
                m, t = medians[who], medians["ngspice"]
                print("  %s/ngspice: wall %s  cpu %s  peak RSS %s" % (
                    who, sc.ratio(m.wall, t.wall), sc.ratio(m.cpu, t.cpu), sc.ratio(m.peak_kib, t.peak_kib)))
        if theirs and probe and not medians["ngspice"].status and not medians["ours"].status:
            found = agreement(os.path.join(workdir, name + ".ours.raw"), os.path.join(workdir, name + ".ng.raw"),
                              probe)
            if found:
                print("  %s against ngspice: largest difference %.2e of its peak over %d/%d points" % (
                    probe[0], found[0], found[1], found[2]))
        if args.callgrind:
            for who, command in commands:
                count = instructions(command, workdir, os.path.join(workdir, "%s.%s.cg.log" % (name, who)))
                print("  %-9s %s instructions" % (who, "{:,}".format(count) if count else "n/a"), flush=True)
    print("load after: %.2f %.2f %.2f" % os.getloadavg())
    print("work files in %s" % workdir)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
