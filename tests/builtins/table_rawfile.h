// Text rawfiles of measured tables for the tests: plots of one independent
// variable (the first column) and any number of further columns, each plot
// with the sweep values it was taken at. A plot named "vg[1].cr[k]" with the
// sweep value vgs is point k of the gate sweep of block "cr".
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

struct TablePlot {
    std::string name;
    std::vector<std::pair<std::string, double>> sweeps;
    std::vector<std::string> variables;     // the independent variable first
    std::vector<std::vector<double>> rows;  // one row per point, one value per variable (two when complex)
    bool complex = false;
};

inline std::string table_rawfile_text(const std::vector<TablePlot> &plots)
{
    std::string text = "File Format: NLQ\nTitle: measured table\nDate: today\n";
    char number[64];
    for (const TablePlot &plot : plots) {
        text += "Plotname: " + plot.name + "\nFlags: " + (plot.complex ? "complex" : "real") + "\n";
        text += "No. Sweep Variables: " + std::to_string(plot.sweeps.size()) + "\nSweep Variables:";
        for (size_t i = 0; i < plot.sweeps.size(); ++i) {
            std::snprintf(number, sizeof number, "%.17g", plot.sweeps[i].second);
            text += (i ? "\n\t" : "\t") + plot.sweeps[i].first + " " + number;
        }
        text += "\nNo. Variables: " + std::to_string(plot.variables.size()) + "\nNo. Points: " +
                std::to_string(plot.rows.size()) + "\nVariables:";
        for (size_t i = 0; i < plot.variables.size(); ++i)
            text += (i ? "\n\t" : "\t") + std::to_string(i) + "\t" + plot.variables[i] + "\tnone";
        text += "\nValues:\n";
        for (size_t k = 0; k < plot.rows.size(); ++k) {
            text += std::to_string(k);
            const std::vector<double> &row = plot.rows[k];
            size_t per = plot.complex ? 2 : 1;
            for (size_t j = 0; j + per <= row.size(); j += per) {
                std::snprintf(number, sizeof number, "%.17g", row[j]);
                text += std::string("\t") + number;
                if (plot.complex) {
                    std::snprintf(number, sizeof number, ",%.17g", row[j + 1]);
                    text += number;
                }
            }
            text += "\n";
        }
        text += "#\n";
    }
    return text;
}

inline bool write_table_rawfile(const std::string &path, const std::vector<TablePlot> &plots)
{
    FILE *file = std::fopen(path.c_str(), "w");
    if (!file)
        return false;
    std::string text = table_rawfile_text(plots);
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

// A gate sweep of block "cr": plot vg[1].cr[k] at vgs = gate[k] holds the
// columns (vds, values...) over the drain voltages, value(name, vds, vgs)
// giving each column.
template <class Value>
std::vector<TablePlot> gate_sweep_plots(const std::vector<double> &gate, const std::vector<double> &drain,
                                        const std::vector<std::string> &names, Value value)
{
    std::vector<TablePlot> plots;
    for (size_t k = 0; k < gate.size(); ++k) {
        TablePlot plot;
        plot.name = "vg[1].cr[" + std::to_string(k + 1) + "]";
        plot.sweeps = {{"vgs", gate[k]}};
        plot.variables = {"vds"};
        plot.variables.insert(plot.variables.end(), names.begin(), names.end());
        for (double vds : drain) {
            std::vector<double> row = {vds};
            for (const std::string &name : names)
                row.push_back(value(name, vds, gate[k]));
            plot.rows.push_back(row);
        }
        plots.push_back(plot);
    }
    return plots;
}
