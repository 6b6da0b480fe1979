// A harmonic-balance run of a netlist of this folder that must finish: the
// points of its rawfile, one per analysis frequency.
#pragma once
#include <complex>
#include <string>
#include <vector>

#include "netlist_run.h"

inline std::vector<std::vector<std::complex<double>>> solved_points(const char *netlist,
                                                                    std::vector<std::string> *names)
{
    std::string output;
    std::string raw = run_netlist(netlist, &output);
    EXPECT_FALSE(raw.empty()) << output;
    EXPECT_NE(output.find("Simulation finished."), std::string::npos) << output;
    return complex_points(raw, names);
}
