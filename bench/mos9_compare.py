#!/usr/bin/env python3
"""Times a chain of CMOS inverters with MOS Model 9 transistors (MOS9 NMOS
and PMOS single-device cards) beside ngspice on the same chain with BSIM3
(level 8) transistors of similar threshold and drive: ngspice has no MOS
Model 9, so the two runs solve the same circuit with different device
equations, and only the times, the Newton iteration counts and the settled
rail of the chain's end are compared (the chain itself is that of
mosfet_compare.py, with MOS9 cards).

  mos9_compare.py --program PATH [--ngspice PATH] [--dc-stages 1000] [--tran-stages 100]
                  [--repeat 3] [--tran-options TEXT] [--dc-options TEXT] [--timeout SECONDS]
                  [--workdir DIR]

The cards, both with a 0.7 V threshold and a gain factor of about 2e-4 A/V^2
for the 2 um / 1 um NMOS and the 5 um / 1 um PMOS:
  - MOS9: Vto 0.7 V, Bet 2e-4 A/V^2 (both polarities), the oxide and overlap
    capacitances of a 20 nm oxide over the channel (Cox = eps W L / tox,
    Cgdo = Cgso = 3e-10 F/m times W), junctions of 4 and 10 um^2;
  - BSIM3: tox 20 nm, vth0 +-0.7 V, u0 580 and 230 cm^2/Vs (so that u0 Cox is
    1e-4 and 4e-5 A/V^2), the same overlaps and junction areas.
--tran-options "DeviceBypass=yes" gives our transient the device bypass
that ngspice has on by default. ngspice loads its BSIM3 devices on more than
one thread: compare cpu times as well as wall times.
Goal: at most 0.7 times ngspice's wall time for each run. Exit status 0 when
both runs finished and the transient's last stage settled at the same rail."""
import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mosfet_compare import Chain, chain_arguments, run_chain  # noqa: E402

EPS_OX = 3.4531438e-11
COX_N = EPS_OX * 2e-6 * 1e-6 / 2e-8
COX_P = EPS_OX * 5e-6 * 1e-6 / 2e-8
OURS = [
    "model nm MOS9 Vto=0.7 Bet=2e-4 Cox=%.6g Cgdo=6e-16 Cgso=6e-16 Cjb=4e-16 Isgb=1e-17 Isdb=1e-17 Isgs=0 Isds=0"
    " Isgg=0 Isdg=0" % COX_N,
    "model pm MOS9 PMOS=yes Vto=0.7 Bet=2e-4 Cox=%.6g Cgdo=1.5e-15 Cgso=1.5e-15 Cjb=1e-15 Isgb=2.5e-17"
    " Isdb=2.5e-17 Isgs=0 Isds=0 Isgg=0 Isdg=0" % COX_P,
]
THEIRS = [
    ".model nm nmos level=8 version=3.3.0 tox=2e-8 vth0=0.7 u0=580 cgso=3e-10 cgdo=3e-10 cj=1e-4 mj=0.5",
    ".model pm pmos level=8 version=3.3.0 tox=2e-8 vth0=-0.7 u0=230 cgso=3e-10 cgdo=3e-10 cj=1e-4 mj=0.5",
]


CHAIN = Chain(OURS, THEIRS, (["nm:mn%(k)d n%(k)d n%(j)d 0 0", "pm:mp%(k)d n%(k)d n%(j)d dd dd"],
                             ["mn%(k)d n%(k)d n%(j)d 0 0 nm l=1u w=2u ad=4p as=4p",
                              "mp%(k)d n%(k)d n%(j)d dd dd pm l=1u w=5u ad=10p as=10p"]),
              stage_time=1e-9, same_equations=False, label=" (MOS9 against ngspice's BSIM3)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    chain_arguments(parser)
    args = parser.parse_args()
    args.program = os.path.abspath(args.program) if os.sep in args.program else args.program
    workdir = args.workdir or tempfile.mkdtemp(prefix="zv_mos9_compare_")
    os.makedirs(workdir, exist_ok=True)
    print("decks and logs in %s\n" % workdir, flush=True)
    good = run_chain(args.dc_stages, False, args, workdir, CHAIN)
    good = run_chain(args.tran_stages, True, args, workdir, CHAIN) and good
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
