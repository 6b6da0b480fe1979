#!/usr/bin/env python3
"""Compares the junction kinds with the yardstick (`ngspice -b`) on equivalent
decks, where the model equations agree (Shockley diode with series
resistance and depletion/transit-time charge, JFET square law with
channel-length modulation), and times the DC operating point of a generated
diode ladder of many junctions beside ngspice in the same run.

  junction_compare.py --program PATH [--ngspice PATH] [--ladder 2000] [--repeat 3]
                      [--timeout SECONDS] [--workdir DIR]

Both programs run at 25 C with the parameters measured at 25 C. Differences
by design, which set the agreement to about 1e-4 rather than rounding:
  - the constants k = 1.380658e-23 and q = 1.60217733e-19 (ngspice uses the
    2014 CODATA values), so thermal voltages differ by some 6e-6 relative and
    the exponential currents by the exponent times that;
  - the 1e-12 S shunt of every junction without recombination current, where
    ngspice puts its own gmin (also 1e-12 S by default) across the junctions;
  - the explosion-current lines above Imax (1 A for the diode by default) and
    the breakdown form; the decks stay below both;
  - the deep-reverse straight line below -10 emission voltages (ngspice keeps
    the exponential down to its own knee), outside these sweeps' reverse range
    for the currents compared.
Exit status 0 when every comparison agreed within the tolerance."""
import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from spice_compare import measure, measure_median, newton_iterations, read_rawfile, compare, figures, ratio  # noqa: E402

TOLERANCE = 1e-3

DIODE_CARD_OURS = "model dm Diode Is=1e-14 N=1.05 Rs=5 Cjo=2p Vj=0.8 M=0.4 Tt=1n Fc=0.5"
DIODE_CARD_NG = ".model dm d is=1e-14 n=1.05 rs=5 cjo=2p vj=0.8 m=0.4 tt=1n fc=0.5"
JFET_CARD_OURS = "model jm JFET Vto=-2 Beta=1e-3 Lambda=0.02 Rd=10 Rs=5 Cgs=1p Cgd=0.5p Pb=1 Fc=0.5"
JFET_CARD_NG = ".model jm njf vto=-2 beta=1e-3 lambda=0.02 rd=10 rs=5 cgs=1p cgd=0.5p pb=1 fc=0.5"

# Each case: name, our netlist, the yardstick's deck, our probe, its probe.
CASES = [
    ("diode forward curve (DC sweep 0..0.9 V)",
     """vd = 0
%s
V_Source:v1 1 0 Vdc=vd
dm:d1 1 0
SweepPlan:sp Start=0 Stop=0.9 Step=0.01
DC:dc1 SweepVar="vd" SweepPlan="sp"
""" % DIODE_CARD_OURS,
     """* diode forward curve
v1 1 0 0
d1 1 0 dm
%s
.options temp=25 tnom=25
.dc v1 0 0.9 0.01
.end
""" % DIODE_CARD_NG, "v1.i", "v1#branch"),
    ("JFET output characteristic at Vgs = -1 V (DC sweep of Vds 0..10 V)",
     """vds = 0
%s
V_Source:vg g 0 Vdc=-1
V_Source:vd d 0 Vdc=vds
jm:j1 d g 0
SweepPlan:sp Start=0 Stop=10 Step=0.1
DC:dc1 SweepVar="vds" SweepPlan="sp"
""" % JFET_CARD_OURS,
     """* JFET output characteristic
vg g 0 -1
vd d 0 0
j1 d g 0 jm
%s
.options temp=25 tnom=25
.dc vd 0 10 0.1
.end
""" % JFET_CARD_NG, "vd.i", "vd#branch"),
    ("diode small signal at 0.65 V through 100 Ohm (AC 1 MHz..10 GHz)",
     """%s
V_Source:v1 in 0 Vdc=0.65 Vac=1
R:r1 in a R=100
dm:d1 a 0
SweepPlan:sp Start=1e6 Stop=1e10 Dec=10
AC:ac1 SweepVar="freq" SweepPlan="sp"
""" % DIODE_CARD_OURS,
     """* diode small signal
v1 in 0 dc 0.65 ac 1
r1 in a 100
d1 a 0 dm
%s
.options temp=25 tnom=25
.ac dec 10 1e6 1e10
.end
""" % DIODE_CARD_NG, "a", "a"),
    ("JFET common-source stage gain (AC 1 MHz..10 GHz)",
     """%s
V_Source:vdd dd 0 Vdc=10
R:rl dd d R=2k
V_Source:vg g 0 Vdc=-1 Vac=1
jm:j1 d g 0
SweepPlan:sp Start=1e6 Stop=1e10 Dec=10
AC:ac1 SweepVar="freq" SweepPlan="sp"
""" % JFET_CARD_OURS,
     """* JFET common-source stage
vdd dd 0 10
rl dd d 2k
vg g 0 dc -1 ac 1
j1 d g 0 jm
%s
.options temp=25 tnom=25
.ac dec 10 1e6 1e10
.end
""" % JFET_CARD_NG, "d", "d"),
]


def column(path, name, swept=True):
    names, points = read_rawfile(path)
    lowered = [n.lower() for n in names]
    key = name.lower()
    for candidate in (key, "v(%s)" % key, "i(%s)" % key.replace("#branch", "")):
        if candidate in lowered:
            index = lowered.index(candidate)
            break
    else:
        raise LookupError("%s has no variable %s (has %s)" % (path, name, ", ".join(names[:8])))
    # The first variable is the sweep of a swept plot; an operating point has none.
    return [((p[0].real if isinstance(p[0], complex) else p[0]) if swept else None, p[index]) for p in points]


def run_case(number, case, args, workdir):
    title, ours_text, theirs_text, ours_probe, theirs_probe = case
    base = "case%d" % number
    with open(os.path.join(workdir, base + ".net"), "w") as f:
        f.write(ours_text)
    with open(os.path.join(workdir, base + ".cir"), "w") as f:
        f.write(theirs_text)
    print(title, flush=True)
    theirs = measure([args.ngspice, "-b", "-r", base + ".ng.raw", base + ".cir"], workdir, args.timeout,
                     os.path.join(workdir, base + ".ng.log"))
    ours = measure([args.program, "-N", "-q", "-r", base + ".zv.raw", base + ".net"], workdir, args.timeout,
                   os.path.join(workdir, base + ".zv.log"))
    if ours.status != 0 or theirs.status != 0 or ours.timed_out or theirs.timed_out:
        print(figures("ngspice", theirs))
        print(figures("ours", ours))
        print("  no comparison: a run did not finish\n", flush=True)
        return False
    try:
        mine = column(os.path.join(workdir, base + ".zv.raw"), ours_probe)
        other = column(os.path.join(workdir, base + ".ng.raw"), theirs_probe)
    except (LookupError, OSError, ValueError) as fault:
        print("  no comparison: %s\n" % fault, flush=True)
        return False
    # Near zero current the 1e-12 S shunts dominate: compare where the
    # probe carries more than a nanoampere or is a voltage.
    significant = [(f, v) for f, v in mine if abs(v) > 1e-9]
    worst, matched = compare(significant, other)
    agree = matched == len(significant) and matched > 0 and worst <= TOLERANCE
    print("  %d points compared, largest relative difference %.3g -> %s\n" % (
        matched, worst, "AGREE" if agree else "DISAGREE"), flush=True)
    return agree


def ladder(count, workdir):
    """A diode ladder: a 5 V source, then `count` stages of 10 Ohm in series
    with a diode to ground at each node."""
    ours = ["model dm Diode Is=1e-14 Rs=1", "V_Source:v1 n0 0 Vdc=5"]
    theirs = ["* diode ladder", "v1 n0 0 5", ".model dm d is=1e-14 rs=1", ".options temp=25 tnom=25"]
    for k in range(1, count + 1):
        ours.append("R:r%d n%d n%d R=10" % (k, k - 1, k))
        ours.append("dm:d%d n%d 0" % (k, k))
        theirs.append("r%d n%d n%d 10" % (k, k - 1, k))
        theirs.append("d%d n%d 0 dm" % (k, k))
    ours.append("DC:dc1")
    theirs += [".op", ".end"]
    with open(os.path.join(workdir, "ladder.net"), "w") as f:
        f.write("\n".join(ours) + "\n")
    with open(os.path.join(workdir, "ladder.cir"), "w") as f:
        f.write("\n".join(theirs) + "\n")
    return "n%d" % count


def run_ladder(args, workdir):
    probe = ladder(args.ladder, workdir)
    print("DC operating point of a diode ladder, %d junctions, probe node %s" % (args.ladder, probe), flush=True)
    theirs = measure_median([args.ngspice, "-b", "-r", "ladder.ng.raw", "ladder.cir"], workdir, args.timeout,
                            os.path.join(workdir, "ladder.ng.log"), args.repeat)
    print(figures("ngspice", theirs), flush=True)
    ours = measure_median([args.program, "-N", "-q", "-r", "ladder.zv.raw", "ladder.net"], workdir, args.timeout,
                          os.path.join(workdir, "ladder.zv.log"), args.repeat)
    print(figures("ours", ours), flush=True)
    mine, other = newton_iterations(args.program, args.ngspice, "ladder.net", "ladder.cir", workdir, args.timeout)
    print("  Newton iterations: ours %s, ngspice %s" % (mine, other), flush=True)
    if ours.status != 0 or theirs.status != 0 or ours.timed_out or theirs.timed_out:
        print("  no comparison: a run did not finish\n", flush=True)
        return False
    print("  ratio ours/ngspice: wall %s  cpu %s  peak RSS %s (goal: wall at most 0.7)" % (
        ratio(ours.wall, theirs.wall), ratio(ours.cpu, theirs.cpu), ratio(ours.peak_kib, theirs.peak_kib)))
    try:
        worst, matched = compare(column(os.path.join(workdir, "ladder.zv.raw"), probe, False),
                                 column(os.path.join(workdir, "ladder.ng.raw"), probe, False))
    except (LookupError, OSError, ValueError) as fault:
        print("  no comparison: %s\n" % fault, flush=True)
        return False
    agree = matched == 1 and worst <= TOLERANCE
    print("  probe %s: largest relative difference %.3g -> %s\n" % (probe, worst, "AGREE" if agree else "DISAGREE"),
          flush=True)
    return agree


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--ngspice", default="ngspice")
    parser.add_argument("--ladder", type=int, default=2000)
    parser.add_argument("--timeout", type=float, default=300.0)
    parser.add_argument("--repeat", type=int, default=3, help="runs of the timed ladder; medians are reported")
    parser.add_argument("--workdir")
    args = parser.parse_args()
    args.program = os.path.abspath(args.program) if os.sep in args.program else args.program
    workdir = args.workdir or tempfile.mkdtemp(prefix="zv_junction_compare_")
    os.makedirs(workdir, exist_ok=True)
    print("decks and logs in %s\n" % workdir, flush=True)
    good = True
    for number, case in enumerate(CASES, 1):
        good = run_case(number, case, args, workdir) and good
    good = run_ladder(args, workdir) and good
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
