#!/usr/bin/env python3
"""Bipolar transistors in our simulator beside the yardstick (`ngspice -b`) on
equivalent decks: output characteristics as a grid of DC bias points, small-
signal collector currents at several frequencies, and the speed of the DC
operating point of two generated circuits of many junctions: a chain of
current mirrors on one supply rail and a chain of resistor-transistor
inverters (each stage's collector drives the next stage's base, the first
base held at 0 V), with the Newton iterations of each program and, for the
inverter chain, the source levels our DC analysis went through and the
residuals of its Newton pass at the full level.

  bjt_compare.py --program PATH [--ngspice PATH] [--mirrors 500] [--chain 500] [--timeout S]
                 [--dc-options TEXT] [--model-extra 'Rc=10'] [--repeat 3] [--workdir DIR]

The decks use the Gummel-Poon terms both programs share (transport with
Early voltage and high injection, beta, depletion and transit-time charge);
both run at 25 C with the parameters measured at 25 C. Differences that stay
by design: the constants k = 1.380658e-23 and q = 1.60217733e-19 of the
junction models (the yardstick uses newer values, about 3e-5 relative on the
currents near 0.7 V), the straight-line continuation above the explosion
current Imax (not reached here), the 1e-12 S across each junction, and
KV_BJT2, which has no counterpart. Prints the largest relative difference of
each comparison and the speed ratio; exit status 0 when every comparison ran."""
import argparse
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import spice_compare as sc  # noqa: E402

MODEL = dict(Is=2e-16, Bf=120, Br=2, Nf=1.0, Nr=1.0, Vaf=40, Var=15, Ikf=0.02, Cje=1e-12, Vje=0.8, Mje=0.35,
             Cjc=0.6e-12, Vjc=0.7, Mjc=0.4, Tf=15e-12, Tr=1e-9)
VBE = [0.60, 0.65, 0.70, 0.75, 0.80]
VCE = [0.05, 0.1, 0.2, 0.5, 1.0, 2.0, 3.0, 5.0]
FREQUENCIES = [1e6, 1e10]


def model_cards(extra=None):
    """Both programs' model cards of MODEL with the parameters of `extra`
    (a name -> value mapping) added."""
    model = dict(MODEL, **(extra or {}))
    ours = "model QN BJT " + " ".join("%s=%.12g" % kv for kv in model.items())
    theirs = ".model qn npn(" + " ".join("%s=%.12g" % (k.lower(), v) for k, v in model.items()) + ")"
    return ours, theirs


def parameters(text):
    """`Name=value ...` as a mapping."""
    return {name: float(value) for name, value in (word.split("=", 1) for word in text.split())}


def characteristics(prefix):
    """One transistor per (Vbe, Vce) with its own two sources: a single DC
    operating point holds the whole family of output curves."""
    ours_model, theirs_model = model_cards()
    ours, theirs, probes = [ours_model], ["* output characteristics", theirs_model, ".options temp=25 tnom=25"], []
    k = 0
    for vbe in VBE:
        for vce in VCE:
            k += 1
            ours += ["V_Source:vb%d b%d 0 Vdc=%.12g" % (k, k, vbe), "V_Source:vc%d c%d 0 Vdc=%.12g" % (k, k, vce),
                     "QN:q%d c%d b%d 0" % (k, k, k)]
            theirs += ["vb%d b%d 0 dc %.12g" % (k, k, vbe), "vc%d c%d 0 dc %.12g" % (k, k, vce),
                       "q%d c%d b%d 0 qn" % (k, k, k)]
            probes.append(("vc%d" % k, "Ic at Vbe=%.2f Vce=%.2f" % (vbe, vce)))
            probes.append(("vb%d" % k, "Ib at Vbe=%.2f Vce=%.2f" % (vbe, vce)))
    with open(prefix + ".net", "w") as out:
        out.write("\n".join(ours + ["DC:dc1"]) + "\n")
    with open(prefix + ".cir", "w") as out:
        out.write("\n".join(theirs + [".op", ".end"]) + "\n")
    return probes


def small_signal(prefix):
    """The collector's AC current for a unit base voltage at one bias: gm with
    the charges' admittances."""
    ours_model, theirs_model = model_cards()
    plan = "SweepPlan:plan1 Start=%.12g Stop=%.12g Dec=1" % (FREQUENCIES[0], FREQUENCIES[-1])
    ours = [ours_model, "V_Source:vb b 0 Vdc=0.72 Vac=1", "V_Source:vc c 0 Vdc=2", "QN:q1 c b 0", plan,
            'AC:ac1 SweepVar="freq" SweepPlan="plan1"']
    theirs = ["* small signal", theirs_model, ".options temp=25 tnom=25", "vb b 0 dc 0.72 ac 1",
              "vc c 0 dc 2", "q1 c b 0 qn", ".ac dec 1 %.12g %.12g" % (FREQUENCIES[0], FREQUENCIES[-1]), ".end"]
    with open(prefix + ".net", "w") as out:
        out.write("\n".join(ours) + "\n")
    with open(prefix + ".cir", "w") as out:
        out.write("\n".join(theirs) + "\n")


def mirrors(prefix, count, dc_options="", extra=None):
    """`count` current mirrors (two transistors, four junctions each) on one
    supply rail whose segments couple every stage to the next; `dc_options`
    are added to our DC line (say MaxDeltaV=0.3, which lets the analysis
    compress the junction rows' Newton steps itself)."""
    ours_model, theirs_model = model_cards(extra)
    ours = [ours_model, "V_Source:vcc r0 0 Vdc=5"]
    theirs = ["* %d current mirrors" % count, theirs_model, ".options temp=25 tnom=25", "vcc r0 0 dc 5"]
    for k in range(1, count + 1):
        ref = 10e3 + (k * 7919 % 1000) * 10.0
        elements = [("R", "rr%d" % k, "r%d" % (k - 1), "r%d" % k, 0.5),
                    ("R", "ri%d" % k, "r%d" % k, "d%d" % k, ref),
                    ("R", "rl%d" % k, "r%d" % k, "o%d" % k, 2e3)]
        for letter, name, a, b, value in elements:
            ours.append("R:%s %s %s R=%.12g" % (name, a, b, value))
            theirs.append("%s %s %s %.12g" % (name, a, b, value))
        ours += ["QN:qa%d d%d d%d 0" % (k, k, k), "QN:qb%d o%d d%d 0" % (k, k, k)]
        theirs += ["qa%d d%d d%d 0 qn" % (k, k, k), "qb%d o%d d%d 0 qn" % (k, k, k)]
    probe = "o%d" % count
    with open(prefix + ".net", "w") as out:
        out.write("\n".join(ours + [("DC:dc1 " + dc_options).strip()]) + "\n")
    with open(prefix + ".cir", "w") as out:
        out.write("\n".join(theirs + [".save v(%s)" % probe, ".op", ".end"]) + "\n")
    return probe


def inverter_chain(prefix, count, extra=None):
    """`count` inverters from 5 V: stage k has 10 kOhm from the previous
    collector (the input node at 0 V for the first) to its base and 1 kOhm
    from the supply to its collector, so the stages alternate between cut-off
    and saturation. Without series resistances in `extra` the junctions are
    never limited by the device, as the bipolar kinds' loads prescribe."""
    ours_model, theirs_model = model_cards(extra)
    ours = [ours_model, "V_Source:vcc vcc 0 Vdc=5", "V_Source:vin o0 0 Vdc=0"]
    theirs = ["* %d inverters" % count, theirs_model, ".options temp=25 tnom=25", "vcc vcc 0 dc 5", "vin o0 0 dc 0"]
    for k in range(1, count + 1):
        for name, a, b, value in (("rb%d" % k, "o%d" % (k - 1), "b%d" % k, 10e3), ("rc%d" % k, "vcc", "o%d" % k, 1e3)):
            ours.append("R:%s %s %s R=%.12g" % (name, a, b, value))
            theirs.append("%s %s %s %.12g" % (name, a, b, value))
        ours.append("QN:q%d o%d b%d 0" % (k, k, k))
        theirs.append("q%d o%d b%d 0 qn" % (k, k, k))
    probe = "o%d" % count
    with open(prefix + ".net", "w") as out:
        out.write("\n".join(ours + ["DC:dc1"]) + "\n")
    with open(prefix + ".cir", "w") as out:
        out.write("\n".join(theirs + [".save v(%s)" % probe, ".op", ".end"]) + "\n")
    return probe


def source_levels(program, deck, directory, timeout):
    """The source levels our DC analysis went through for `deck` (an untimed
    run at StatusLevel=4), the full level tried first included: a list of
    (level, residual norms of its Newton iterations); None when the run
    failed."""
    import re
    import subprocess
    with open(os.path.join(directory, deck)) as f:
        text = re.sub(r"^(DC:\S+.*)$", r"\1 StatusLevel=4", f.read(), flags=re.M)
    name = "levels_" + deck
    with open(os.path.join(directory, name), "w") as f:
        f.write(text)
    try:
        done = subprocess.run([program, "-N", "-r", "levels.zv.raw", name], cwd=directory, capture_output=True,
                              text=True, timeout=timeout, errors="replace")
    except (OSError, subprocess.TimeoutExpired):
        return None
    if done.returncode != 0:
        return None
    levels = []
    for line in (done.stdout + done.stderr).splitlines():
        level = re.search(r"dcSourceLevel=(\S+)", line)
        if level:
            levels.append((float(level.group(1)), []))
        norm = re.search(r"iter = \d+\s+RHS_NORM = (\S+)", line)
        if norm and levels:
            levels[-1][1].append(float(norm.group(1)))
    return levels


def full_pass_end(norms, max_iters=250):
    """How the Newton pass whose residual norms are `norms` ended, told by
    the rules of the DC Newton iteration: a residual norm above 1e15 after the
    first load, a ratio above 1e10 to the previous norm from the sixth load
    on, the iteration limit, or else the factorisation or solve after the last
    load: a singular matrix, or an update that put a solution entry above
    1e15 (no residual is printed after either)."""
    last = norms[-1]
    if len(norms) >= 2 and last > 1e15:
        return "residual norm %.3g above 1e15 at load %d" % (last, len(norms))
    if len(norms) >= 6 and norms[-2] > 0 and last / norms[-2] > 1e10:
        return "residual ratio %.3g above 1e10 at load %d" % (last / norms[-2], len(norms))
    if len(norms) >= max_iters:
        return "the iteration limit (%d loads)" % len(norms)
    return "after load %d (residual %.3g): a solution entry above 1e15 or a singular matrix" % (len(norms), last)


def print_source_levels(levels):
    """The full-level pass's residuals and the ramp's levels and iterations."""
    if not levels:
        print("  our source levels: not found")
        return
    first_level, norms = levels[0]
    if first_level == 1.0 and norms:
        print("  our full-level pass: %d residual loads, residual %.3g -> least %.3g -> last %.3g" % (
            len(norms), norms[0], min(norms), norms[-1]))
        print("    residual ratios of successive iterations: %s" % " ".join(
            "%.2f" % (b / a) for a, b in zip(norms, norms[1:]) if a > 0))
        print("    the pass ended: %s" % full_pass_end(norms))
    ramp = levels[1:] if first_level == 1.0 else levels
    print("  our source levels (the full level first): %d; the ramp's %d levels took %d residual loads" % (
        len(levels), len(ramp), sum(len(n) for _, n in ramp)))


def compare_operating_point(prefix, probe, args, label, workdir):
    """Times the DC operating point of a generated deck in both programs and
    prints the probe's difference, the Newton iterations and the ratios."""
    ran, ours, theirs = run_both(prefix, args, label)
    if ran:
        worst, _ = worst_difference(prefix, [(probe, probe)])
        print("  probe %s relative difference %.3g" % (probe, worst))
        mine, other = sc.newton_iterations(args.program, args.ngspice, os.path.basename(prefix) + ".net",
                                           os.path.basename(prefix) + ".cir", workdir, args.timeout)
        print("  Newton iterations: ours %s, ngspice %s" % (mine, other))
        print("  ratio ours/ngspice: wall %s  cpu %s  peak RSS %s (goal: at most 0.7)" % (
            sc.ratio(ours.wall, theirs.wall), sc.ratio(ours.cpu, theirs.cpu), sc.ratio(ours.peak_kib,
                                                                                         theirs.peak_kib)))
    return ran


def values(path):
    """Name -> values of a rawfile's points, names folded to the yardstick's
    spelling: node voltages bare, source currents i(name)."""
    names, points = sc.read_rawfile(path)
    out = {}
    for i, name in enumerate(names):
        key = name.lower()
        if key.endswith(".i"):
            key = "i(%s)" % key[:-2]
        elif key.startswith("v(") and key.endswith(")"):
            key = key[2:-1]
        out[key] = [p[i] for p in points]
    return out


def run_both(prefix, args, label):
    directory, base = os.path.dirname(prefix), os.path.basename(prefix)
    theirs = sc.measure_median([args.ngspice, "-b", "-r", base + ".ng.raw", base + ".cir"], directory,
                               args.timeout, prefix + ".ng.log", args.repeat)
    ours = sc.measure_median([args.program, "-N", "-q", "-r", base + ".zv.raw", base + ".net"], directory,
                             args.timeout, prefix + ".zv.log", args.repeat)
    print(label, flush=True)
    print(sc.figures("ngspice", theirs))
    print(sc.figures("ours", ours), flush=True)
    ok = not (ours.timed_out or theirs.timed_out or ours.status or theirs.status)
    if not ok:
        for name, run in (("ours", ours), ("ngspice", theirs)):
            if run.status:
                print("  %s said (tail):\n    %s" % (name, run.err.strip().replace("\n", "\n    ")))
    return ok, ours, theirs


def worst_difference(prefix, keys):
    ours, theirs = values(prefix + ".zv.raw"), values(prefix + ".ng.raw")
    worst, where = 0.0, None
    for key, label in keys:
        for a, b in zip(ours[key], theirs[key]):
            d = abs(a - b) / max(abs(a), abs(b), 1e-30)
            if d > worst:
                worst, where = d, label
    return worst, where


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--ngspice", default="ngspice")
    parser.add_argument("--mirrors", type=int, default=500)
    parser.add_argument("--chain", type=int, default=500, help="stages of the inverter chain")
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--repeat", type=int, default=3, help="runs of each deck; medians are reported")
    parser.add_argument("--workdir")
    parser.add_argument("--dc-options", default="", help="parameters added to our DC line of the mirrors")
    parser.add_argument("--model-extra", default="",
                        help="model parameters added to both cards of the mirrors and the chain, e.g. 'Rc=10'")
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    workdir = args.workdir or tempfile.mkdtemp(prefix="bjt_compare_")
    os.makedirs(workdir, exist_ok=True)
    ok = True

    prefix = os.path.join(workdir, "characteristics")
    probes = characteristics(prefix)
    ran, _, _ = run_both(prefix, args, "Output characteristics, %d bias points" % (len(VBE) * len(VCE)))
    if ran:
        worst, where = worst_difference(prefix, [("i(%s)" % name, label) for name, label in probes])
        print("  largest relative difference %.3g (%s)\n" % (worst, where))
    ok &= ran

    prefix = os.path.join(workdir, "small_signal")
    small_signal(prefix)
    ran, _, _ = run_both(prefix, args, "Small-signal collector current, %g Hz to %g Hz" % (FREQUENCIES[0],
                                                                                          FREQUENCIES[-1]))
    if ran:
        worst, where = worst_difference(prefix, [("i(vc)", "collector AC current")])
        print("  largest relative difference %.3g (%s)\n" % (worst, where))
    ok &= ran

    prefix = os.path.join(workdir, "mirrors_%d" % args.mirrors)
    probe = mirrors(prefix, args.mirrors, args.dc_options, parameters(args.model_extra))
    ok &= compare_operating_point(prefix, probe, args, "DC operating point of %d current mirrors (%d junctions)" % (
        args.mirrors, 4 * args.mirrors), workdir)

    prefix = os.path.join(workdir, "chain_%d" % args.chain)
    probe = inverter_chain(prefix, args.chain, parameters(args.model_extra))
    ran = compare_operating_point(prefix, probe, args, "DC operating point of a chain of %d inverters" % args.chain,
                                  workdir)
    if ran:
        print_source_levels(source_levels(args.program, os.path.basename(prefix) + ".net", workdir, args.timeout))
    ok &= ran
    print("work files in %s" % workdir)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
