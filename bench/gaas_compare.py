#!/usr/bin/env python3
"""Compares the GaAs MESFET (Statz drain current, Idsmod=3) with the
yardstick's level-1 MESFET (`ngspice -b`, the "z" device with an nmf or pmf
model, `area` for our Area) on equivalent cards: the output and transfer
characteristics with series resistors, the P-type mirror, and the small-signal
gain of a common-source stage.

  gaas_compare.py --program PATH [--ngspice PATH] [--timeout SECONDS] [--workdir DIR]

How the cards map: Vto, Beta, B, Alpha, Lambda, Rd, Rs and Is are the same
parameters (both divide Rd and Rs by the area); our gate junctions are the
diodes Gsfwd=2 and Gdfwd=2 with N=1, the yardstick's are its built-in gate
diodes. Differences by design, which set the agreement to about 1e-4:
  - the constants k and q (ngspice uses the 2014 CODATA values);
  - the yardstick's gmin across the gate junctions (1e-12 S), where our gate
    diodes have none: the decks keep the gate reverse biased by at most a few
    volts, so the shunts carry picoamperes against milliamperes of channel;
  - the gate charges: ours are switched off (Gscap=0, Gdcap=0) and the
    yardstick's Cgs and Cgd are 0, so the small-signal gain is gm and gds
    against the load alone.
Exit status 0 when every comparison agreed within the tolerance."""
import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# The case runner and its tolerance (1e-3 relative) are the junction comparison's.
from junction_compare import run_case  # noqa: E402

CARD_OURS = ("model gm GaAs Idsmod=3 Vto=-2 Beta=1e-2 B=0.3 Alpha=2 Lambda=0.05 Rd=2 Rs=1 "
             "Gsfwd=2 Gdfwd=2 Gdrev=0 Is=1e-14 Gscap=0 Gdcap=0\n"
             "model gp GaAs PFET=1 Idsmod=3 Vto=-2 Beta=1e-2 B=0.3 Alpha=2 Lambda=0.05 Rd=2 Rs=1 "
             "Gsfwd=2 Gdfwd=2 Gdrev=0 Is=1e-14 Gscap=0 Gdcap=0")
CARD_NG = (".model gm nmf vto=-2 beta=1e-2 b=0.3 alpha=2 lambda=0.05 rd=2 rs=1 is=1e-14 cgs=0 cgd=0\n"
           ".model gp pmf vto=-2 beta=1e-2 b=0.3 alpha=2 lambda=0.05 rd=2 rs=1 is=1e-14 cgs=0 cgd=0")

# Each case: name, our netlist, the yardstick's deck, our probe, its probe.
CASES = [
    ("Statz output characteristic at Vgs = -1 V, area 2 (DC sweep of Vds 0..5 V)",
     """vds = 0
%s
V_Source:vg g 0 Vdc=-1
V_Source:vd d 0 Vdc=vds
gm:f1 d g 0 Area=2
SweepPlan:sp Start=0 Stop=5 Step=0.05
DC:dc1 SweepVar="vds" SweepPlan="sp"
""" % CARD_OURS,
     """* Statz output characteristic
vg g 0 -1
vd d 0 0
z1 d g 0 gm area=2
%s
.options temp=25 tnom=25
.dc vd 0 5 0.05
.end
""" % CARD_NG, "vd.i", "vd#branch"),
    ("Statz transfer characteristic at Vds = 3 V (DC sweep of Vgs -2.5..-0.05 V)",
     """vgs = 0
%s
V_Source:vg g 0 Vdc=vgs
V_Source:vd d 0 Vdc=3
gm:f1 d g 0
SweepPlan:sp Start=-2.5 Stop=-0.05 Step=0.05
DC:dc1 SweepVar="vgs" SweepPlan="sp"
""" % CARD_OURS,
     """* Statz transfer characteristic
vg g 0 0
vd d 0 3
z1 d g 0 gm
%s
.options temp=25 tnom=25
.dc vg -2.5 -0.05 0.05
.end
""" % CARD_NG, "vd.i", "vd#branch"),
    ("P-type mirror: output characteristic at Vgs = +1 V (DC sweep of Vds 0..-5 V)",
     """vds = 0
%s
V_Source:vg g 0 Vdc=1
V_Source:vd d 0 Vdc=vds
gp:f1 d g 0
SweepPlan:sp Start=-5 Stop=0 Step=0.05
DC:dc1 SweepVar="vds" SweepPlan="sp"
""" % CARD_OURS,
     """* P-type output characteristic
vg g 0 1
vd d 0 0
z1 d g 0 gp
%s
.options temp=25 tnom=25
.dc vd -5 0 0.05
.end
""" % CARD_NG, "vd.i", "vd#branch"),
    ("common-source stage gain through 100 Ohm (AC 1 MHz..10 GHz)",
     """%s
V_Source:vdd dd 0 Vdc=3
R:rl dd d R=100
V_Source:vg g 0 Vdc=-1 Vac=1
gm:f1 d g 0
SweepPlan:sp Start=1e6 Stop=1e10 Dec=10
AC:ac1 SweepVar="freq" SweepPlan="sp"
""" % CARD_OURS,
     """* common-source stage
vdd dd 0 3
rl dd d 100
vg g 0 dc -1 ac 1
z1 d g 0 gm
%s
.options temp=25 tnom=25
.ac dec 10 1e6 1e10
.end
""" % CARD_NG, "d", "d"),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--ngspice", default="ngspice")
    parser.add_argument("--timeout", type=float, default=300.0)
    parser.add_argument("--workdir")
    args = parser.parse_args()
    args.program = os.path.abspath(args.program) if os.sep in args.program else args.program
    workdir = args.workdir or tempfile.mkdtemp(prefix="zv_gaas_compare_")
    os.makedirs(workdir, exist_ok=True)
    print("decks and logs in %s\n" % workdir, flush=True)
    good = True
    for number, case in enumerate(CASES, 1):
        good = run_case(number, case, args, workdir) and good
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
