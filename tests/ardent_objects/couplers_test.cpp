// The coupled-inductor models against the inverse of their winding impedance
// matrix, written out here: winding k is Rk + j w Lk with Rk following Mode
// from 2 pi F Lk / Qk, the windings couple by 1e-9 + j w Kij sqrt(Li Lj).
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ardent_objects/coupled_inductors.h"

namespace {

using Complex = std::complex<double>;
constexpr double kTwoPi = 6.283185307179586;
constexpr CouplerDesign kTwo = {"COUPLR2", 2}, kThree = {"COUPLR3", 3};

ArdentParamValue real(double x) { return {ARDENT_REAL, 1, {x}}; }
ArdentParamValue integer(int x)
{
    ArdentParamValue v{ARDENT_INTEGER, 1, {0.0}};
    v.value.integer = x;
    return v;
}
ArdentParamValue unset() { return {-1, 0, {0.0}}; }

struct Windings {
    std::vector<double> L, K, Q, RDC;
    double F;
    int mode;
};

// The parameter slots in the models' order: L, K, Q, RDC, F, Mode, Ver.
std::vector<ArdentParamValue> slots(const Windings &w)
{
    std::vector<ArdentParamValue> s;
    for (double x : w.L)
        s.push_back(real(x));
    for (double x : w.K)
        s.push_back(real(x));
    for (double x : w.Q)
        s.push_back(real(x));
    for (double x : w.RDC)
        s.push_back(real(x));
    s.push_back(real(w.F));
    s.push_back(integer(w.mode));
    s.push_back(unset()); // Ver not given reads as empty text
    return s;
}

struct Instance {
    std::vector<ArdentParamValue> params;
    ArdentInfo info{};
    explicit Instance(const Windings &w) : params(slots(w))
    {
        info.name = "c1";
        info.params = params.data();
    }
    ~Instance() { coupler_post_analysis(&info); }
};

// Inverse of a small complex matrix by Gauss-Jordan elimination.
std::vector<Complex> inverse(std::vector<Complex> a, int n)
{
    std::vector<Complex> inv(n * n, 0.0);
    for (int i = 0; i < n; ++i)
        inv[i * n + i] = 1.0;
    for (int c = 0; c < n; ++c) {
        Complex pivot = a[c * n + c];
        for (int j = 0; j < n; ++j) {
            a[c * n + j] /= pivot;
            inv[c * n + j] /= pivot;
        }
        for (int r = 0; r < n; ++r)
            if (r != c) {
                Complex f = a[r * n + c];
                for (int j = 0; j < n; ++j) {
                    a[r * n + j] -= f * a[c * n + j];
                    inv[r * n + j] -= f * inv[c * n + j];
                }
            }
    }
    return inv;
}

std::vector<Complex> expected_terminal_matrix(const Windings &w, double omega)
{
    const int nw = static_cast<int>(w.L.size()), n = 2 * nw;
    std::vector<Complex> Z(nw * nw);
    const double f = omega / kTwoPi;
    for (int a = 0; a < nw; ++a) {
        double R = kTwoPi * w.F * w.L[a] / w.Q[a];
        R *= w.mode == 1 ? std::sqrt(f / w.F) : w.mode == 2 ? f / w.F : 1.0;
        Z[a * nw + a] = Complex(R, omega * w.L[a]);
        for (int b = a + 1; b < nw; ++b) {
            double K = w.K[a + b - 1];
            Z[a * nw + b] = Z[b * nw + a] = Complex(1e-9, omega * K * std::sqrt(w.L[a] * w.L[b]));
        }
    }
    std::vector<Complex> Yc = inverse(Z, nw), y(n * n);
    for (int a = 0; a < nw; ++a)
        for (int b = 0; b < nw; ++b) {
            y[a * n + b] = y[(a + nw) * n + b + nw] = Yc[a * nw + b];
            y[a * n + b + nw] = y[(a + nw) * n + b] = -Yc[a * nw + b];
        }
    return y;
}

void expect_close(const std::vector<double> &got, const std::vector<Complex> &expected, double relative)
{
    double scale = 0.0;
    for (Complex e : expected)
        scale = std::max(scale, std::abs(e));
    for (size_t k = 0; k < expected.size(); ++k) {
        Complex g(got[2 * k], got[2 * k + 1]);
        EXPECT_LE(std::abs(g - expected[k]), relative * scale) << "entry " << k << ": " << g << " vs " << expected[k];
    }
}

TEST(Couplers, TwoWindingAdmittanceInvertsTheImpedanceMatrixInEveryMode)
{
    // Single-precision rounding of |det|^2 in the models' division leaves
    // about 1e-7 relative.
    for (int mode : {1, 2, 3})
        for (double omega : {1.0001, kTwoPi * 1e6, kTwoPi * 3e8}) {
            Windings w{{1e-6, 4e-6}, {0.7}, {30, 50}, {0.1, 0.2}, 1e8, mode};
            Instance c(w);
            ASSERT_EQ(coupler_pre_analysis(&c.info, kTwo), 1);
            std::vector<double> y(2 * 16);
            ASSERT_EQ(coupler_compute_y(&c.info, omega, y.data(), kTwo), 1);
            expect_close(y, expected_terminal_matrix(w, omega), 3e-7);
        }
}

TEST(Couplers, ThreeWindingAdmittanceInvertsTheImpedanceMatrix)
{
    for (int mode : {1, 2, 3}) {
        Windings w{{1e-6, 2e-6, 3e-6}, {0.5, -0.3, 0.2}, {20, 40, 60}, {0.1, 0.2, 0.3}, 1e7, mode};
        Instance c(w);
        std::vector<double> y(2 * 36);
        ASSERT_EQ(coupler_compute_y(&c.info, kTwoPi * 5e6, y.data(), kThree), 1);
        expect_close(y, expected_terminal_matrix(w, kTwoPi * 5e6), 3e-7);
    }
}

TEST(Couplers, UncoupledWindingsStillShareTheFixedMutualResistance)
{
    // K12 = 0 leaves Z12 = 1e-9 ohm: a tiny but non-zero transfer admittance.
    Windings w{{1e-6, 1e-6}, {0.0}, {10, 10}, {0.1, 0.1}, 1e6, 3};
    Instance c(w);
    std::vector<double> y(2 * 16);
    ASSERT_EQ(coupler_compute_y(&c.info, kTwoPi * 1e6, y.data(), kTwo), 1);
    Complex y01(y[2 * 1], y[2 * 1 + 1]);
    EXPECT_NE(y01, Complex(0.0));
    expect_close(y, expected_terminal_matrix(w, kTwoPi * 1e6), 3e-7);
}

TEST(Couplers, UpToOneRadianPerSecondEachWindingIsItsDcResistance)
{
    // Winding k conducts 1 / RDCk between its ends, for small resistances
    // too: 1e-5 ohm gives 1e5 S (the product of the two resistances is not
    // what limits it), and the floor of 1e-9 ohm gives 1e9 S.
    struct Case {
        double r1, r2;
    } cases[] = {{0.5, 2.0}, {1e-5, 1e-5}, {1e-12, 3.0}};
    for (const Case &k : cases) {
        Windings w{{1e-6, 1e-6}, {0.9}, {10, 10}, {k.r1, k.r2}, 1e6, 3};
        Instance c(w);
        std::vector<double> y(2 * 16);
        ASSERT_EQ(coupler_compute_y(&c.info, 1.0, y.data(), kTwo), 1);
        double g1 = 1.0 / std::max(k.r1, 1e-9), g2 = 1.0 / std::max(k.r2, 1e-9);
        std::vector<Complex> expected(16, 0.0);
        expected[0 * 4 + 0] = expected[2 * 4 + 2] = g1;
        expected[0 * 4 + 2] = expected[2 * 4 + 0] = -g1;
        expected[1 * 4 + 1] = expected[3 * 4 + 3] = g2;
        expected[1 * 4 + 3] = expected[3 * 4 + 1] = -g2;
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(y[2 * i], expected[i].real(), 1e-12 * std::abs(expected[i])) << i;
            EXPECT_EQ(y[2 * i + 1], 0.0);
        }
    }
    // COUPLR3's conductances carry the single-precision division.
    Windings w{{1e-6, 1e-6, 1e-6}, {0, 0, 0}, {10, 10, 10}, {0.3, 0.7, 1.1}, 1e6, 3};
    Instance c(w);
    std::vector<double> y(2 * 36);
    ASSERT_EQ(coupler_compute_y(&c.info, 0.5, y.data(), kThree), 1);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(y[2 * (k * 6 + k)], 1.0 / w.RDC[k], 1e-7 / w.RDC[k]);
        EXPECT_NEAR(y[2 * (k * 6 + k + 3)], -1.0 / w.RDC[k], 1e-7 / w.RDC[k]);
    }
}

TEST(Couplers, ParameterChecksRefuseCouplingsFrequencyAndMode)
{
    struct Case {
        Windings w;
        int accepted;
    } cases[] = {
        {{{1e-6, 1e-6}, {1.0}, {10, 10}, {1, 1}, 1e6, 1}, 1},
        {{{1e-6, 1e-6}, {-1.0}, {10, 10}, {1, 1}, 1e6, 2}, 1},
        {{{1e-6, 1e-6}, {1.0000001}, {10, 10}, {1, 1}, 1e6, 1}, 0},
        {{{1e-6, 1e-6}, {0.5}, {10, 10}, {1, 1}, 0.0, 1}, 0},
        {{{1e-6, 1e-6}, {0.5}, {10, 10}, {1, 1}, 1e6, 4}, 0},
        {{{1e-6, 1e-6}, {0.5}, {10, 10}, {1, 1}, 1e6, 0}, 0},
        {{{1e-6, 1e-6}, {std::nan("")}, {0, 0}, {0, 0}, 1e6, 3}, 1},
    };
    for (const Case &k : cases) {
        Instance c(k.w);
        EXPECT_EQ(coupler_pre_analysis(&c.info, kTwo), k.accepted) << k.w.K[0] << " " << k.w.F << " " << k.w.mode;
    }
    // A refused record is not evaluated.
    Instance refused(cases[2].w);
    std::vector<double> y(2 * 16);
    EXPECT_EQ(coupler_compute_y(&refused.info, 1e6, y.data(), kTwo), 0);
}

} // namespace
