// Whole harmonic-balance runs with the budget: the terminal voltages and
// currents of every top-level component at each harmonic, against a chain of
// resistive stages and a cubic transconductance whose harmonics follow from
// cos^3 = (3 cos + cos 3)/4, and the budget linearisation controller.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

using Cx = std::complex<double>;

// One plot: per harmonic index (from the frequency column) its values by
// name, the sweep value of its controller and its linearised element.
struct Spectrum {
    std::vector<std::map<std::string, Cx>> harmonics;
    double index = 0;
    std::string linearized;
    Cx at(int k, const std::string &name) const
    {
        auto found = harmonics.at((size_t)k).find(name);
        EXPECT_NE(found, harmonics[(size_t)k].end()) << name;
        return found == harmonics[(size_t)k].end() ? Cx(NAN, NAN) : found->second;
    }
};

// The plots of a run's binary rawfile, in order; the frequency column
// (1 MHz fundamental) gives each point's harmonic.
std::vector<Spectrum> spectra_of(const std::string &raw, size_t harmonics)
{
    std::vector<Spectrum> plots;
    size_t start = 0;
    while ((start = raw.find("Plotname:", start)) != std::string::npos) {
        size_t end = raw.find("Plotname:", start + 1);
        std::string plot = raw.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::vector<std::string> names;
        size_t offset = binary_header(plot, &names);
        Spectrum s;
        s.harmonics.resize(harmonics);
        size_t sweep = plot.find("LinearizedElementIndex");
        if (sweep != std::string::npos && plot.rfind("Sweep Variables:", sweep) != std::string::npos)
            s.index = std::stod(plot.substr(sweep + 22));
        // A last string column is written as a newline and its text; a
        // newline ends every point.
        bool text = !names.empty() && names.back() == "LinearizedElement";
        size_t numbers = names.size() - (text ? 1 : 0);
        while (offset + 16 * numbers < plot.size()) {
            std::vector<Cx> point(numbers);
            std::memcpy(point.data(), plot.data() + offset, 16 * numbers);
            offset += 16 * numbers;
            if (text) {
                size_t end = plot.find('\n', offset + 1);
                // The first point's: the plot's end mark follows the last.
                if (s.linearized.empty())
                    s.linearized = plot.substr(offset + 1, end - offset - 1);
                offset = end;
            }
            offset += 1;
            int k = (int)std::lround(point[0].real() / 1e6);
            if (k >= 0 && k < (int)harmonics)
                for (size_t i = 0; i < numbers; ++i)
                    s.harmonics[(size_t)k][names[i]] = point[i];
        }
        plots.push_back(s);
        start = end;
        if (end == std::string::npos)
            break;
    }
    return plots;
}

void expect_near(Cx actual, double expected, const std::string &what)
{
    EXPECT_NEAR(actual.real(), expected, 1e-9) << what;
    EXPECT_NEAR(actual.imag(), 0.0, 1e-9) << what;
}

// The stage: node 3 at 0.4 of the drive (50 + 100 + 100 Ohm, port 1 of the
// SDD draws nothing), i = g1 v - g3 v^3 from node 4 into the SDD, and node
// 4 at -RL i.
constexpr double kG1 = 0.02, kG3 = 0.1, kRL = 50.0;

// The harmonics 0..3 of g1 v - g3 v^3 for v = v0 + a cos wt: v^3 expands by
// cos^2 = (1 + cos 2)/2 and cos^3 = (3 cos + cos 3)/4.
std::vector<double> cubic_current(double v0, double a)
{
    double cube[4] = {v0 * v0 * v0 + 1.5 * v0 * a * a, 3 * v0 * v0 * a + 0.75 * a * a * a, 1.5 * v0 * a * a,
                      0.25 * a * a * a};
    double linear[4] = {v0, a, 0, 0};
    std::vector<double> current(4);
    for (int k = 0; k < 4; ++k)
        current[(size_t)k] = kG1 * linear[k] - kG3 * cube[k];
    return current;
}

// Every budget entry of the chain at harmonic k: the resistive part carries
// the drive's DC `dc` and tone `tone` (one current through rs, r1, r2), the
// SDD's second port the current i, the load the rest.
void expect_chain(const Spectrum &s, int k, double drive, double i_sdd, const std::string &what)
{
    double i = drive / 250.0, v2 = drive - 50.0 * i, v3 = v2 - 100.0 * i, v4 = -kRL * i_sdd;
    const std::map<std::string, double> expected = {
        {"v1.t1.v", drive}, {"v1.t1.i", -i}, {"rs.t1.v", drive}, {"rs.t1.i", i},   {"rs.t2.v", v2},
        {"rs.t2.i", -i},    {"r1.t1.v", v2}, {"r1.t1.i", i},     {"r1.t2.v", v3},  {"r1.t2.i", -i},
        {"r2.t1.v", v3},    {"r2.t1.i", i},  {"d1.t1.v", v3},    {"d1.t1.i", 0.0}, {"d1.t3.v", v4},
        {"d1.t3.i", i_sdd}, {"rl.t1.v", v4}, {"rl.t1.i", v4 / kRL},
    };
    for (const auto &[name, value] : expected)
        expect_near(s.at(k, name), value, what + " harmonic " + std::to_string(k) + " " + name);
    // The terminal voltages are the node spectra.
    expect_near(s.at(k, "4"), v4, what + " node 4");
}

} // namespace

// A 1 V tone: the resistive stages carry it at the fundamental only; the
// cubic's current is g1 a - 3/4 g3 a^3 at the fundamental and -g3 a^3 / 4 at
// the third harmonic (a = 0.4 V), nothing at DC, 2f, 4f, 5f. Every terminal
// follows its node and runs at the source's 1 MHz in the one frequency map.
TEST(HbBudgetNetlists, ChainAndCubicStageFollowTheDescribingFunction)
{
    std::string output;
    std::string raw = run_netlist("hb_budget_cubic_chain.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<Spectrum> plots = spectra_of(raw, 6);
    ASSERT_EQ(plots.size(), 1u) << output;
    std::vector<double> current = cubic_current(0.0, 0.4);
    for (int k = 0; k <= 5; ++k) {
        double drive = k == 1 ? 1.0 : 0.0;
        expect_chain(plots[0], k, drive, k <= 3 ? current[(size_t)k] : 0.0, "chain");
        for (const char *map : {"v1.t1.f[1]", "rs.t2.f[1]", "d1.t3.f[1]", "rl.t1.f[1]"})
            expect_near(plots[0].at(k, map), k == 1 ? 1.0 : 0.0, std::string("map ") + map);
    }
    EXPECT_EQ(output.find("Budget frequency plans could not be generated"), std::string::npos) << output;
}

// BudLinearization without a list: the run with nothing linearised (index 1,
// "None") and the one with the cubic, its only nonlinear component,
// linearised (index 2, "d1"). The stage sits at v0 = 0.4 V under a = 0.4 V.
// Linearised about the bias it draws I(v0) + g (v - v0), g = g1 - 3 g3 v0^2:
// the DC stays that of the bias, the fundamental is g a, the harmonics vanish.
// The matrix-free solve loads the linearisation the same way.
TEST(HbBudgetNetlists, LinearizedStageGivesItsSmallSignalGain)
{
    for (const char *netlist : {"hb_budget_linearized.net", "hb_budget_linearized_krylov.net"}) {
        SCOPED_TRACE(netlist);
        std::string output;
        std::string raw = run_netlist(netlist, &output);
        ASSERT_FALSE(raw.empty()) << output;
        std::vector<Spectrum> plots = spectra_of(raw, 6);
        ASSERT_EQ(plots.size(), 2u) << output;
        EXPECT_EQ(plots[0].index, 1.0);
        EXPECT_EQ(plots[0].linearized, "None");
        EXPECT_EQ(plots[1].index, 2.0);
        EXPECT_EQ(plots[1].linearized, "d1");
        EXPECT_NE(output.find("Linearizing d1\n"), std::string::npos) << output;

        const double v0 = 0.4, a = 0.4;
        std::vector<double> nonlinear = cubic_current(v0, a);
        const double g = kG1 - 3 * kG3 * v0 * v0, bias = kG1 * v0 - kG3 * v0 * v0 * v0;
        const double linearized[4] = {bias, g * a, 0, 0};
        for (int k = 0; k <= 3; ++k) {
            double drive = k <= 1 ? 1.0 : 0.0;
            expect_chain(plots[0], k, drive, nonlinear[(size_t)k], "as it is");
            expect_chain(plots[1], k, drive, linearized[k], "linearised");
        }
    }
}

// Listed names run in name order after the unlinearised run; a name that is
// no component is warned about and takes no index.
TEST(HbBudgetNetlists, UnknownListedNameIsSkippedWithoutAnIndex)
{
    std::string output;
    std::string raw = run_netlist("hb_budget_linearized_list.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    EXPECT_NE(output.find("    `nosuch' is not a component that\n     can be linearized. A linearized budget "
                          "analysis for this component\n     will not be done.\n"),
              std::string::npos)
        << output;
    std::vector<Spectrum> plots = spectra_of(raw, 6);
    ASSERT_EQ(plots.size(), 2u) << output;
    EXPECT_EQ(plots[0].linearized, "None");
    EXPECT_EQ(plots[1].index, 2.0);
    EXPECT_EQ(plots[1].linearized, "d1");
    EXPECT_NEAR(plots[1].at(2, "4").real(), 0.0, 1e-9);
}

// The old format: one run per component under "<title>_lin_<name>", no run
// without linearisation, no index and no element column.
TEST(HbBudgetNetlists, OldFormatRunsEachComponentUnderItsOwnTitle)
{
    std::string output;
    std::string raw = run_netlist("hb_budget_linearized_old.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<Spectrum> plots = spectra_of(raw, 6);
    ASSERT_EQ(plots.size(), 1u) << output;
    EXPECT_NE(raw.find("Plotname: HB bl[1]_lin_d1.hb1"), std::string::npos) << raw.substr(0, 300);
    EXPECT_EQ(raw.find("LinearizedElement"), std::string::npos);
    const double v0 = 0.4, a = 0.4, g = kG1 - 3 * kG3 * v0 * v0;
    expect_chain(plots[0], 1, 1.0, g * a, "old format");
}

// Each source may run at either of its two frequencies: of the four state
// combinations only the two where both run at one frequency plan without a
// conflict, giving map sets 1 (all at 1 MHz) and 2 (all at 2 MHz); the
// others are warned about and skipped. The resistor carries the difference
// of the two sources at each frequency.
TEST(HbBudgetNetlists, StateCombinationsWithoutConflictGiveTheMapSets)
{
    std::string output;
    std::string raw = run_netlist("hb_budget_two_states.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    EXPECT_NE(output.find("    Frequency plan conflict at node"), std::string::npos) << output;
    std::vector<Spectrum> plots = spectra_of(raw, 4);
    ASSERT_EQ(plots.size(), 1u) << output;
    const Spectrum &s = plots[0];
    EXPECT_EQ(s.harmonics[1].count("v1.t1.f[3]"), 0u);
    const double drive1[3] = {0, 1.0, 0.5}, drive2[3] = {0, 0.2, 0.1};
    for (int k = 0; k <= 3; ++k) {
        for (const char *entry : {"v1.t1", "r1.t1", "r1.t2", "v2.t1"}) {
            expect_near(s.at(k, std::string(entry) + ".f[1]"), k == 1 ? 1.0 : 0.0, entry);
            expect_near(s.at(k, std::string(entry) + ".f[2]"), k == 2 ? 1.0 : 0.0, entry);
        }
        double i = k >= 1 && k <= 2 ? (drive1[k] - drive2[k]) / 100.0 : 0.0;
        expect_near(s.at(k, "r1.t1.i"), i, "r1.t1.i");
        expect_near(s.at(k, "r1.t2.i"), -i, "r1.t2.i");
        expect_near(s.at(k, "v1.t1.i"), -i, "v1.t1.i");
        expect_near(s.at(k, "v2.t1.i"), i, "v2.t1.i");
    }
}

// Y, Z and S n-ports, the hybrid and chain two-ports, the noisy two-port and
// an SDD in a chain: each kind's frequency-map hook ties its nodes to the
// source's frequency, so every terminal's map is 1 at 1 MHz only. At every
// harmonic each terminal's voltage is its node's spectrum, and the currents
// into the components at a node sum to zero (Kirchhoff's current law).
TEST(HbBudgetNetlists, EveryKindOfTheChainMapsItsTerminals)
{
    std::string output;
    std::string raw = run_netlist("hb_budget_nports.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    EXPECT_EQ(output.find("Warning"), std::string::npos) << output;
    std::vector<Spectrum> plots = spectra_of(raw, 3);
    ASSERT_EQ(plots.size(), 1u) << output;
    const std::map<std::string, int> terminals = {
        {"v1.t1", 1}, {"rs.t1", 1}, {"rs.t2", 2}, {"y1.t1", 2}, {"y1.t3", 3}, {"z1.t1", 3},
        {"z1.t3", 4}, {"s1.t1", 4}, {"s1.t3", 5}, {"h1.t1", 5}, {"h1.t3", 6}, {"c1.t1", 6},
        {"c1.t3", 7}, {"n1.t1", 7}, {"n1.t2", 8}, {"d1.t1", 8}, {"d1.t3", 9}, {"rl.t1", 9},
    };
    for (int k = 0; k <= 2; ++k) {
        std::map<int, Cx> sum;
        for (const auto &[terminal, node] : terminals) {
            expect_near(plots[0].at(k, terminal + ".f[1]"), k == 1 ? 1.0 : 0.0, terminal);
            Cx v = plots[0].at(k, terminal + ".v"), node_v = plots[0].at(k, std::to_string(node));
            EXPECT_NEAR(std::abs(v - node_v), 0.0, 1e-12) << terminal;
            sum[node] += plots[0].at(k, terminal + ".i");
        }
        for (const auto &[node, total] : sum)
            EXPECT_NEAR(std::abs(total), 0.0, 1e-12) << "node " << node << " harmonic " << k;
    }
    // The chain passes the tone on: the load sees a signal at 1 MHz.
    EXPECT_GT(std::abs(plots[0].at(1, "rl.t1.v")), 1e-4);
}

// A port with a frequency list of its own plans its nodes at that frequency;
// the resistors' currents follow Ohm's law from the node spectra and the
// port takes in what it delivers.
TEST(HbBudgetNetlists, PortWithItsOwnFrequencyMapsTheDivider)
{
    std::string output;
    std::string raw = run_netlist("hb_budget_port.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<Spectrum> plots = spectra_of(raw, 3);
    ASSERT_EQ(plots.size(), 1u) << output;
    const Spectrum &s = plots[0];
    for (int k = 0; k <= 2; ++k) {
        for (const char *entry : {"p1.t1", "r1.t1", "r1.t2", "r2.t1"})
            expect_near(s.at(k, std::string(entry) + ".f[1]"), k == 1 ? 1.0 : 0.0, entry);
        Cx v1 = s.at(k, "1"), v2 = s.at(k, "2"), i = (v1 - v2) / 50.0;
        EXPECT_NEAR(std::abs(s.at(k, "r1.t1.i") - i), 0.0, 1e-12);
        EXPECT_NEAR(std::abs(s.at(k, "r2.t1.i") - v2 / 50.0), 0.0, 1e-12);
        EXPECT_NEAR(std::abs(s.at(k, "p1.t1.i") + i), 0.0, 1e-12);
    }
    EXPECT_GT(std::abs(s.at(1, "1")), 0.1);
}
