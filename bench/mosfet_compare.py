#!/usr/bin/env python3
"""Compares the MOSFET levels 1, 2, 3 and BSIM2 with the yardstick (`ngspice -b`) on
equivalent cards where both follow the published equations, and times a
chain of CMOS inverters (DC operating point of a long chain and a transient
of a shorter one) beside ngspice in the same run. For the DC chain it gives
each program's Newton iterations and where our source-level ramp spent its
loads.

  mosfet_compare.py --program PATH [--ngspice PATH] [--dc-stages 1000] [--repeat 3]
                    [--tran-stages 100] [--tran-options TEXT] [--dc-options TEXT]
                    [--timeout SECONDS] [--workdir DIR]

--tran-options adds parameters to our Tran line of the chain, for example
"DeviceBypass=yes" (device bypass is off by default here and on by default in
ngspice) or "LoadGminDC=yes"; --dc-options adds parameters to our DC line of
the long chain, for example "ConvMode=5" or "MaxDeltaV=0.5".

Both programs run at 25 C with Tnom 25 C and M = 1. Differences by design:
  - the constants k = 1.380658e-23 and q = 1.60217733e-19 and the 1e-12 S
    shunt across each bulk junction (ngspice puts its gmin there);
  - level 3: Emax without the Kappa factor and channel-length modulation
    only beyond Vdsat, the exact narrow-width bulk derivative, and no
    division where the short-channel root vanishes; the decks keep Vmax = 0;
  - level 2 below Von without fast surface states is off (the published
    code leaves the current of that corner unset);
  - the Meyer capacitances are full values (ngspice halves and averages them
    over the time step), which shows in the transient, not in DC;
  - level 5 (BSIM2) is compared in strong inversion with every second-order
    term on (N0 = 0): its subthreshold form agrees as well, but ngspice takes
    the thermal voltage there as 8.625e-5 V/K times the model's TEMP + 273
    (not k/q at 298.15 K), which moves the exponential by a few tenths of a
    percent; below threshold without N0 the current is held at 1e-50 A.
    The sweeps keep the two oxide constants (4e-5 apart); the bias grid of
    level 5 aligns them through our Tox and compares to 1e-6.
Exit status 0 when every comparison agreed within the tolerance."""
import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from spice_compare import measure, measure_median, newton_iterations, figures, ratio, compare, read_rawfile  # noqa: E402
from bjt_compare import source_levels  # noqa: E402
from junction_compare import run_case, column  # noqa: E402

# Every strong-inversion term of BSIM2 on; the same names in both cards.
BSIM2_TERMS = ("Vfb=-0.8 Phi=0.7 K1=0.6 K2=0.05 Eta0=0.02 Etab=-0.01 Mu0=600 Mu0b=10 Mus0=700 Musb=5 Mu20=2"
               " Mu2b=0.1 Mu2g=0.2 Mu30=5 Mu3b=0.5 Mu3g=0.3 Mu40=0.2 Mu4b=0.02 Mu4g=0.05 Ua0=0.08 Uab=-0.01"
               " Ub0=0.01 Ubb=0.002 U10=0.2 U1b=0.01 U1d=0.3 N0=0 Ai0=0.5 Aib=0.05 Bi0=2 Bib=0.1 Vdd=5 Vgg=5"
               " Vbb=-5")

CARDS = {
    1: ("model nm MOSFET Idsmod=1 Vto=0.8 Kp=1e-4 Gamma=0.4 Phi=0.65 Lambda=0.03",
        ".model nm nmos level=1 vto=0.8 kp=1e-4 gamma=0.4 phi=0.65 lambda=0.03"),
    2: ("model nm MOSFET Idsmod=2 Vto=0.8 Kp=1e-4 Gamma=0.4 Phi=0.65 Lambda=0.03 Tox=2e-8",
        ".model nm nmos level=2 vto=0.8 kp=1e-4 gamma=0.4 phi=0.65 lambda=0.03 tox=2e-8"),
    3: ("model nm MOSFET Idsmod=3 Vto=0.8 Kp=1e-4 Gamma=0.4 Phi=0.65 Theta=0.05 Eta=0.02 Kappa=0.2 Tox=2e-8",
        ".model nm nmos level=3 vto=0.8 kp=1e-4 gamma=0.4 phi=0.65 theta=0.05 eta=0.02 kappa=0.2 tox=2e-8"),
    5: ("model nm MOSFET Idsmod=5 " + BSIM2_TERMS + " Tox=0.02",
        ".model nm nmos level=5 " + BSIM2_TERMS.lower() + " tox=0.02 temp=25"),
}


def output_family(level):
    ours, theirs = CARDS[level]
    return ("level %d output characteristic at Vgs = 2.5 V, Vbs = -1 V (DC sweep of Vds 0..5 V)" % level,
            """vds = 0
%s
V_Source:vg g 0 Vdc=2.5
V_Source:vb b 0 Vdc=-1
V_Source:vd d 0 Vdc=vds
nm:m1 d g 0 b L=1e-6 W=1e-5
SweepPlan:sp Start=0 Stop=5 Step=0.05
DC:dc1 SweepVar="vds" SweepPlan="sp"
""" % ours, """* level %d output characteristic
vg g 0 2.5
vb b 0 -1
vd d 0 0
m1 d g 0 b nm l=1u w=10u
%s
.options temp=25 tnom=25
.dc vd 0 5 0.05
.end
""" % (level, theirs), "vd.i", "vd#branch")


def transfer_curve(level):
    ours, theirs = CARDS[level]
    return ("level %d transfer characteristic at Vds = 3 V (DC sweep of Vgs 0..4 V)" % level,
            """vgs = 0
%s
V_Source:vg g 0 Vdc=vgs
V_Source:vd d 0 Vdc=3
nm:m1 d g 0 0 L=1e-6 W=1e-5
SweepPlan:sp Start=0 Stop=4 Step=0.05
DC:dc1 SweepVar="vgs" SweepPlan="sp"
""" % ours, """* level %d transfer characteristic
vg g 0 0
vd d 0 3
m1 d g 0 0 nm l=1u w=10u
%s
.options temp=25 tnom=25
.dc vg 0 4 0.05
.end
""" % (level, theirs), "vd.i", "vd#branch")


def common_source_gain(level):
    ours, theirs = CARDS[level]
    return ("level %d common-source stage, small signal (AC 1 kHz..1 GHz)" % level,
            """%s
V_Source:vdd dd 0 Vdc=5
R:rl dd d R=5k
V_Source:vg g 0 Vdc=1.5 Vac=1
nm:m1 d g 0 0 L=1e-6 W=1e-5
SweepPlan:sp Start=1e3 Stop=1e9 Dec=10
AC:ac1 SweepVar="freq" SweepPlan="sp"
""" % ours, """* level %d common-source stage
vdd dd 0 5
rl dd d 5k
vg g 0 dc 1.5 ac 1
m1 d g 0 0 nm l=1u w=10u
%s
.options temp=25 tnom=25
.ac dec 10 1e3 1e9
.end
""" % (level, theirs), "d", "d")


CASES = [make(level) for level in (1, 2, 3, 5) for make in (output_family, transfer_curve, common_source_gain)]

# The BSIM2 bias grid: Vgs 1..4 V, Vds 0.05..5 V (linear and saturated),
# Vbs 0, -1 and -2.5 V, one device per point in one operating point. Our Tox
# is scaled by 3.45314379969/3.453 so that both oxide capacitances are equal
# (ngspice takes eps_ox as 3.453e-13 F/cm); with that the drain currents
# agree to the junction shunts.
GRID_VGS = [1.0 + 0.25 * k for k in range(13)]
GRID_VDS = [0.05, 0.1, 0.2, 0.4, 0.7, 1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0]
GRID_VBS = [0.0, -1.0, -2.5]
GRID_TOLERANCE = 1e-6


def bsim2_grid(workdir):
    ours = ["model nm MOSFET Idsmod=5 %s Tox=%.17g" % (BSIM2_TERMS, 0.02 * 3.45314379969 / 3.453)]
    theirs = ["* BSIM2 bias grid", CARDS[5][1], ".options temp=25 tnom=25"]
    points = [(g, d, b) for g in GRID_VGS for d in GRID_VDS for b in GRID_VBS]
    for n, (vgs, vds, vbs) in enumerate(points, 1):
        ours += ["V_Source:vg%d g%d 0 Vdc=%g" % (n, n, vgs), "V_Source:vd%d d%d 0 Vdc=%g" % (n, n, vds),
                 "V_Source:vb%d b%d 0 Vdc=%g" % (n, n, vbs), "nm:m%d d%d g%d 0 b%d L=1e-6 W=1e-5" % (n, n, n, n)]
        theirs += ["vg%d g%d 0 %g" % (n, n, vgs), "vd%d d%d 0 %g" % (n, n, vds), "vb%d b%d 0 %g" % (n, n, vbs),
                   "m%d d%d g%d 0 b%d nm l=1u w=10u" % (n, n, n, n)]
    ours.append("DC:dc1")
    theirs += [".op", ".end"]
    for name, lines in (("grid.net", ours), ("grid.cir", theirs)):
        with open(os.path.join(workdir, name), "w") as f:
            f.write("\n".join(lines) + "\n")
    return points


def run_bsim2_grid(args, workdir):
    points = bsim2_grid(workdir)
    print("level 5 drain currents over a bias grid of %d points (operating point)" % len(points), flush=True)
    theirs = measure([args.ngspice, "-b", "-r", "grid.ng.raw", "grid.cir"], workdir, args.timeout,
                     os.path.join(workdir, "grid.ng.log"))
    ours = measure([args.program, "-N", "-q", "-r", "grid.zv.raw", "grid.net"], workdir, args.timeout,
                   os.path.join(workdir, "grid.zv.log"))
    if ours.status != 0 or theirs.status != 0 or ours.timed_out or theirs.timed_out:
        print("  no comparison: a run did not finish\n", flush=True)
        return False
    names, values = read_rawfile(os.path.join(workdir, "grid.zv.raw"))
    mine = dict(zip(names, values[0]))
    names, values = read_rawfile(os.path.join(workdir, "grid.ng.raw"))
    other = {name.lower(): value for name, value in zip(names, values[0])}
    worst, where = 0.0, None
    for n, point in enumerate(points, 1):
        a, b = mine["vd%d.i" % n], other.get("i(vd%d)" % n, other.get("vd%d#branch" % n))
        if b is None:
            print("  no comparison: ngspice wrote no current of vd%d\n" % n, flush=True)
            return False
        # Near zero current the 1e-12 S shunts dominate.
        if abs(b) > 1e-9 and abs(a - b) / abs(b) > worst:
            worst, where = abs(a - b) / abs(b), point
    agree = worst <= GRID_TOLERANCE
    print("  largest relative difference %.3g (at Vgs, Vds, Vbs = %s) -> %s\n" % (
        worst, where, "AGREE" if agree else "DISAGREE"), flush=True)
    return agree

INVERTER_OURS = ["model nm MOSFET Vto=0.7 Kp=1e-4 Lambda=0.02 Tox=2e-8 Cgso=3e-10 Cgdo=3e-10 Cj=1e-4 Mj=0.5",
                 "model pm MOSFET PMOS=1 Vto=-0.7 Kp=4e-5 Lambda=0.02 Tox=2e-8 Cgso=3e-10 Cgdo=3e-10 Cj=1e-4 Mj=0.5"]
INVERTER_NG = [".model nm nmos level=1 vto=0.7 kp=1e-4 lambda=0.02 tox=2e-8 cgso=3e-10 cgdo=3e-10 cj=1e-4 mj=0.5",
               ".model pm pmos level=1 vto=-0.7 kp=4e-5 lambda=0.02 tox=2e-8 cgso=3e-10 cgdo=3e-10 cj=1e-4 mj=0.5"]


# The two transistors of a stage in each program, by stage number k: ours,
# then ngspice's.
INVERTER_STAGE = (["nm:mn%(k)d n%(k)d n%(j)d 0 0 L=1e-6 W=2e-6 Ad=4e-12 As=4e-12",
                   "pm:mp%(k)d n%(k)d n%(j)d dd dd L=1e-6 W=5e-6 Ad=1e-11 As=1e-11"],
                  ["mn%(k)d n%(k)d n%(j)d 0 0 nm l=1u w=2u ad=4p as=4p",
                   "mp%(k)d n%(k)d n%(j)d dd dd pm l=1u w=5u ad=10p as=10p"])


class Chain:
    """The cards and stages of an inverter chain in both programs, the time a
    stage takes to settle in the transient, and whether the two programs
    solve the same device equations (then the DC probe must agree to 1e-3;
    otherwise only the rail the chain ends at is compared)."""

    def __init__(self, cards_ours, cards_ng, stage=INVERTER_STAGE, stage_time=0.3e-9, same_equations=True,
                 label="", stages_are="CMOS inverters"):
        self.cards_ours, self.cards_ng, self.stage = cards_ours, cards_ng, stage
        self.stage_time, self.same_equations, self.label = stage_time, same_equations, label
        self.stages_are = stages_are


LEVEL1_CHAIN = Chain(INVERTER_OURS, INVERTER_NG)


def inverter_chain(stages, transient, workdir, base, options="", chain=LEVEL1_CHAIN):
    """A chain of stages (CMOS inverters unless the chain says otherwise)
    from 3.3 V, its input held at 0 V (DC) or stepped to 3.3 V at 1 ns
    (transient)."""
    drive_ours = ("V_Source:vin n0 0 V_Tran=pulse(time, 0, 3.3, 1e-9, 0.1e-9, 0.1e-9, 1, 2)" if transient
                  else "V_Source:vin n0 0 Vdc=0")
    drive_ng = "vin n0 0 pulse(0 3.3 1n 0.1n 0.1n 1 2)" if transient else "vin n0 0 0"
    ours = chain.cards_ours + ["V_Source:vdd dd 0 Vdc=3.3", drive_ours]
    theirs = ["* inverter chain"] + chain.cards_ng + ["vdd dd 0 3.3", drive_ng, ".options temp=25 tnom=25"]
    for k in range(1, stages + 1):
        ours += [line % {"k": k, "j": k - 1} for line in chain.stage[0]]
        theirs += [line % {"k": k, "j": k - 1} for line in chain.stage[1]]
    if transient:
        stop = 1e-9 + stages * chain.stage_time
        ours.append(("Tran:t1 StopTime=%g MaxTimeStep=0.05e-9 %s" % (stop, options)).strip())
        theirs += [".tran 0.05n %gn" % (stop * 1e9)]
    else:
        ours.append(("DC:dc1 %s" % options).strip())
        theirs += [".op"]
    theirs.append(".end")
    with open(os.path.join(workdir, base + ".net"), "w") as f:
        f.write("\n".join(ours) + "\n")
    with open(os.path.join(workdir, base + ".cir"), "w") as f:
        f.write("\n".join(theirs) + "\n")
    return "n%d" % stages


def run_chain(stages, transient, args, workdir, chain=LEVEL1_CHAIN):
    base = "chain_tran" if transient else "chain_dc"
    probe = inverter_chain(stages, transient, workdir, base, args.tran_options if transient else args.dc_options,
                           chain)
    print("%s of a chain of %d %s%s, probe node %s" % (
        "Transient" if transient else "DC operating point", stages, chain.stages_are, chain.label, probe), flush=True)
    theirs = measure_median([args.ngspice, "-b", "-r", base + ".ng.raw", base + ".cir"], workdir, args.timeout,
                            os.path.join(workdir, base + ".ng.log"), args.repeat)
    print(figures("ngspice", theirs), flush=True)
    ours = measure_median([args.program, "-N", "-q", "-r", base + ".zv.raw", base + ".net"], workdir, args.timeout,
                          os.path.join(workdir, base + ".zv.log"), args.repeat)
    print(figures("ours", ours), flush=True)
    if not transient:
        mine, other = newton_iterations(args.program, args.ngspice, base + ".net", base + ".cir", workdir,
                                        args.timeout)
        print("  Newton iterations: ours %s, ngspice %s" % (mine, other), flush=True)
        print_ramp(source_levels(args.program, base + ".net", workdir, args.timeout))
    if ours.status != 0 or theirs.status != 0 or ours.timed_out or theirs.timed_out:
        print("  no comparison: a run did not finish\n", flush=True)
        return False
    # The transient chain's goal is half ngspice's time; the DC chain's 0.7.
    print("  ratio ours/ngspice: wall %s  cpu %s  peak RSS %s (goal: wall at most %s)" % (
        ratio(ours.wall, theirs.wall), ratio(ours.cpu, theirs.cpu), ratio(ours.peak_kib, theirs.peak_kib),
        "0.5" if transient else "0.7"))
    if transient:
        # A transient's cost is its points times the work per point: the
        # points come first when a change moves the time.
        print("  time points: ours %d, ngspice %d" % tuple(
            len(read_rawfile(os.path.join(workdir, base + suffix))[1]) for suffix in (".zv.raw", ".ng.raw")))
    if transient or not chain.same_equations:
        # The end state: the last stage settled at a rail.
        mine = column(os.path.join(workdir, base + ".zv.raw"), probe, transient)[-1][1]
        other = column(os.path.join(workdir, base + ".ng.raw"), probe, transient)[-1][1]
        mine, other = getattr(mine, "real", mine), getattr(other, "real", other)
        agree = abs(mine - other) <= (1e-2 if chain.same_equations else 0.1) * 3.3
        print("  final %s: ours %.6g, ngspice %.6g -> %s\n" % (probe, mine, other, "AGREE" if agree else "DISAGREE"))
        return agree
    worst, matched = compare(column(os.path.join(workdir, base + ".zv.raw"), probe, False),
                             column(os.path.join(workdir, base + ".ng.raw"), probe, False))
    agree = matched == 1 and worst <= 1e-3
    print("  probe %s: largest relative difference %.3g -> %s\n" % (probe, worst, "AGREE" if agree else "DISAGREE"))
    return agree


def print_ramp(levels):
    """Where our source-level ramp spent its Newton loads: the levels tried,
    and the narrowest band of levels that holds half of the loads (a chain
    of inverters crowds its steps where the scaled supply brings every stage
    to its threshold at once)."""
    if not levels:
        print("  our source levels: none (no source ramp, or the run failed)")
        return
    loads = sorted((level, len(norms)) for level, norms in levels)
    total = sum(count for _, count in loads)
    best = None
    for first in range(len(loads)):
        held = 0
        for last in range(first, len(loads)):
            held += loads[last][1]
            if 2 * held >= total:
                width = loads[last][0] - loads[first][0]
                if best is None or width < best[0]:
                    best = (width, loads[first][0], loads[last][0], held)
                break
    print("  our source levels: %d tried, %d residual loads; %d of them at levels %.6g to %.6g" % (
        len(levels), total, best[3], best[1], best[2]))


def chain_arguments(parser):
    """The options of the chain runs."""
    parser.add_argument("--program", required=True)
    parser.add_argument("--ngspice", default="ngspice")
    parser.add_argument("--dc-stages", type=int, default=1000)
    parser.add_argument("--tran-stages", type=int, default=100)
    parser.add_argument("--timeout", type=float, default=600.0)
    parser.add_argument("--repeat", type=int, default=3, help="runs per timed chain; medians are reported")
    parser.add_argument("--tran-options", default="", help="parameters added to our Tran line of the chain")
    parser.add_argument("--dc-options", default="", help="parameters added to our DC line of the long chain")
    parser.add_argument("--workdir")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    chain_arguments(parser)
    args = parser.parse_args()
    args.program = os.path.abspath(args.program) if os.sep in args.program else args.program
    workdir = args.workdir or tempfile.mkdtemp(prefix="zv_mosfet_compare_")
    os.makedirs(workdir, exist_ok=True)
    print("decks and logs in %s\n" % workdir, flush=True)
    good = True
    for number, case in enumerate(CASES, 1):
        good = run_case(number, case, args, workdir) and good
    good = run_bsim2_grid(args, workdir) and good
    good = run_chain(args.dc_stages, False, args, workdir) and good
    good = run_chain(args.tran_stages, True, args, workdir) and good
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
