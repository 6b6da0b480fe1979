// A harmonic-balance run of a netlist of this folder that must finish: the
// points of its rawfile, one per analysis frequency.
#pragma once
#include <complex>
#include <fstream>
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

// The run's phasors of one node at each analysis frequency against
// `expected` (as many points as it holds).
inline void expect_node_phasors(const char *netlist, const std::string &node,
                                const std::vector<std::complex<double>> &expected, double tolerance)
{
    std::vector<std::string> names;
    auto points = solved_points(netlist, &names);
    size_t column = 0;
    while (column < names.size() && names[column] != node)
        ++column;
    ASSERT_LT(column, names.size()) << netlist;
    ASSERT_EQ(points.size(), expected.size()) << netlist;
    for (size_t k = 0; k < points.size(); ++k)
        EXPECT_NEAR(std::abs(points[k][column] - expected[k]), 0.0, tolerance) << netlist << " harmonic " << k;
}

// The netlist of this folder with `extra` appended to its HB line, written
// into `directory`, which is returned (the folder to run it from).
inline std::string hb_variant(const char *netlist, const std::string &extra, const std::string &directory)
{
    std::string text = slurp(std::string(ZV_TEST_DATA_DIR) + "/" + netlist);
    size_t at = text.find("\nHB:");
    EXPECT_NE(at, std::string::npos) << netlist;
    size_t end = text.find('\n', at + 1);
    text.insert(end == std::string::npos ? text.size() : end, " " + extra);
    std::ofstream(directory + "/" + netlist) << text;
    return directory;
}
