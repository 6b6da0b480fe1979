// The S entries of a run by port pair, at each of its frequencies.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "netlist_run.h"

struct SRun {
    std::vector<std::string> names;
    std::vector<std::vector<std::complex<double>>> points;
    std::string output;
    double f(size_t k) const { return points[k][0].real(); }
    std::complex<double> s(size_t k, int i, int j) const
    {
        const std::string name = "S[" + std::to_string(i) + "," + std::to_string(j) + "]";
        const auto at = std::find(names.begin(), names.end(), name);
        if (at == names.end()) {
            ADD_FAILURE() << "no " << name << "\n" << output;
            return {NAN, NAN};
        }
        return points[k][static_cast<size_t>(at - names.begin())];
    }
};

// The S points of a run of `netlist`, `count` of them (zeros when the run
// failed, after the failure is reported).
inline SRun s_points(const char *netlist, size_t count)
{
    SRun run;
    const std::string raw = run_netlist(netlist, &run.output);
    EXPECT_FALSE(raw.empty()) << run.output;
    run.points = complex_points(raw, &run.names);
    EXPECT_EQ(run.points.size(), count) << run.output;
    if (run.points.size() != count)
        run.points.assign(count, std::vector<std::complex<double>>(run.names.size() + 1));
    return run;
}
