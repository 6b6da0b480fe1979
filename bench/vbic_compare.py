#!/usr/bin/env python3
"""A chain of VBIC common-emitter stages in our simulator beside the
yardstick (`ngspice -b`, built-in VBIC, level 4) on the same chain and the
same card. Two runs each: the DC operating point of the chain, and a
transient of a pulse through it. The stages are those of
mextram_compare.py (capacitively coupled, biased from the supply), and a
single-transistor point (collector current at Vbe = 0.75 V, Vce = 2 V) is
compared between the two programs.

  vbic_compare.py --program PATH [--ngspice PATH] [--stages 200] [--timeout S] [--repeat 3] [--workdir DIR]

Prints both programs' wall and cpu times, peak memory and Newton iterations
of the DC operating point, and the ratios; the goal is at most 0.7 for each
of the two runs. Exit status 0 when every run finished."""
import argparse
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
