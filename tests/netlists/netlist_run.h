// Runs of the program on a netlist of this folder, and the points of the
// binary rawfiles it writes.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../builtins/table_rawfile.h"
#include "text_rawfile.h"
#include "../scratch_dir.h"

inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One run of the program in a scratch directory of its own; the directory
// goes with the record.
struct NetlistRun {
    int status = -1; // the exit status, -1 when the program did not exit
    std::string out;
    std::string err; // empty when standard error went with standard output
    std::string directory;
    NetlistRun() = default;
    NetlistRun(const NetlistRun &) = delete;
    ~NetlistRun()
    {
        if (!directory.empty())
            std::system(("rm -rf '" + directory + "'").c_str());
    }
    std::string file(const char *name) const { return slurp(directory + "/" + name); }
};

// Runs the program with `options` on a netlist of `folder`, copied into the
// scratch directory under its own file name (`netlist` may name a
// subfolder). With `errors_in_out` standard error is written into `out`, in
// the order the program printed. `prefix` goes before the program (a time
// limit, say).
inline void run_netlist(const char *netlist, const char *options, NetlistRun &run,
                        const std::string &folder = ZV_TEST_DATA_DIR, bool errors_in_out = false,
                        const std::string &prefix = "")
{
    run.directory = make_scratch_dir("netlist_");
    ASSERT_FALSE(run.directory.empty());
    const char *slash = std::strrchr(netlist, '/');
    std::string file = slash ? slash + 1 : netlist;
    std::string command = "cd '" + run.directory + "' && cp '" + folder + "/" + netlist + "' . && " + prefix +
                          " '" + ZV_PROGRAM_PATH + "' " + options + " " + file + " > out.txt " +
                          (errors_in_out ? "2>&1" : "2> err.txt") + " < /dev/null";
    int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = run.file("out.txt");
    run.err = errors_in_out ? "" : run.file("err.txt");
}

// Writes `text` as a netlist into a folder of its own and runs the program on
// it with `options`, standard error going into `out`.
inline void run_netlist_text(const std::string &text, const char *options, NetlistRun &run)
{
    std::string folder = make_scratch_dir("netlist_text_");
    ASSERT_FALSE(folder.empty());
    std::ofstream(folder + "/text.net") << text;
    run_netlist("text.net", options, run, folder, true);
    std::system(("rm -rf '" + folder + "'").c_str());
}

// Runs `text` as a netlist and expects it refused: exit status 1, `message`
// in the output and nothing simulated. `what` names the case in a failure.
inline void expect_text_refused(const std::string &text, const std::string &message, const std::string &what)
{
    NetlistRun run;
    run_netlist_text(text, "-N", run);
    EXPECT_EQ(run.status, 1) << what << "\n" << run.out;
    EXPECT_NE(run.out.find(message), std::string::npos) << what << "\n" << run.out;
    EXPECT_EQ(run.out.find("Simulation finished."), std::string::npos) << what << "\n" << run.out;
}

// `-h kind` lists every one of `texts`.
inline void expect_help_lists(const std::string &kind, const std::vector<const char *> &texts)
{
    NetlistRun run;
    run_netlist_text("", ("-h " + kind).c_str(), run);
    for (const char *text : texts)
        EXPECT_NE(run.out.find(text), std::string::npos) << kind << ": " << text << "\n" << run.out;
}

// A kind of an element library in one table row: the texts its help
// listing shows and the netlists it refuses, each with a message (naming
// the instance) the refusal prints. A case of exit status 0 is one the kind
// accepts beside its refusals.
struct KindRefusal {
    std::string text, message;
    int status = 1;
};
struct KindChecks {
    const char *kind;
    std::vector<const char *> help;
    std::vector<KindRefusal> refusals;
};

// `-h kind` lists every help text of every kind of the table.
inline void expect_help_listings(const std::vector<KindChecks> &kinds)
{
    for (const KindChecks &k : kinds)
        expect_help_lists(k.kind, k.help);
}

// Every refusal of the table, its text followed by `ports` (by default two
// 50 Ohm ports and S-parameters at 1 GHz), ends the run with its exit
// status and message.
inline void expect_refusals(const std::vector<KindChecks> &kinds,
                            const std::string &ports = "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n"
                                                       "S_Param:sp1 Freq=1e9\n")
{
    for (const KindChecks &k : kinds)
        for (const KindRefusal &c : k.refusals) {
            NetlistRun run;
            run_netlist_text(c.text + ports, "-N", run);
            EXPECT_EQ(run.status, c.status) << k.kind << ": " << c.text << ports << run.out;
            EXPECT_NE(run.out.find(c.message), std::string::npos) << k.kind << ": " << c.message << "\n" << run.out;
        }
}

// A named noise contribution of an ASCII rawfile (V/sqrt(Hz)); -1 when absent.
inline double contribution(const std::string &raw, const char *name)
{
    size_t at = raw.find(std::string("\"") + name + "\"");
    if (at == std::string::npos)
        return -1;
    std::istringstream rest(raw.substr(at));
    std::string quoted, type;
    double value = -1;
    rest >> quoted >> type >> value;
    return value;
}

// Runs the program on a netlist of this folder and returns its rawfile (empty
// when the run failed); `output` gets all it printed.
inline std::string run_netlist(const char *netlist, std::string *output)
{
    NetlistRun run;
    run_netlist(netlist, "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    *output = run.out;
    return run.status == 0 ? run.file("out.raw") : "";
}

// The variable names of a binary rawfile's header, and the offset of its
// first point.
inline size_t binary_header(const std::string &raw, std::vector<std::string> *names)
{
    std::istringstream header(raw);
    std::string line;
    size_t offset = 0;
    bool in_variables = false;
    while (std::getline(header, line)) {
        offset += line.size() + 1;
        if (line.rfind("Variables:", 0) == 0) {
            in_variables = true;
            line = line.substr(10);
        }
        if (line.rfind("Binary:", 0) == 0)
            break;
        std::istringstream fields(line);
        std::string index, name;
        if (in_variables && fields >> index >> name)
            names->push_back(name);
    }
    return offset;
}

// The points of a binary plot of `Value` (double or complex): one separator
// byte after each point.
template <class Value>
std::vector<std::vector<Value>> binary_points(const std::string &raw, std::vector<std::string> *names)
{
    size_t offset = binary_header(raw, names);
    std::vector<std::vector<Value>> points;
    size_t size = sizeof(Value) * names->size() + 1;
    for (; !names->empty() && offset + size - 1 <= raw.size(); offset += size) {
        std::vector<Value> point(names->size());
        std::memcpy(point.data(), raw.data() + offset, sizeof(Value) * names->size());
        points.push_back(point);
    }
    return points;
}

// The points of a binary complex plot: each variable two doubles.
inline std::vector<std::vector<std::complex<double>>> complex_points(const std::string &raw,
                                                                     std::vector<std::string> *names)
{
    return binary_points<std::complex<double>>(raw, names);
}

// The variable `name` of a point of a complex plot.
inline std::complex<double> point_value(const std::vector<std::string> &names,
                                        const std::vector<std::complex<double>> &point, const std::string &name)
{
    for (size_t c = 0; c < names.size() && c < point.size(); ++c)
        if (names[c] == name)
            return point[c];
    ADD_FAILURE() << "no variable " << name;
    return 0;
}

// The entry kind[i,j] (S, Y, ...) of a point of a network-parameter plot.
inline std::complex<double> matrix_entry(const std::vector<std::string> &names,
                                         const std::vector<std::complex<double>> &point, const char *kind, int i, int j)
{
    return point_value(names, point, std::string(kind) + "[" + std::to_string(i) + "," + std::to_string(j) + "]");
}

// The single point of a run of a binary rawfile of `Value` (double or
// complex), by variable name; `output` (when given) gets all the run printed.
template <class Value>
std::map<std::string, Value> run_point(const char *netlist, std::string *output = nullptr)
{
    std::string printed;
    std::string raw = run_netlist(netlist, &printed);
    if (output)
        *output = printed;
    EXPECT_FALSE(raw.empty()) << printed;
    std::vector<std::string> names;
    std::vector<std::vector<Value>> points = binary_points<Value>(raw, &names);
    std::map<std::string, Value> point;
    if (points.size() != 1) {
        ADD_FAILURE() << netlist << ": " << points.size() << " points\n" << printed;
        return point;
    }
    for (size_t k = 0; k < names.size(); ++k)
        point[names[k]] = points[0][k];
    return point;
}

// The single point of a DC run, by variable name.
inline std::map<std::string, double> dc_point(const char *netlist, std::string *output = nullptr)
{
    return run_point<double>(netlist, output);
}

// The position of a variable among a plot's names; names.size(), and a
// failure of the test, when it is missing.
inline size_t column_of(const std::vector<std::string> &names, const std::string &name)
{
    const size_t at = (size_t)(std::find(names.begin(), names.end(), name) - names.begin());
    EXPECT_LT(at, names.size()) << "no variable " << name;
    return at;
}

// The number of rows of a help table (lines indented by four spaces) after
// its heading; -1 without the heading.
inline int rows_after(const std::string &text, const char *heading)
{
    size_t at = text.find(heading);
    if (at == std::string::npos)
        return -1;
    std::istringstream rows(text.substr(text[at] == '\n' ? at + 1 : at));
    std::string line;
    std::getline(rows, line);
    int count = 0;
    while (std::getline(rows, line) && line.rfind("    ", 0) == 0)
        ++count;
    return count;
}

// The values of one row of a section of an operating-point report
// ("dcop.inf"), one per instance.
inline std::vector<double> report_row(const std::string &report, const std::string &section, const std::string &row)
{
    std::vector<double> values;
    size_t at = report.find(section);
    if (at == std::string::npos)
        return values;
    at = report.find("\n" + row + " ", at);
    if (at == std::string::npos)
        return values;
    std::istringstream line(report.substr(at + 1 + row.size(), report.find('\n', at + 1) - at - 1 - row.size()));
    double x;
    while (line >> x)
        values.push_back(x);
    return values;
}

// What a run of a netlist must show: its exit status, texts it prints and
// texts it must not print; a failing status comes with a closing line that
// says so.
struct RunExpectation {
    const char *netlist;
    int status;
    std::vector<const char *> present;
    std::vector<const char *> absent;
};

inline void expect_run(const RunExpectation &e)
{
    NetlistRun run;
    run_netlist(e.netlist, "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    EXPECT_EQ(run.status, e.status) << e.netlist << "\n" << run.out;
    for (const char *text : e.present)
        EXPECT_NE(run.out.find(text), std::string::npos) << e.netlist << ": no \"" << text << "\"\n" << run.out;
    for (const char *text : e.absent)
        EXPECT_EQ(run.out.find(text), std::string::npos) << e.netlist << ": \"" << text << "\"\n" << run.out;
    bool failed = run.out.find("with errors") != std::string::npos ||
                  run.out.find("terminated due to an error") != std::string::npos;
    EXPECT_EQ(failed, e.status != 0) << e.netlist << "\n" << run.out;
}

// The time points of a transient run's rawfile and its columns by name.
struct TranPlot {
    std::vector<std::string> names;
    std::vector<std::vector<double>> points;
    std::string output;
    int column(const std::string &name) const
    {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return static_cast<int>(i);
        return -1;
    }
};

// A column of a transient run at t, interpolated linearly between its
// time points (the last value beyond them).
inline double tran_value_at(const TranPlot &plot, int c, double t)
{
    for (size_t k = 1; k < plot.points.size(); ++k)
        if (plot.points[k][0] >= t) {
            const double t0 = plot.points[k - 1][0], t1 = plot.points[k][0];
            const double x = t1 > t0 ? (t - t0) / (t1 - t0) : 1.0;
            return plot.points[k - 1][c] + x * (plot.points[k][c] - plot.points[k - 1][c]);
        }
    return plot.points.empty() ? NAN : plot.points.back()[c];
}

// "name = value" of the line calculator's printed results, NAN when absent.
inline double line_calc_printed(const std::string &out, const std::string &name)
{
    size_t at = out.find("\n" + name + " = ");
    return at == std::string::npos ? NAN : std::strtod(out.c_str() + at + name.size() + 4, nullptr);
}

inline TranPlot run_tran(const char *netlist)
{
    TranPlot plot;
    NetlistRun run;
    run_netlist(netlist, "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    plot.output = run.out;
    EXPECT_EQ(run.status, 0) << run.out;
    std::string raw = run.file("out.raw");
    plot.points = binary_points<double>(raw, &plot.names);
    return plot;
}

// Integrates dv/dt = f(t, v) from (t, v) to `end` by fourth-order Runge-Kutta
// in steps of at most dt.
inline double runge_kutta(const std::function<double(double, double)> &f, double t, double v, double end, double dt)
{
    while (t < end) {
        double h = std::min(dt, end - t);
        double k1 = f(t, v), k2 = f(t + h / 2, v + h / 2 * k1), k3 = f(t + h / 2, v + h / 2 * k2),
               k4 = f(t + h, v + h * k3);
        v += h / 6 * (k1 + 2 * k2 + 2 * k3 + k4);
        t += h;
    }
    return v;
}

// The position of a variable in a plot, or -1.
inline int column_index(const TextPlot &plot, const std::string &name)
{
    for (size_t i = 0; i < plot.names.size(); ++i)
        if (plot.names[i] == name)
            return (int)i;
    return -1;
}

// The same in a text plot.
inline size_t column_of(const TextPlot &plot, const std::string &name)
{
    return column_of(plot.names, name);
}

// The value of a variable at a point of a text plot; NAN, and a failure of
// the test, when the variable is missing.
inline std::complex<double> value_at(const TextPlot &plot, const std::string &name, size_t point = 0)
{
    const int column = column_index(plot, name);
    EXPECT_GE(column, 0) << name;
    return column < 0 ? NAN : plot.points[point][(size_t)column];
}

// The points of a binary real rawfile, each by variable name.
inline std::vector<std::map<std::string, double>> binary_named_points(const std::string &raw)
{
    std::vector<std::string> names;
    std::vector<std::map<std::string, double>> points;
    for (const std::vector<double> &values : binary_points<double>(raw, &names)) {
        std::map<std::string, double> point;
        for (size_t i = 0; i < names.size(); ++i)
            point[names[i]] = values[i];
        points.push_back(point);
    }
    return points;
}

// The first point of a binary real rawfile by variable name; empty when it
// holds none.
inline std::map<std::string, double> binary_first_point(const std::string &raw)
{
    const std::vector<std::map<std::string, double>> points = binary_named_points(raw);
    return points.empty() ? std::map<std::string, double>{} : points.front();
}

// Each contributor of `rows` (name, value) listed, in this order, in the
// first contribution table whose plot name holds `plot`, within `tolerance`
// of its value relative to it.
inline void expect_contributions(const std::string &raw, const std::string &plot,
                                 const std::vector<std::pair<std::string, double>> &rows, double tolerance)
{
    const std::vector<TextPlot> plots = text_plots(raw);
    const TextPlot *table = plot_containing(plots, plot);
    ASSERT_NE(table, nullptr) << plot << "\n" << raw;
    const std::vector<ContributionRow> listed = contribution_rows(*table);
    size_t at = 0;
    for (const auto &[name, value] : rows) {
        while (at < listed.size() && listed[at].name != name)
            ++at;
        ASSERT_LT(at, listed.size()) << name << "\n" << raw;
        EXPECT_NEAR(listed[at].value, value, tolerance * value) << name;
    }
}

// A scratch folder of measured-table data sets written as text rawfiles;
// the folder goes with the record.
struct TableFolder {
    std::string folder;
    explicit TableFolder(const char *prefix) : folder(make_scratch_dir(prefix)) {}
    TableFolder(const TableFolder &) = delete;
    ~TableFolder() { std::system(("rm -rf '" + folder + "'").c_str()); }

    // Writes `plots` as the data set `name` of the folder; returns its path.
    std::string write_plots(const std::string &name, const std::vector<TablePlot> &plots) const
    {
        std::string path = folder + "/" + name;
        EXPECT_TRUE(write_table_rawfile(path, plots));
        return path;
    }
};

// The transistor tables' grid: the gate at `gate_points` steps of 0.5 V from
// `first_gate`, the drain at 0 to 6 V in steps of 0.5 V.
struct TableGrid {
    std::vector<double> gate, drain;
};
inline TableGrid table_grid(double first_gate, int gate_points)
{
    TableGrid grid;
    for (int k = 0; k < gate_points; ++k)
        grid.gate.push_back(first_gate + 0.5 * k);
    for (int k = 0; k <= 12; ++k)
        grid.drain.push_back(0.5 * k);
    return grid;
}

// The scalar block "para[1]": one point of the independent variable x = 0
// and the named scalars in their order.
inline TablePlot scalar_block(const std::vector<std::pair<std::string, double>> &scalars)
{
    TablePlot para{"para[1]", {}, {"x"}, {{0}}, false};
    for (const auto &[name, value] : scalars) {
        para.variables.push_back(name);
        para.rows[0].push_back(value);
    }
    return para;
}

// A measured diode's data set: block "cr" over the junction voltage -1 V to
// 1.2 V (its fifth column the voltage itself, its last the capacitance
// `capacitance(V)`), block "para" the scalars by the positions the kind
// reads.
struct DiodeTable {
    double Rs, Ls, N, K1, K2, I0, Ghi, Imax, Vmax, Aref;
};
template <class Capacitance>
std::vector<TablePlot> diode_table_plots(const DiodeTable &d, Capacitance capacitance)
{
    TablePlot cr{"cr[1]", {}, {"v", "a", "b", "e3", "e4", "f", "c"}, {}, false};
    for (int k = -10; k <= 12; ++k) {
        const double V = 0.1 * k;
        cr.rows.push_back({V, 0, 0, 0, V, 0, capacitance(V)});
    }
    TablePlot para{"para[1]", {}, {}, {}, false};
    for (const char *n : {"x", "rs", "ls", "p3", "p4", "n", "p6", "k1", "p8", "k2", "p10", "i0", "ghi", "imax",
                          "vmax", "aref"})
        para.variables.push_back(n);
    para.rows = {{0, d.Rs, d.Ls, 0, 0, d.N, 0, d.K1, 0, d.K2, 0, d.I0, d.Ghi, d.Imax, d.Vmax, d.Aref}};
    return {cr, para};
}

// The text plots of a run that must write a rawfile (its messages in `output`).
// The peak phasors 0..harmonics over the last period [end - period, end] of
// a waveform of `count` points given by time(i) and value(i), from 1024
// samples interpolated linearly between its points.
template <typename Time, typename Value>
std::vector<std::complex<double>> last_period_phasors(size_t count, Time time, Value value, double end, double period,
                                                      int harmonics)
{
    using Cx = std::complex<double>;
    const int n = 1024;
    std::vector<Cx> phasors((size_t)harmonics + 1, 0.0);
    if (count < 2)
        return phasors;
    size_t at = 1;
    for (int k = 0; k < n; ++k) {
        const double t = end - period + period * k / n;
        while (at + 1 < count && time(at) < t)
            ++at;
        const double t0 = time(at - 1), t1 = time(at);
        const double a = t1 > t0 ? (t - t0) / (t1 - t0) : 1.0;
        const double x = value(at - 1) * (1 - a) + value(at) * a;
        for (int h = 0; h <= harmonics; ++h)
            phasors[(size_t)h] += (h == 0 ? 1.0 : 2.0) / n * x * std::exp(Cx(0, -2 * M_PI * h * k / n));
    }
    return phasors;
}

// The same of column `name' of an ASCII transient plot.
inline std::vector<std::complex<double>> tran_last_period(const TextPlot &plot, const std::string &name, double end,
                                                          double period, int harmonics)
{
    const int time = column_index(plot, "time"), column = column_index(plot, name);
    if (time < 0 || column < 0)
        return std::vector<std::complex<double>>((size_t)harmonics + 1, 0.0);
    return last_period_phasors(
        plot.points.size(), [&](size_t i) { return plot.points[i][(size_t)time].real(); },
        [&](size_t i) { return plot.points[i][(size_t)column].real(); }, end, period, harmonics);
}

inline std::vector<TextPlot> run_plots(const char *netlist, std::string *output)
{
    std::string raw = run_netlist(netlist, output);
    EXPECT_FALSE(raw.empty()) << *output;
    return text_plots(raw);
}

inline std::vector<TextPlot> run_plots(const char *netlist)
{
    std::string output;
    return run_plots(netlist, &output);
}

// Two runs of one circuit by different solvers: the same plots with the same
// columns and points, each column agreeing to `relative` of its largest
// magnitude (a column of zeros exactly).
inline void expect_plots_agree(const std::vector<TextPlot> &a, const std::vector<TextPlot> &b, double relative,
                               const std::string &what)
{
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t p = 0; p < a.size(); ++p) {
        ASSERT_EQ(a[p].names, b[p].names) << what << " plot " << p;
        ASSERT_EQ(a[p].points.size(), b[p].points.size()) << what << " plot " << p;
        for (size_t name = 0; name < a[p].names.size(); ++name) {
            double largest = 0.0, difference = 0.0;
            for (size_t k = 0; k < a[p].points.size(); ++k) {
                largest = std::max(largest, std::abs(a[p].points[k][name]));
                difference = std::max(difference, std::abs(a[p].points[k][name] - b[p].points[k][name]));
            }
            EXPECT_LE(difference, relative * largest) << what << " plot " << p << " " << a[p].names[name];
        }
    }
}

// The noise of a node at the first point of the ASCII rawfile out.raw of a
// run (-1 without it).
inline double noise_at(const NetlistRun &run, const char *node)
{
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    if (plots.empty())
        return -1;
    const int column = column_index(plots[0], std::string(node) + ".noise");
    return column < 0 || plots[0].points.empty() ? -1 : plots[0].points[0][(size_t)column].real();
}
