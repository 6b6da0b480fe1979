#!/usr/bin/env python3
"""The lossy-line transients of tests/netlists beside ngspice decks of their
own: each single line of a netlist becomes, in one deck, ngspice's TXL and,
in another, its LTRA, with the R, L, G and C the line has at the frequency
the transient takes its line form at (1/StopTime, at least 10 MHz), the
same sources, resistors and .tran step; our run is the netlist itself.
LTRA takes no line with both R and G: such a line's LTRA leaves out G (the
script says so), and only TXL is the whole line there.

The R, L, G, C of a line come from our own S-parameters of the line alone
between 50 Ohm ports, swept up to that frequency: with the chain matrix
(A, B, C, D) of the symmetric two-port, Zc = sqrt(B / C) and
gamma l = log(A + B / Zc), its phase unwrapped along the sweep; then
R + jwL = gamma l Zc and G + jwC = gamma l / Zc over a length of 1.

For every far end the script prints the largest and the rms difference of
our voltage from TXL's and from LTRA's, and TXL's from LTRA's (how far apart
the two references lie), all on the references' time points. Coupled lines
(a coupler, coupled pairs) have no single TXL or LTRA and are left out of
the decks, with the resistors that only they connect.

  lossy_line_decks.py --program PATH [--ngspice PATH] [--netlists DIR] [--workdir DIR]
"""
import argparse
import math
import os
import re
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from distributed_tl_chain_compare import read_s, run  # noqa: E402
from distributed_tran_chain_compare import read_real  # noqa: E402

# Netlist, the single lines of it (their instance labels), the far ends
# compared. The other lines of a netlist (coupled ones) are left out.
CASES = [
    ("distributed_tran_mstl_lossy", ["MSTL:x1"], ["b"]),
    ("distributed_tran_tl_lossy", ["TL:t1"], ["b"]),
    ("distributed_tran_tl_floating", ["TL:t1", "TL:t2"], ["b1", "b2"]),
    ("env_kind_lossy_lines_tran", ["CPWTL:X1", "SLTL:X2", "SSTL:X3", "SLOTTL:X4", "COAXTL:X5"],
     ["n2", "a2", "c2", "d2", "e2"]),
    ("corva_pc_tran", ["PCTRACE:T1", "PCLIN1:T2", "PCCURVE:T3"], ["b", "g", "k"]),
    ("corva_ml2_tran", ["MCURVE:R1"], ["c2"]),
]
SWEEP = 64


def cards(path):
    """The netlist's cards, comments and blank lines dropped."""
    out = []
    for line in open(path):
        line = line.strip()
        if line and not line.startswith(";"):
            out.append(line)
    return out


def split_card(card):
    """(label, nodes, parameters) of an element card."""
    tokens = card.split()
    nodes = []
    for token in tokens[1:]:
        if "=" in token:
            break
        nodes.append(token)
    return tokens[0], nodes, tokens[1 + len(nodes):]


def transient_settings(all_cards):
    for card in all_cards:
        if card.startswith("Tran:"):
            values = dict(t.split("=", 1) for t in card.split()[1:] if "=" in t)
            return float(values["StopTime"]), float(values["MaxTimeStep"])
    raise ValueError("no Tran card")


def line_rlgc(program, models, card, f0, work, tag):
    """R, L, G, C (totals over the line) of one line card at f0."""
    label, nodes, params = split_card(card)
    ports = ["1", "2"] if len(nodes) == 2 else ["1", "0", "2", "0"]
    text = models + ["Port:p1 1 0 Num=1 Z=50", "Port:p2 2 0 Num=2 Z=50",
                     " ".join([label] + ports + params),
                     f"SweepPlan:pts Start={f0 / SWEEP:.12g} Stop={f0:.12g} Lin={SWEEP}",
                     "S_Param:sp1 SweepVar=\"freq\" SweepPlan=\"pts\""]
    name = f"rlgc_{tag}"
    with open(os.path.join(work, name + ".net"), "w") as out:
        out.write("\n".join(text) + "\n")
    code, _ = run([program, "-N", "-r", name + ".raw", name + ".net"], work)
    if code != 0:
        raise RuntimeError(f"S-parameters of {card} failed")
    freqs, s = read_s(os.path.join(work, name + ".raw"))
    s11, s12, s21, s22 = s
    z0 = 50.0
    a = ((1 + s11) * (1 - s22) + s12 * s21) / (2 * s21)
    b = z0 * ((1 + s11) * (1 + s22) - s12 * s21) / (2 * s21)
    c = ((1 - s11) * (1 - s22) - s12 * s21) / (2 * s21 * z0)
    zc = np.sqrt(b / c)
    zc = np.where(zc.real < 0, -zc, zc)
    e = a + b / zc
    gamma = np.log(np.abs(e)) + 1j * np.unwrap(np.angle(e))
    w = 2 * math.pi * freqs[-1]
    series, shunt = gamma[-1] * zc[-1], gamma[-1] / zc[-1]
    # A loss below the rounding of the reactance is none (a perfect conductor
    # or dielectric gives +-1e-15 Ohm).
    r = series.real if abs(series.real) > 1e-9 * abs(series.imag) else 0.0
    g = shunt.real if abs(shunt.real) > 1e-9 * abs(shunt.imag) else 0.0
    return r, series.imag / w, g, shunt.imag / w


def translate(card):
    """An ngspice card for a source or resistor card of ours, or None."""
    label, nodes, params = split_card(card)
    kind, name = label.split(":", 1)
    if kind == "R":
        value = dict(p.split("=", 1) for p in params)["R"]
        return f"r{name} {nodes[0]} {nodes[1]} {value}"
    if kind == "V_Source":
        rest = " ".join(params)
        found = re.search(r"V_Tran=pulse\(time,([^)]*)\)", rest)
        if found:
            args = [a.strip() for a in found.group(1).split(",")]
            return f"v{name} {nodes[0]} {nodes[1]} pulse({' '.join(args)})"
        found = re.search(r"Vdc=(\S+)", rest)
        if found:
            return f"v{name} {nodes[0]} {nodes[1]} {found.group(1)}"
    return None


def decks(program, case, directory, work):
    name, line_labels, probes = case
    all_cards = cards(os.path.join(directory, name + ".net"))
    stop, step = transient_settings(all_cards)
    f0 = max(1.0 / stop, 1e7)
    models = [c for c in all_cards if c.startswith("model ")]
    elements = [c for c in all_cards if ":" in c.split()[0] and not c.startswith(("Tran:", "Options:"))]
    kept, dropped_nodes, lines = [], set(), []
    for card in elements:
        label, nodes, _ = split_card(card)
        kind = label.split(":", 1)[0]
        if label in line_labels:
            lines.append((label, nodes, line_rlgc(program, models, card, f0, work, f"{name}_{len(lines)}")))
        elif kind in ("R", "V_Source"):
            kept.append(card)
        else:
            dropped_nodes.update(n for n in nodes if n not in ("0", "in"))
    spice = []
    for card in kept:
        _, nodes, _ = split_card(card)
        if not dropped_nodes.intersection(nodes):
            translated = translate(card)
            if translated is None:
                raise ValueError(f"{name}: no ngspice form for {card}")
            spice.append(translated)
    # TXL takes a line's reference terminals as ground: a line floating on
    # another node is LTRA's alone.
    floating = {nodes[2] for _, nodes, _ in lines if len(nodes) == 4 and (nodes[1], nodes[3]) != ("0", "0")}
    out = {}
    for form in ("txl", "ltra"):
        text = [f"{name} with {form.upper()} lines"] + spice
        for k, (label, nodes, (r, l, g, c)) in enumerate(lines):
            four = nodes if len(nodes) == 4 else [nodes[0], "0", nodes[1], "0"]
            if form == "txl":
                text.append(f".model line{k} txl r={r:.12g} l={l:.12g} g={g:.12g} c={c:.12g} length=1")
                text.append(f"y{k} {' '.join(four)} line{k}")
            else:
                # LTRA takes no line with both R and G: its G is left out.
                text.append(f".model line{k} ltra r={r:.12g} l={l:.12g} g={0.0 if r else g:.12g} c={c:.12g} len=1")
                text.append(f"o{k} {' '.join(four)} line{k}")
        text += [f".tran {step:.6g} {stop:.6g} 0 {step:.6g}", ".end"]
        deck = f"{name}_{form}"
        with open(os.path.join(work, deck + ".cir"), "w") as handle:
            handle.write("\n".join(text) + "\n")
        out[form] = deck
    return out, lines, f0, floating


def differences(reference, other):
    """Largest and rms difference of other from reference on reference's
    time points (other interpolated)."""
    (t1, v1), (t2, v2) = reference, other
    d = np.interp(t1, t2, v2) - v1
    return float(np.max(np.abs(d))), float(np.sqrt(np.mean(d * d)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--ngspice", default="ngspice")
    parser.add_argument("--netlists", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                                           "netlists"))
    parser.add_argument("--workdir")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    work = args.workdir or tempfile.mkdtemp(prefix="lossy_line_decks_")
    os.makedirs(work, exist_ok=True)
    ok = True
    for case in CASES:
        name, _, probes = case
        forms, lines, f0, floating = decks(program, case, args.netlists, work)
        print(f"{name}: line form at {f0:.4g} Hz", flush=True)
        for label, _, (r, l, g, c) in lines:
            print(f"  {label}: R {r:.4g} Ohm, L {l:.4g} H, G {g:.4g} S, C {c:.4g} F "
                  f"(Zc {math.sqrt(l / c):.4g} Ohm, delay {math.sqrt(l * c):.4g} s)"
                  + ("; LTRA without its G" if r and g else ""), flush=True)
        ours_raw = name + "_ours.raw"
        code, _ = run([program, "-N", "-r", ours_raw, os.path.join(os.path.abspath(args.netlists), name + ".net")],
                      work)
        status = {"ours": code}
        for form, deck in forms.items():
            status[form], _ = run([args.ngspice, "-b", "-r", deck + ".raw", deck + ".cir"], work)
        if any(status.values()):
            print(f"  a run failed: {status} (see {work}/log.txt)", flush=True)
            ok = False
            continue
        for probe in probes:
            ours = read_real(os.path.join(work, ours_raw), probe.lower())
            txl = read_real(os.path.join(work, forms["txl"] + ".raw"), f"v({probe.lower()})")
            ltra = read_real(os.path.join(work, forms["ltra"] + ".raw"), f"v({probe.lower()})")
            a, b, y = differences(txl, ours), differences(ltra, ours), differences(ltra, txl)
            print(f"  {probe}: ours-TXL max {a[0]:.3e} rms {a[1]:.3e}; ours-LTRA max {b[0]:.3e} rms {b[1]:.3e}; "
                  f"TXL-LTRA max {y[0]:.3e} rms {y[1]:.3e}; points ours {len(ours[0])}, TXL {len(txl[0])}, "
                  f"LTRA {len(ltra[0])}" + ("; TXL grounds this line's reference: LTRA is the reference here"
                                            if probe in floating else ""), flush=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
