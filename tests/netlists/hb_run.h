// A harmonic-balance run of a netlist of this folder that must finish: the
// points of its rawfile, one per analysis frequency.
#pragma once
#include <algorithm>
#include <cmath>
#include <complex>
#include <initializer_list>
#include <fstream>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "netlist_run.h"

inline std::vector<std::vector<std::complex<double>>> solved_points(const char *netlist,
                                                                    std::vector<std::string> *names)
{
    std::string output;
    std::string raw = run_netlist(netlist, &output);
    EXPECT_FALSE(raw.empty()) << output;
    EXPECT_NE(output.find("Simulation finished."), std::string::npos) << output;
    return complex_points(raw, names);
}

// The phasors of one node of a harmonic-balance run, per harmonic (none
// when the node is missing, which fails the test).
inline std::vector<std::complex<double>> harmonics(const char *netlist, const char *node)
{
    std::vector<std::string> names;
    auto points = solved_points(netlist, &names);
    const size_t column = column_of(names, node);
    std::vector<std::complex<double>> values;
    if (column < names.size())
        for (const auto &point : points)
            values.push_back(point[column]);
    return values;
}

// The phasor of one node at each mixing product (m1, m2) of a two-tone
// harmonic-balance rawfile (ASCII); empty after a failure, which is reported.
inline std::map<std::pair<int, int>, std::complex<double>> two_tone_phasors(const std::string &raw,
                                                                            const std::string &node,
                                                                            const std::string &output)
{
    std::map<std::pair<int, int>, std::complex<double>> phasors;
    std::vector<TextPlot> plots = text_plots(raw);
    if (plots.empty()) {
        ADD_FAILURE() << output;
        return phasors;
    }
    const TextPlot &plot = plots[0];
    const int m1 = column_index(plot, "mix_1"), m2 = column_index(plot, "mix_2"), out = column_index(plot, node);
    EXPECT_GE(out, 0) << node;
    if (m1 < 0 || m2 < 0 || out < 0)
        return phasors;
    for (const auto &p : plot.points)
        phasors[{(int)p[(size_t)m1].real(), (int)p[(size_t)m2].real()}] = p[(size_t)out];
    return phasors;
}

// The run's phasors of one node at each analysis frequency against
// `expected` (as many points as it holds).
inline void expect_node_phasors(const char *netlist, const std::string &node,
                                const std::vector<std::complex<double>> &expected, double tolerance)
{
    std::vector<std::string> names;
    auto points = solved_points(netlist, &names);
    size_t column = 0;
    while (column < names.size() && names[column] != node)
        ++column;
    ASSERT_LT(column, names.size()) << netlist;
    ASSERT_EQ(points.size(), expected.size()) << netlist;
    for (size_t k = 0; k < points.size(); ++k)
        EXPECT_NEAR(std::abs(points[k][column] - expected[k]), 0.0, tolerance) << netlist << " harmonic " << k;
}

// The netlist of this folder with `extra` appended to its HB line, written
// into `directory`, which is returned (the folder to run it from).
inline std::string hb_variant(const char *netlist, const std::string &extra, const std::string &directory)
{
    std::string text = slurp(std::string(ZV_TEST_DATA_DIR) + "/" + netlist);
    size_t at = text.find("\nHB:");
    EXPECT_NE(at, std::string::npos) << netlist;
    size_t end = text.find('\n', at + 1);
    text.insert(end == std::string::npos ? text.size() : end, " " + extra);
    std::ofstream(directory + "/" + netlist) << text;
    return directory;
}

// A run of a netlist of three copies of one pumped stage: stage a carries a
// small-signal tone of 1 V (real) at a frequency far below the pump on its
// gate bias, stages p and m only the bias raised and lowered by `step`.
// With the tone near DC, the sidebands k w1 -+ ws of stage a together are
// the derivative of harmonic k of the pumped solution in the gate bias
// (the tone's e^(jws t) half converts to the upper sideband, its
// e^(-jws t) half to the lower one), which the central difference of the
// large-signal harmonics of p and m gives: harmonic k >= 1 against
// lower + upper, the DC term against the tone's own entry. `outputs` are
// the names of stage a's outputs; the stage's letter is their last
// character before any '.' and is swapped for p and m.
// The first form checks the plots of such a run made elsewhere, the second
// runs the netlist of this folder.
inline void expect_mixer_plots_are_central_difference(const std::vector<TextPlot> &plots, const std::string &output,
                                                      const std::vector<std::string> &outputs, double step,
                                                      double tolerance)
{
    ASSERT_EQ(plots.size(), 2u) << output;
    const TextPlot &large = plots[0], &small = plots[1];
    const int order = (int)large.points.size() - 1;
    ASSERT_GE(order, 4) << output;
    const int mix1 = column_index(small, "mix_1"), mix2 = column_index(small, "mix_2");
    ASSERT_GE(mix1, 0);
    ASSERT_GE(mix2, 0);
    for (const std::string &name : outputs) {
        const size_t dot = std::min(name.find('.'), name.size());
        std::string plus = name, minus = name;
        plus[dot - 1] = 'p';
        minus[dot - 1] = 'm';
        const int a = column_index(small, name), p = column_index(large, plus), m = column_index(large, minus);
        ASSERT_GE(a, 0) << name;
        ASSERT_GE(p, 0) << plus;
        ASSERT_GE(m, 0) << minus;
        std::vector<std::complex<double>> converted((size_t)order + 1, 0.0);
        std::vector<int> seen((size_t)order + 1, 0);
        for (const auto &point : small.points) {
            const int k = std::abs((int)point[(size_t)mix1].real()), side = (int)point[(size_t)mix2].real();
            if (k > order || (k == 0 && side < 0))
                continue;
            converted[(size_t)k] += point[(size_t)a];
            ++seen[(size_t)k];
        }
        double largest = 0;
        for (int k = 0; k <= order; ++k)
            largest = std::max(largest, std::abs(converted[(size_t)k]));
        EXPECT_GT(largest, 0.0) << name;
        for (int k = 0; k <= order; ++k) {
            EXPECT_EQ(seen[(size_t)k], k == 0 ? 1 : 2) << name << " harmonic " << k;
            const std::complex<double> difference =
                (large.points[(size_t)k][(size_t)p] - large.points[(size_t)k][(size_t)m]) / (2 * step);
            EXPECT_NEAR(std::abs(converted[(size_t)k] - difference), 0.0, tolerance * largest)
                << name << " harmonic " << k << " mixer " << converted[(size_t)k] << " difference " << difference;
        }
    }
}

inline void expect_mixer_is_central_difference(const char *netlist, const std::vector<std::string> &outputs,
                                               double step, double tolerance)
{
    std::string output;
    std::vector<TextPlot> plots = run_plots(netlist, &output);
    expect_mixer_plots_are_central_difference(plots, output, outputs, step, tolerance);
}

// A harmonic-balance run under a gate tone of `amplitude` against its AC
// twin (1 V of AC at the tone's frequency): the fundamental of each output
// is `amplitude` times the AC response to within the curvature's share
// (`tolerance`, relative). Returns the AC point for further checks.
inline std::vector<std::complex<double>> expect_small_drive_is_ac(const char *hb_netlist, const char *ac_netlist,
                                                                  const std::vector<std::string> &outputs,
                                                                  double amplitude, double tolerance,
                                                                  std::vector<std::string> *ac_names)
{
    std::vector<std::string> hb_names;
    auto hb = solved_points(hb_netlist, &hb_names);
    auto ac = solved_points(ac_netlist, ac_names);
    EXPECT_GE(hb.size(), 2u) << hb_netlist;
    EXPECT_EQ(ac.size(), 1u) << ac_netlist;
    if (hb.size() < 2 || ac.size() != 1)
        return {};
    for (const std::string &name : outputs) {
        const size_t h = std::find(hb_names.begin(), hb_names.end(), name) - hb_names.begin(),
                     a = std::find(ac_names->begin(), ac_names->end(), name) - ac_names->begin();
        EXPECT_LT(h, hb_names.size()) << name;
        EXPECT_LT(a, ac_names->size()) << name;
        if (h >= hb_names.size() || a >= ac_names->size())
            continue;
        const std::complex<double> expected = amplitude * ac[0][a];
        EXPECT_GT(std::abs(expected), 0.0) << name;
        EXPECT_NEAR(std::abs(hb[1][h] - expected), 0.0, tolerance * std::abs(expected)) << name;
    }
    return ac[0];
}

// A stage held at its DC bias alone (nothing pumps it): the harmonic-balance
// noise of each output at each of the `points` noise frequencies is the
// linear noise analysis's in the same run, to 1e-6. Returns the
// harmonic-balance plot (null when either is missing).
inline const TextPlot *expect_unpumped_noise_is_linear(const std::vector<TextPlot> &plots,
                                                       std::initializer_list<const char *> outputs, size_t points)
{
    const TextPlot *hb = plot_containing(plots, "HB_NOISE");
    const TextPlot *ac = nullptr;
    for (const TextPlot &plot : plots)
        if (&plot != hb && column_index(plot, *outputs.begin()) >= 0)
            ac = &plot;
    EXPECT_NE(hb, nullptr);
    EXPECT_NE(ac, nullptr);
    if (!hb || !ac)
        return nullptr;
    EXPECT_EQ(hb->points.size(), points);
    EXPECT_EQ(ac->points.size(), points);
    for (const char *output : outputs) {
        const int h = column_index(*hb, output), a = column_index(*ac, output);
        EXPECT_GE(h, 0) << output;
        EXPECT_GE(a, 0) << output;
        if (h < 0 || a < 0)
            continue;
        for (size_t k = 0; k < points && k < hb->points.size() && k < ac->points.size(); ++k) {
            const double expected = ac->points[k][(size_t)a].real();
            EXPECT_GT(expected, 0.0) << output << " " << k;
            EXPECT_NEAR(hb->points[k][(size_t)h].real(), expected, 1e-6 * expected) << output << " " << k;
        }
    }
    return hb;
}

// An oscillator run whose only noise is one device's white noise: the FM
// phase noise at the tank (1.pnfm) at three offsets a decade apart is
// finite and falls 20 dB per decade. Returns the three values.
inline std::vector<double> expect_fm_noise_falls_20_db_per_decade(const char *netlist)
{
    std::string output;
    std::vector<TextPlot> plots = run_plots(netlist, &output);
    const TextPlot *own = plot_containing(plots, "HB_NOISE");
    EXPECT_NE(own, nullptr) << output;
    if (own == nullptr)
        return {};
    const int fm = column_index(*own, "1.pnfm");
    EXPECT_GE(fm, 0);
    EXPECT_EQ(own->points.size(), 3u);
    if (fm < 0 || own->points.size() != 3)
        return {};
    std::vector<double> values;
    for (size_t k = 0; k < 3; ++k) {
        values.push_back(own->points[k][(size_t)fm].real());
        EXPECT_TRUE(std::isfinite(values.back())) << k;
    }
    EXPECT_NEAR(values[0] - values[1], 20, 1e-3);
    EXPECT_NEAR(values[1] - values[2], 20, 1e-3);
    return values;
}

// The peak phasors 0..harmonics of one period [end - period, end] of a
// transient column, from 1024 samples interpolated linearly.
inline std::vector<std::complex<double>> period_phasors(const TranPlot &plot, int column, double end, double period,
                                                        int harmonics)
{
    return last_period_phasors(
        plot.points.size(), [&](size_t i) { return plot.points[i][0]; },
        [&](size_t i) { return plot.points[i][(size_t)column]; }, end, period, harmonics);
}

// Harmonics 2 and up of a harmonic-balance column whose level is above
// -60 dBc of its fundamental against a transient's steady-state phasors:
// each magnitude within `tolerance` dB. Returns how many were compared.
inline int expect_harmonics_above_60_dbc(const std::vector<std::vector<std::complex<double>>> &hb, size_t column,
                                         const std::vector<std::complex<double>> &steady, double tolerance,
                                         const std::string &what)
{
    const double fundamental = std::abs(hb[1][column]);
    int compared = 0;
    for (size_t h = 2; h < hb.size() && h < steady.size(); ++h) {
        const double level = 20 * std::log10(std::abs(hb[h][column]) / fundamental);
        if (level < -60)
            continue;
        ++compared;
        EXPECT_NEAR(20 * std::log10(std::abs(steady[h]) / std::abs(hb[h][column])), 0.0, tolerance)
            << what << " harmonic " << h;
    }
    return compared;
}
