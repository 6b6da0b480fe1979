// Whole runs of the program whose rawfiles are read back by a small parser of
// this file alone: it sizes every number by the plot's Flags line (a complex
// plot writes every number as a real and an imaginary part, whatever kind its
// variable's style names), so a point written with the wrong width shows up
// as misread numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "netlist_run.h"
#include "output/rawfile.h"

namespace {

using Cx = std::complex<double>;

struct RawVariable {
    std::string name, type_word; // type_word: the rawfile type, e.g. "frequency"
    std::string kind;            // the style's type=, e.g. "complex"
};

struct RawPlot {
    std::string name, flags;
    std::vector<RawVariable> variables;
    std::vector<std::vector<Cx>> points; // each value as read, real ones with 0 imaginary part
    std::vector<std::vector<std::string>> texts; // string values, when the plot holds them
};

bool starts_with(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

// The style's "type=" word of a variable line ("" when the line has none).
std::string style_kind(const std::string &line)
{
    size_t at = line.find("type=");
    if (at == std::string::npos)
        return "";
    size_t end = line.find_first_of(" \t", at);
    return line.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
}

// The plots of a system-dialect rawfile, text or binary. Returns false on
// anything it cannot read.
bool parse_rawfile(const std::string &raw, std::vector<RawPlot> *plots)
{
    size_t pos = 0;
    auto next_line = [&](std::string *line) {
        if (pos >= raw.size())
            return false;
        size_t end = raw.find('\n', pos);
        if (end == std::string::npos)
            end = raw.size();
        *line = raw.substr(pos, end - pos);
        pos = end + 1;
        return true;
    };
    std::string line;
    while (next_line(&line)) {
        if (!starts_with(line, "Plotname: "))
            continue;
        RawPlot plot;
        plot.name = line.substr(10);
        int count = 0;
        bool binary = false;
        while (next_line(&line)) {
            if (starts_with(line, "Flags: ")) {
                plot.flags = line.substr(7);
            } else if (starts_with(line, "No. Variables: ")) {
                count = std::stoi(line.substr(15));
            } else if (starts_with(line, "Variables:") || (line.size() > 2 && line[0] == '\t' && line[1] == '\t' &&
                                                           !plot.variables.empty())) {
                std::istringstream fields(line.substr(line.find('\t')));
                int index;
                RawVariable v;
                if (!(fields >> index >> v.name >> v.type_word) || index != (int)plot.variables.size())
                    return false;
                v.kind = style_kind(line);
                plot.variables.push_back(v);
            } else if (line == "Values:") {
                break;
            } else if (starts_with(line, "Binary:8:")) {
                binary = true;
                pos = pos - line.size() - 1 + 9; // back to just after "Binary:8:"
                uint64_t mark;
                std::memcpy(&mark, raw.data() + pos, 8);
                if (mark != 0x4041424344454647ULL)
                    return false;
                pos += 8;
                break;
            }
        }
        if ((int)plot.variables.size() != count || count == 0)
            return false;
        // Binary strings carry no terminator: where a number follows one, its
        // end cannot be told, so such a plot is kept with its header only.
        bool strings = false;
        for (const RawVariable &v : plot.variables)
            strings |= v.kind == "string";
        if (binary && strings) {
            size_t next = raw.find("\nPlotname: ", pos);
            pos = next == std::string::npos ? raw.size() : next + 1;
            plots->push_back(plot);
            continue;
        }
        for (;;) {
            std::vector<Cx> point;
            std::vector<std::string> texts;
            if (binary) {
                if (pos >= raw.size() || raw[pos] != '\n')
                    break;
                ++pos;
                int parts = plot.flags.find("complex") != std::string::npos ? 2 : 1;
                for (size_t k = 0; k < plot.variables.size(); ++k) {
                    double part[2] = {0.0, 0.0};
                    if (pos + 8 * parts > raw.size())
                        return false;
                    std::memcpy(part, raw.data() + pos, 8 * parts);
                    pos += 8 * parts;
                    point.emplace_back(part[0], part[1]);
                }
            } else {
                // Text: the point number, then one token per value; a
                // complex value is "re,im", a string is quoted.
                size_t start = raw.find_first_not_of(" \t\n", pos);
                if (start == std::string::npos || raw[start] == '#')
                    break;
                pos = start;
                size_t end = raw.find_first_of(" \t\n", pos);
                std::stoi(raw.substr(pos, end - pos));
                pos = end;
                for (const RawVariable &v : plot.variables) {
                    start = raw.find_first_not_of(" \t\n", pos);
                    if (start == std::string::npos)
                        return false;
                    if (v.kind == "string") {
                        size_t close = raw.find('"', start + 1);
                        texts.push_back(raw.substr(start + 1, close - start - 1));
                        pos = close + 1;
                        continue;
                    }
                    end = raw.find_first_of(" \t\n", start);
                    std::string token = raw.substr(start, end - start);
                    pos = end;
                    size_t comma = token.find(',');
                    bool pairs = plot.flags.find("complex") != std::string::npos;
                    if (pairs != (comma != std::string::npos))
                        return false; // the plot's flags and the written number disagree
                    point.emplace_back(std::stod(token.substr(0, comma)),
                                       comma == std::string::npos ? 0.0 : std::stod(token.substr(comma + 1)));
                }
            }
            plot.points.push_back(point);
            plot.texts.push_back(texts);
        }
        plots->push_back(plot);
    }
    return !plots->empty();
}

// Runs a netlist of this folder and parses its rawfile.
void run_and_parse(const char *netlist, std::string *output, std::vector<RawPlot> *plots)
{
    std::string raw = run_netlist(netlist, output);
    ASSERT_FALSE(raw.empty()) << *output;
    ASSERT_TRUE(parse_rawfile(raw, plots)) << raw.substr(0, 1200);
}

void expect_rc_lowpass_read_back(const char *netlist)
{
    std::string output;
    std::vector<RawPlot> plots;
    ASSERT_NO_FATAL_FAILURE(run_and_parse(netlist, &output, &plots));
    const RawPlot &plot = plots[0];
    EXPECT_EQ(plot.flags, "complex ");
    // The styles name each quantity's own kind (the frequency is real); the
    // plot's flags say every number is written as a pair.
    ASSERT_EQ(plot.variables.size(), 4u);
    EXPECT_EQ(plot.variables[0].kind, "real");
    EXPECT_EQ(plot.variables[2].kind, "complex");
    EXPECT_EQ(plot.variables[0].name, "freq");
    EXPECT_EQ(plot.variables[0].type_word, "frequency");
    EXPECT_EQ(plot.variables[2].name, "2");
    const double frequencies[] = {1e4, 5.05e5, 1e6}, r = 1e3, c = 1e-9;
    ASSERT_EQ(plot.points.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const std::vector<Cx> &p = plot.points[i];
        EXPECT_NEAR(p[0].real(), frequencies[i], 1e-9 * frequencies[i]);
        EXPECT_EQ(p[0].imag(), 0.0);
        Cx h = 1.0 / Cx(1.0, 2 * M_PI * frequencies[i] * r * c);
        EXPECT_NEAR(std::abs(p[2] - h), 0.0, 1e-9) << frequencies[i];
        EXPECT_NEAR(std::abs(p[1] - 1.0), 0.0, 1e-12);
    }
}

} // namespace

TEST(NoiseNetlists, AcRawfileWritesEveryNumberOfItsComplexPlotAsAPair)
{
    expect_rc_lowpass_read_back("noise_ac_rawfile_rc.net");
    expect_rc_lowpass_read_back("noise_ac_rawfile_rc_binary.net");
}

namespace {

constexpr double kBoltzmann = 1.380658e-23, kT290 = 290.0;

const RawPlot *plot_named(const std::vector<RawPlot> &plots, const std::string &name)
{
    for (const RawPlot &plot : plots)
        if (plot.name == name)
            return &plot;
    return nullptr;
}

int variable_index(const RawPlot &plot, const std::string &name)
{
    for (size_t k = 0; k < plot.variables.size(); ++k)
        if (plot.variables[k].name == name)
            return static_cast<int>(k);
    return -1;
}

// One contribution table: the rows' names, types and noise values.
struct TableRow {
    std::string name, type;
    double value;
};
std::vector<TableRow> table_rows(const RawPlot &plot)
{
    std::vector<TableRow> rows;
    for (size_t k = 0; k < plot.points.size(); ++k)
        rows.push_back({plot.texts[k].at(0), plot.texts[k].at(1), plot.points[k].at(0).real()});
    return rows;
}

void expect_divider_tables(const char *netlist, bool text)
{
    std::string output;
    std::vector<RawPlot> plots;
    ASSERT_NO_FATAL_FAILURE(run_and_parse(netlist, &output, &plots));
    const double r1 = 1e3, r2 = 3e3, parallel = r1 * r2 / (r1 + r2), four_kt = 4 * kBoltzmann * kT290;
    // Each resistor's thermal voltage 4kT R_i, through the divider that the
    // other resistor forms, to the middle node: V/sqrt(Hz), bandwidth not applied.
    const double from_r1 = std::sqrt(four_kt * r1) * r2 / (r1 + r2);
    const double from_r2 = std::sqrt(four_kt * r2) * r1 / (r1 + r2);
    const double total = std::sqrt(four_kt * parallel);
    EXPECT_NEAR(from_r1 * from_r1 + from_r2 * from_r2, total * total, 1e-12 * total * total);

    // The noise voltage of the node over the 1 MHz bandwidth, at both points.
    const RawPlot &main = plots.at(0);
    int at = variable_index(main, "mid.noise");
    ASSERT_GE(at, 0);
    EXPECT_EQ(main.variables[at].type_word, "v-noise");
    ASSERT_EQ(main.points.size(), 2u);
    for (const std::vector<Cx> &point : main.points)
        EXPECT_NEAR(point[at].real(), total * 1e3, 1e-9 * total * 1e3);

    // ac1: one table per frequency point, named after the point from 1,
    // largest contribution first, the total leading.
    for (int point : {1, 2}) {
        const RawPlot *table = plot_named(plots, "NC ac1[1].mid[" + std::to_string(point) + "]");
        ASSERT_NE(table, nullptr) << point;
        ASSERT_EQ(table->variables.size(), 3u);
        EXPECT_EQ(table->variables[0].name, "name");
        EXPECT_EQ(table->variables[1].name, "type");
        EXPECT_EQ(table->variables[2].name, "vnc");
        EXPECT_EQ(table->variables[2].type_word, "v-noise");
        if (!text)
            continue;
        std::vector<TableRow> rows = table_rows(*table);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].name, "_total");
        EXPECT_EQ(rows[0].type, "_total");
        EXPECT_NEAR(rows[0].value, total, 1e-9 * total);
        EXPECT_EQ(rows[1].name, "r1");
        EXPECT_EQ(rows[1].type, "R");
        EXPECT_NEAR(rows[1].value, from_r1, 1e-9 * from_r1);
        EXPECT_EQ(rows[2].name, "r2");
        EXPECT_NEAR(rows[2].value, from_r2, 1e-9 * from_r2);
    }
    EXPECT_EQ(plot_named(plots, "NC ac1[1].mid[3]"), nullptr);
    if (!text)
        return;

    // ac2: r2 lies 6 dB below the node's total and falls under the 4 dB
    // threshold; at the source's branch r1 is the one 6 dB down. The
    // branch's current noise is that of r1 + r2 in series.
    const RawPlot *node = plot_named(plots, "NC ac2[1].mid[1]");
    ASSERT_NE(node, nullptr);
    std::vector<TableRow> rows = table_rows(*node);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "_total");
    EXPECT_EQ(rows[1].name, "r1");
    const RawPlot *branch = plot_named(plots, "NC ac2[1].v1.i[1]");
    ASSERT_NE(branch, nullptr);
    EXPECT_EQ(branch->variables[2].name, "inc");
    EXPECT_EQ(branch->variables[2].type_word, "i-noise");
    rows = table_rows(*branch);
    ASSERT_EQ(rows.size(), 2u);
    double current = std::sqrt(four_kt / (r1 + r2));
    EXPECT_NEAR(rows[0].value, current, 1e-9 * current);
    EXPECT_EQ(rows[1].name, "r2");
    double from_r2_current = std::sqrt(four_kt / r2) * r2 / (r1 + r2);
    EXPECT_NEAR(rows[1].value, from_r2_current, 1e-9 * from_r2_current);
    EXPECT_NE(output.find("NoiseNode[3] = `nowhere' is not a legal node name."), std::string::npos) << output;
}

} // namespace

TEST(NoiseNetlists, DividerContributionsAreEachResistorsThermalNoiseThroughTheDivider)
{
    expect_divider_tables("noise_divider.net", true);
    expect_divider_tables("noise_divider_binary.net", false);
}

// NoiseNode="*" takes the named nodes that expressions can name and the saved
// branches; the numeric node is left out with a warning.
TEST(NoiseNetlists, AllNodesRequestLeavesNumericNodesOut)
{
    std::string output;
    std::vector<RawPlot> plots;
    ASSERT_NO_FATAL_FAILURE(run_and_parse("noise_all_nodes.net", &output, &plots));
    // Without SortNoise no contribution table is written.
    EXPECT_EQ(plots.size(), 1u);
    const RawPlot &main = plots.at(0);
    EXPECT_GE(variable_index(main, "in.noise"), 0);
    int mid = variable_index(main, "mid.noise");
    ASSERT_GE(mid, 0);
    EXPECT_LT(variable_index(main, "2.noise"), 0);
    EXPECT_GE(variable_index(main, "v1.i.noise"), 0);
    // mid sees 1 kOhm to the held input and 3 kOhm to ground: 750 Ohm.
    double expected = std::sqrt(4 * kBoltzmann * kT290 * 750.0);
    EXPECT_NEAR(main.points.at(0)[mid].real(), expected, 1e-9 * expected);
    EXPECT_NE(output.find("Numeric node name `2' encountered."), std::string::npos) << output;
    EXPECT_NE(output.find("with NoiseNode=*, the simulator will compute the noise at all\n    3 named nodes"),
              std::string::npos)
        << output;
}

// The port pass writes one table per port. Seen from port 2 the network is
// 25 ohm; r3's noise current sees all of it, r2's the difference of the
// driving-point and transfer impedances (25 - 12.5 ohm), r1's the transfer
// impedance of 12.5 ohm. Their sum is kT z0 (1 - 1/L), L = 4.
TEST(NoiseNetlists, PortTablesOfAMatchedAttenuator)
{
    std::string output;
    std::vector<RawPlot> plots;
    ASSERT_NO_FATAL_FAILURE(run_and_parse("noise_attenuator_ports.net", &output, &plots));
    const double four_kt = 4 * kBoltzmann * kT290;
    const double near = std::sqrt(four_kt / 150 * 25 * 25), series = std::sqrt(four_kt / 37.5 * 12.5 * 12.5),
                 far = std::sqrt(four_kt / 150 * 12.5 * 12.5), total = std::sqrt(kBoltzmann * kT290 * 50 * 0.75);
    struct Expected {
        const char *plot, *near_name, *far_name;
    } ports[] = {{"NC sp1[1].port1[1]", "r1", "r3"}, {"NC sp1[1].port2[1]", "r3", "r1"}};
    for (const Expected &port : ports) {
        const RawPlot *table = plot_named(plots, port.plot);
        ASSERT_NE(table, nullptr) << port.plot;
        std::vector<TableRow> rows = table_rows(*table);
        ASSERT_EQ(rows.size(), 4u) << port.plot;
        EXPECT_EQ(rows[0].name, "_total");
        EXPECT_NEAR(rows[0].value, total, 1e-9 * total);
        std::map<std::string, double> values;
        for (size_t k = 1; k < rows.size(); ++k)
            values[rows[k].name] = rows[k].value;
        EXPECT_NEAR(values[port.near_name], near, 1e-9 * near);
        EXPECT_NEAR(values["r2"], series, 1e-9 * series);
        EXPECT_NEAR(values[port.far_name], far, 1e-9 * far);
        // Sorted by value: the far shunt, the smallest, comes last.
        EXPECT_EQ(rows[3].name, port.far_name);
    }
}

// The ports' noise current correlation "icor[i,k]" of the same attenuator:
// a passive network's short-circuit noise currents correlate as
// 2 k T (Y + Y^H) = 4 k T Re Y, Y its admittance matrix without the ports'
// terminations (Y11 = Y22 = 1/150 + 1/37.5, Y12 = Y21 = -1/37.5), in the
// 1 Hz band, row by row.
TEST(NoiseNetlists, PortCurrentCorrelationOfAPassiveNetworkIsItsThermalAdmittance)
{
    std::string output;
    std::vector<RawPlot> plots;
    ASSERT_NO_FATAL_FAILURE(run_and_parse("noise_attenuator_ports.net", &output, &plots));
    const RawPlot *sp = nullptr;
    for (const RawPlot &plot : plots)
        if (starts_with(plot.name, "SP sp1"))
            sp = &plot;
    ASSERT_NE(sp, nullptr) << output;
    ASSERT_EQ(sp->points.size(), 1u);
    const double four_kt = 4 * kBoltzmann * kT290, self = 1 / 150.0 + 1 / 37.5, mutual = -1 / 37.5;
    const struct {
        const char *name;
        double y;
    } entries[] = {{"icor[1,1]", self}, {"icor[1,2]", mutual}, {"icor[2,1]", mutual}, {"icor[2,2]", self}};
    for (const auto &e : entries) {
        int at = variable_index(*sp, e.name);
        ASSERT_GE(at, 0) << e.name;
        EXPECT_EQ(sp->variables[(size_t)at].type_word, "i-noise") << e.name;
        const Cx value = sp->points[0][(size_t)at];
        EXPECT_NEAR(value.real(), four_kt * e.y, 1e-9 * four_kt * self) << e.name;
        EXPECT_NEAR(value.imag(), 0.0, 1e-12 * four_kt * self) << e.name;
    }
}

// The contribution tables, string-valued plots, stand between the analysis's
// own plots: reading the analysis's plot back must pass over them.
TEST(NoiseNetlists, RawfileReaderFindsTheAnalysisPlotPastTheTables)
{
    std::string output;
    std::string raw = run_netlist("noise_divider.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    VectorSet *set = read_vectorset("noise_divider.raw", raw.c_str(), static_cast<long>(raw.size()), "ac1[]",
                                    "mid.noise");
    ASSERT_NE(set, nullptr) << rawfile_reader_message();
    ASSERT_EQ(set->count, 2);
    EXPECT_EQ(set->value_kind, 2);
    EXPECT_NEAR(set->independent[1], 1e6, 1e-3);
    double total = std::sqrt(4 * kBoltzmann * kT290 * 750.0) * 1e3;
    EXPECT_NEAR(set->data[0][2], total, 1e-9 * total);
    free_vectorset(set);
}

// A matched amplifier of gain 10 between 50 Ohm resistors. The source
// resistor's noise reaches the output as 5 e (V2 = sqrt 50 S21 a1), the load's
// noise current sees 25 Ohm, and the amplifier adds a wave of density
// |S21|^2 k T0 (F - 1) at its output, sqrt 50 times that in volts. With
// two-port data the input noise wave a_n has density k (Tmin + t |Sopt|^2),
// t = 1160 Rn/(|1 + Sopt|^2 50), and reaches the output through S21; the
// reflected one goes back into the matched source.
TEST(NoiseNetlists, AmplifierNoiseFigureAndTwoPortData)
{
    std::string output;
    std::vector<RawPlot> plots;
    ASSERT_NO_FATAL_FAILURE(run_and_parse("amp_noise.net", &output, &plots));
    const RawPlot &main = plots.at(0);
    int out = variable_index(main, "out.noise"), out2 = variable_index(main, "out2.noise");
    ASSERT_GE(out, 0) << output;
    ASSERT_GE(out2, 0) << output;
    const double four_kt = 4 * kBoltzmann * kT290;
    const double resistors = 25 * four_kt * 50 + 625 * four_kt / 50;
    const double figure = 50 * 100 * kBoltzmann * kT290 * (std::pow(10.0, 0.3) - 1);
    EXPECT_NEAR(main.points.at(0)[out].real(), std::sqrt(resistors + figure), 1e-6 * std::sqrt(resistors + figure));
    const double t_min = (std::pow(10.0, 0.1) - 1) * 290, t = 1160 * 20.0 / (1.44 * 50);
    const double two_port = 50 * 100 * kBoltzmann * (t_min + t * 0.04);
    EXPECT_NEAR(main.points.at(0)[out2].real(), std::sqrt(resistors + two_port),
                1e-6 * std::sqrt(resistors + two_port));
}
