// The older optimiser's netlist tests: a netlist text run to its rawfile,
// with the summary point of the run "O1" read by name.
#pragma once

#include <map>
#include <regex>
#include <sstream>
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

// The first gradient the progress report prints, by variable name.
inline std::map<std::string, double> first_reported_gradient(const std::string &output)
{
    std::map<std::string, double> gradient;
    size_t at = output.find("Gradient of cost:");
    if (at == std::string::npos)
        return gradient;
    std::istringstream lines(output.substr(at));
    std::string line;
    std::getline(lines, line);
    static const std::regex entry(R"(^\s+(\w+): (\S+)$)");
    std::smatch m;
    while (std::getline(lines, line) && std::regex_match(line, m, entry))
        gradient[m[1]] = std::stod(m[2]);
    return gradient;
}
