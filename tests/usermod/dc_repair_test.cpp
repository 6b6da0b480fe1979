// The DC repairs of admittance matrices taken at 1 rad/s and the dense Y/S
// conversions, against hand-solved matrices.
#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "devices/usermod/dc_repair.h"

namespace {

using Complex = std::complex<double>;
constexpr double L = kDcRepairAdmittanceLimit;

std::vector<double> packed(const std::vector<Complex> &values)
{
    std::vector<double> out;
    for (Complex v : values) {
        out.push_back(v.real());
        out.push_back(v.imag());
    }
    return out;
}

Complex entry(const std::vector<double> &m, int n, int i, int j)
{
    return {m[2 * (i * n + j)], m[2 * (i * n + j) + 1]};
}

// A series inductor between two ports at 1 rad/s: y [[1, -1], [-1, 1]] with
// y = 1 / (j w L).
std::vector<double> series_inductor(double henry)
{
    Complex y = 1.0 / Complex(0.0, henry);
    return packed({y, -y, -y, y});
}

void expect_matrix(const std::vector<double> &m, int n, const std::vector<Complex> &expected, double tolerance)
{
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            Complex e = expected[i * n + j], got = entry(m, n, i, j);
            double scale = std::max(1.0, std::abs(e));
            EXPECT_NEAR(got.real(), e.real(), tolerance * scale) << "entry " << i << "," << j;
            EXPECT_NEAR(got.imag(), e.imag(), tolerance * scale) << "entry " << i << "," << j;
        }
}

TEST(DcRepair, ClippingMethodsTurnATinySeriesInductorIntoTheAdmittanceLimit)
{
    // |y| = 1e12 far above the limit: every clipping method leaves a
    // conductance of exactly the limit between the ports.
    for (int method : {1, 2, 3, 0, 5}) {
        std::vector<double> y = series_inductor(1e-12);
        um_fixup_dc_y_parameters_by(y.data(), 2, method);
        expect_matrix(y, 2, {L, -L, -L, L}, 1e-15);
    }
}

TEST(DcRepair, AugmentedPatchPutsItsResistanceInSeriesWithEveryPort)
{
    // Y' = Y (I + R Y)^-1: the series element y gains R at each port, so
    // y' = y / (1 + 2 R y); for a 1 pH inductor that is about 1 / (2R) = 1e4.
    const double R = kDcRepairPatchResistance;
    for (double henry : {1e-12, 1e-9, 1.0}) {
        Complex y = 1.0 / Complex(0.0, henry);
        double expected = (y / (1.0 + 2.0 * R * y)).real();
        std::vector<double> m = series_inductor(henry);
        um_fixup_dc_y_parameters_by(m.data(), 2, 4);
        expect_matrix(m, 2, {expected, -expected, -expected, expected}, 1e-12);
    }
    std::vector<double> m = series_inductor(1e-12);
    fixup_dc_y_parameters4(m.data(), 2);
    EXPECT_NEAR(entry(m, 2, 0, 0).real(), 1.0 / (2.0 * R), 1e-3);
}

TEST(DcRepair, AugmentedPatchRefusesAnIllConditionedSumAndMethodTwoTakesOver)
{
    // I + R Y with |R y| = 5e25 has a reciprocal condition number far below
    // 8.9e-13: the patch leaves Y alone and method 4 clips instead.
    std::vector<double> m = series_inductor(1e-30), before = m;
    EXPECT_EQ(do_augmented_patch(m.data(), 2), 0);
    EXPECT_EQ(m, before);
    fixup_dc_y_parameters4(m.data(), 2);
    expect_matrix(m, 2, {L, -L, -L, L}, 0.0);
}

TEST(DcRepair, MethodsOneAndTwoDifferInTheOffDiagonalsOfAClippedColumn)
{
    // Node 0 tied to nodes 1 and 2 by inductors of twice the susceptance on
    // one side: column 0 = (-j2e5, j1e5, j1e5), largest 2e5, sums zero.
    // Method 1 clips each off-diagonal to -L and balances: diagonal 2L.
    // Method 2 scales them by L / 2e5 with the sign of their dominant (+j)
    // part: -L/2 each, diagonal L. The small columns keep their real parts.
    Complex big(0.0, 2e5), half(0.0, 1e5), g(0.5, 3.0);
    std::vector<Complex> y = {-big, g, g, half, g, 0.0, half, 0.0, g};
    struct Case {
        int method;
        double off, diagonal;
    } cases[] = {{1, -L, 2 * L}, {2, -L / 2, L}};
    for (const Case &c : cases) {
        std::vector<double> m = packed(y);
        um_fixup_dc_y_parameters_by(m.data(), 3, c.method);
        expect_matrix(m, 3, {c.diagonal, 0.5, 0.5, c.off, 0.5, 0.0, c.off, 0.0, 0.5}, 0.0);
    }
}

TEST(DcRepair, AColumnThatSumsToNothingGetsADiagonalThatBalancesIt)
{
    // Column 0 = (3e4 + 1e-9, -3e4): its sum is below 8.9e-13 of its largest
    // entry, so the sum counts as 0; -3e4 clips to -L and the diagonal
    // becomes L. A column with a real sum above the limit gets the limit.
    std::vector<double> m = packed({Complex(3e4 + 1e-9, 0), 1.0, Complex(-3e4, 0), Complex(5e4, 0)});
    fixup_dc_y_parameters(m.data(), 2);
    expect_matrix(m, 2, {L, 1.0, -L, L - 1.0}, 0.0);
}

TEST(DcRepair, MethodThreeFoldsSusceptancesAndScalesTheLargestToTheLimit)
{
    // (0,0) 3e4 and (0,1) -3e4 are scaled by L / 3e4; (1,0) has a dominant
    // susceptance 5 below the limit, which becomes its conductance; (1,1)
    // keeps its conductance 2 and loses its small susceptance.
    std::vector<double> m = packed({Complex(3e4, 1.0), Complex(-3e4, 0.0), Complex(1.0, 5.0), Complex(2.0, 0.5)});
    fixup_dc_y_parameters3(m.data(), 2);
    expect_matrix(m, 2, {L, -L, 5.0, 2.0}, 1e-12);
}

TEST(PortConversion, YToSAtFiftyOhmsMatchesClosedForms)
{
    // One-port conductance G: S = (1 - 50 G) / (1 + 50 G); a series resistor
    // R between two 50 ohm ports: S11 = R / (R + 100), S21 = 100 / (R + 100).
    for (double G : {0.02, 0.01, 1.0, 0.0}) {
        std::vector<double> y = packed({G}), s(4);
        ASSERT_EQ(um_convert_y_to_s_50(1, y.data(), s.data()), 0);
        expect_matrix(s, 1, {(1 - 50 * G) / (1 + 50 * G)}, 1e-14);
    }
    double R = 30.0;
    std::vector<double> y = packed({1 / R, -1 / R, -1 / R, 1 / R}), s(8);
    ASSERT_EQ(um_convert_y_to_s_50(2, y.data(), s.data()), 0);
    expect_matrix(s, 2, {R / (R + 100), 100 / (R + 100), 100 / (R + 100), R / (R + 100)}, 1e-14);
}

TEST(PortConversion, ComplexReferencesUsePowerWaves)
{
    // A load Zl seen from a reference z: S = (Zl - conj z) / (Zl + z).
    Complex Zl(20.0, -35.0), z(40.0, 25.0);
    std::vector<double> y = packed({1.0 / Zl}), ref = packed({z}), s(2);
    ASSERT_EQ(um_convert_y_to_s(1, y.data(), ref.data(), s.data()), 0);
    expect_matrix(s, 1, {(Zl - std::conj(z)) / (Zl + z)}, 1e-14);
    // A series impedance between ports of different references: S21 of a
    // two-port is 2 sqrt(R1 R2) / (Zs + z1 + z2) for a series element, and
    // S to Y returns the admittance matrix.
    Complex Zs(15.0, 60.0), z1(50.0, 10.0), z2(75.0, -5.0);
    Complex ys = 1.0 / Zs;
    std::vector<double> y2 = packed({ys, -ys, -ys, ys}), refs = packed({z1, z2}), s2(8), back(8);
    ASSERT_EQ(um_convert_y_to_s(2, y2.data(), refs.data(), s2.data()), 0);
    Complex s21 = 2.0 * std::sqrt(z1.real() * z2.real()) / (Zs + z1 + z2);
    Complex s11 = (Zs + z2 - std::conj(z1)) / (Zs + z1 + z2);
    expect_matrix(s2, 2, {s11, s21, s21, (Zs + z1 - std::conj(z2)) / (Zs + z1 + z2)}, 1e-14);
    ASSERT_EQ(um_convert_s_to_y(2, s2.data(), refs.data(), back.data()), 0);
    expect_matrix(back, 2, {ys, -ys, -ys, ys}, 1e-14);
}

TEST(PortConversion, SingularSumsAreRefused)
{
    // Y = -1/50 makes I + 50 Y zero; S = -1 against 50 ohm makes S Z + Z* zero;
    // a reference without a real part has no power wave.
    std::vector<double> y = packed({-0.02}), s(2), z = packed({Complex(0.0, 50.0)});
    EXPECT_EQ(um_convert_y_to_s_50(1, y.data(), s.data()), kPortConversionSingular);
    EXPECT_EQ(um_convert_y_to_s(1, packed({0.02}).data(), z.data(), s.data()), kPortConversionSingular);
    std::vector<double> short_circuit = packed({-1.0, 50.0}), out(2);
    EXPECT_EQ(user_convert_S_to_Y(short_circuit.data(), 1, out.data()), 5);
}

TEST(PortConversion, MatchedOnePortConvertsToTheReferenceConductance)
{
    std::vector<double> matched = packed({0.0, 50.0}), y(2);
    ASSERT_EQ(user_convert_S_to_Y(matched.data(), 1, y.data()), 0);
    expect_matrix(y, 1, {0.02}, 1e-16);
}

TEST(PortConversion, LargeMatricesTakeHeapWorkSpace)
{
    // Ten ports (beyond the fixed work space), each a conductance to ground
    // G_i with a weak coupling to its neighbour: Y to S and back at 50 ohm
    // returns Y.
    const int n = 10;
    std::vector<Complex> y(n * n, 0.0);
    for (int i = 0; i < n; ++i) {
        y[i * n + i] = Complex(0.01 * (i + 1), 0.001 * i);
        if (i + 1 < n) {
            y[i * n + i + 1] = y[(i + 1) * n + i] = Complex(-0.002, 0.0005);
            y[i * n + i] += Complex(0.002, -0.0005);
            y[(i + 1) * n + i + 1] += Complex(0.002, -0.0005);
        }
    }
    std::vector<double> yp = packed(y), s(2 * n * n), back(2 * n * n), z(2 * n, 0.0);
    for (int i = 0; i < n; ++i)
        z[2 * i] = 50.0;
    ASSERT_EQ(um_convert_y_to_s(n, yp.data(), z.data(), s.data()), 0);
    ASSERT_EQ(um_convert_s_to_y(n, s.data(), z.data(), back.data()), 0);
    expect_matrix(back, n, y, 1e-14);
    // The patch of a matrix far below the limit changes it by R Y^2 only.
    std::vector<double> patched = yp;
    ASSERT_EQ(do_augmented_patch(patched.data(), n), 1);
    EXPECT_NEAR(entry(patched, n, 3, 3).real(), y[3 * n + 3].real(), 1e-6);
}

} // namespace
