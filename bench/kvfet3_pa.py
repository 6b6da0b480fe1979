#!/usr/bin/env python3
"""The power amplifier benchmark of the scalable HEMT: a KV_HEMT1 cell
(Ugw 100 um x 8 fingers of a 100 um x 4 card, compression on, dispersion
corner 1/(2 pi Rdb Cbs) = 1 MHz, far below the tone) at 2 GHz with bias tees,
10 pF coupling and a 50 Ohm source and load.

  kvfet3_pa.py --program PATH [--ngspice PATH] [--points 20] [--periods 1600]
               [--order 16] [--timeout SECONDS] [--workdir DIR] [--repeat 1]

It times, in the same run:
  - harmonic balance, one tone, `--order` harmonics (16), an input-power sweep of
    `--points` points from -10 dBm in 1 dB steps;
  - our transient of the same circuit at the last sweep point, run for
    `--periods` periods (eight times Rdb Cbs by default) to its steady state;
  - where the program builds the GaAs MESFET kind, the same sweep with a
    "GaAs" cell in place of the HEMT, and ngspice's transient of that
    amplifier with a Statz MESFET (z device), for scale.
It compares the sweep's last point with the transient's last period (FFT):
the fundamental within 0.05 dB and the harmonics above -60 dBc within 0.5 dB
(at 9 dBm the top harmonics of a 16-harmonic solution carry its truncation;
--order 64 shows them agreeing).
Goals: the sweep at most 1.5 times the MESFET sweep and at most 0.2 times our
transient to steady state. Exit status 0 when the comparison agreed."""
import argparse
import cmath
import math
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from spice_compare import measure_median, read_rawfile, figures, ratio  # noqa: E402

FREQ = 2e9
HARMONICS = 16

HEMT_CARD = ("model hm KV_HEMT1 Ugw=100e-6 Ngf=4 Rd=1 Rs=0.5 Rg=1 Rdb=1e3 Cbs=1.6e-10 Tau=2e-12 "
             "Deltgm=0.02 Vco=0 Vbc=0.4 Vba=0.5 Mu=0.1 Vgo=0.3 Kapa=0.1 Kapaac=0.05 Peff=5 Lambda=0.2")
HEMT_CELL = "hm:h1 d g 0 Ugw=100e-6 N=8"
MESFET_CARD = "model mm GaAs Vto=-1.5 Beta=0.1 Lambda=0.05 Alpha=2 Rd=1 Rs=0.5 Rg=1 Cgs=0.5p Cgd=0.1p"
MESFET_CELL = "mm:m1 d g 0"

CIRCUIT = """pin = %(pin)s
amp = sqrt(8*50*10^((pin-30)/10))
%(card)s
V_Source:vs src 0 Vdc=0 %(drive)s
R:rs src in R=50
C:cin in g C=10e-12
L:lg gb g L=100e-9
V_Source:vgg gb 0 Vdc=-0.6
%(cell)s
L:ld dd d L=100e-9
V_Source:vdd dd 0 Vdc=4
C:cout d out C=10e-12
R:rl out 0 R=50
%(analysis)s
"""

NGSPICE_DECK = """* MESFET amplifier, transient
vs src 0 sin(0 {amp} 2e9)
rs src in 50
cin in g 10p
lg gb g 100n
vgg gb 0 -0.6
z1 d g 0 mm
ld dd d 100n
vdd dd 0 4
cout d out 10p
rl out 0 50
.model mm nmf vto=-1.5 beta=0.1 lambda=0.05 alpha=2 rd=1 rs=0.5 cgs=0.5p cgd=0.1p
.tran 5p {stop}
.end
"""


def hb_netlist(card, cell, points, order):
    return CIRCUIT % {"pin": -10, "card": card, "cell": cell, "drive": "V[1]=amp",
                      "analysis": "SweepPlan:pw Start=-10 Stop=%d Step=1\nHB:hb1 Freq=%g Order=%d SweepVar=\"pin\" "
                                  "SweepPlan=\"pw\"" % (-10 + points - 1, FREQ, order)}


def tran_netlist(card, cell, pin, periods):
    return CIRCUIT % {"pin": pin, "card": card, "cell": cell,
                      "drive": "V_Tran=damped_sin(time, 0, amp, %g, 0, 0)" % FREQ,
                      "analysis": "Tran:t1 StopTime=%g MaxTimeStep=%g" % (periods / FREQ, 1 / FREQ / 512)}


def last_period(times, values, end, period, harmonics, samples=1024):
    """Peak phasors 0..harmonics of [end - period, end], interpolated linearly."""
    x, at = [], 1
    for k in range(samples):
        t = end - period + period * k / samples
        while at + 1 < len(times) and times[at] < t:
            at += 1
        t0, t1 = times[at - 1], times[at]
        a = (t - t0) / (t1 - t0) if t1 > t0 else 1.0
        x.append(values[at - 1] * (1 - a) + values[at] * a)
    out = []
    for h in range(harmonics + 1):
        s = sum(x[k] * cmath.exp(-2j * math.pi * h * k / samples) for k in range(samples))
        out.append((1 if h == 0 else 2) * s / samples)
    return out


def last_plot(path):
    """The names and points of the last plot of a rawfile that holds one plot
    per sweep point (our swept analyses write them one after the other)."""
    with open(path, "rb") as f:
        data = f.read()
    tail = path + ".last"
    with open(tail, "wb") as f:
        f.write(data[data.rfind(b"Plotname:"):])
    return read_rawfile(tail)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--ngspice", default="ngspice")
    parser.add_argument("--points", type=int, default=20)
    parser.add_argument("--periods", type=int, default=1600)
    parser.add_argument("--order", type=int, default=HARMONICS)
    parser.add_argument("--timeout", type=float, default=900)
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--workdir")
    args = parser.parse_args()
    work = args.workdir or tempfile.mkdtemp(prefix="kvfet3_pa_")
    os.makedirs(work, exist_ok=True)

    def write(name, text):
        with open(os.path.join(work, name), "w") as f:
            f.write(text)
        return name

    top = -10 + args.points - 1
    write("hemt_hb.net", hb_netlist(HEMT_CARD, HEMT_CELL, args.points, args.order))
    write("hemt_tran.net", tran_netlist(HEMT_CARD, HEMT_CELL, top, args.periods))
    sweep = measure_median([args.program, "-N", "-r", "hemt_hb.raw", "hemt_hb.net"], work, args.timeout,
                           os.path.join(work, "hemt_hb.log"), args.repeat)
    tran = measure_median([args.program, "-N", "-r", "hemt_tran.raw", "hemt_tran.net"], work, args.timeout,
                          os.path.join(work, "hemt_tran.log"), args.repeat)
    print("KV_HEMT1 power amplifier at 2 GHz (%d-point sweep, %d harmonics; transient %d periods)" %
          (args.points, args.order, args.periods))
    print(figures("HB sweep", sweep))
    print(figures("transient", tran))
    print("  sweep / transient to steady state: %s (goal <= 0.2)" % ratio(sweep.wall, tran.wall))

    agreed = False
    if sweep.status == 0 and tran.status == 0:
        names, points = last_plot(os.path.join(work, "hemt_hb.raw"))
        d = names.index("out")
        hb = [p[d] for p in points[-(args.order + 1):]]
        tnames, tpoints = read_rawfile(os.path.join(work, "hemt_tran.raw"))
        c = tnames.index("out")
        times = [p[0] for p in tpoints]
        steady = last_period(times, [p[c] for p in tpoints], times[-1], 1 / FREQ, HARMONICS)
        fundamental = abs(hb[1])
        worst_f = 20 * math.log10(abs(steady[1]) / fundamental)
        print("  at %d dBm: fundamental %.4g V, transient/HB %+.4f dB (within 0.05 dB)" % (top, fundamental, worst_f))
        agreed = abs(worst_f) <= 0.05
        for h in range(2, HARMONICS + 1):
            level = 20 * math.log10(abs(hb[h]) / fundamental) if abs(hb[h]) > 0 else -400
            if level < -60:
                continue
            diff = 20 * math.log10(abs(steady[h]) / abs(hb[h]))
            print("    harmonic %2d at %6.1f dBc: transient/HB %+.3f dB (within 0.5 dB)" % (h, level, diff))
            agreed = agreed and abs(diff) <= 0.5

    # The MESFET amplifier, where this program builds the GaAs kind.
    write("mesfet_hb.net", hb_netlist(MESFET_CARD, MESFET_CELL, args.points, args.order))
    mesfet = measure_median([args.program, "-N", "-r", "mesfet_hb.raw", "mesfet_hb.net"], work, args.timeout,
                            os.path.join(work, "mesfet_hb.log"), args.repeat)
    if mesfet.status == 0:
        print(figures("MESFET HB", mesfet))
        print("  HEMT sweep / MESFET sweep: %s (goal <= 1.5)" % ratio(sweep.wall, mesfet.wall))
    else:
        print("  MESFET sweep: not available from this program (the GaAs kind is not built); no ratio")
    amp = math.sqrt(8 * 50 * 10 ** ((top - 30) / 10))
    write("mesfet_tran.cir", NGSPICE_DECK.format(amp=amp, stop=args.periods / FREQ))
    ng = measure_median([args.ngspice, "-b", "-r", "mesfet_tran.ng.raw", "mesfet_tran.cir"], work, args.timeout,
                        os.path.join(work, "mesfet_tran.log"), args.repeat)
    print(figures("ngspice z", ng))
    print("  HEMT sweep / ngspice MESFET transient: %s" % ratio(sweep.wall, ng.wall))
    print("comparison %s" % ("agreed" if agreed else "DISAGREED"))
    return 0 if agreed else 1


if __name__ == "__main__":
    sys.exit(main())
