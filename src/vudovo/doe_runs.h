// The analysis of variance and the graph-server plots of an experiment whose
// test cases another controller has run: the netlist's design-of-experiments
// controller hands its runs' coded factor values and response values here,
// so both kinds of experiment share one analysis and one set of plots.
#pragma once

#include <string>
#include <vector>

struct OpkDoeRuns {
    std::string exp;                          // the design's name, shown in the plots
    bool central_composite = false;           // codes beyond +-1 are the star levels +-alpha
    bool three_way = false;                   // a full two-level factorial: three-way terms too
    std::vector<std::string> factor_names;    // per factor column
    std::vector<std::vector<double>> codes;   // per run: the coded value of every factor
    std::vector<std::string> response_names;  // "goal\measurement" or a plain goal name
    std::vector<std::vector<double>> responses; // per response: its value in every run
};

// Analyses the runs and sends the Pareto, effect and interaction plots of
// every response (old plots cleared first). 1 when done, 0 with the reason:
// no graphics calls usable, too few runs or factors, a response that does not
// vary, a plot the graph server did not take.
int OPK_doe_plot_runs(const OpkDoeRuns &runs, std::string *message);
