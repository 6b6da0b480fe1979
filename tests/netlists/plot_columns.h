// Columns of the plots of a text rawfile, by variable name.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "netlist_run.h"

inline size_t column(const TextPlot &plot, const std::string &name)
{
    auto found = std::find(plot.names.begin(), plot.names.end(), name);
    EXPECT_NE(found, plot.names.end()) << name;
    return (size_t)(found - plot.names.begin());
}

// The first plot with a variable of that name, or null.
inline const TextPlot *plot_with(const std::vector<TextPlot> &plots, const std::string &name)
{
    for (const TextPlot &plot : plots)
        if (std::find(plot.names.begin(), plot.names.end(), name) != plot.names.end())
            return &plot;
    return nullptr;
}
