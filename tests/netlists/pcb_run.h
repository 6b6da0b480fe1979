// What the whole runs of the board models share: 50 ohm ports on nodes
// 1..count, the S entries of a netlist text of one S-parameter point and
// the plot of a transient one.
#pragma once
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "netlist_run.h"
#include "s_run.h"

inline std::string pcb_ports(int count)
{
    std::string text;
    for (int k = 1; k <= count; ++k)
        text += "Port:p" + std::to_string(k) + " " + std::to_string(k) + " 0 Num=" + std::to_string(k) + " Z=50\n";
    return text;
}

inline SRun s_point_of_text(const std::string &text)
{
    SRun result;
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    EXPECT_EQ(run.status, 0) << run.out;
    result.output = run.out;
    result.points = complex_points(run.file("out.raw"), &result.names);
    EXPECT_EQ(result.points.size(), 1u) << run.out;
    if (result.points.size() != 1)
        result.points.assign(1, std::vector<std::complex<double>>(result.names.size() + 1,
                                                                  std::complex<double>(NAN)));
    return result;
}

// The transient plot of a netlist text (its run expected to succeed).
inline TranPlot tran_run(const std::string &text)
{
    TranPlot plot;
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    plot.output = run.out;
    EXPECT_EQ(run.status, 0) << run.out;
    plot.points = binary_points<double>(run.file("out.raw"), &plot.names);
    return plot;
}
