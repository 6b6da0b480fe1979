// Whole harmonic-balance runs driven by a port: its power into a matched
// load and its open-circuit DC voltage halved there.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "hb_run.h"

// P = 10 mW into a matched 50 ohm load is a 1 V peak cosine (P = V^2 / 2R);
// Vdc = 1 V open circuit divides to 0.5 V; nothing at the harmonics. The
// node set of the netlist guides DC solutions only and does not stop the
// harmonic-balance run.
TEST(HbPortNetlists, PortPowerReachesAMatchedLoad)
{
    expect_node_phasors("hb_port_drive.net", "1", {0.5, 1.0, 0.0, 0.0}, 1e-12);
}
