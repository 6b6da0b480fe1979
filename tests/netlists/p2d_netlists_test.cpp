// A whole P2D run against its closed form: a series resistor between two
// ports has the same S-parameters at every frequency and power, and the
// noise of a series resistance. The file is read back line by line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "../p2d_lines.h"
#include "netlist_run.h"
#include "plot_columns.h"

namespace {

// The file holds six significant digits; a value zero in theory may carry
// rounding of the solve.
void expect_row(const std::string &line, const std::vector<double> &expected)
{
    std::vector<double> values = p2d_numbers(line);
    ASSERT_EQ(values.size(), expected.size()) << line;
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_NEAR(values[i], expected[i], 5e-6 * std::fabs(expected[i]) + 1e-9) << line << " value " << i;
}

TEST(P2dNetlists, SeriesResistorFileHoldsItsClosedForm)
{
    NetlistRun run;
    run_netlist("p2d_series_resistor.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    // "out/amp" becomes amp.p2d in the current directory.
    std::istringstream file(run.file("amp.p2d"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u + 2 + 1 + 2 * (3 + 3) + 1 + 4 + 2 + 1) << run.file("amp.p2d") << run.out;
    const double s11 = 30.0 / 130.0, s21 = 100.0 / 130.0, gain_db = 20.0 * std::log10(s21);
    const std::vector<double> s{s11, 0.0, s21, 0.0, s21, 0.0, s11, 0.0};
    size_t k = 0;
    EXPECT_EQ(lines[k++], "BEGIN ACDATA");
    EXPECT_EQ(lines[k++], "# AC( MHZ  S  RI  R 50     FC 1 0 )");
    EXPECT_EQ(lines[k++], "! small signal s-parameter");
    EXPECT_EQ(lines[k++], "% F n11x n11y n21x n21y n12x n12y n22x n22y");
    for (double f : {1.0, 2.0}) {
        std::vector<double> row{f};
        row.insert(row.end(), s.begin(), s.end());
        expect_row(lines[k++], row);
    }
    const double powers[] = {-10.0, 0.0, 5.0};
    for (double f : {1.0, 2.0}) {
        if (f == 1.0) {
            EXPECT_EQ(lines[k++], "! power dependent s-parameter");
        }
        EXPECT_EQ(lines[k++], "% F");
        expect_row(lines[k++], {f});
        EXPECT_EQ(lines[k++], "% P1 P2 n11x n11y n21x n21y n12x n12y n22x n22y");
        for (double p : powers) {
            // Port 2 is driven back at the power it received.
            std::vector<double> row{p, p + gain_db};
            row.insert(row.end(), s.begin(), s.end());
            expect_row(lines[k++], row);
        }
    }
    EXPECT_EQ(lines[k++], "END   ACDATA");
    EXPECT_EQ(lines[k++], "BEGIN NDATA");
    EXPECT_EQ(lines[k++], "# AC( MHZ  S  MA  R 50    )");
    EXPECT_EQ(lines[k++], "! noise parameters");
    EXPECT_EQ(lines[k++], "% F NFMIN N11X N11Y RN");
    // F, NFmin 0 dB, |Sopt| 1 at 0 degrees, Rn / 50 = 0.6.
    for (double f : {1.0, 2.0})
        expect_row(lines[k++], {f, 0.0, 1.0, 0.0, 0.6});
    EXPECT_EQ(lines[k++], "END   NDATA");
    // The linear data also goes to the rawfile, one point per frequency.
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    const TextPlot *linear = plot_with(plots, "Rn");
    ASSERT_NE(linear, nullptr) << run.file("out.raw");
    ASSERT_EQ(linear->points.size(), 2u);
    auto at = [&](const char *name) { return column(*linear, name); };
    for (size_t i = 0; i < 2; ++i) {
        const auto &p = linear->points[i];
        EXPECT_NEAR(p[at("freq")].real(), 1e6 * (double)(i + 1), 1e-6);
        EXPECT_NEAR(std::abs(p[at("S[2,1]")] - s21), 0.0, 1e-9);
        EXPECT_NEAR(std::abs(p[at("S[1,1]")] - s11), 0.0, 1e-9);
        EXPECT_NEAR(p[at("Rn")].real(), 30.0, 1e-6);
        EXPECT_NEAR(std::abs(p[at("Sopt")] - 1.0), 0.0, 1e-6);
    }
}

} // namespace
