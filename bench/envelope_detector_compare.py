#!/usr/bin/env python3
"""Envelope analysis of a diode detector beside the yardstick's carrier-
resolved transient (`ngspice -b`) of the same circuit, in the same run: a
1 GHz carrier with a 1 MHz amplitude modulation (1 + 0.5 sin) into a diode
with a 10 kOhm || 10 pF load, over 10 us. Our run is HB Order 5 stepped in
time (10 ns steps); the output's baseband harmonic is the demodulated
voltage. The yardstick's v(3) is averaged over one carrier period around
each of our time points (the carrier ripple on the load), from ten load
time constants on (the transient starts with the load uncharged, the
envelope from the steady state of its first point). Prints both times,
their ratio and the largest difference relative to the largest output.

  envelope_detector_compare.py --program PATH [--ngspice PATH] [--timeout SECONDS]
                               [--workdir DIR] [--step 10e-9]

Exit status 0 when the outputs agree within 1 % of the largest output."""
import argparse
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from spice_compare import measure, read_rawfile  # noqa: E402

TOLERANCE = 0.01
STOP = 10e-6
CARRIER = 1e9
SETTLE = 10 * 10e3 * 10e-12

OURS = """; diode detector: 1 GHz carrier, 1 MHz amplitude modulation
model dm Diode Is=1e-14 N=1.05 Rs=5
V_Source:v1 1 0 Freq[1]=1e9 V[1]=1+0.5*sin(6.283185307179586e6*time)
R:rs 1 2 R=50
dm:d1 2 3
R:rl 3 0 R=10000
C:cl 3 0 C=10e-12
SweepPlan:plan1 Start=0 Stop=%g Step=%g
Options:opt ASCII_Rawfile=yes
HB:hb1 Freq=1e9 Order=5 SweepVar="time" SweepPlan="plan1"
"""

THEIRS = """* diode detector: 1 GHz carrier, 1 MHz amplitude modulation
b1 1 0 v = (1+0.5*sin(6.283185307179586e6*time))*cos(6.283185307179586e9*time)
rs 1 2 50
d1 2 3 dm
rl 3 0 10000
cl 3 0 10p
.model dm d is=1e-14 n=1.05 rs=5
.options temp=25 tnom=25
.tran 10p %g 0 10p
.save v(3)
.end
"""


def our_envelope(path):
    """(time, baseband value of node 3) per plot of our rawfile."""
    names, points = None, []
    with open(path, "rb") as f:
        data = f.read().decode("latin-1")
    result = []
    for plot in data.split("Plotname:")[1:]:
        time = None
        for line in plot.splitlines():
            if line.startswith("Sweep Variables:"):
                fields = line.split()
                time = float(fields[3])
                break
        values = plot.split("Values:")[1].strip().split("\n\n")[0].split("\n")
        # point 0 is DC: index line, then freq, mix, nodes 1, 2, 3, ...
        node3 = values[4].split()[-1].split(",")[0]
        result.append((time, float(node3)))
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--ngspice", default="ngspice")
    parser.add_argument("--timeout", type=float, default=900)
    parser.add_argument("--workdir")
    parser.add_argument("--step", type=float, default=10e-9)
    args = parser.parse_args()
    work = args.workdir or tempfile.mkdtemp(prefix="envelope_detector_")
    try:
        with open(os.path.join(work, "det.net"), "w") as f:
            f.write(OURS % (STOP, args.step))
        with open(os.path.join(work, "det.cir"), "w") as f:
            f.write(THEIRS % STOP)
        ours = measure([os.path.abspath(args.program), "-N", "-r", "det.raw", "det.net"], work, args.timeout,
                       os.path.join(work, "ours.log"))
        theirs = measure([args.ngspice, "-b", "-r", "det_ng.raw", "det.cir"], work, args.timeout,
                         os.path.join(work, "theirs.log"))
        if ours.status or theirs.status:
            print("a run failed:\n", ours.err, theirs.err)
            return 1
        # Our rawfile is text unless asked otherwise: read the plots.
        envelope = our_envelope(os.path.join(work, "det.raw"))
        names, points = read_rawfile(os.path.join(work, "det_ng.raw"))
        t_col = 0
        v_col = [i for i, n in enumerate(names) if n.lower() in ("v(3)", "3")][0]
        times = [p[t_col].real if isinstance(p[t_col], complex) else p[t_col] for p in points]
        volts = [p[v_col].real if isinstance(p[v_col], complex) else p[v_col] for p in points]
        largest = max(abs(v) for _, v in envelope) or 1.0
        worst, at, j = 0.0, 0.0, 0
        period = 1.0 / CARRIER
        for t, v in envelope:
            # The transient starts from an uncharged load (ours from the
            # steady state of the first point): compared after ten load
            # time constants, and where a whole carrier period is inside it.
            if t < SETTLE or t + period / 2 > STOP:
                continue
            # The mean over one carrier period centred on t (trapezoids).
            lo, hi = t - period / 2, t + period / 2
            while j + 1 < len(times) and times[j + 1] < lo:
                j += 1
            area, k = 0.0, j
            while k + 1 < len(times) and times[k] < hi:
                a, b = max(times[k], lo), min(times[k + 1], hi)
                if b > a:
                    span = times[k + 1] - times[k]
                    fa = volts[k] + (volts[k + 1] - volts[k]) * (a - times[k]) / span
                    fb = volts[k] + (volts[k + 1] - volts[k]) * (b - times[k]) / span
                    area += (fa + fb) / 2 * (b - a)
                k += 1
            mean = area / period
            if abs(mean - v) > worst:
                worst, at = abs(mean - v), t
        print("envelope (ours):  %.3f s wall, %.3f s cpu, %d points" % (ours.wall, ours.cpu, len(envelope)))
        print("transient (ngspice): %.3f s wall, %.3f s cpu" % (theirs.wall, theirs.cpu))
        print("time ratio (ours / ngspice, wall): %.4f" % (ours.wall / theirs.wall if theirs.wall else float("nan")))
        print("largest difference: %.4g V (%.3g %% of %.4g V) at %.4g s" % (worst, 100 * worst / largest, largest, at))
        return 0 if worst <= TOLERANCE * largest else 1
    finally:
        if not args.workdir:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
