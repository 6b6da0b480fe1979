// The cross-section of a flat cable of n round wires as the board solver
// sees it: each wire a flat strip of the width pi d / 4 (its area-
// equivalent) at the same centre distance from its neighbour, on a
// four-layer stack derived from the cable's substrate, whose own tables
// stay as they are. The solve of the stack and the wire ends' scattering
// matrix wait for the board cross-section solver.
#pragma once
#include <vector>

#include "devices/distributed/distributed.h"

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

} // namespace pcb
