// Reading back what the output files wrote, for the output tests and the
// analysis tests whose runs write them.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
    std::string raw = read_file(path);
    std::vector<RawPlotText> plots;
    size_t at = 0;
    while ((at = raw.find("\nVariables:\t", at)) != std::string::npos) {
        size_t values = raw.find("Values:\n", at);
        if (values == std::string::npos)
            break;
        RawPlotText plot;
        std::istringstream lines(raw.substr(at + 11, values - at - 11));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            int index;
            std::string name;
            if (fields >> index >> name)
                plot.names.push_back(name);
        }
        std::istringstream numbers(raw.substr(values + 8));
        std::string token;
        numbers >> token; // the point index
        while (plot.point.size() < plot.names.size() && numbers >> token)
            plot.point.push_back(token);
        plots.push_back(plot);
        at = values;
    }
    return plots;
}

// Test programs run in a scratch directory of their own, so a bare name is private to the process.
inline std::string temp_path(const char *name) { return std::string(name); }
