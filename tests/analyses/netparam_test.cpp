// Network-parameter conversions against closed forms of simple networks.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <vector>

#include "analyses/ac/netparam.h"

namespace {

using cplx = std::complex<double>;
using Mat = std::vector<cplx>; // column by column: (i, j) at j * n + i

// The standard lets an array of std::complex<double> be read as alternating real and imaginary
// doubles, so element k sits at doubles 2k and 2k + 1. The pointer goes stale if the vector is
// resized.
double *raw(Mat &m) { return reinterpret_cast<double *>(m.data()); }
const double *raw(const Mat &m) { return reinterpret_cast<const double *>(m.data()); }

// A two-port from its entries written row by row.
Mat two(cplx m11, cplx m12, cplx m21, cplx m22) { return {m11, m21, m12, m22}; }

// The limit is absolute for small entries and relative for large ones: with tolerance 1e-12, an
// expected 0 allows 1e-12 and an expected 100 allows 1.01e-10. A NaN fails too, since it compares
// false with everything.
void expect_near(const Mat &actual, const Mat &expected, double tolerance)
{
    // A size mismatch leaves only this helper, before the loop can index past the shorter matrix;
    // the calling test runs on.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t k = 0; k < actual.size(); ++k)
        EXPECT_LT(std::abs(actual[k] - expected[k]), tolerance * (1.0 + std::abs(expected[k])))
            << "element " << k << ": " << actual[k] << " expected " << expected[k];
}

// Power-wave S of a series impedance between references z1 and z2, from the
// source-and-load circuit: S11 = (Zs + z2 - z1*)/(Zs + z1 + z2),
// S21 = 2 sqrt(R1 R2)/(Zs + z1 + z2).
Mat series_s(cplx zs, cplx z1, cplx z2)
{
    // With zs = 100 and both references 50, d = 200, so S11 = 100/200 = 0.5 and S21 = 2 * 50/200 =
    // 0.5. One s21 serves both directions because the circuit is reciprocal.
    cplx d = zs + z1 + z2;
    cplx s21 = 2.0 * std::sqrt(z1.real() * z2.real()) / d;
    return two((zs + z2 - std::conj(z1)) / d, s21, s21, (zs + z1 - std::conj(z2)) / d);
}

// Textbook S of a two-port from Y for real references z1, z2.
Mat s_from_y_real(const Mat &y, double z1, double z2)
{
    // Storage is by column, so y21 comes before y12. Swapping the two would go unnoticed with a
    // symmetric Y.
    cplx y11 = y[0], y21 = y[1], y12 = y[2], y22 = y[3];
    cplx delta = (1.0 + y11 * z1) * (1.0 + y22 * z2) - y12 * y21 * z1 * z2;
    double root = std::sqrt(z1 * z2);
    return two(((1.0 - y11 * z1) * (1.0 + y22 * z2) + y12 * y21 * z1 * z2) / delta, -2.0 * y12 * root / delta,
               -2.0 * y21 * root / delta, ((1.0 + y11 * z1) * (1.0 - y22 * z2) + y12 * y21 * z1 * z2) / delta);
}

// Plain matrix product a b for square matrices stored by column. The result is a fresh matrix, so
// an argument may also be used as the target of the assignment.
Mat multiply(const Mat &a, const Mat &b, int n)
{
    // The size constructor zero-fills the elements, which the += below relies on.
    Mat r(n * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k)
                r[j * n + i] += a[k * n + i] * b[j * n + k];
    return r;
}

Mat identity(int n)
{
    Mat m(n * n);
    for (int i = 0; i < n; ++i)
        m[i * n + i] = 1.0;
    return m;
}

// A fixed, well-scattered passive-looking S matrix for round trips.
Mat sample_s(int n)
{
    // The entries depend only on k, so a failure repeats exactly. Magnitudes stay below 0.4, and
    // the matrix is not symmetric (for n = 2 the real parts of S21 and S12 are about 0.26 and
    // -0.18), so a transposed result shows up.
    Mat s(n * n);
    for (int k = 0; k < n * n; ++k)
        s[k] = cplx(0.3 * std::sin(1.7 * k + 0.4), 0.25 * std::cos(2.3 * k + 1.1));
    return s;
}

TEST(NetparamOnePort, MatchedAndOpenAndShort)
{
    // Braces list the elements and parentheses give a size: z is the single value 50, y a single
    // zero. S = 0 means the load equals the reference, hence Y = 1/50 = 0.02.
    Mat z{50.0}, s{0.0}, y(1), zz(1);
    EXPECT_EQ(Convert_S_To_Y(1, raw(s), raw(z), raw(y)), 0);
    EXPECT_NEAR(std::abs(y[0] - 0.02), 0.0, 1e-15);
    EXPECT_EQ(Convert_S_To_Z(1, raw(s), raw(z), raw(zz)), 0);
    EXPECT_NEAR(std::abs(zz[0] - 50.0), 0.0, 1e-12);
    Mat back(1);
    EXPECT_EQ(Convert_Y_To_S(1, raw(y), raw(z), raw(back)), 0);
    EXPECT_NEAR(std::abs(back[0]), 0.0, 1e-15);

    // S = 1 is an open circuit: no impedance, zero admittance.
    Mat open{1.0};
    // Z = z0 (1 + S)/(1 - S) divides by zero here, while Y = (1 - S)/(1 + S)/z0 is just 0/2. The
    // two conversions must therefore report different results for the same S.
    EXPECT_EQ(Convert_S_To_Z(1, raw(open), raw(z), raw(zz)), kNetparamSingular);
    EXPECT_EQ(Convert_S_To_Y(1, raw(open), raw(z), raw(y)), 0);
    EXPECT_NEAR(std::abs(y[0]), 0.0, 1e-15);
}

TEST(NetparamOnePort, ComplexReferenceUsesConjugateReflection)
{
    // Power waves: S = (Z - z*)/(Z + z).
    cplx ref(30.0, 20.0), load(60.0, -15.0);
    // The numerator is (60 - 15j) - (30 - 20j) = 30 + 5j. Without the conjugate it would be 30 -
    // 35j, so the complex reference tells the two definitions apart; a real one could not.
    Mat z{ref}, zl{load}, s(1), zz(1);
    EXPECT_EQ(Convert_Z_To_S(1, raw(zl), raw(z), raw(s)), 0);
    EXPECT_LT(std::abs(s[0] - (load - std::conj(ref)) / (load + ref)), 1e-14);
    EXPECT_EQ(Convert_S_To_Z(1, raw(s), raw(z), raw(zz)), 0);
    EXPECT_LT(std::abs(zz[0] - load), 1e-12);
    // A conjugate match reflects nothing.
    Mat conj_load{std::conj(ref)};
    EXPECT_EQ(Convert_Z_To_S(1, raw(conj_load), raw(z), raw(s)), 0);
    EXPECT_LT(std::abs(s[0]), 1e-15);
}

// The impedance in series between the ports, and the reference impedances of port 1 and port 2.
struct SeriesCase {
    cplx element, z1, z2;
};

class NetparamSeries : public ::testing::TestWithParam<SeriesCase> {};

// Checks the conversions in both directions against the circuit solution. The S matrix fed to the
// backward conversions is the closed form, not the result of Convert_Y_To_S, so an error shared by
// a pair of conversions cannot cancel out.
TEST_P(NetparamSeries, MatchesSourceAndLoadCircuit)
{
    SeriesCase c = GetParam();
    Mat z{c.z1, c.z2}, expected = series_s(c.element, c.z1, c.z2);
    cplx g = 1.0 / c.element;
    // The determinant g * g - g * g is zero, which is why this network has a Y matrix but no Z
    // matrix.
    Mat y = two(g, -g, -g, g), s(4);
    ASSERT_EQ(Convert_Y_To_S(2, raw(y), raw(z), raw(s)), 0);
    expect_near(s, expected, 1e-13);

    Mat y_back(4);
    ASSERT_EQ(Convert_S_To_Y(2, raw(expected), raw(z), raw(y_back)), 0);
    expect_near(y_back, y, 1e-12);
    // A series element has no Z matrix: I - S is singular, exactly or to rounding.
    Mat zz(4);
    // Rounding may leave I - S a tiny pivot instead of an exact zero. The call then succeeds with
    // enormous entries, so either outcome is accepted.
    int status = Convert_S_To_Z(2, raw(expected), raw(z), raw(zz));
    EXPECT_TRUE(status == kNetparamSingular || std::abs(zz[0]) > 1e10) << status << " " << zz[0];

    Mat t(4), h(4);
    ASSERT_EQ(Convert_S_To_ABCD(raw(expected), raw(z), raw(t)), 0);
    // The current passes straight through and the voltage drops by element times current: A = D =
    // 1, B = element, C = 0.
    expect_near(t, two(1.0, c.element, 0.0, 1.0), 1e-12);
    ASSERT_EQ(Convert_S_To_H(raw(expected), raw(z), raw(h)), 0);
    // With port 2 shorted, port 1 sees the element, so h11 = element. Both port currents count as
    // flowing inward, which makes h21 = -1.
    expect_near(h, two(c.element, 1.0, -1.0, 0.0), 1e-12);
    Mat from_t(4);
    ASSERT_EQ(Convert_ABCD_To_S(raw(t), raw(z), raw(from_t)), 0);
    expect_near(from_t, expected, 1e-12);
}

// The cases go from equal real references to unequal ones, a complex element and finally complex
// references. Only the last one exercises the conjugates in S11 and S22.
INSTANTIATE_TEST_SUITE_P(References, NetparamSeries,
                         ::testing::Values(SeriesCase{100.0, 50.0, 50.0}, SeriesCase{100.0, 50.0, 75.0},
                                           SeriesCase{cplx(10.0, 40.0), 50.0, 25.0},
                                           SeriesCase{22.0, cplx(50.0, 10.0), cplx(35.0, -20.0)}));

TEST(NetparamShuntCapacitor, ZMatrixAndChainMatrix)
{
    // Shunt C on a through line at 1 GHz, 50 Ohm: S11 = -Yc z0/(2 + Yc z0), S21 = 2/(2 + Yc z0).
    double omega = 2.0 * M_PI * 1e9, cap = 1e-12, z0 = 50.0;
    // At 1 GHz, 1 pF gives yc of about 0.00628j S and zc of about -159j Ohm, so yc * z0 is about
    // 0.314j.
    cplx yc(0.0, omega * cap), zc = 1.0 / yc;
    // Both ports sit on the same node, so all four Z entries equal zc and the matrix has rank one.
    // This is the counterpart of the series element: Z exists, Y does not.
    Mat z{z0, z0}, zmat = two(zc, zc, zc, zc), s(4);
    cplx d = 2.0 + yc * z0;
    Mat expected = two(-yc * z0 / d, 2.0 / d, 2.0 / d, -yc * z0 / d);
    ASSERT_EQ(Convert_Z_To_S(2, raw(zmat), raw(z), raw(s)), 0);
    expect_near(s, expected, 1e-13);
    Mat zz(4);
    ASSERT_EQ(Convert_S_To_Z(2, raw(expected), raw(z), raw(zz)), 0);
    expect_near(zz, zmat, 1e-12);
    Mat y(4);
    // No Y matrix: singular exactly or to rounding.
    int status = Convert_S_To_Y(2, raw(expected), raw(z), raw(y));
    EXPECT_TRUE(status == kNetparamSingular || std::abs(y[0]) > 1e10) << status << " " << y[0];
    Mat t(4);
    ASSERT_EQ(Convert_S_To_ABCD(raw(expected), raw(z), raw(t)), 0);
    // The voltage is the same at both ports and the capacitor takes yc times that voltage from the
    // current: A = D = 1, B = 0, C = yc.
    expect_near(t, two(1.0, 0.0, yc, 1.0), 1e-12);
}

TEST(NetparamPiAttenuator, BetweenEqualAndUnequalReferences)
{
    // 10 dB pi attenuator for 50 Ohm: shunt 96.25, series 71.15, shunt 96.25.
    double shunt = 96.25, series = 71.15;
    // Each diagonal entry sums the admittances meeting at its port, 0.01039 + 0.01406 = 0.02445 S;
    // the off-diagonal entries are minus the series admittance.
    Mat y = two(1.0 / shunt + 1.0 / series, -1.0 / series, -1.0 / series, 1.0 / shunt + 1.0 / series);
    for (double z2 : {50.0, 75.0, 20.0}) {
        Mat z{50.0, z2}, s(4);
        ASSERT_EQ(Convert_Y_To_S(2, raw(y), raw(z), raw(s)), 0);
        expect_near(s, s_from_y_real(y, 50.0, z2), 1e-13);
        // The match and the 10 dB loss hold only between 50 Ohm ends. The tolerance is 1e-3
        // because the resistor values are rounded to two decimals. s[1] is S21.
        if (z2 == 50.0) {
            EXPECT_LT(std::abs(s[0]), 1e-3); // matched
            EXPECT_NEAR(20.0 * std::log10(std::abs(s[1])), -10.0, 1e-3);
        }
        Mat zz(4), h(4), sy(4), sz(4), sh(4);
        ASSERT_EQ(Convert_S_To_Z(2, raw(s), raw(z), raw(zz)), 0);
        // Z of the attenuator is Y^-1.
        expect_near(multiply(zz, y, 2), identity(2), 1e-12);
        ASSERT_EQ(Convert_S_To_H(raw(s), raw(z), raw(h)), 0);
        // h11 = 1/y11, h22 = det Y / y11.
        EXPECT_LT(std::abs(h[0] - 1.0 / y[0]), 1e-10);
        EXPECT_LT(std::abs(h[3] - (y[0] * y[3] - y[1] * y[2]) / y[0]), 1e-14);
    }
}

TEST(NetparamRoundTrip, ThroughEveryRepresentation)
{
    for (int n : {1, 2, 3, 5}) {
        Mat s = sample_s(n), z(n);
        // The references run 25 + 10j, 40 - 2j, 55 - 14j and so on: real parts stay positive, and
        // each port differs, so mixing up ports or dropping a conjugate changes the result.
        for (int i = 0; i < n; ++i)
            z[i] = cplx(25.0 + 15.0 * i, 10.0 - 12.0 * i);
        Mat y(n * n), zz(n * n), back(n * n);
        ASSERT_EQ(Convert_S_To_Y(n, raw(s), raw(z), raw(y)), 0);
        ASSERT_EQ(Convert_Y_To_S(n, raw(y), raw(z), raw(back)), 0);
        expect_near(back, s, 1e-12);
        ASSERT_EQ(Convert_S_To_Z(n, raw(s), raw(z), raw(zz)), 0);
        ASSERT_EQ(Convert_Z_To_S(n, raw(zz), raw(z), raw(back)), 0);
        expect_near(back, s, 1e-12);
        expect_near(multiply(y, zz, n), identity(n), 1e-12);
        // H and chain parameters exist here only for two-ports; their functions take no port
        // count.
        if (n == 2) {
            Mat h(4), t(4);
            ASSERT_EQ(Convert_S_To_H(raw(s), raw(z), raw(h)), 0);
            ASSERT_EQ(Convert_H_To_S(raw(h), raw(z), raw(back)), 0);
            expect_near(back, s, 1e-12);
            ASSERT_EQ(Convert_S_To_ABCD(raw(s), raw(z), raw(t)), 0);
            ASSERT_EQ(Convert_ABCD_To_S(raw(t), raw(z), raw(back)), 0);
            expect_near(back, s, 1e-12);
            // Chain parameters from Z: A = z11/z21, B = det Z/z21, C = 1/z21, D = z22/z21.
            cplx det = zz[0] * zz[3] - zz[1] * zz[2];
            expect_near(t, two(zz[0] / zz[1], det / zz[1], 1.0 / zz[1], zz[3] / zz[1]), 1e-12);
        }
    }
}

TEST(NetparamReferences, ZeroRealPartIsSingularAndNegativeStaysInverse)
{
    // The same S is used in the Y argument further down, where only the returned status matters.
    Mat s = sample_s(2), y(4), back(4);
    Mat reactive{cplx(0.0, 50.0), 50.0};
    EXPECT_EQ(Convert_S_To_Y(2, raw(s), raw(reactive), raw(y)), kNetparamSingular);
    EXPECT_EQ(Convert_Y_To_S(2, raw(s), raw(reactive), raw(y)), kNetparamSingular);
    // A negative real part is accepted. Nothing is claimed about the Y values themselves, only
    // that converting there and back restores S.
    Mat negative{cplx(-30.0, 5.0), 50.0};
    ASSERT_EQ(Convert_S_To_Y(2, raw(s), raw(negative), raw(y)), 0);
    ASSERT_EQ(Convert_Y_To_S(2, raw(y), raw(negative), raw(back)), 0);
    expect_near(back, s, 1e-12);
}

// Central difference of a conversion along S(t) = S + t dS.
Mat central_difference(const std::function<void(const Mat &, Mat &)> &convert, const Mat &s, const Mat &ds)
{
    // The truncation error shrinks with h squared, about 1e-12, while rounding contributes about
    // 1e-16/1e-6 = 1e-10. Both stay well below the 1e-7 tolerance used with it.
    double h = 1e-6;
    // plus and minus get their full size here because the conversions write through raw pointers
    // and cannot grow them.
    Mat plus(s.size()), minus(s.size()), sp = s, sm = s, r(s.size());
    for (size_t k = 0; k < s.size(); ++k) {
        sp[k] += h * ds[k];
        sm[k] -= h * ds[k];
    }
    convert(sp, plus);
    convert(sm, minus);
    for (size_t k = 0; k < s.size(); ++k)
        r[k] = (plus[k] - minus[k]) / (2.0 * h);
    return r;
}

TEST(NetparamDerivatives, SDerivativesMatchDifferences)
{
    int n = 3;
    Mat s = sample_s(n), ds(n * n), z{cplx(50.0, 5.0), cplx(75.0, -10.0), 30.0};
    for (int k = 0; k < n * n; ++k)
        ds[k] = cplx(std::cos(0.7 * k), std::sin(1.3 * k));
    Mat y(n * n), zz(n * n), dy(n * n), dz(n * n);
    // The derivative functions take the converted Y or Z next to S and dS, so these two
    // conversions have to come first.
    ASSERT_EQ(Convert_S_To_Y(n, raw(s), raw(z), raw(y)), 0);
    ASSERT_EQ(Convert_S_To_Z(n, raw(s), raw(z), raw(zz)), 0);
    ASSERT_EQ(Convert_dS_To_dY(n, raw(s), raw(ds), raw(z), raw(y), raw(dy)), 0);
    ASSERT_EQ(Convert_dS_To_dZ(n, raw(s), raw(ds), raw(z), raw(zz), raw(dz)), 0);
    expect_near(dy, central_difference([&](const Mat &m, Mat &out) { Convert_S_To_Y(n, raw(m), raw(z), raw(out)); },
                                       s, ds),
                1e-7);
    expect_near(dz, central_difference([&](const Mat &m, Mat &out) { Convert_S_To_Z(n, raw(m), raw(z), raw(out)); },
                                       s, ds),
                1e-7);
}

TEST(NetparamAugmented, SeriesResistorLoadedByReferences)
{
    // Series R between 50 and 75 Ohm: Zaug = (Y + W)^-1 in closed form.
    double r = 100.0, z1 = 50.0, z2 = 75.0;
    // Entries of Y + W: a = 0.01 + 0.02 = 0.03, b = -0.01, d = 0.01 + 0.01333 = 0.02333, det =
    // 0.0006. The inverse is then 38.9, 16.7 and 50 Ohm, with positive off-diagonal entries.
    cplx a = 1.0 / r + 1.0 / z1, b = -1.0 / r, d = 1.0 / r + 1.0 / z2, det = a * d - b * b;
    Mat zaug = two(d / det, -b / det, -b / det, a / det), z{z1, z2}, y(4), zz(4);
    ASSERT_EQ(ConvertAugmentedZ_ToY(2, raw(z), raw(zaug), raw(y)), 0);
    expect_near(y, two(1.0 / r, -1.0 / r, -1.0 / r, 1.0 / r), 1e-12);
    // The series resistor has no Z matrix: I - Zaug W is singular.
    int status = ConvertAugmentedZ_ToZ(2, raw(z), raw(zaug), raw(zz));
    // Rounding decides whether the last pivot is exactly zero or merely tiny, so both failure
    // codes are allowed, but success is not.
    EXPECT_TRUE(status == kNetparamSingular || status == kNetparamIllConditioned) << status;
}

TEST(NetparamAugmented, DerivativesWithVaryingReferences)
{
    // A pi network with frequency-like parameter t in its elements and in the
    // reference impedances; Zaug(t) = (Y(t) + W(t))^-1.
    auto y_of = [](double t) {
        cplx g1(0.01, 0.002 * t), g2(0.02, -0.001 * t), gs(0.005 + 0.001 * t, 0.003);
        return two(g1 + gs, -gs, -gs, g2 + gs);
    };
    auto z_of = [](double t) { return Mat{cplx(50.0 + t, 3.0 * t), cplx(40.0, -2.0 * t)}; };
    // Inverts the two-by-two by its adjugate. In column storage m[2] is the row 1, column 2 entry,
    // and two() takes rows, so -m[2] goes second and -m[1] third.
    auto zaug_of = [&](double t) {
        Mat m = y_of(t), z = z_of(t);
        m[0] += 1.0 / z[0];
        m[3] += 1.0 / z[1];
        cplx det = m[0] * m[3] - m[1] * m[2];
        return two(m[3] / det, -m[2] / det, -m[1] / det, m[0] / det);
    };
    double t = 0.7, h = 1e-6;
    // Since Y = Zaug^-1 - W, its derivative has a part from dzaug and a part from the moving
    // references. Without dzref the second part would be lost, and dy would miss dy_expected.
    Mat y = y_of(t), z = z_of(t), zaug = zaug_of(t), zmat(4), dzaug(4), dzref(2), dy_expected(4), dz_expected(4);
    Mat zp(4), zm(4), zaug_p = zaug_of(t + h), zaug_m = zaug_of(t - h), zref_p = z_of(t + h), zref_m = z_of(t - h);
    for (int k = 0; k < 4; ++k)
        dzaug[k] = (zaug_p[k] - zaug_m[k]) / (2.0 * h);
    for (int k = 0; k < 2; ++k)
        dzref[k] = (zref_p[k] - zref_m[k]) / (2.0 * h);
    Mat yp = y_of(t + h), ym = y_of(t - h);
    for (int k = 0; k < 4; ++k)
        dy_expected[k] = (yp[k] - ym[k]) / (2.0 * h);
    ASSERT_EQ(ConvertAugmentedZ_ToZ(2, raw(z), raw(zaug), raw(zmat)), 0);
    // Each shifted Zaug must be converted with the references of the same t. Using z for both
    // would leave the change of W inside the difference.
    ASSERT_EQ(ConvertAugmentedZ_ToZ(2, raw(zref_p), raw(zaug_p), raw(zp)), 0);
    ASSERT_EQ(ConvertAugmentedZ_ToZ(2, raw(zref_m), raw(zaug_m), raw(zm)), 0);
    for (int k = 0; k < 4; ++k)
        dz_expected[k] = (zp[k] - zm[k]) / (2.0 * h);
    expect_near(multiply(zmat, y, 2), identity(2), 1e-12);

    Mat dy(4), dz(4);
    ASSERT_EQ(ConvertAugmented_dZ_To_dY(raw(dy), 2, raw(y), raw(zaug), raw(dzaug), raw(z), raw(dzref)), 0);
    expect_near(dy, dy_expected, 1e-7);
    ASSERT_EQ(ConvertAugmented_dZ_To_dZ(raw(dz), 2, raw(zmat), raw(zaug), raw(dzaug), raw(z), raw(dzref)), 0);
    expect_near(dz, dz_expected, 1e-6);
}

TEST(NetparamConditioning, IllConditionedAndSingularAugmentedMatrices)
{
    Mat z{50.0, 50.0}, out(4);
    // nearly has a reciprocal condition number of 1e-14, poor yet invertible, whereas zero has no
    // usable pivot at all. The two must give different codes.
    Mat nearly = two(1.0, 0.0, 0.0, 1e-14), zero(4);
    EXPECT_EQ(ConvertAugmentedZ_ToY(2, raw(z), raw(nearly), raw(out)), kNetparamIllConditioned);
    EXPECT_EQ(ConvertAugmentedZ_ToY(2, raw(z), raw(zero), raw(out)), kNetparamSingular);
    // Y to S factors I + Z_d Y; Y = -W makes it exactly singular.
    Mat y = two(-1.0 / 50.0, 0.0, 0.0, -1.0 / 50.0);
    EXPECT_EQ(Convert_Y_To_S(2, raw(y), raw(z), raw(out)), kNetparamSingular);
}

TEST(NetparamInvert, InverseAndSingular)
{
    // Listed by column: the first three values are the first column. The diagonal is 2 + j, 3 and
    // 4.
    Mat a{cplx(2, 1), cplx(0, 1), 1.0, cplx(1, -1), 3.0, 0.0, 0.0, cplx(0, 2), cplx(4, 0)};
    // The copy keeps the product check independent of whether the inversion preserves its input.
    Mat keep = a, inverse(9);
    ASSERT_EQ(InvertMatrix(3, raw(inverse), raw(a)), 0);
    expect_near(multiply(keep, inverse, 3), identity(3), 1e-14);
    // The second row is twice the first, so the determinant is 1 * 4 - 2 * 2 = 0 without rounding.
    Mat singular = two(1.0, 2.0, 2.0, 4.0), inv2(4);
    EXPECT_EQ(InvertMatrix(2, raw(inv2), raw(singular)), kNetparamSingular);
}

TEST(NetparamConditioning, ThresholdOfTheConditionTest)
{
    // diag(1, d) has reciprocal condition number d in the 1-norm.
    double d = kNetparamConditionThreshold;
    Mat z{50.0, 50.0}, out(4);
    Mat below = two(1.0, 0.0, 0.0, 0.99 * d), above = two(1.0, 0.0, 0.0, 1.01 * d);
    EXPECT_EQ(ConvertAugmentedZ_ToY(2, raw(z), raw(below), raw(out)), kNetparamIllConditioned);
    EXPECT_EQ(ConvertAugmentedZ_ToY(2, raw(z), raw(above), raw(out)), kNetparamOk);
    // The conversions to S factor Z^T + Z_d: Z = 0 with references 1 and r
    // gives diag(1, r).
    Mat zero(4), small_refs{1.0, 0.99 * d}, larger_refs{1.0, 1.01 * d};
    EXPECT_EQ(Convert_Z_To_S(2, raw(zero), raw(small_refs), raw(out)), kNetparamIllConditioned);
    EXPECT_EQ(Convert_Z_To_S(2, raw(zero), raw(larger_refs), raw(out)), kNetparamOk);
}

} // namespace
