#!/usr/bin/env python3
"""A one-stage GaAs MESFET power amplifier at 2 GHz, three ways in one run:
our harmonic balance (one tone, 16 harmonics, an input-power sweep of 20
points), our transient of the same circuit to steady state at each power,
and the yardstick's (`ngspice -b`) transient of the equivalent "z" deck at
each power. Prints output power, gain compression and harmonics 2 to 5 of
each, the differences of harmonic balance against both transients'
last-period FFT, and the time ratios.

  gaas_pa_compare.py --program PATH [--ngspice PATH] [--points 20]
                     [--timeout SECONDS] [--workdir DIR] [--gscap 3|2]

The stage: 50 Ohm source, DC block, gate bias through an RF choke, a Statz
device with the Statz charge (Gscap=3), Rd, Rs, Rg and its forward gate
diode, drain bias through an RF choke, an output L-C match and the 50 Ohm
load. How the cards map and where they differ:
  - Vto, Beta, B, Alpha, Lambda, Rd, Rs, Cgs, Cgd, Pb, Fc and Is are the same
    parameters; the yardstick has no gate resistance, so its deck carries Rg
    as a resistor before the gate; its gate-drain diode is always present
    (ours: Gdfwd=2);
  - the charge forms: ours is the Statz charge with the junction continued
    linearly above Fc*Vbi (Fc=0.5, Pb=1: 0.5 V), the yardstick's the Statz
    charge with its fixed Vmax = 0.5 V and Delta = 0.2 V (ours: Delta=0.2);
  - the constants k and q, and the yardstick's gmin across the junctions;
  - harmonic balance drives a cosine, both transients a sine from 0 (only
    magnitudes are compared); --gscap 2 runs our Statz capacitances instead
    of the Statz charge, to see which form the yardstick's is nearer.
Goals: harmonic balance within 0.05 dB (fundamental) and 0.5 dB (harmonics
above -60 dBc) of both transients; the harmonic-balance sweep at most 0.2x
the yardstick's 20 transients; our transient at most 1.0x the yardstick's.
Exit status 0 when the accuracy goals are met."""
import argparse
import cmath
import math
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from spice_compare import measure, read_rawfile, figures, ratio  # noqa: E402

F0 = 2e9
PERIOD = 1 / F0
# The bias network (100 nH chokes on 10 pF blocks) rings for tens of
# nanoseconds after the tone starts; 120 ns take its residue at the output
# below -90 dBm, so that the last period is the steady state.
STOP = 120e-9
STEP = 1e-12
HARMONICS = 5
GSCAP = 3

CARD_OURS = ("model pa GaAs Idsmod=3 Vto=-2 Beta=0.05 B=0.3 Alpha=2 Lambda=0.05 Rd=1 Rs=0.5 Rg=1 "
             "Gscap=3 Cgs=1p Cgd=0.2p Pb=1 Fc=0.5 Delta=0.2 Gsfwd=2 Gdfwd=2 Gdrev=0 Is=1e-12 Imax=10")
CARD_NG = ".model pa nmf vto=-2 beta=0.05 b=0.3 alpha=2 lambda=0.05 rd=1 rs=0.5 cgs=1p cgd=0.2p pb=1 fc=0.5 is=1e-12"


def circuit_ours(amplitude, transient=False):
    # Harmonic balance takes the tone as a cosine; the transient starts the
    # sine from 0 as the yardstick's deck does (a cosine would start with a
    # step of its amplitude, and the bias network would ring from it).
    card = CARD_OURS.replace("Gscap=3", "Gscap=%d" % GSCAP)
    source = ("V_Tran=damped_sin(time, 0, %s, 2e9, 0, 0)" if transient else "Freq[1]=2e9 V[1]=%s") % amplitude
    return """V_Source:vs src 0 %s
R:rsrc src in R=50
C:cin in g1 C=10p
L:lg gb g1 L=100n
V_Source:vgg gb 0 Vdc=-1
%s
pa:f1 d1 g1 0
L:ld dsup d1 L=100n
V_Source:vdd dsup 0 Vdc=5
C:cout d1 o1 C=10p
L:lm o1 out L=1n
C:cm out 0 C=0.5p
R:rl out 0 R=50
""" % (source, card)


def circuit_ng(amplitude):
    return """* GaAs MESFET power amplifier
vs src 0 sin(0 %g 2e9)
rsrc src in 50
cin in g1 10p
lg gb g1 100n
vgg gb 0 -1
rg g1 gi 1
z1 d1 gi 0 pa
ld dsup d1 100n
vdd dsup 0 5
cout d1 o1 10p
lm o1 out 1n
cm out 0 0.5p
rl out 0 50
%s
.options temp=25 tnom=25
.tran %g %g 0 %g
.end
""" % (amplitude, CARD_NG, STEP, STOP, STEP)


def amplitudes(points):
    # Source amplitudes from -10 dBm to +14 dBm of available power
    # (V = 2 sqrt(2 R P)), in linear steps as the sweep plan takes them.
    low, high = (2 * math.sqrt(2 * 50 * 1e-3 * 10 ** (p / 10)) for p in (-10, 14))
    return [low + (high - low) * k / max(points - 1, 1) for k in range(points)]


def last_period_harmonics(times, values):
    """Phasors of harmonics 0..HARMONICS of the last period, by a uniform
    resampling (linear interpolation) and a discrete Fourier sum."""
    samples = 512
    start = times[-1] - PERIOD
    grid = [start + PERIOD * i / samples for i in range(samples)]
    out, j = [], 0
    resampled = []
    for t in grid:
        while j + 1 < len(times) and times[j + 1] < t:
            j += 1
        t0, t1 = times[j], times[min(j + 1, len(times) - 1)]
        v0, v1 = values[j], values[min(j + 1, len(values) - 1)]
        resampled.append(v0 if t1 == t0 else v0 + (v1 - v0) * (t - t0) / (t1 - t0))
    for h in range(HARMONICS + 1):
        s = sum(v * cmath.exp(-2j * math.pi * h * i / samples) for i, v in enumerate(resampled)) / samples
        out.append(s if h == 0 else 2 * s)
    return out


def column_of(names, wanted):
    lowered = [n.lower() for n in names]
    for candidate in (wanted, "v(%s)" % wanted):
        if candidate in lowered:
            return lowered.index(candidate)
    raise LookupError("no %s in %s" % (wanted, names[:10]))


def tran_harmonics(path):
    names, points = read_rawfile(path)
    t = column_of(names, "time")
    v = column_of(names, "out")
    times = [p[t].real if isinstance(p[t], complex) else p[t] for p in points]
    values = [p[v].real if isinstance(p[v], complex) else p[v] for p in points]
    return last_period_harmonics(times, values)


def dbm(phasor):
    p = abs(phasor) ** 2 / (2 * 50)
    return 10 * math.log10(p / 1e-3) if p > 0 else -300.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--ngspice", default="ngspice")
    parser.add_argument("--points", type=int, default=20)
    parser.add_argument("--timeout", type=float, default=600.0)
    parser.add_argument("--workdir")
    parser.add_argument("--gscap", type=int, default=3,
                        help="our charge option: 3 the Statz charge (the goal's), 2 the Statz capacitances")
    args = parser.parse_args()
    global GSCAP
    GSCAP = args.gscap
    args.program = os.path.abspath(args.program) if os.sep in args.program else args.program
    workdir = args.workdir or tempfile.mkdtemp(prefix="zv_gaas_pa_")
    os.makedirs(workdir, exist_ok=True)
    print("decks and logs in %s\n" % workdir, flush=True)
    levels = amplitudes(args.points)

    # Harmonic balance over the whole sweep in one run.
    with open(os.path.join(workdir, "pa_hb.net"), "w") as f:
        f.write("amp = %.12g\n" % levels[0] + circuit_ours("amp"))
        f.write("SweepPlan:plan1 Start=%.12g Stop=%.12g Lin=%d\n" % (levels[0], levels[-1], args.points))
        f.write('HB:hb1 Freq=2e9 Order=16 MaxIters=100 SweepVar="amp" SweepPlan="plan1"\n')
    hb = measure([args.program, "-N", "-q", "-r", "pa_hb.raw", "pa_hb.net"], workdir, args.timeout,
                 os.path.join(workdir, "pa_hb.log"))
    print(figures("ours, harmonic balance sweep", hb), flush=True)
    hb_points = []
    if hb.status == 0:
        # One plot per sweep point, each with its own header.
        with open(os.path.join(workdir, "pa_hb.raw"), "rb") as f:
            data = f.read()
        plots = [b"Plotname:" + part for part in data.split(b"\nPlotname:")[1:]]
        if data.startswith(b"Plotname:"):
            plots.insert(0, data.split(b"\nPlotname:")[0])
        for k, plot in enumerate(plots):
            path = os.path.join(workdir, "pa_hb_%02d.raw" % k)
            with open(path, "wb") as f:
                f.write(plot)
            names, points = read_rawfile(path)
            out = column_of(names, "out")
            hb_points.append([points[h][out] for h in range(HARMONICS + 1)])

    ours_wall = ours_cpu = ng_wall = ng_cpu = 0.0
    good = hb.status == 0 and len(hb_points) == args.points
    rows = []
    for k, amplitude in enumerate(levels):
        base = "pa_%02d" % k
        with open(os.path.join(workdir, base + ".net"), "w") as f:
            f.write(circuit_ours(amplitude, transient=True) + "Tran:t1 StopTime=%g MaxTimeStep=%g\n" % (STOP, STEP))
        with open(os.path.join(workdir, base + ".cir"), "w") as f:
            f.write(circuit_ng(amplitude))
        ours = measure([args.program, "-N", "-q", "-r", base + ".zv.raw", base + ".net"], workdir, args.timeout,
                       os.path.join(workdir, base + ".zv.log"))
        theirs = measure([args.ngspice, "-b", "-r", base + ".ng.raw", base + ".cir"], workdir, args.timeout,
                         os.path.join(workdir, base + ".ng.log"))
        ours_wall += ours.wall
        ours_cpu += ours.cpu
        ng_wall += theirs.wall
        ng_cpu += theirs.cpu
        if ours.status != 0 or theirs.status != 0:
            print("  point %d: a transient did not finish" % k)
            good = False
            continue
        mine = tran_harmonics(os.path.join(workdir, base + ".zv.raw"))
        other = tran_harmonics(os.path.join(workdir, base + ".ng.raw"))
        rows.append((k, amplitude, hb_points[k] if k < len(hb_points) else None, mine, other))

    pin0 = 10 * math.log10((levels[0] / 2) ** 2 / (2 * 50) / 1e-3)
    print("\n  Pin(dBm)  Pout HB / tran / ngspice (dBm)   gain   H2..H5 HB (dBc)            dB HB-tran  HB-ngspice")
    worst_fund = [0.0, 0.0]
    worst_harm = [0.0, 0.0]
    small_gain = None
    for k, amplitude, h, mine, other in rows:
        pin = 10 * math.log10((amplitude / 2) ** 2 / (2 * 50) / 1e-3)
        if h is None:
            continue
        pout = [dbm(h[1]), dbm(mine[1]), dbm(other[1])]
        gain = pout[0] - pin
        small_gain = gain if small_gain is None else small_gain
        dbc = [dbm(h[n]) - pout[0] for n in range(2, HARMONICS + 1)]
        for side, reference in ((0, mine), (1, other)):
            worst_fund[side] = max(worst_fund[side], abs(pout[0] - dbm(reference[1])))
            for n in range(2, HARMONICS + 1):
                if dbm(h[n]) - pout[0] > -60:
                    worst_harm[side] = max(worst_harm[side], abs(dbm(h[n]) - dbm(reference[n])))
        print("  %7.2f  %7.2f %7.2f %7.2f  %6.2f  %s  %6.3f  %6.3f" % (
            pin, pout[0], pout[1], pout[2], gain, " ".join("%6.1f" % x for x in dbc),
            pout[0] - pout[1], pout[0] - pout[2]))
    if rows and rows[-1][2] is not None and small_gain is not None:
        last = rows[-1]
        pin = 10 * math.log10((last[1] / 2) ** 2 / (2 * 50) / 1e-3)
        print("\n  compression at the top of the sweep: %.2f dB" % (small_gain - (dbm(last[2][1]) - pin)))
    print("  largest fundamental difference: %.3f dB against our transient, %.3f dB against ngspice (goal 0.05)"
          % tuple(worst_fund))
    print("  largest harmonic difference above -60 dBc: %.3f dB against our transient, %.3f dB against ngspice"
          " (goal 0.5)" % tuple(worst_harm))
    print("  time: HB sweep %.3f s; our transients %.3f s; ngspice transients %.3f s" % (hb.wall, ours_wall, ng_wall))
    print("  ratios: HB sweep / ngspice transients %s (goal 0.2); our transients / ngspice's %s (goal 1.0)"
          % (ratio(hb.wall, ng_wall), ratio(ours_wall, ng_wall)))
    good = good and worst_fund[0] <= 0.05 and worst_fund[1] <= 0.05 and worst_harm[0] <= 0.5 and worst_harm[1] <= 0.5
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
