#!/usr/bin/env python3
"""Times a chain of KV_MOS1 common-source stages with resistive loads (each
drain drives the next gate, loads from a 3.3 V supply) beside ngspice on
the same chain with BSIM3 (level 8) transistors of similar drive: ngspice
has no KV_MOS1, so the two runs solve the same circuit with different device
equations, and only the times, the Newton iteration counts and the rail the
chain's last stage settles at are compared.

  kvmos1_compare.py --program PATH [--ngspice PATH] [--dc-stages 200] [--tran-stages 200]
                    [--repeat 3] [--tran-options TEXT] [--dc-options TEXT] [--timeout SECONDS]
                    [--workdir DIR]

Similar drive: before the chains run, one transistor of each program is
solved at Vgs = Vds = 3.3 V and the BSIM3 width is scaled so that its
drain current equals ours (the BSIM3 current grows in proportion to its
width); the load resistor is the one that brings a stage's on-state output
to a tenth of the supply. Both cards have a 0.7 V threshold; the gate
capacitances are a few femtofarads in both.
--tran-options "DeviceBypass=yes" gives our transient the device bypass
that ngspice has on by default.
Goal: at most 0.7 times ngspice's wall time for each run. Exit status 0 when
both runs finished and the transient's last stage settled at the same rail."""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mosfet_compare import Chain, chain_arguments, run_chain  # noqa: E402
from spice_compare import column  # noqa: E402

# The high-frequency set 20 % above the DC one in transconductance, and the
# dispersion branch's time constant Rdb Cbs = 1 ns, so that a stage's drain
# current moves by a fifth more at first after its gate switches and then
# settles within a few stage times.
OURS_CARD = ("model nk KV_MOS1 Vto=0.7 Gmmax=0.005 Vgo=2.5 Delt=2 Vbreak=4 Lambda=0.02 Vsatm=2 Vgm=3"
             " Gmmaxac=0.006 Vgoac=2.5 Deltac=2 Vbreakac=4 Lambdaac=0.02 Vsatmac=2 Vgmac=3 Rdb=1000 Cbs=1e-12"
             " Kbo=0 Is=1e-14 Cgso=2e-15 Cgdo=1e-15 Cdso=2e-15 Cgsmax=2e-15")
THEIRS_CARD = ".model nm nmos level=8 version=3.3.0 tox=2e-8 vth0=0.7 u0=580 cgso=3e-10 cgdo=3e-10 cj=1e-4 mj=0.5"
BASE_WIDTH = 10e-6


def drain_current(args, workdir):
    """Our drain current at Vgs = Vds = 3.3 V and ngspice's at BASE_WIDTH."""
    ours = os.path.join(workdir, "calibrate.net")
    with open(ours, "w") as f:
        f.write("%s\nV_Source:vg g 0 Vdc=3.3\nV_Source:vd d 0 Vdc=3.3\nnk:m1 d g 0\nDC:dc1\n" % OURS_CARD)
    theirs = os.path.join(workdir, "calibrate.cir")
    with open(theirs, "w") as f:
        f.write("* one transistor\n%s\nvg g 0 3.3\nvd d 0 3.3\nm1 d g 0 0 nm l=1u w=%g\n"
                ".options temp=25 tnom=25\n.op\n.end\n" % (THEIRS_CARD, BASE_WIDTH))
    subprocess.run([args.program, "-N", "-q", "-r", "calibrate.zv.raw", "calibrate.net"], cwd=workdir,
                   check=True, capture_output=True, timeout=args.timeout)
    subprocess.run([args.ngspice, "-b", "-r", "calibrate.ng.raw", "calibrate.cir"], cwd=workdir, check=True,
                   capture_output=True, timeout=args.timeout)
    mine = column(os.path.join(workdir, "calibrate.zv.raw"), "vd.i")[0][1]
    other = column(os.path.join(workdir, "calibrate.ng.raw"), "i(vd)")[0][1]
    return abs(getattr(mine, "real", mine)), abs(getattr(other, "real", other))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    chain_arguments(parser)
    parser.set_defaults(dc_stages=200, tran_stages=200)
    args = parser.parse_args()
    args.program = os.path.abspath(args.program) if os.sep in args.program else args.program
    workdir = args.workdir or tempfile.mkdtemp(prefix="zv_kvmos1_compare_")
    os.makedirs(workdir, exist_ok=True)
    print("decks and logs in %s\n" % workdir, flush=True)
    mine, other = drain_current(args, workdir)
    width = BASE_WIDTH * mine / other
    load = 0.9 * 3.3 / mine
    print("drain current at Vgs = Vds = 3.3 V: ours %.4g A, BSIM3 %.4g A at W = %g um; BSIM3 width %.4g um,"
          " load %.4g Ohm\n" % (mine, other, BASE_WIDTH * 1e6, width * 1e6, load), flush=True)
    stage = (["nk:m%(k)d n%(k)d n%(j)d 0", "R:rl%(k)d dd n%(k)d R=" + "%.6g" % load],
             ["m%(k)d n%(k)d n%(j)d 0 0 nm l=1u w=" + "%.6g" % width, "rl%(k)d dd n%(k)d " + "%.6g" % load])
    # A stage settles within a few load times its node capacitance.
    chain = Chain([OURS_CARD], [THEIRS_CARD], stage, stage_time=max(0.5e-9, 10 * load * 6e-15),
                  same_equations=False, label=" (against ngspice's BSIM3)",
                  stages_are="KV_MOS1 common-source stages")
    good = run_chain(args.dc_stages, False, args, workdir, chain)
    good = run_chain(args.tran_stages, True, args, workdir, chain) and good
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
