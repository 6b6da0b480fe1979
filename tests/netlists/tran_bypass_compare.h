// Transient runs of one circuit without and with device bypass, compared
// point by point.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "netlist_run.h"

// Runs a netlist without and with device bypass and expects the bypassed
// waveform of `node` at every point within `tolerance` of the other,
// interpolated linearly between its points. The bypassed run's column index
// (-1 when either run has no such column).
inline int expect_bypass_as_without(const char *plain_file, const char *bypass_file, const char *node,
                                    double tolerance, TranPlot *bypassed, TranPlot *plain_out = nullptr)
{
    TranPlot plain = run_tran(plain_file);
    *bypassed = run_tran(bypass_file);
    const int a = plain.column(node), b = bypassed->column(node);
    EXPECT_GE(a, 0) << plain.output;
    EXPECT_GE(b, 0) << bypassed->output;
    EXPECT_GT(plain.points.size(), 100u);
    EXPECT_GT(bypassed->points.size(), 100u);
    if (a < 0 || b < 0 || plain.points.size() < 2)
        return -1;
    size_t j = 0;
    for (const std::vector<double> &p : bypassed->points) {
        const double t = p[0];
        while (j + 2 < plain.points.size() && plain.points[j + 1][0] < t)
            ++j;
        const std::vector<double> &lo = plain.points[j], &hi = plain.points[j + 1];
        const double w = hi[0] > lo[0] ? std::clamp((t - lo[0]) / (hi[0] - lo[0]), 0.0, 1.0) : 0.0;
        EXPECT_NEAR(p[b], lo[a] + w * (hi[a] - lo[a]), tolerance) << node << " at t = " << t;
    }
    if (plain_out)
        *plain_out = std::move(plain);
    return b;
}
