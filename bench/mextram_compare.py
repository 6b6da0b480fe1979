#!/usr/bin/env python3
"""A chain of common-emitter stages with Mextram transistors in our simulator,
timed beside the yardstick (`ngspice -b`) on the same chain with its built-in
VBIC transistors, since the yardstick has no Mextram model. Two runs each:
the DC operating point of the chain, and a transient of a pulse through it.
The stages are capacitively coupled (each collector drives the next base
through 1 pF; every base is biased from the supply by 25 kOhm with 10 kOhm
to ground, the collector has 2 kOhm to the 3 V supply and the emitter 200
Ohm to ground), so the DC points are alike while the pulse travels down the
chain. The two models are different physics: the figures compare the cost
of the two simulators on circuits of the same size and behaviour, not their
values.

  mextram_compare.py --program PATH [--ngspice PATH] [--stages 200] [--timeout S] [--repeat 3] [--workdir DIR]

Prints both programs' wall and cpu times, peak memory and Newton iterations
of the DC operating point, and the ratios; the goal is at most 0.7 for each
of the two runs. Exit status 0 when every run finished."""
import argparse
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bjt_compare as bc  # noqa: E402
import spice_compare as sc  # noqa: E402

# VBIC parameters of a comparable small-signal transistor (the yardstick's
# level-4 bipolar), measured at 25 C.
VBIC = "is=1e-17 ibei=7.7e-20 nf=1 nr=1 ikf=0.015 vef=40 ver=5 cje=5e-14 pe=0.88 me=0.32 cjc=9e-14 pc=0.64 mc=0.6 " \
       "re=1.7 rcx=11 rci=980 rbx=134 rbi=308 tf=7e-12 tr=1e-9 cjcp=2e-13 ps=0.52 ms=0.33"


def chain(prefix, stages, transient):
    ours = ["model QM MextramBJT Tref=25", "V_Source:vcc vcc 0 Vdc=3"]
    theirs = ["* %d common-emitter stages" % stages, ".model qv npn level=4 " + VBIC, ".options temp=25 tnom=25",
              "vcc vcc 0 dc 3"]
    if transient:
        ours.append("V_Source:vin in 0 V_Tran=pulse(time, 0, 0.05, 1e-9, 1e-10, 1e-10, 5e-9, 20e-9)")
        theirs.append("vin in 0 pulse(0 0.05 1n 0.1n 0.1n 5n 20n)")
    else:
        ours.append("V_Source:vin in 0 Vdc=0")
        theirs.append("vin in 0 dc 0")
    previous = "in"
    for k in range(1, stages + 1):
        elements = [("C", "cc%d" % k, previous, "b%d" % k, 1e-12), ("R", "rt%d" % k, "vcc", "b%d" % k, 25e3),
                    ("R", "rg%d" % k, "b%d" % k, "0", 10e3), ("R", "rc%d" % k, "vcc", "c%d" % k, 2e3),
                    ("R", "re%d" % k, "e%d" % k, "0", 200)]
        for letter, name, a, b, value in elements:
            field = "C" if letter == "C" else "R"
            ours.append("%s:%s %s %s %s=%.12g" % (letter, name, a, b, field, value))
            theirs.append("%s %s %s %.12g" % (name, a, b, value))
        ours.append("QM:q%d c%d b%d e%d 0" % (k, k, k, k))
        theirs.append("q%d c%d b%d e%d 0 qv" % (k, k, k, k))
        previous = "c%d" % k
    probe = "c%d" % stages
    if transient:
        ours.append("Tran:t1 StopTime=40e-9 MaxTimeStep=0.1e-9")
        theirs += [".save v(%s)" % probe, ".tran 0.1n 40n 0 0.1n", ".end"]
    else:
        ours.append("DC:dc1")
        theirs += [".save v(%s)" % probe, ".op", ".end"]
    with open(prefix + ".net", "w") as out:
        out.write("\n".join(ours) + "\n")
    with open(prefix + ".cir", "w") as out:
        out.write("\n".join(theirs) + "\n")


def run_both(prefix, args, label):
    """Times both programs on the deck pair and prints the ratios."""
    ok, ours, theirs = bc.run_both(prefix, args, label)
    if ok:
        print("  ratio ours/ngspice: wall %s  cpu %s  peak RSS %s (goal: at most 0.7)" % (
            sc.ratio(ours.wall, theirs.wall), sc.ratio(ours.cpu, theirs.cpu), sc.ratio(ours.peak_kib,
                                                                                         theirs.peak_kib)))
    return ok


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
    workdir = args.workdir or tempfile.mkdtemp(prefix="mextram_compare_")
    os.makedirs(workdir, exist_ok=True)
    ok = True
    prefix = os.path.join(workdir, "dc_%d" % args.stages)
    chain(prefix, args.stages, False)
    ran = run_both(prefix, args, "DC operating point of %d common-emitter stages" % args.stages)
    if ran:
        mine, other = sc.newton_iterations(args.program, args.ngspice, os.path.basename(prefix) + ".net",
                                           os.path.basename(prefix) + ".cir", workdir, args.timeout)
        print("  Newton iterations: ours %s, ngspice %s" % (mine, other))
    ok &= ran
    prefix = os.path.join(workdir, "tran_%d" % args.stages)
    chain(prefix, args.stages, True)
    ok &= run_both(prefix, args, "Transient of a pulse through %d common-emitter stages" % args.stages)
    print("work files in %s" % workdir)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
