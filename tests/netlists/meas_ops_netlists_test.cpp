// The dataset operators in measurement equations of a netlist: matrix and
// element-wise products and the determinant of an S-parameter sweep, and
// pass/fail masks over an AC sweep, read back from the run's dataset and
// checked against closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "dataset_dump.h"
#include "netlist_run.h"

namespace {

using namespace dataset_dump;
using Complex = std::complex<double>;

// The S-parameters of meas_ops_sparam.net at f: a series Z = 25 + j w L (w L
// = 50 Ohm at 100 MHz) followed by a shunt Y = 1 / 100 at port 2, between 50
// Ohm ports. Its chain matrix is [[1, Z], [0, 1]] [[1, 0], [Y, 1]] = [[1 + Z
// Y, Z], [Y, 1]], and with n = A + B / Z0 + C Z0 + D: S11 = (A + B / Z0 - C
// Z0 - D) / n, S22 = (-A + B / Z0 - C Z0 + D) / n, S12 = S21 = 2 / n (A D - B
// C = 1). At 100 MHz: n = 3.25 + 1.5j, S11 = (0.25 + 1.5j) / n, S22 = (-0.25
// + 0.5j) / n.
struct TwoPort {
    Complex s[2][2];
};
TwoPort closed_form(double f)
{
    const double z0 = 50;
    Complex z(25, 50 * f / 100e6), y(1.0 / 100, 0);
    Complex a = 1.0 + z * y, b = z, c = y, d = 1.0;
    Complex n = a + b / z0 + c * z0 + d;
    TwoPort t;
    t.s[0][0] = (a + b / z0 - c * z0 - d) / n;
    t.s[1][1] = (-a + b / z0 - c * z0 + d) / n;
    t.s[0][1] = t.s[1][0] = 2.0 / n;
    return t;
}

void expect_near(const Complex &got, const Complex &want, const std::string &what)
{
    EXPECT_NEAR(got.real(), want.real(), 1e-12) << what;
    EXPECT_NEAR(got.imag(), want.imag(), 1e-12) << what;
}

// S * S is the matrix product at each frequency, S .* S the squares of the
// elements (S12 S21 differs from S11 S22 here, so the two differ off the
// diagonal too), and the determinant S11 S22 - S12 S21, saved with the
// sweep and printed by the second line at both points. At 100 MHz by hand:
// (0.25 + 1.5j)(-0.25 + 0.5j) - 4 = -4.8125 - 0.25j over n^2 = 8.3125 +
// 9.75j gives (-42.44140625 + 44.84375j) / 164.16015625.
TEST(MeasurementOperators, SParameterProductsAndDeterminant)
{
    NetlistRun run;
    run_netlist("meas_ops_sparam.net", "-N", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::string dump = dump_dataset(run.directory + "/opsparam.ds");
    const double freqs[] = {100e6, 200e6};
    Complex hand = Complex(-42.44140625, 44.84375) / 164.16015625;
    TwoPort low = closed_form(100e6);
    expect_near(low.s[0][0] * low.s[1][1] - low.s[0][1] * low.s[1][0], hand, "the closed form against the hand value");

    struct Saved {
        const char *variable, *first;
        Complex (*element)(const TwoPort &, int, int);
        size_t count;
    } const saved[] = {
        {"ksle_0.sp1", "SS(1,1)",
         [](const TwoPort &t, int i, int j) { return t.s[i][0] * t.s[0][j] + t.s[i][1] * t.s[1][j]; }, 4},
        {"ksle_1.sp1", "SE(1,1)", [](const TwoPort &t, int i, int j) { return t.s[i][j] * t.s[i][j]; }, 4},
        {"ksle_2.sp1", "det",
         [](const TwoPort &t, int, int) { return t.s[0][0] * t.s[1][1] - t.s[0][1] * t.s[1][0]; }, 1},
    };
    for (const Saved &s : saved) {
        SCOPED_TRACE(s.variable);
        EXPECT_TRUE(names_dependent(dump, s.variable, s.first)) << dump;
        std::vector<Point> points = points_of(dump, s.variable);
        ASSERT_EQ(points.size(), 2u) << dump;
        for (int p = 0; p < 2; ++p) {
            EXPECT_DOUBLE_EQ(points[(size_t)p].x, freqs[p]);
            ASSERT_EQ(points[(size_t)p].values.size(), s.count);
            TwoPort t = closed_form(freqs[p]);
            for (size_t k = 0; k < s.count; ++k)
                expect_near(points[(size_t)p].values[k], s.element(t, (int)k / 2, (int)k % 2),
                            "point " + std::to_string(p) + " element " + std::to_string(k));
        }
    }
    ASSERT_EQ(points_of(dump, "ksle_2.sp1")[0].values.size(), 1u);
    expect_near(points_of(dump, "ksle_2.sp1")[0].values[0], hand, "the determinant at 100 MHz");

    size_t at = run.out.find("det ");
    ASSERT_NE(at, std::string::npos) << run.out;
    double parts[4];
    ASSERT_EQ(std::sscanf(run.out.c_str() + at, "det %lf %lf %lf %lf", &parts[0], &parts[1], &parts[2], &parts[3]),
              4)
        << run.out;
    for (int p = 0; p < 2; ++p) {
        TwoPort t = closed_form(freqs[p]);
        expect_near({parts[2 * p], parts[2 * p + 1]}, t.s[0][0] * t.s[1][1] - t.s[0][1] * t.s[1][0], "printed");
    }
}

// The high-pass of meas_ops_mask.net: H = j x / (1 + j x) with x = f / 1 kHz,
// so |H| = x / sqrt(1 + x^2) = 0.447, 0.707, 0.832, 0.894 at 500, 1000, 1500
// and 2000 Hz. (|vout| > 0.6) && (freq < 1800) passes at 1000 and 1500 Hz,
// its not fails at the other two; vout > 0.6 orders the Complex vout by its
// modulus (1 from 1000 Hz on); (|vout| < 0.5) || (freq > 1800) holds at 500
// and 2000 Hz. Every mask is an Integer value over the sweep.
TEST(MeasurementOperators, PassFailMasksOverAnAcSweep)
{
    NetlistRun run;
    run_netlist("meas_ops_mask.net", "-N", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::string dump = dump_dataset(run.directory + "/opmask.ds");
    struct Mask {
        const char *variable, *name;
        double truth[4];
    } const masks[] = {
        {"ksle_0.ac1", "pass", {0, 1, 1, 0}},
        {"ksle_1.ac1", "fail", {1, 0, 0, 1}},
        {"ksle_2.ac1", "by_modulus", {0, 1, 1, 1}},
        {"ksle_3.ac1", "edges", {1, 0, 0, 1}},
    };
    for (const Mask &m : masks) {
        SCOPED_TRACE(m.variable);
        EXPECT_NE(dump.find("\"" + std::string(m.name) + "\": (integer)"), std::string::npos) << dump;
        std::vector<Point> points = points_of(dump, m.variable);
        ASSERT_EQ(points.size(), 4u) << dump;
        for (int k = 0; k < 4; ++k) {
            EXPECT_DOUBLE_EQ(points[(size_t)k].x, 500.0 * (k + 1));
            ASSERT_EQ(points[(size_t)k].values.size(), 1u);
            EXPECT_EQ(points[(size_t)k].values[0], Complex(m.truth[k], 0)) << points[(size_t)k].x;
        }
    }
}

} // namespace
