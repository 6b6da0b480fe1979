// Gain-compression polynomials of the system amplifier against the fit
// conditions worked by hand: gains, intercepts and saturation points.
#include <gtest/gtest.h>

#include <cmath>

#include "devices/network/behavioural_block.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kNone = 3077.06;

struct Figures {
    double gain_comp_power = kNone, gain_comp = 1.0, soi = kNone, toi = kNone, psat = 0, gain_comp_sat = 5.0,
           am2pm = 0, pam2pm = 0;
    const double *data() const { return &gain_comp_power; }
};

double P(const PolyCoefData &p, double x)
{
    double y, dy, q, dq;
    EvaluateSysAmplifier(x, &y, &dy, &q, &dq, &p, 3);
    return y;
}
double slope(const PolyCoefData &p, double x)
{
    double d1, d2;
    EvaluateDerivPoly(x, &p, &d1, &d2);
    return d1;
}
double watts(double dbm) { return std::pow(10.0, (dbm - 30) / 10); }

TEST(AmplifierCompression, ThirdOrderIntercept)
{
    // TOI = 30 dBm (1 W) at the output, |S21| = 10: c1 = 10,
    // c3 = -(4/3) 10^3/(2·1), x_hi = sqrt(c1/(3|c3|)) = sqrt(10/2000).
    Figures f;
    f.toi = 30;
    PolyCoefData p;
    ASSERT_TRUE(ComputeAmplifierPolynomial("a1", kTOI, 10.0, f.data(), false, &p));
    EXPECT_EQ(p.order, 3);
    EXPECT_NEAR(p.c[1], 10.0, 1e-12);
    EXPECT_NEAR(p.c[3], -4.0 / 3 * 1000 / 2, 1e-6);
    EXPECT_NEAR(p.x_hi, std::sqrt(10.0 / 2000), 1e-12);
    EXPECT_EQ(p.x_lo, -p.x_hi);
    EXPECT_NEAR(p.y_hi, 2.0 / 3 * 10 * p.x_hi, 1e-12);
    // Beyond the clip point the output holds with slope 0, on both sides.
    double y, dy, q, dq;
    EvaluateSysAmplifier(1.0, &y, &dy, &q, &dq, &p, 3);
    EXPECT_EQ(y, p.y_hi);
    EXPECT_EQ(dy, 0.0);
    EvaluateSysAmplifier(-1.0, &y, &dy, &q, &dq, &p, 3);
    EXPECT_EQ(y, -p.y_hi);
    EXPECT_EQ(q, 0.0);
    // Referred to the input, TOI = 10 dBm with 20 dB of gain is the same.
    Figures input = f;
    input.toi = 10;
    PolyCoefData same;
    ASSERT_TRUE(ComputeAmplifierPolynomial("a1", kTOI, 10.0, input.data(), true, &same));
    EXPECT_NEAR(same.c[3], p.c[3], 1e-6 * std::fabs(p.c[3]));
}

TEST(AmplifierCompression, CompressionAndSaturationPoints)
{
    const double K = 10;
    // P1dB: the fundamental gain c1 + (3/4) c3 x^2 at the compression input
    // amplitude x_c = sqrt(2 P1)/(K 10^(-1/20)) is 1 dB below K.
    Figures f;
    f.gain_comp_power = 20;
    PolyCoefData p;
    ASSERT_TRUE(ComputeAmplifierPolynomial("a1", kP1dB, K, f.data(), false, &p));
    const double compressed = K * std::pow(10.0, -1.0 / 20), xc = std::sqrt(2 * watts(20)) / compressed;
    EXPECT_NEAR(p.c[1] + 0.75 * p.c[3] * xc * xc, compressed, 1e-9);
    EXPECT_NEAR(slope(p, p.x_hi), 0.0, 1e-9);

    // Psat: P'(x_s) = 0 and P(x_s) = (pi/4) sqrt(2 Psat) with x_s where the
    // gain is GainCompSat below K.
    Figures s;
    s.psat = 30;
    ASSERT_TRUE(ComputeAmplifierPolynomial("a1", kPsat, K, s.data(), false, &p));
    const double y_sat = kPi / 4 * std::sqrt(2 * watts(30)), x_s = y_sat / (K * std::pow(10.0, -5.0 / 20));
    EXPECT_NEAR(p.x_hi, x_s, 1e-9);
    EXPECT_NEAR(slope(p, x_s), 0.0, 1e-9);
    EXPECT_NEAR(P(p, x_s), y_sat, 1e-9);
    EXPECT_EQ(P(p, 2 * x_s), y_sat);
    EXPECT_NEAR(p.c[1], K, 1e-9);

    // SOI + TOI: asymmetric clip points at both roots of P'.
    Figures t;
    t.toi = 30;
    t.soi = 40;
    ASSERT_TRUE(ComputeAmplifierPolynomial("a1", kSOI | kTOI, K, t.data(), false, &p));
    EXPECT_NEAR(p.c[2], K * K / std::sqrt(2 * watts(40)), 1e-9);
    EXPECT_NEAR(slope(p, p.x_hi), 0.0, 1e-9);
    EXPECT_NEAR(slope(p, p.x_lo), 0.0, 1e-9);
    EXPECT_NE(p.x_hi, -p.x_lo);
    EXPECT_NEAR(p.y_lo, P(p, p.x_lo * (1 - 1e-12)), 1e-9);

    // AM2PM alone: a cubic quadrature term (4/3) k K^3 and no clipping.
    Figures m;
    m.am2pm = 2;
    m.pam2pm = 30;
    ASSERT_TRUE(ComputeAmplifierPolynomial("a1", kAM2PM, K, m.data(), false, &p));
    const double k_pm = 2 * 8.685889638065037 * kPi / (720 * 1.0);
    EXPECT_EQ(p.quadrature_order, 3);
    EXPECT_NEAR(p.q[3], 4.0 / 3 * k_pm * K * K * K, 1e-9);
    EXPECT_NEAR(p.c[1], K, 1e-15);
}

TEST(AmplifierCompression, SpecificationsThatCannotClip)
{
    Figures f;
    f.gain_comp_power = 20;
    f.toi = 25; // less than 10.6 dB above the compression point
    PolyCoefData p;
    EXPECT_TRUE(ComputeAmplifierPolynomial("a1", kP1dB | kTOI, 10, f.data(), false, &p));
    EXPECT_EQ(p.x_hi, 1e10);
    struct Case {
        const char *what;
        unsigned spec;
        double gain_comp;
    } refused[] = {
        {"SOI without TOI", kSOI, 1.0},
        {"SOI with P1dB", kSOI | kTOI | kP1dB, 1.0},
        {"AM2PM with Psat", kAM2PM | kPsat, 1.0},
        // A negative compression expands the gain: no saturation point.
        {"negative GainComp", kP1dB, -1.0},
    };
    for (const Case &c : refused) {
        Figures g;
        g.gain_comp_power = 20;
        g.toi = 30;
        g.soi = 40;
        g.psat = 30;
        g.gain_comp = c.gain_comp;
        PolyCoefData q;
        EXPECT_FALSE(ComputeAmplifierPolynomial("a1", c.spec, 10, g.data(), false, &q)) << c.what;
        // The instance is then linear with no clipping, never NaN.
        EXPECT_EQ(q.order, 1) << c.what;
        EXPECT_EQ(q.c[1], 1.0) << c.what;
        EXPECT_FALSE(std::isnan(q.x_hi)) << c.what;
    }
}

TEST(AmplifierCompression, MonotonicityCheck)
{
    PolyCoefData p;
    p.order = 3;
    p.c[1] = 1;
    p.c[3] = -1.0 / 3; // P' = 1 - x^2 vanishes at 1
    p.x_hi = 1;
    p.x_lo = -1;
    EXPECT_EQ(AmpPolyStrangeBehavior(&p), 0);
    p.x_hi = 2; // turns at x = 1, inside the range
    p.x_lo = -2;
    EXPECT_EQ(AmpPolyStrangeBehavior(&p), 5);
}

} // namespace
