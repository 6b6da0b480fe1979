#!/usr/bin/env python3
"""The two-pass DC benchmark of the PIN diode: a network of `--diodes` (1000)
PinDiode instances, each biased through its own resistor from a ladder of
supply nodes (half forward, half reverse, so both second-pass states occur),
against the same network of Diode instances, which solve in one pass.

  pindiode_network.py --program PATH [--diodes 1000] [--timeout SECONDS]
                      [--workdir DIR] [--repeat 3]

It checks every forward PIN node against its fixed drop Vi and every
reverse one against the divider of Rr, then prints both runs' figures.
Goal: the two-pass DC takes at most 2 times the Diode network's time.
Exit status 0 when the check held and the goal was met."""
import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from spice_compare import measure_median, read_rawfile, figures, ratio  # noqa: E402

VI = 0.1
RR = 1000.0
R_BIAS = 1000.0


def netlist(kind, diodes):
    lines = ["; %d %s instances biased through resistors" % (diodes, kind)]
    if kind == "PinDiode":
        lines.append("model dm PinDiode Vi=%g Rr=%g Cjo=1e-12" % (VI, RR))
    else:
        lines.append("model dm Diode Is=1e-14 Cjo=1e-12")
    lines.append("V_Source:vp sp 0 Vdc=2")
    lines.append("V_Source:vn sn 0 Vdc=-2")
    for k in range(diodes):
        supply = "sp" if k % 2 == 0 else "sn"
        lines.append("R:r%d %s n%d R=%g" % (k, supply, k, R_BIAS))
        lines.append("dm:d%d n%d 0" % (k, k))
    lines.append("DC:dc1")
    return "\n".join(lines) + "\n"


def check_pin(raw, diodes):
    names, points = read_rawfile(raw)
    values = dict(zip(names, points[0]))
    worst = 0.0
    for k in range(diodes):
        v = values.get("n%d" % k)
        if v is None:
            return "node n%d missing" % k
        expected = VI if k % 2 == 0 else -2 * RR / (RR + R_BIAS)
        worst = max(worst, abs(v.real - expected))
    return None if worst < 1e-9 else "largest deviation %g V" % worst


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--diodes", type=int, default=1000)
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--workdir")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    workdir = args.workdir or tempfile.mkdtemp(prefix="pindiode_network_")
    os.makedirs(workdir, exist_ok=True)
    runs = {}
    for kind in ("PinDiode", "Diode"):
        path = os.path.join(workdir, "%s.net" % kind)
        with open(path, "w") as f:
            f.write(netlist(kind, args.diodes))
        raw = os.path.join(workdir, "%s.raw" % kind)
        command = [os.path.abspath(args.program), "-N", "-r", raw, path]
        runs[kind] = measure_median(command, workdir, args.timeout, os.path.join(workdir, kind + ".log"),
                                    args.repeat)
        print(figures(kind, runs[kind]))
    ok = all(r.status == 0 and not r.timed_out for r in runs.values())
    if ok:
        problem = check_pin(os.path.join(workdir, "PinDiode.raw"), args.diodes)
        if problem:
            print("  PinDiode solution wrong: %s" % problem)
            ok = False
    share = ratio(runs["PinDiode"].wall, runs["Diode"].wall)
    print("  PinDiode/Diode wall time %s (goal at most 2)" % share)
    if ok and runs["Diode"].wall > 0 and runs["PinDiode"].wall > 2 * runs["Diode"].wall:
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
