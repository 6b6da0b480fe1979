#!/usr/bin/env python3
"""Transient accuracy at default settings: runs small switching and amplifier
circuits with our simulator and with the yardstick (`ngspice -b`), each at the
deck's own step and default tolerances, and measures how far each waveform
lies from a tight reference (the same program with a step a hundred times
smaller and tolerances a hundred times tighter). The error is the largest and
the root-mean-square difference of the probe node over the run, with the
default waveform interpolated linearly onto the reference's time points.

  tran_accuracy.py --program PATH [--ngspice PATH] [--circuit NAME ...]
                   [--workdir DIR]

The circuits: an RTL inverter pair (BJTs), a chain of level-1 CMOS inverters
with Meyer gate capacitances, and a level-2 MOS amplifier (a differential pair
with a current-mirror load, as a unity-gain follower of a step).

Each tool is measured against its own reference, so model differences
between the two (Meyer capacitances, for one) do not count; the difference of
the two references is printed beside them. The figures are reported, not
asserted: the exit status is 0 when every run finished."""
import argparse
import bisect
import math
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tran_compare import read_raw  # noqa: E402

# The reference: this many times smaller a step, and these tolerances.
REFERENCE_STEP_DIVISOR = 100
REFERENCE_RELTOL = 1e-5


def rtl_inverter():
    """Two RTL inverters in cascade driven by a 0-5 V pulse train."""
    ours = ["model qnd BJT Bf=50 Rb=70 Rc=40 Cjs=2e-12 Tf=0.1e-9 Tr=10e-9 Cje=0.9e-12 Cjc=1.5e-12 Vjc=0.85"
            " Vaf=50",
            "V_Source:vin 1 0 V_Tran=pulse(time, 0, 5, 2e-9, 2e-9, 2e-9, 80e-9, 160e-9)",
            "V_Source:vcc 6 0 Vdc=5",
            "R:rb1 1 2 R=10000", "R:rc1 6 3 R=1000", "qnd:q1 3 2 0",
            "R:rb2 3 4 R=10000", "R:rc2 6 5 R=1000", "qnd:q2 5 4 0"]
    theirs = ["rtl inverter",
              ".model qnd npn(bf=50 rb=70 rc=40 cjs=2p tf=0.1n tr=10n cje=0.9p cjc=1.5p vjc=0.85 vaf=50)",
              "vin 1 0 pulse(0 5 2n 2n 2n 80n 160n)", "vcc 6 0 5",
              "rb1 1 2 10k", "rc1 6 3 1k", "q1 3 2 0 qnd",
              "rb2 3 4 10k", "rc2 6 5 1k", "q2 5 4 0 qnd"]
    return ours, theirs, 2e-9, 320e-9, ["3", "5"]


MOS1_OURS = ("model nm MOSFET Idsmod=1 Vto=0.8 Kp=5e-5 Gamma=0.5 Phi=0.6 Lambda=0.02 Tox=4e-8 Cgso=3e-10 Cgdo=3e-10"
             " Cgbo=2e-10 Cj=2e-4 Mj=0.5 Cjsw=5e-10 Mjsw=0.33 Pb=0.8",
             "model pm MOSFET Idsmod=1 PMOS=1 Vto=-0.8 Kp=2e-5 Gamma=0.5 Phi=0.6 Lambda=0.02 Tox=4e-8 Cgso=3e-10"
             " Cgdo=3e-10 Cgbo=2e-10 Cj=2e-4 Mj=0.5 Cjsw=5e-10 Mjsw=0.33 Pb=0.8")
MOS1_THEIRS = (".model nm nmos level=1 vto=0.8 kp=5e-5 gamma=0.5 phi=0.6 lambda=0.02 tox=4e-8 cgso=3e-10"
               " cgdo=3e-10 cgbo=2e-10 cj=2e-4 mj=0.5 cjsw=5e-10 mjsw=0.33 pb=0.8",
               ".model pm pmos level=1 vto=-0.8 kp=2e-5 gamma=0.5 phi=0.6 lambda=0.02 tox=4e-8 cgso=3e-10"
               " cgdo=3e-10 cgbo=2e-10 cj=2e-4 mj=0.5 cjsw=5e-10 mjsw=0.33 pb=0.8")


def cmos_chain(stages=5, junctions=True):
    """A chain of level-1 CMOS inverters (W/L 20/2 um and 40/2 um, drain
    areas and perimeters given) from a 0-5 V pulse train; no load capacitors
    beyond the devices' own. Without junctions the cards keep only the gate
    capacitances (oxide and overlaps)."""
    strip = (lambda card: card) if junctions else (
        lambda card: " ".join(w for w in card.split() if w.split("=")[0].lower() not in ("cj", "mj", "cjsw", "mjsw", "pb")))
    ours = [strip(card) for card in MOS1_OURS] + [
        "V_Source:vdd vdd 0 Vdc=5",
        "V_Source:vin n0 0 V_Tran=pulse(time, 0, 5, 5e-9, 1e-9, 1e-9, 50e-9, 100e-9)"]
    theirs = ["cmos inverter chain"] + [strip(card) for card in MOS1_THEIRS] + [
        "vdd vdd 0 5", "vin n0 0 pulse(0 5 5n 1n 1n 50n 100n)"]
    geometry_n = "L=2e-6 W=20e-6 Ad=1e-10 As=1e-10 Pd=30e-6 Ps=30e-6"
    geometry_p = "L=2e-6 W=40e-6 Ad=2e-10 As=2e-10 Pd=50e-6 Ps=50e-6"
    for i in range(1, stages + 1):
        ours.append(f"nm:mn{i} n{i} n{i-1} 0 0 {geometry_n}")
        ours.append(f"pm:mp{i} n{i} n{i-1} vdd vdd {geometry_p}")
        theirs.append(f"mn{i} n{i} n{i-1} 0 0 nm l=2u w=20u ad=100p as=100p pd=30u ps=30u")
        theirs.append(f"mp{i} n{i} n{i-1} vdd vdd pm l=2u w=40u ad=200p as=200p pd=50u ps=50u")
    return ours, theirs, 1e-9, 200e-9, [f"n{stages}", "n1"]


def mos2_follower():
    """A level-2 differential pair with a PMOS current-mirror load and an NMOS
    tail, its output fed back to the inverting gate (a unity-gain follower)
    with 1 pF of load, following a 1.5-3.5 V step train."""
    card_n = ("Idsmod=2 Vto=0.7 Kp=4e-5 Gamma=0.6 Phi=0.7 Lambda=0.02 Tox=3e-8 Uo=600 Ucrit=1e4 Uexp=0.1 Nsub=1e15"
              " Cgso=2e-10 Cgdo=2e-10 Cj=3e-4 Pb=0.8")
    card_p = ("Idsmod=2 PMOS=1 Vto=-0.7 Kp=1.5e-5 Gamma=0.6 Phi=0.7 Lambda=0.03 Tox=3e-8 Uo=250 Ucrit=1e4"
              " Uexp=0.1 Nsub=1e15 Cgso=2e-10 Cgdo=2e-10 Cj=3e-4 Pb=0.8")
    lower = lambda card: " ".join(w.lower() for w in card.replace("Idsmod", "level").replace("PMOS=1 ", "").split())
    ours = [f"model nm MOSFET {card_n}", f"model pm MOSFET {card_p}",
            "V_Source:vdd vdd 0 Vdc=5",
            "V_Source:vb bias 0 Vdc=1.2",
            "V_Source:vin inp 0 V_Tran=pulse(time, 1.5, 3.5, 20e-9, 5e-9, 5e-9, 400e-9, 800e-9)",
            "nm:m1 x inp tail 0 L=4e-6 W=40e-6 Ad=2e-10 As=2e-10",
            "nm:m2 out out tail 0 L=4e-6 W=40e-6 Ad=2e-10 As=2e-10",
            "pm:m3 x x vdd vdd L=4e-6 W=40e-6 Ad=2e-10 As=2e-10",
            "pm:m4 out x vdd vdd L=4e-6 W=40e-6 Ad=2e-10 As=2e-10",
            "nm:m5 tail bias 0 0 L=4e-6 W=20e-6 Ad=1e-10 As=1e-10",
            "C:cl out 0 C=1e-12"]
    theirs = ["level-2 follower",
              f".model nm nmos {lower(card_n)}", f".model pm pmos {lower(card_p)}",
              "vdd vdd 0 5", "vb bias 0 1.2", "vin inp 0 dc 1.5 pulse(1.5 3.5 20n 5n 5n 400n 800n)",
              "m1 x inp tail 0 nm l=4u w=40u ad=200p as=200p",
              "m2 out out tail 0 nm l=4u w=40u ad=200p as=200p",
              "m3 x x vdd vdd pm l=4u w=40u ad=200p as=200p",
              "m4 out x vdd vdd pm l=4u w=40u ad=200p as=200p",
              "m5 tail bias 0 0 nm l=4u w=20u ad=100p as=100p",
              "cl out 0 1p"]
    return ours, theirs, 10e-9, 1600e-9, ["out", "x"]


CIRCUITS = {"rtl": ("RTL inverter pair (BJT)", rtl_inverter),
            "cmos": ("chain of five level-1 CMOS inverters", cmos_chain),
            "cmos_gates": ("the same chain with gate capacitances alone", lambda: cmos_chain(junctions=False)),
            "mos2": ("level-2 differential-pair follower", mos2_follower)}


def run(command, directory, log_name):
    with open(os.path.join(directory, log_name), "w") as log:
        return subprocess.call(command, cwd=directory, stdout=log, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL)


def write(directory, name, lines):
    with open(os.path.join(directory, name), "w") as out:
        out.write("\n".join(lines) + "\n")


def our_deck(lines, step, stop, reference, probes):
    deck = list(lines)
    if reference:
        deck.append(f"Options:o1 V_RelTol={REFERENCE_RELTOL} I_RelTol={REFERENCE_RELTOL}")
        step /= REFERENCE_STEP_DIVISOR
    deck.append(f"Tran:t1 StopTime={stop!r} MaxTimeStep={step!r} StatusLevel=0")
    return deck


def their_deck(lines, step, stop, reference, probes):
    deck = list(lines)
    if reference:
        deck.append(f".options reltol={REFERENCE_RELTOL}")
        deck.append(f".tran {step!r} {stop!r} 0 {step / REFERENCE_STEP_DIVISOR!r}")
    else:
        deck.append(f".tran {step!r} {stop!r}")
    deck.append(".save " + " ".join(f"v({p})" for p in probes))
    deck.append(".end")
    return deck


def errors(reference, run_):
    """Largest and RMS difference of run_ (interpolated) from reference, at
    the reference's times (the RMS weighted by the time each covers)."""
    tr, vr = reference
    t, v = run_
    worst, square, span = 0.0, 0.0, 0.0
    for i, (time, value) in enumerate(zip(tr, vr)):
        k = min(max(bisect.bisect_left(t, time), 1), len(t) - 1)
        a, b = t[k - 1], t[k]
        at = v[k] if b == a else v[k - 1] + (v[k] - v[k - 1]) * (time - a) / (b - a)
        d = abs(at - value)
        worst = max(worst, d)
        width = (tr[min(i + 1, len(tr) - 1)] - tr[max(i - 1, 0)]) / 2
        square += d * d * width
        span += width
    return worst, math.sqrt(square / span) if span > 0 else 0.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--ngspice", default="ngspice")
    parser.add_argument("--circuit", action="append", choices=sorted(CIRCUITS))
    parser.add_argument("--workdir")
    args = parser.parse_args()
    work = args.workdir or tempfile.mkdtemp(prefix="tran_accuracy_")
    os.makedirs(work, exist_ok=True)
    program = os.path.abspath(args.program)
    status = 0
    for name in args.circuit or sorted(CIRCUITS):
        title, build = CIRCUITS[name]
        ours, theirs, step, stop, probes = build()
        directory = os.path.join(work, name)
        os.makedirs(directory, exist_ok=True)
        waves = {}
        for reference in (False, True):
            tag = "reference" if reference else "default"
            write(directory, f"ours_{tag}.net", our_deck(ours, step, stop, reference, probes))
            write(directory, f"theirs_{tag}.cir", their_deck(theirs, step, stop, reference, probes))
            code = run([program, "-N", "-r", f"ours_{tag}.raw", f"ours_{tag}.net"], directory, f"ours_{tag}.log")
            if code:
                print(f"{name}: ours ({tag}) failed with status {code}")
                status = 1
            else:
                waves[("ours", tag)] = os.path.join(directory, f"ours_{tag}.raw")
            if args.ngspice:
                code = run([args.ngspice, "-b", "-r", f"theirs_{tag}.raw", f"theirs_{tag}.cir"], directory,
                           f"theirs_{tag}.log")
                if code:
                    print(f"{name}: ngspice ({tag}) failed with status {code}")
                    status = 1
                else:
                    waves[("theirs", tag)] = os.path.join(directory, f"theirs_{tag}.raw")
        print(f"{title}: step {step:g} s, stop {stop:g} s")
        for probe in probes:
            read = {}
            for (tool, tag), path in waves.items():
                read[(tool, tag)] = read_raw(path, probe, 1 if tool == "ours" else 0)
            line = [f"  v({probe}):"]
            ratio = []
            for tool in ("ours", "theirs"):
                if (tool, "default") in read and (tool, "reference") in read:
                    worst, rms = errors(read[(tool, "reference")], read[(tool, "default")])
                    points = len(read[(tool, "default")][0])
                    line.append(f"{'ours' if tool == 'ours' else 'ngspice'} max {worst:.3e} rms {rms:.3e}"
                                f" ({points} points);")
                    ratio.append((worst, rms))
            if len(ratio) == 2:
                line.append(f"ours/ngspice max {ratio[0][0] / max(ratio[1][0], 1e-300):.2f}"
                            f" rms {ratio[0][1] / max(ratio[1][1], 1e-300):.2f};")
            if ("ours", "reference") in read and ("theirs", "reference") in read:
                worst, rms = errors(read[("ours", "reference")], read[("theirs", "reference")])
                line.append(f"references differ by max {worst:.3e}")
            print(" ".join(line))
    return status


if __name__ == "__main__":
    sys.exit(main())
