// Reading back what the output files wrote, for the output tests and the
// analysis tests whose runs write them.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../netlists/text_rawfile.h"

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One plot of an ASCII rawfile: its variable names and the words of its first
// point, the point index left out.
struct RawPlotText {
    std::vector<std::string> names;
    std::vector<std::string> point;
    double number(size_t k) const { return std::stod(point.at(k)); }
};

// Every plot of an ASCII rawfile, in file order.
inline std::vector<RawPlotText> read_plots(const std::string &path)
{
    std::vector<RawPlotText> plots;
    for (const TextPlot &plot : text_plots(read_file(path)))
        plots.push_back(RawPlotText{plot.names, plot.texts.empty() ? std::vector<std::string>() : plot.texts[0]});
    return plots;
}

// Test programs run in a scratch directory of their own, so a bare name is private to the process.
inline std::string temp_path(const char *name) { return std::string(name); }
