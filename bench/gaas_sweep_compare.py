#!/usr/bin/env python3
"""The one-device DC sweeps of the GaAs family beside the yardstick
(`ngspice -b`) in the same run, and where the instructions of each go: the
GaAs MESFET (Statz drain current, Idsmod=3, the card of gaas_compare.py)
against the yardstick's level-1 MESFET (nmf) over Vds 0..5 V at Vgs = -1 V,
and KV_FET3 and KV_HEMT1 (ours only; the yardstick has neither) over the
same drain sweep at Vgs = -0.7 V.

  gaas_sweep_compare.py --program PATH [--before PATH] [--ngspice PATH] [--points 10000]
                        [--repeat 3] [--callgrind] [--profile] [--timeout S] [--workdir DIR]

The runs, their medians and ratios and the instruction counts (--callgrind)
are small_circuit_compare.py's, over these cases. With --profile each of our
builds runs each case once more under callgrind, and the inclusive counts of
the device's own evaluation (EvaluateGaAsN, EvaluateKVFET3) and of its kind's
whole DC load are printed with their shares of the run. Exit status 0 when
every run finished."""
import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import small_circuit_compare as small  # noqa: E402

# small_circuit_compare.py's own cases, of which the GaAs sweep is taken.
SMALL_DECKS = small.decks

# What each case's profile names: the evaluation and the DC load of its kind.
PROFILED = {"gaas": (r"gaasn::EvaluateGaAsN\(", r"dc_load<gaasn::Kind>\(ModelKnot\*, int\) \["),
            "kvfet3": (r"kvfet3::EvaluateKVFET3\(", r"dc_load<kvfet3::Kind>\(ModelKnot\*, int\) \["),
            "kvhemt1": (r"kvfet3::EvaluateKVFET3\(", r"dc_load<kvfet3::Kind>\(ModelKnot\*, int\) \[")}


def decks(points):
    """(label, name, our netlist, the yardstick's deck or None, the probes) per case."""
    step = 5.0 / points
    gaas = next(d for d in SMALL_DECKS(points) if d[1] == "gaas")
    sweep = "SweepPlan:sp Start=0 Stop=5 Step=%.12g\nDC:dc1 SweepVar=\"vds\" SweepPlan=\"sp\"\n" % step
    kv = "vds = 0\nmodel fm %s\nV_Source:vg g 0 Vdc=-0.7\nV_Source:vd d 0 Vdc=vds\nfm:f1 d g 0\n" + sweep
    return [gaas,
            ("KV_FET3, %d-point DC sweep" % points, "kvfet3", kv % "KV_FET3", None, None),
            ("KV_HEMT1, %d-point DC sweep" % points, "kvhemt1", kv % "KV_HEMT1 Vco=0.5", None, None)]


def profile(command, directory, log, patterns):
    """The instruction count of one run under callgrind and the inclusive
    counts of the functions matching each pattern (None where not found)."""
    out = os.path.join(directory, "callgrind.out.%d" % os.getpid())
    with open(log, "w") as text:
        done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + command,
                              cwd=directory, stdout=subprocess.DEVNULL, stderr=text, stdin=subprocess.DEVNULL)
    found = [None] * len(patterns)
    total = None
    if done.returncode == 0:
        with open(log) as text:
            match = re.search(r"I\s+refs:\s+([\d,]+)", text.read())
        total = int(match.group(1).replace(",", "")) if match else None
        if patterns:
            annotated = subprocess.run(["callgrind_annotate", "--inclusive=yes", out], capture_output=True,
                                       text=True).stdout
            for line in annotated.splitlines():
                for i, pattern in enumerate(patterns):
                    if found[i] is None and re.search(pattern, line):
                        count = re.match(r"\s*([\d,]+)", line)
                        if count:
                            found[i] = int(count.group(1).replace(",", ""))
    try:
        os.remove(out)
    except OSError:
        pass
    return total, found


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--profile", action="store_true")
    parser.add_argument("--program")
    parser.add_argument("--before")
    parser.add_argument("--points", type=int, default=10000)
    parser.add_argument("--workdir")
    own, _ = parser.parse_known_args()
    if own.profile:
        sys.argv.remove("--profile")
    workdir = own.workdir or tempfile.mkdtemp(prefix="gaas_sweep_compare_")
    if not own.workdir:
        sys.argv += ["--workdir", workdir]
    small.decks = decks
    status = small.main()
    if not own.profile or not own.program:
        return status
    programs = [("ours", own.program)] + ([("before", own.before)] if own.before else [])
    print("profile (inclusive instructions):")
    for label, name, _, _, _ in decks(own.points):
        print(label)
        for who, program in programs:
            command = [os.path.abspath(program), "-N", "-q", "-r", name + ".profile.raw", name + ".net"]
            total, found = profile(command, workdir, os.path.join(workdir, "%s.%s.profile.log" % (name, who)),
                                   PROFILED[name])
            line = "  %-9s %s instructions" % (who, "{:,}".format(total) if total else "n/a")
            for what, count in zip(("evaluation", "DC load"), found):
                if total and count is not None:
                    line += ", %s %s (%.1f %%)" % (what, "{:,}".format(count), 100.0 * count / total)
            print(line, flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
