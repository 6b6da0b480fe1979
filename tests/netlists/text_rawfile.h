// The reader of text rawfiles the tests share: every plot with its name,
// outer sweep values, variable names and points, numbers and strings alike.
#pragma once
#include <cmath>
#include <complex>
#include <istream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// One plot of a text rawfile: its name, its outer sweep values, its variable
// names and its points. A value written as "re,im" is complex; a plain one
// is real and gets a zero imaginary part; a quoted string is not-a-number
// among the points. `texts` holds every value as written, a string without
// its quotes.
struct TextPlot {
    std::string name;
    std::map<std::string, double> sweep;
    std::vector<std::string> names;
    std::vector<std::vector<std::complex<double>>> points;
    std::vector<std::vector<std::string>> texts;
};

// One value of a point: a quoted string (which may hold blanks) or a number.
inline void read_text_value(std::istream &lines, std::vector<std::complex<double>> *point,
                            std::vector<std::string> *texts)
{
    std::string text;
    lines >> std::ws;
    if (lines.peek() == '"') {
        lines.get();
        std::getline(lines, text, '"');
        point->emplace_back(NAN, NAN);
    } else {
        lines >> text;
        size_t comma = text.find(',');
        point->emplace_back(std::stod(text.substr(0, comma)),
                            comma == std::string::npos ? 0.0 : std::stod(text.substr(comma + 1)));
    }
    texts->push_back(text);
}

inline std::vector<TextPlot> text_plots(const std::string &raw)
{
    std::vector<TextPlot> plots;
    std::istringstream lines(raw);
    std::string line;
    bool in_variables = false;
    while (std::getline(lines, line)) {
        if (line.rfind("Plotname:", 0) == 0) {
            plots.push_back(TextPlot{line.substr(9), {}, {}, {}, {}});
            continue;
        }
        if (plots.empty())
            continue;
        TextPlot &plot = plots.back();
        if (line.rfind("Sweep Variables:", 0) == 0) {
            std::istringstream fields(line.substr(16));
            std::string name;
            double value = 0;
            while (fields >> name >> value)
                plot.sweep[name] = value;
        } else if (line.rfind("Variables:", 0) == 0) {
            in_variables = true;
            line = line.substr(10);
        } else if (line.rfind("Values:", 0) == 0) {
            in_variables = false;
            // Each point: its index, then one value per variable, until "#".
            std::string token;
            while (lines >> token && token != "#") {
                std::vector<std::complex<double>> point;
                std::vector<std::string> texts;
                for (size_t i = 0; i < plot.names.size(); ++i)
                    read_text_value(lines, &point, &texts);
                plot.points.push_back(point);
                plot.texts.push_back(texts);
            }
            continue;
        }
        if (in_variables) {
            std::istringstream fields(line);
            std::string index, name;
            if (fields >> index >> name)
                plot.names.push_back(name);
        }
    }
    return plots;
}

// The first plot whose name holds `text`, or null.
inline const TextPlot *plot_containing(const std::vector<TextPlot> &plots, const std::string &text)
{
    for (const TextPlot &plot : plots)
        if (plot.name.find(text) != std::string::npos)
            return &plot;
    return nullptr;
}

// The plot of that name ("Plotname: <title>"), or null.
inline const TextPlot *plot_titled(const std::vector<TextPlot> &plots, const std::string &title)
{
    for (const TextPlot &plot : plots)
        if (plot.name == " " + title)
            return &plot;
    return nullptr;
}

// The first point of the first plot of a text rawfile by variable name: the
// real part under the name, the imaginary part (0 for a real value) under
// the name and ".im".
inline std::map<std::string, double> single_point(const std::string &raw)
{
    std::map<std::string, double> point;
    const std::vector<TextPlot> plots = text_plots(raw);
    if (plots.empty() || plots[0].points.empty())
        return point;
    for (size_t i = 0; i < plots[0].names.size() && i < plots[0].points[0].size(); ++i) {
        point[plots[0].names[i]] = plots[0].points[0][i].real();
        point[plots[0].names[i] + ".im"] = plots[0].points[0][i].imag();
    }
    return point;
}

// One row of a noise contribution table (a plot "NC ..."): the contributor's
// name, its type and its value.
struct ContributionRow {
    std::string name, type;
    double value;
};

// The rows of a contribution table in their order: per point the quoted
// name, the quoted type and the value.
inline std::vector<ContributionRow> contribution_rows(const TextPlot &table)
{
    std::vector<ContributionRow> rows;
    for (size_t p = 0; p < table.points.size() && table.texts[p].size() >= 3; ++p)
        rows.push_back(ContributionRow{table.texts[p][0], table.texts[p][1], table.points[p][2].real()});
    return rows;
}

// The value of contributor `name` in a contribution table, or -1 when the
// table does not list it.
inline double contribution_of(const TextPlot &table, const std::string &name)
{
    for (const ContributionRow &row : contribution_rows(table))
        if (row.name == name)
            return row.value;
    return -1;
}
