// The cross-section of a flat cable of n round wires as the board solver
// sees it: each wire a flat strip of the width pi d / 4 (its area-
// equivalent) at the same centre distance from its neighbour, on a
// four-layer stack derived from the cable's substrate, whose own tables
// stay as they are; one solve of the stack gives the per-length matrices,
// each frequency the scattering matrix of the wire ends.
#pragma once
#include <vector>

#include "devices/distributed/distributed.h"
#include "devices/pcb/pcb_lines.h"
#include "xsec/xsec.h"

namespace pcb {

struct RoundWireSection {
    std::vector<double> width;   // per wire (m)
    std::vector<double> spacing; // edge to edge to the next wire (m)
    std::vector<int> layer;      // per wire, from 1
    std::vector<double> H, T;    // per layer of the stack
};

// The section of wires of diameters d[i], spacings s[i] and layers lay[i]
// (reals, truncated) on the substrate: layer 3 carries the wires, H of
// layer 1 is the stack's thickness and H of layer 2 the wire region's.
// false, after an error naming the instance, for a substrate of fewer
// than four layers or a wire on a layer the substrate lacks.
bool round_wire_section(const char *instance, const distributed::SubstrateData &substrate, int n, const double *d,
                        const double *s, const double *lay, RoundWireSection *out);

// The 2n x 2n scattering matrix at 50 ohm of `length` of the cable's wires
// at w (below 1e-5 taken as 1), ports 1..n the near ends and n+1..2n the
// far ends of wires 1..n, followed by the 2n reference impedances 50 + j0.
// The stack is solved once per block (again when the substrate's values
// change); the DC resistance is not floored. 0, or 5 after an error naming
// the instance.
int RoundWires(const char *instance, double w, const distributed::SubstrateData &substrate, int n, const double *d,
               const double *s, const double *lay, double length, PcbLinesBlock *block,
               std::vector<xsec::Cvalue> *out);

} // namespace pcb
