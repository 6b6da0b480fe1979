#!/usr/bin/env python3
"""Writes one benchmark circuit in both netlist languages: ours (.net) and the
yardstick's (.cir).

  gen_circuits.py mesh   NODES PREFIX   resistor mesh with sources, DC operating point
  gen_circuits.py ladder NODES PREFIX   RLC ladder, 200-point linear AC sweep

Prints the probe node's name on stdout. The element values come from a fixed
integer sequence, so a given size always gives the same circuit."""
import math
import sys

AC_START = 1.0e6
AC_STOP = 100.0e6
AC_POINTS = 200


def spread(i, low, span):
    # Deterministic, irregular values: a mesh of equal resistors is symmetric
    # and would hide ordering or indexing faults behind equal node voltages.
    return low + ((i * 7919 + 104729) % 1000) * span / 1000.0


class Netlists:
    """Collects the elements once and writes them in both languages."""

    def __init__(self):
        self.ours = []
        self.theirs = []
        self.counts = {}

    def name(self, letter):
        self.counts[letter] = self.counts.get(letter, 0) + 1
        return "%s%d" % (letter.lower(), self.counts[letter])

    def element(self, letter, a, b, value):
        name = self.name(letter)
        param = {"R": "R", "L": "L", "C": "C"}[letter]
        self.ours.append("%s:%s %s %s %s=%.12g" % (letter, name, a, b, param, value))
        self.theirs.append("%s %s %s %.12g" % (name, a, b, value))

    def source(self, a, b, dc, ac):
        name = self.name("V")
        text = "V_Source:%s %s %s Vdc=%.12g" % (name, a, b, dc)
        if ac:
            text += " Vac=%.12g" % ac
        self.ours.append(text)
        self.theirs.append("%s %s %s DC %.12g%s" % (name, a, b, dc, " AC %.12g" % ac if ac else ""))


def mesh(nodes, net):
    """A grid of about `nodes` nodes: irregular resistors between neighbours, a
    weak leak from every node to ground, and four sources at the quarter points
    feeding the grid through a small series resistance."""
    width = max(2, int(round(math.sqrt(nodes))))
    height = max(2, (nodes + width - 1) // width)

    def node(r, c):
        return "n%d_%d" % (r, c)

    i = 0
    for r in range(height):
        for c in range(width):
            if c + 1 < width:
                net.element("R", node(r, c), node(r, c + 1), spread(i, 500.0, 1500.0))
                i += 1
            if r + 1 < height:
                net.element("R", node(r, c), node(r + 1, c), spread(i, 500.0, 1500.0))
                i += 1
            net.element("R", node(r, c), "0", spread(i, 50.0e3, 150.0e3))
            i += 1
    feeds = [(height // 4, width // 4, 1.0), (height // 4, 3 * width // 4, 2.0),
             (3 * height // 4, width // 4, 3.0), (3 * height // 4, 3 * width // 4, 5.0)]
    for k, (r, c, volts) in enumerate(feeds):
        supply = "s%d" % (k + 1)
        net.source(supply, "0", volts, 0.0)
        net.element("R", supply, node(r, c), 10.0)
    return node(height // 2, width // 2)


def ladder(nodes, net):
    """A lossy LC transmission-line ladder of about `nodes` nodes: each section a
    series resistor and inductor into a shunt capacitor (50 ohm, 0.2 ns per
    section), driven from a 50 ohm source and ended in 50 ohm."""
    sections = max(1, (nodes - 1) // 2)
    net.source("in", "0", 0.0, 1.0)
    net.element("R", "in", "n0", 50.0)
    for k in range(1, sections + 1):
        net.element("R", "n%d" % (k - 1), "m%d" % k, 0.01)
        net.element("L", "m%d" % k, "n%d" % k, 10.0e-9)
        net.element("C", "n%d" % k, "0", 4.0e-12)
    net.element("R", "n%d" % sections, "0", 50.0)
    return "n%d" % (sections // 2)


def main(argv):
    if len(argv) != 4 or argv[1] not in ("mesh", "ladder"):
        sys.stderr.write(__doc__)
        return 2
    kind, nodes, prefix = argv[1], int(argv[2]), argv[3]
    net = Netlists()
    probe = mesh(nodes, net) if kind == "mesh" else ladder(nodes, net)
    title = "%s of %d nodes, probe %s" % (kind, nodes, probe)
    with open(prefix + ".net", "w") as out:
        out.write("; %s\n" % title)
        out.write("\n".join(net.ours) + "\n")
        if kind == "mesh":
            out.write("DC:dc1\n")
        else:
            out.write("SweepPlan:plan1 Start=%.12g Stop=%.12g Lin=%d\n" % (AC_START, AC_STOP, AC_POINTS))
            out.write('AC:ac1 SweepVar="freq" SweepPlan="plan1"\n')
    with open(prefix + ".cir", "w") as out:
        out.write("* %s\n" % title)
        out.write("\n".join(net.theirs) + "\n")
        out.write(".save v(%s)\n" % probe)
        if kind == "mesh":
            out.write(".op\n")
        else:
            out.write(".ac lin %d %.12g %.12g\n" % (AC_POINTS, AC_START, AC_STOP))
        out.write(".end\n")
    print(probe)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
