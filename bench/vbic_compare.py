#!/usr/bin/env python3
"""A chain of VBIC common-emitter stages in our simulator beside the
yardstick (`ngspice -b`, built-in VBIC, level 4) on the same chain and the
same card. Two runs each: the DC operating point of the chain, and a
transient of a pulse through it. The stages are those of
mextram_compare.py (capacitively coupled, biased from the supply), and a
single-transistor point (collector current at Vbe = 0.75 V, Vce = 2 V), its
Gummel plot (collector and base currents over Vbe at Vce = 2 V) and
the collector waveform of a common-emitter stage with Cje, Cjc and Tf under
a pulse are compared between the two programs.

  vbic_compare.py --program PATH [--ngspice PATH] [--stages 200] [--timeout S] [--repeat 3] [--workdir DIR]

Prints both programs' wall and cpu times, peak memory and Newton iterations
of the DC operating point, and the ratios; the goal is at most 0.7 for each
of the two runs. Exit status 0 when every run finished."""
import argparse
import bisect
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import mextram_compare as mc  # noqa: E402
import spice_compare as sc  # noqa: E402

# The card in the yardstick's names; ours are the same with a capital.
CARD = [("is", 1e-17), ("ibei", 7.7e-20), ("nf", 1), ("nr", 1), ("ikf", 0.015), ("vef", 40), ("ver", 5),
        ("cje", 5e-14), ("pe", 0.88), ("me", 0.32), ("cjc", 9e-14), ("pc", 0.64), ("mc", 0.6), ("re", 1.7),
        ("rcx", 11), ("rci", 980), ("rbx", 134), ("rbi", 308), ("tf", 7e-12), ("tr", 1e-9), ("cjcp", 2e-13),
        ("ps", 0.52), ("ms", 0.33)]
OURS = "model QM VBIC " + " ".join("%s=%.12g" % (k.capitalize(), v) for k, v in CARD)
# The yardstick reads the measurement temperature from the card only (27 C
# without it); ours defaults to 25 C.
THEIRS = ".model qv npn level=4 tnom=25 " + " ".join("%s=%.12g" % (k, v) for k, v in CARD)


def chain(prefix, stages, transient):
    mc.chain(prefix, stages, transient)
    for suffix, old, new in ((".net", "model QM MextramBJT Tref=25", OURS), (".cir", None, THEIRS)):
        path = prefix + suffix
        with open(path) as f:
            text = f.read()
        if old:
            text = text.replace(old, new)
        else:
            text = re.sub(r"^\.model qv .*$", new, text, flags=re.M)
        with open(path, "w") as f:
            f.write(text)


def single_point(args, workdir):
    """Collector current of one transistor at Vbe = 0.75 V, Vce = 2 V."""
    ours = os.path.join(workdir, "point.net")
    with open(ours, "w") as f:
        f.write("Options:opt0 ASCII_Rawfile=yes\n%s\nV_Source:vb b 0 Vdc=0.75\nV_Source:vc c 0 Vdc=2\n"
                "QM:q1 c b 0 0\nDC:dc1\n" % OURS)
    theirs = os.path.join(workdir, "point.cir")
    with open(theirs, "w") as f:
        f.write("* point\n%s\n.options temp=25 tnom=25\nvb b 0 dc 0.75\nvc c 0 dc 2\nq1 c b 0 0 qv\n"
                ".op\n.print dc i(vc)\n.control\nop\nprint i(vc)\n.endc\n.end\n" % THEIRS)
    subprocess.run([args.program, "-N", "-r", "point.raw", "point.net"], cwd=workdir, capture_output=True,
                   timeout=args.timeout)
    raw = open(os.path.join(workdir, "point.raw")).read()
    names = re.findall(r"\n\s*\d+\t(\S+)\t", raw.split("Values:")[0])
    values = [float(x) for x in raw.split("Values:")[1].split("#")[0].split()[1:]]
    mine = values[names.index("vc.i") + 1] if "vc.i" in names else float("nan")
    out = subprocess.run([args.ngspice, "-b", theirs], capture_output=True, text=True, timeout=args.timeout).stdout
    match = re.search(r"i\(vc\)\s*=\s*([-+0-9.eE]+)", out)
    other = float(match.group(1)) if match else float("nan")
    print("Collector current at Vbe 0.75 V, Vce 2 V: ours %.6e A, ngspice %.6e A, relative difference %.2e" %
          (mine, other, abs(mine - other) / abs(other) if other else float("nan")))


def gummel(args, workdir):
    """Gummel plot of one transistor: collector and base currents for Vbe
    from 0.40 to 0.90 V in 0.02 V steps at Vce = 2 V, ours beside the
    yardstick's DC sweep; prints the largest relative difference of each
    above 1 nA (below it the yardstick's gmin of 1e-12 S across each
    junction, which ours does not add, is a visible part of the current)."""
    points = [0.40 + 0.02 * k for k in range(26)]
    with open(os.path.join(workdir, "gummel.net"), "w") as f:
        f.write("Options:opt0 ASCII_Rawfile=yes\n%s\nvbe = 0.4\nV_Source:vb b 0 Vdc=vbe\nV_Source:vc c 0 Vdc=2\n"
                "QM:q1 c b 0 0\nSweepPlan:p Start=0.4 Stop=0.9 Step=0.02\nDC:dc1 SweepVar=\"vbe\" SweepPlan=\"p\"\n"
                % OURS)
    with open(os.path.join(workdir, "gummel.cir"), "w") as f:
        f.write("* gummel\n%s\n.options temp=25 tnom=25\nvb b 0 dc 0.4\nvc c 0 dc 2\nq1 c b 0 0 qv\n"
                ".control\ndc vb 0.4 0.9 0.02\nprint i(vc) i(vb)\n.endc\n.end\n" % THEIRS)
    subprocess.run([args.program, "-N", "-r", "gummel.raw", "gummel.net"], cwd=workdir, capture_output=True,
                   timeout=args.timeout)
    raw = open(os.path.join(workdir, "gummel.raw")).read()
    names = re.findall(r"\n\s*\d+\t(\S+)\t", raw.split("Values:")[0])
    numbers = [float(x) for x in raw.split("Values:")[1].split("#")[0].split()]
    # Each point: its index, the swept vbe (the first variable, which the
    # pattern does not match), then one value per name.
    width = len(names) + 2
    rows = [numbers[k:k + width] for k in range(0, len(numbers) - width + 1, width)]
    ours = {n: [r[2 + names.index(n)] for r in rows] for n in ("vc.i", "vb.i") if n in names}
    out = subprocess.run([args.ngspice, "-b", "gummel.cir"], cwd=workdir, capture_output=True, text=True,
                         timeout=args.timeout).stdout
    theirs = {"vc.i": [], "vb.i": []}
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[0].isdigit():
            theirs["vc.i"].append(float(fields[2]))
            theirs["vb.i"].append(float(fields[3]))
    for name, label in (("vc.i", "collector"), ("vb.i", "base")):
        a, b = ours.get(name, []), theirs[name]
        if len(a) != len(points) or len(b) != len(points):
            print("Gummel %s current: %d and %d points (expected %d)" % (label, len(a), len(b), len(points)))
            continue
        worst = max((abs(x - y) / abs(y) for x, y in zip(a, b) if abs(y) > 1e-9), default=float("nan"))
        print("Gummel %s current, Vbe 0.40-0.90 V: largest relative difference %.2e (%.3e A at 0.90 V)" %
              (label, worst, b[-1]))


STAGE_CARD = "Is=1e-16 Ibei=1e-18 Cje=1e-12 Cjc=5e-13 Tf=1e-10 Rbi=50 Rci=20 Re=2 Rcx=5 Rbx=10"


def stage_waveform(args, workdir):
    """A common-emitter stage with junction and diffusion charges driven by a
    50 mV pulse through 1 kOhm: the largest difference of the collector
    waveforms."""
    with open(os.path.join(workdir, "stage.net"), "w") as f:
        f.write("Options:opt0 ASCII_Rawfile=yes\nmodel QM VBIC %s\nV_Source:vcc vcc 0 Vdc=3\n"
                "V_Source:vin in 0 V_Tran=pulse(time, 0.7, 0.75, 1e-9, 1e-10, 1e-10, 5e-9, 20e-9)\n"
                "R:rb in b R=1000\nR:rc vcc c R=1000\nQM:q1 c b 0 0\nTran:t1 StopTime=20e-9 MaxTimeStep=0.02e-9\n"
                % STAGE_CARD)
    with open(os.path.join(workdir, "stage.cir"), "w") as f:
        f.write("* stage\n.model qv npn level=4 tnom=25 %s\n.options temp=25 tnom=25\nvcc vcc 0 dc 3\n"
                "vin in 0 pulse(0.7 0.75 1n 0.1n 0.1n 5n 20n)\nrb in b 1000\nrc vcc c 1000\nq1 c b 0 0 qv\n"
                ".control\ntran 0.02n 20n 0 0.02n\nwrdata stage_ng.txt v(c)\n.endc\n.end\n" % STAGE_CARD.lower())
    subprocess.run([args.program, "-N", "-r", "stage.raw", "stage.net"], cwd=workdir, capture_output=True,
                   timeout=args.timeout)
    subprocess.run([args.ngspice, "-b", "stage.cir"], cwd=workdir, capture_output=True, timeout=args.timeout)
    raw = open(os.path.join(workdir, "stage.raw")).read()
    names = [m[1] for m in re.findall(r"(\d+)\t(\S+)\t(?:time|voltage|current|none)", raw.split("Values:")[0])]
    numbers = [float(x) for x in raw.split("Values:")[1].split("#")[0].split()]
    n = len(names)
    rows = [numbers[i + 1:i + 1 + n] for i in range(0, len(numbers) - n, n + 1)]
    theirs = [tuple(map(float, line.split())) for line in open(os.path.join(workdir, "stage_ng.txt"))]
    times = [row[0] for row in theirs]
    c = names.index("c")
    worst = 0.0
    for row in rows:
        j = bisect.bisect_left(times, row[0])
        if 0 < j < len(times):
            (t0, v0), (t1, v1) = theirs[j - 1], theirs[j]
            worst = max(worst, abs(v0 + (v1 - v0) * (row[0] - t0) / (t1 - t0) - row[c]))
    swing = max(v for _, v in theirs) - min(v for _, v in theirs)
    print("Common-emitter stage transient: largest collector difference %.3g V over a swing of %.3g V" %
          (worst, swing))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--ngspice", default="ngspice")
    parser.add_argument("--stages", type=int, default=200)
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--repeat", type=int, default=3, help="runs of each deck; medians are reported")
    parser.add_argument("--workdir")
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    workdir = args.workdir or tempfile.mkdtemp(prefix="vbic_compare_")
    os.makedirs(workdir, exist_ok=True)
    single_point(args, workdir)
    gummel(args, workdir)
    stage_waveform(args, workdir)
    ok = True
    prefix = os.path.join(workdir, "dc_%d" % args.stages)
    chain(prefix, args.stages, False)
    ran = mc.run_both(prefix, args, "DC operating point of %d VBIC common-emitter stages" % args.stages)
    if ran:
        mine, other = sc.newton_iterations(args.program, args.ngspice, os.path.basename(prefix) + ".net",
                                           os.path.basename(prefix) + ".cir", workdir, args.timeout)
        print("  Newton iterations: ours %s, ngspice %s" % (mine, other))
    ok &= ran
    prefix = os.path.join(workdir, "tran_%d" % args.stages)
    chain(prefix, args.stages, True)
    ok &= mc.run_both(prefix, args, "Transient of a pulse through %d VBIC common-emitter stages" % args.stages)
    print("work files in %s" % workdir)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
