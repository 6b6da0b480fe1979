#!/usr/bin/env python3
"""Edge-coupled stripline band-pass filter and a printed-circuit bundle
swept over its length, both of the older element library, in one run.

(1) Five quarter-wave SCLIN sections (a 4-resonator Chebyshev band-pass
filter, 0.1 dB ripple, 10 % bandwidth at 2 GHz, on a lossless board of
Er 2.2 between plates 1.5748 mm apart, zero-thickness strips) between
50 Ohm ports at 1000 frequencies. Each section enters on strip a (terminal
1) and leaves on strip b at the far end (terminal 3); terminals 2 and 4 are
open. Beside it a numpy script of the same filter from Cohn's closed forms:
Ze, Zo = 30 pi / sqrt(Er) K(k')/K(k) with ke = tanh(pi w/2b) tanh(pi (w+s)/2b)
and ko = tanh(pi w/2b) coth(pi (w+s)/2b), the complete elliptic integrals by
the arithmetic-geometric mean, and the open-ended coupled section's ABCD
    A = D = (Ze + Zo) / (Ze - Zo) cos t,   C = 2 j sin t / (Ze - Zo),
    B = j ((Ze - Zo)^2 - (Ze + Zo)^2 cos^2 t) / (2 (Ze - Zo) sin t)
cascaded over all frequencies at once. The widths and spacings come from
the J-inverter design (Ze, Zo = Z0 (1 +- Z0 J + (Z0 J)^2)) inverted exactly
through the nome: K(k')/K(k) = r gives q = exp(-pi r), k = (theta2/theta3)^2.
Prints both times, their ratio and the largest |S21| difference in dB.

(2) A PCLIN4 bundle of four strips on a two-layer board swept over its
length by a ParamSweep (20 values), S-parameters at 1000 frequencies per
value; the same netlist with one value, and one value at one frequency,
separate the cross-section solve from the frequency loop: the solve runs
once per parameter set, so the 20-value run costs about 20 times the
one-value run, the 20-value run at one frequency holds the solves, and a
breakpoint on the solver under gdb (when present) counts them.

  corva_sclin_filter_compare.py --program PATH [--points 1000] [--values 20] [--workdir DIR]

Exit status 0 when every run succeeds and |S21| agrees with the closed
forms within 0.01 dB wherever |S21| is above -60 dB."""
import argparse
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from distributed_tl_chain_compare import abcd_to_s, read_s, run, star  # noqa: E402

ER, B = 2.2, 1.5748e-3
C0 = 2.997925e8
Z0 = 50.0
F0, BANDWIDTH = 2e9, 0.1
# Chebyshev low-pass prototype, 0.1 dB ripple, four resonators.
G = (1.0, 1.1088, 1.3061, 1.7703, 0.8180, 1.3554)
F_START, F_STOP = 0.5e9, 3.5e9
LENGTH = C0 / (4 * F0 * math.sqrt(ER))
DB_TOLERANCE, DB_FLOOR = 0.01, -60.0


def ellipk(k):
    """K(k) by the arithmetic-geometric mean (k < 1)."""
    a, b = np.ones_like(k), np.sqrt(1 - k * k)
    for _ in range(40):
        a, b = (a + b) / 2, np.sqrt(a * b)
    return np.pi / (2 * a)


def kpk(k):
    """K(k')/K(k)."""
    return ellipk(np.sqrt(1 - k * k)) / ellipk(k)


def modulus(r):
    """The k with K(k')/K(k) = r, from the nome q = exp(-pi r)."""
    q = math.exp(-math.pi * r)
    theta2 = 2 * sum(q ** ((n + 0.5) ** 2) for n in range(30))
    theta3 = 1 + 2 * sum(q ** (n * n) for n in range(1, 30))
    return (theta2 / theta3) ** 2


def cohn(w, s):
    """Even and odd impedances of the edge-coupled pair of widths w and gap s."""
    a, b = np.tanh(np.pi * w / (2 * B)), np.tanh(np.pi * (w + s) / (2 * B))
    z = 30 * np.pi / np.sqrt(ER)
    return z * kpk(a * b), z * kpk(a / b)


def design():
    """(w, s) of each section from its inverter's even and odd impedances."""
    sections = []
    for j in range(len(G) - 1):
        if j == 0 or j == len(G) - 2:
            zj = math.sqrt(math.pi * BANDWIDTH / (2 * G[j] * G[j + 1]))
        else:
            zj = math.pi * BANDWIDTH / (2 * math.sqrt(G[j] * G[j + 1]))
        ze, zo = Z0 * (1 + zj + zj * zj), Z0 * (1 - zj + zj * zj)
        ke, ko = modulus(ze * math.sqrt(ER) / (30 * math.pi)), modulus(zo * math.sqrt(ER) / (30 * math.pi))
        w = 2 * B / math.pi * math.atanh(math.sqrt(ke * ko))
        sections.append((w, 2 * B / math.pi * math.atanh(math.sqrt(ke / ko)) - w))
    return sections


def cascade(sections, freqs):
    """S of the filter at every frequency at once; the time it takes."""
    start = time.perf_counter()
    t = 2 * np.pi * freqs * math.sqrt(ER) / C0 * LENGTH
    c, s = np.cos(t), np.sin(t)
    total = None
    for w, gap in sections:
        ze, zo = cohn(np.array(w), np.array(gap))
        d, m = ze - zo, ze + zo
        part = abcd_to_s((m / d * c, 1j * (d * d - m * m * c * c) / (2 * d * s), 2j * s / d, m / d * c), Z0)
        total = part if total is None else star(total, part)
    return np.array(total), time.perf_counter() - start


def filter_netlist(sections, points, directory):
    lines = [f"model sb SSUB Er={ER} Mur=1 B={B} T=0 TanD=0", f"Port:p1 n0 0 Num=1 Z={Z0}"]
    for i, (w, gap) in enumerate(sections):
        lines.append(f"SCLIN:c{i} n{i} a{i} n{i + 1} b{i} Subst=\"sb\" W={w!r} S={gap!r} L={LENGTH!r}")
    lines += [f"Port:p2 n{len(sections)} 0 Num=2 Z={Z0}",
              f"SweepPlan:lin Start={F_START} Stop={F_STOP} Lin={points}",
              "S_Param:sp1 SweepVar=\"freq\" SweepPlan=\"lin\""]
    with open(os.path.join(directory, "sclin_filter.net"), "w") as out:
        out.write("\n".join(lines) + "\n")


def bundle_netlist(name, values, points, directory, strips=True):
    """Four 0.5 mm strips, two on each metal layer of an FR4 board with
    copper loss, swept over their length from 10 to 48 mm."""
    lines = ["; four coupled printed-circuit strips swept over their length",
             "model fr4 PCSUB N=3 Er=4.3 H=0.4e-3 Hu=1e-3 Hl=0 T=35e-6 Cond=5.8e7 W=10e-3",
             "len = 10e-3"]
    lines += [f"Port:p{i} {i} 0 Num={i} Z=50" for i in range(1, 9)]
    if strips:
        lines.append("PCLIN4:b1 1 2 3 4 5 6 7 8 Subst=\"fr4\" W1=0.5e-3 S1=2e-3 CLayer1=2 W2=0.5e-3 S2=3.5e-3 "
                     "CLayer2=2 W3=0.5e-3 S3=5e-3 CLayer3=1 W4=0.5e-3 S4=6.5e-3 CLayer4=1 L=len")
    else:
        lines += [f"R:r{i} {i} 0 R=50" for i in range(1, 9)]
    freq = f"Start=0.1e9 Stop=10e9 Lin={points}" if points > 1 else "Pt=1e9"
    lines += [f"SweepPlan:lin {freq}", "S_Param:sp1 SweepVar=\"freq\" SweepPlan=\"lin\""]
    if values > 1:
        step = 2e-3
        lines += [f"SweepPlan:lengths Start=10e-3 Stop={10e-3 + step * (values - 1)!r} Step={step}",
                  "ParamSweep:sweep1 SweepVar=\"len\" SweepPlan=\"lengths\" SimInstanceName=\"sp1\""]
    with open(os.path.join(directory, name), "w") as out:
        out.write("\n".join(lines) + "\n")


def best_of(command, directory, repeats):
    """The shortest of a few runs (status of the last), to steady a loaded machine."""
    results = [run(command, directory) for _ in range(repeats)]
    return results[-1][0], min(r[1] for r in results)


def count_solves(program, work, values, points):
    """The cross-section solves of a small sweep, counted at a breakpoint on
    the solver (None without gdb)."""
    gdb = shutil.which("gdb")
    if not gdb:
        return None
    bundle_netlist("pc_count.net", values, points, work)
    with open(os.path.join(work, "pc_count.gdb"), "w") as script:
        script.write("set pagination off\nbreak corva::pc_solve\ncommands 1\nsilent\ncontinue\nend\n"
                     "run -N -r pc_count.raw pc_count.net\ninfo breakpoints\n")
    result = subprocess.run([gdb, "-q", "-batch", "-x", "pc_count.gdb", program], cwd=work, capture_output=True,
                            text=True, stdin=subprocess.DEVNULL)
    hits = re.search(r"breakpoint already hit (\d+) time", result.stdout)
    return int(hits.group(1)) if hits else 0


def bundle(program, values, points, work, repeats):
    runs = {"empty": ("pc_empty.net", 1, 1, False), "one frequency": ("pc_one_freq.net", 1, 1, True),
            "swept, one frequency": ("pc_sweep_one_freq.net", values, 1, True),
            "one value": ("pc_one.net", 1, points, True), "swept": ("pc_sweep.net", values, points, True)}
    times = {}
    for key, (name, count, freqs, strips) in runs.items():
        bundle_netlist(name, count, freqs, work, strips)
        status, seconds = best_of([program, "-N", "-r", name.replace(".net", ".raw"), name], work, repeats)
        if status != 0:
            print(f"PCLIN4 run {name} failed (status {status}); see {work}/log.txt")
            return False
        times[key] = seconds
    raw = open(os.path.join(work, "pc_sweep.raw"), "rb").read()
    plots = raw.count(b"\nPlotname:") + raw.startswith(b"Plotname:")
    solve = (times["swept, one frequency"] - times["one frequency"]) / max(values - 1, 1)
    loop = (times["one value"] - times["one frequency"]) / max(points - 1, 1)
    print(f"PCLIN4 bundle (4 strips on 2 layers), {values} lengths by ParamSweep x {points} frequencies "
          f"({plots} plots in the rawfile)")
    print(f"  swept run:            {times['swept']:.3f} s")
    print(f"  one value:            {times['one value']:.3f} s")
    print(f"  at one frequency:     {times['one frequency']:.3f} s one value, {times['swept, one frequency']:.3f} s "
          f"{values} values; 8 ports alone {times['empty']:.3f} s")
    print(f"  per value:            {solve * 1e3:.2f} ms (field solve and set-up, from the one-frequency runs)")
    print(f"  per frequency:        {loop * 1e6:.1f} us (one value's 1000-point loop less its one-point run)")
    print(f"  swept / {values} x one value = {times['swept'] / max(values * times['one value'], 1e-3):.2f}")
    counted = count_solves(program, work, 3, 50)
    if counted is not None:
        print(f"  field solves counted under gdb for 3 values x 50 frequencies: {counted}")
        if counted != 3:
            print("  the field solve does not run once per parameter set")
            return False
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--points", type=int, default=1000)
    parser.add_argument("--values", type=int, default=20)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--workdir")
    parser.add_argument("--cascade-only", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.cascade_only:
        cascade(design(), np.linspace(F_START, F_STOP, args.points))
        return 0
    program = os.path.abspath(args.program)
    work = args.workdir or tempfile.mkdtemp(prefix="corva_sclin_filter_")
    os.makedirs(work, exist_ok=True)
    sections = design()
    filter_netlist(sections, args.points, work)
    ours = best_of([program, "-N", "-r", "sclin_filter.raw", "sclin_filter.net"], work, args.repeats)
    if ours[0] != 0:
        print(f"our filter run failed (status {ours[0]}); see {work}/log.txt")
        return 1
    freqs, s = read_s(os.path.join(work, "sclin_filter.raw"))
    expected, vectorised = cascade(sections, freqs)
    script = best_of([sys.executable, os.path.abspath(__file__), "--program", args.program, "--cascade-only",
                      "--points", str(args.points)], work, args.repeats)
    ours_db, closed_db = 20 * np.log10(np.abs(s[2])), 20 * np.log10(np.abs(expected[2]))
    shown = closed_db > DB_FLOOR
    worst = float(np.max(np.abs(ours_db - closed_db)[shown]))
    worst_all = float(np.max(np.abs(ours_db - closed_db)))
    centre = int(np.argmin(np.abs(freqs - F0)))
    print(f"SCLIN band-pass filter, {len(sections)} quarter-wave sections ({LENGTH * 1e3:.3f} mm) at "
          f"{F0 / 1e9:g} GHz, {args.points} frequencies")
    for i, (w, gap) in enumerate(sections):
        ze, zo = cohn(np.array(w), np.array(gap))
        print(f"  section {i + 1}: W {w * 1e3:.4f} mm, S {gap * 1e3:.4f} mm, Ze {float(ze):.2f}, Zo {float(zo):.2f} Ohm")
    print(f"  |S21| at {freqs[centre] / 1e9:.4f} GHz: ours {ours_db[centre]:.4f} dB, closed forms "
          f"{closed_db[centre]:.4f} dB")
    print(f"  ours:      status {ours[0]}, {ours[1]:.3f} s")
    print(f"  cascade:   {vectorised * 1e3:.2f} ms (numpy, Cohn's closed forms)")
    print(f"  numpy run: {script[1]:.3f} s (the whole script: interpreter, numpy, design, cascade)")
    print(f"  ratio to the numpy run {ours[1] / max(script[1], 1e-3):.2f} (goal <= 3), "
          f"to the cascade alone {ours[1] / max(vectorised, 1e-6):.1f}")
    print(f"  largest |S21| difference: {worst:.2e} dB where |S21| > {DB_FLOOR:g} dB, {worst_all:.2e} dB overall")
    ok = bundle(program, args.values, args.points, work, args.repeats)
    return 0 if ok and worst <= DB_TOLERANCE else 1


if __name__ == "__main__":
    sys.exit(main())
