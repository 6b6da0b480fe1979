// The older optimiser's netlist tests: a netlist text run to its rawfile,
// with the summary point of the run "O1" read by name.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "netlist_run.h"

struct OldOptSummaryRun {
    std::string output;
    std::map<std::string, double> summary;
    int status = -1;
};

inline OldOptSummaryRun run_old_opt_text(const std::string &text)
{
    OldOptSummaryRun result;
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    result.output = run.out;
    result.status = run.status;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    const TextPlot *plot = plot_containing(plots, "OPT O1");
    if (plot && plot->points.size() == 1)
        for (size_t i = 0; i < plot->names.size(); ++i)
            result.summary[plot->names[i]] = plot->points[0][i].real();
    return result;
}
