#!/usr/bin/env python3
"""Device-bypass benchmark: --count full-wave diode bridges, each into its own
RC load, driven in parallel from one floating 10 V, 1 MHz sine, in transient
over --periods periods. Runs our simulator without and with DeviceBypass and
the yardstick (`ngspice -b`, which bypasses by default) in one go, with the
same reltol 1e-3 and maximum step, and prints the three processor and wall
times, peak memory, the ratios, the machine's load and the largest
differences of the first bridge's load voltage between the runs.

  tran_bridge.py --program PATH [--before PATH] [--ngspice PATH] [--count 1000]
                 [--periods 20] [--repeat 1] [--workdir DIR]

With --repeat N the runs alternate (each round runs every program once, in
turn) and each figure is the run with the median processor time of its N.
--before times another build on the netlist without bypass in the same
rounds (a speed change: its rawfile must equal ours byte for byte but for
the date line, which is checked).

Exit status 0 when both of our runs agree with ngspice within 5 % of the
load voltage's swing, as tran_compare.py asks of the single bridge, and the
--before build's rawfile is ours."""
import argparse
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tran_compare import measure, read_raw, largest_difference, TOLERANCE  # noqa: E402


def netlists(count, periods, directory):
    """Writes bridges.net (ours, without bypass), bridges_bypass.net (ours,
    with it) and bridges.cir (ngspice). Bridge k loads 10 nF parallel to
    1 kOhm + k Ohm, so the bridges are not copies of each other."""
    stop = periods * 1e-6
    ours = ["model dm Diode Is=1e-14 Rs=1 Tt=1e-9 Cjo=1e-12",
            "V_Source:v1 a b V_Tran=damped_sin(time, 0, 10, 1e6, 0, 0)",
            "R:rg b 0 R=1e6"]
    theirs = [f"{count} diode bridges", ".model dm d(is=1e-14 rs=1 tt=1e-9 cjo=1e-12)",
              "v1 a b sin(0 10 1meg)", "rg b 0 1meg"]
    for k in range(1, count + 1):
        ours += [f"dm:d1_{k} a p{k}", f"dm:d2_{k} b p{k}", f"dm:d3_{k} 0 a", f"dm:d4_{k} 0 b",
                 f"R:rl{k} p{k} 0 R={1000 + k}", f"C:cl{k} p{k} 0 C=10e-9"]
        theirs += [f"d1_{k} a p{k} dm", f"d2_{k} b p{k} dm", f"d3_{k} 0 a dm", f"d4_{k} 0 b dm",
                   f"rl{k} p{k} 0 {1000 + k}", f"cl{k} p{k} 0 10n"]
    ours.append("Options:o1 V_RelTol=1e-3 I_RelTol=1e-3")
    tran = f"Tran:t1 StopTime={stop!r} MaxTimeStep=10e-9 StatusLevel=0"
    theirs += [".options reltol=1e-3", ".save v(p1)", f".tran 10n {stop!r} 0 10n", ".end"]
    for name, lines in (("bridges.net", ours + [tran]), ("bridges_bypass.net", ours + [tran + " DeviceBypass=yes"]),
                        ("bridges.cir", theirs)):
        with open(os.path.join(directory, name), "w") as out:
            out.write("\n".join(lines) + "\n")


def median_runs(commands, directory, repeat):
    """Per command, the run with the median processor time of `repeat` runs,
    the commands alternating round by round."""
    runs = [[] for _ in commands]
    for _ in range(max(1, repeat)):
        for command, kept in zip(commands, runs):
            kept.append(measure(command, directory))
    return [sorted(kept, key=lambda r: r[3])[len(kept) // 2] for kept in runs]


def same_rawfile(first, second):
    """Whether two rawfiles are equal byte for byte but for the Date line."""
    def body(path):
        with open(path, "rb") as f:
            return b"".join(line for line in f if not line.startswith(b"Date:"))
    return body(first) == body(second)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--before", help="another build, timed without bypass in the same rounds")
    parser.add_argument("--ngspice", default="ngspice")
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--periods", type=int, default=20)
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--workdir")
    args = parser.parse_args()
    work = args.workdir or tempfile.mkdtemp(prefix="tran_bridge_")
    os.makedirs(work, exist_ok=True)
    netlists(args.count, args.periods, work)
    program = os.path.abspath(args.program)
    commands = [[args.ngspice, "-b", "-r", "theirs.raw", "bridges.cir"],
                [program, "-N", "-r", "plain.raw", "bridges.net"],
                [program, "-N", "-r", "bypass.raw", "bridges_bypass.net"]]
    names = ["ngspice", "ours, no bypass", "ours, bypass"]
    if args.before:
        commands.append([os.path.abspath(args.before), "-N", "-r", "before.raw", "bridges.net"])
        names.append("before, no bypass")
    load_before = os.getloadavg()[0]
    runs = median_runs(commands, work, args.repeat)
    load_after = os.getloadavg()[0]
    theirs, plain, bypass = runs[:3]
    print(f"{args.count} diode bridges over {args.periods} periods, medians of {max(1, args.repeat)} alternating "
          f"runs (load average {load_before:.1f} before, {load_after:.1f} after)")
    for name, run in zip(names, runs):
        print(f"  {name:18s} status {run[0]}, {run[3]:.2f} s processor, {run[1]:.2f} s wall, {run[2]} KiB")
    if any(run[0] for run in runs):
        return 1
    for name, run in zip(names[1:], runs[1:]):
        print(f"  {name} against ngspice: processor-time ratio {run[3] / max(theirs[3], 1e-3):.2f}, "
              f"wall-time ratio {run[1] / max(theirs[1], 1e-3):.2f}")
    same = not args.before or same_rawfile(os.path.join(work, "plain.raw"), os.path.join(work, "before.raw"))
    if args.before:
        print(f"  rawfile of the --before build: {'the same' if same else 'DIFFERENT'}")
    t0, v0 = read_raw(os.path.join(work, "plain.raw"), "p1", 1)
    t1, v1 = read_raw(os.path.join(work, "bypass.raw"), "p1", 1)
    t2, v2 = read_raw(os.path.join(work, "theirs.raw"), "p1", 0)
    swing = max(v2) - min(v2)
    ours_apart = largest_difference(t0, v0, t1, v1)
    plain_apart, bypass_apart = largest_difference(t0, v0, t2, v2), largest_difference(t1, v1, t2, v2)
    print(f"  load voltage of bridge 1 (swing {swing:.3f} V, final {statistics.fmean(v1[-10:]):.3f} V): "
          f"bypass against no bypass {ours_apart:.3e} V; against ngspice {plain_apart:.3e} V without bypass, "
          f"{bypass_apart:.3e} V with it")
    return 0 if same and max(plain_apart, bypass_apart) <= TOLERANCE * swing else 1


if __name__ == "__main__":
    sys.exit(main())
