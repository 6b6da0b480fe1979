// Whole S_Param runs with ports a careless hand could number: without
// numbers, with one number twice, a conversion port that is not there, and
// the sweep name written in another case.
#include <gtest/gtest.h>

#include "netlist_run.h"

// Ports without numbers: one alone is numbered 1 with a warning; several are
// an error that names them. Two ports of one number are named as duplicates,
// not as a gap in the numbering.
TEST(PortChecksNetlists, PortNumbersAreChecked)
{
    const RunExpectation cases[] = {
        {"sparam_one_unnumbered_port.net", 0,
         {"    The following Port or Term component does not have a port number.", "        p1\n"},
         {}},
        {"sparam_two_unnumbered_ports.net", 1,
         {"    Not all Ports or Terms have port numbers.", "        p1\n", "        p2\n"},
         {}},
        // The port named is the one that repeats a number an earlier port of
        // the netlist has, whatever the analysis.
        {"sparam_duplicate_port_number.net", 1, {"    Duplicate Port or Term number for p2"}, {"for p1", "is missing"}},
        {"hb_lssp_duplicate_port_number.net", 1, {"    Duplicate Port or Term number for p3"}, {"for p1", "is missing"}},
        {"hb_noise_duplicate_port_number.net", 1, {"    Duplicate Port or Term number for p3"},
         {"for p2", "is missing"}},
        // The conversion port must exist even with conversion off.
        {"sparam_conversion_port_range.net", 1, {"    FreqConversionPort out of range.\n"}, {}},
        // Only the default name "Freq", exactly so, goes without a plan.
        {"sparam_lowercase_sweepvar.net", 1, {"`SweepVar' and `SweepPlan' parameters must both be given."}, {}},
    };
    for (const RunExpectation &e : cases)
        expect_run(e);
}
