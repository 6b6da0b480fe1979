// The line records of envelope analysis built from a line set: the factor
// held inside the unit circle, the real baseband form, the one-port round
// trip and the group delay from the phase change over a frequency step.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <complex>
#include <vector>

#include "devices/envelope_lines.h"
#include "tran/arbconv.h"

namespace {

using cplx = std::complex<double>;
using distributed::EnvLineRecord;

// A one-mode set: propagation term -j w T (lossless), delay T, Y0.
ArbConv one_line(double w, double T, cplx y0, bool delay_given)
{
    ArbConv arb;
    arb.kind = kArbLineSet;
    arb.propagation = {cplx(0.0, -w * T)};
    arb.delays = {T};
    arb.modal_transform = {1.0};
    arb.modal_admittance = {y0};
    arb.time_domain_flags = delay_given ? 1 : 0;
    return arb;
}

// A lossless line is stored just inside the unit circle, 0.9999 in the
// admittance form and 0.999999906 in the scattering form, with the phase
// of its propagation term; with its delay given it needs no second look.
TEST(EnvelopeLineRecords, LosslessFactorIsHeldInsideTheUnitCircle)
{
    const double w = 2.0 * M_PI * 1e9, T = 0.3e-9;
    for (bool scattering : {false, true}) {
        ArbConv arb = one_line(w, T, 0.02, true);
        EnvLineRecord r;
        double longest = -1.0;
        ASSERT_EQ(distributed::StoreArbConvTL1(&arb, 2, 1, scattering, &r, &longest), 0);
        const double limit = scattering ? 0.999999906 : 0.9999;
        EXPECT_NEAR(std::abs(r.factor[0]), limit, 1e-15);
        EXPECT_NEAR(std::arg(r.factor[0]), std::remainder(-w * T, 2.0 * M_PI), 1e-12);
        EXPECT_EQ(r.delay[0], T);
        EXPECT_EQ(longest, 0.0);
        EXPECT_EQ(r.second[0], cplx(0.02));
        EXPECT_EQ(r.modal_current.size(), scattering ? 0u : 2u);
    }
}

// At the baseband the factor and the modal matrices are real: each entry
// its magnitude with the sign of its real part (-0.02 + 0.01 j gives
// -sqrt(5e-4)).
TEST(EnvelopeLineRecords, BasebandRecordIsReal)
{
    ArbConv arb = one_line(2.0 * M_PI * 1e7, 1e-9, cplx(-0.02, 0.01), true);
    arb.propagation[0] += cplx(-0.1, 0.0);
    EnvLineRecord r;
    double longest;
    ASSERT_EQ(distributed::StoreArbConvTL1(&arb, 2, 0, false, &r, &longest), 0);
    EXPECT_NEAR(r.factor[0].real(), std::exp(-0.1), 1e-15);
    EXPECT_EQ(r.factor[0].imag(), 0.0);
    EXPECT_NEAR(r.second[0].real(), -std::sqrt(5e-4), 1e-15);
    EXPECT_EQ(r.second[0].imag(), 0.0);
}

// Without given delays the record holds the phase, *maxDelay the set's
// delay; a second look delta Hz higher turns the phase change into the
// group delay, -(phi(f + delta) - phi(f)) / (2 pi delta) = T. A phase that
// grows with frequency gives 0.
TEST(EnvelopeLineRecords, GroupDelayFromTheSecondLook)
{
    const double f = 1e9, T = 2.5e-9, delta = 1.0 / (16.0 * T);
    ArbConv arb = one_line(2.0 * M_PI * f, T, 0.02, false);
    EnvLineRecord r;
    double longest;
    ASSERT_EQ(distributed::StoreArbConvTL1(&arb, 2, 1, false, &r, &longest), 0);
    EXPECT_EQ(longest, T);
    EXPECT_EQ(r.delay[0], -2.0 * M_PI * f * T);
    ArbConv later = one_line(2.0 * M_PI * (f + delta), T, 0.02, false);
    EnvLineRecord grouped = r;
    distributed::StoreArbConvTL2(&later, delta, &grouped);
    EXPECT_NEAR(grouped.delay[0], T, 1e-20);
    ArbConv growing = one_line(2.0 * M_PI * (f - delta), T, 0.02, false);
    distributed::StoreArbConvTL2(&growing, delta, &r);
    EXPECT_EQ(r.delay[0], 0.0);
}

// A one-port line is seen by reflection: in the scattering form its factor
// is squared and a given delay doubled (negated for a shorted end); in the
// admittance form an open end turns the factor by j.
TEST(EnvelopeLineRecords, OnePortLineIsARoundTrip)
{
    const double w = 2.0 * M_PI * 1e9, T = 0.1e-9;
    for (int variant : {0, 1}) {
        ArbConv arb = one_line(w, T, 0.02, true);
        arb.propagation[0] += cplx(-0.05, 0.0);
        arb.line_variant = variant;
        EnvLineRecord r;
        double longest;
        ASSERT_EQ(distributed::StoreArbConvTL1(&arb, 1, 1, true, &r, &longest), 0);
        const cplx once = std::exp(arb.propagation[0]);
        EXPECT_NEAR(std::abs(r.factor[0] - (variant ? -1.0 : 1.0) * once * once), 0.0, 1e-15);
        EXPECT_EQ(r.delay[0], 2.0 * T);
        EXPECT_EQ(arb.line_variant, 1);
    }
    ArbConv open = one_line(w, T, 0.02, true);
    open.propagation[0] += cplx(-0.05, 0.0);
    EnvLineRecord r;
    double longest;
    ASSERT_EQ(distributed::StoreArbConvTL1(&open, 1, 1, false, &r, &longest), 0);
    EXPECT_NEAR(std::abs(r.factor[0] - cplx(0.0, 1.0) * std::exp(open.propagation[0])), 0.0, 1e-15);
    EXPECT_EQ(r.delay[0], T);
    EXPECT_EQ(r.variant, 0);
}

// The line at one point from its two-port: (Y11, Y12) = (Y0 coth gl,
// -Y0 csch gl) give Y0 and z = exp(-gl) back; S of a line of Zc = 80 Ohm at
// 50 Ohm (G = 3/13: S11 = G (1 - z^2) / (1 - G^2 z^2), S21 = z (1 - G^2) /
// (1 - G^2 z^2)) gives z and 1 / Zc; with S11 = 0 z is S21 and Y0 the
// reference admittance.
TEST(EnvelopeLineFits, OnePointGivesTheLinesAdmittanceAndFactor)
{
    const cplx gl(0.1, 0.7), y0(0.0125, 0.001), z = std::exp(-gl);
    cplx Y0, zz;
    distributed::ComputeY0Gamma(y0 / std::tanh(gl), -y0 / std::sinh(gl), false, 0.0, &Y0, &zz);
    EXPECT_NEAR(std::abs(Y0 - y0), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(zz - z), 0.0, 1e-14);
    const double G = 30.0 / 130.0;
    const cplx s11 = G * (1.0 - z * z) / (1.0 - G * G * z * z), s21 = z * (1.0 - G * G) / (1.0 - G * G * z * z);
    distributed::ComputeY0Gamma(s11, s21, true, 50.0, &Y0, &zz);
    EXPECT_NEAR(std::abs(zz - z), 0.0, 1e-14);
    EXPECT_NEAR(std::abs(1.0 / Y0 - 80.0), 0.0, 1e-12);
    distributed::ComputeY0Gamma(0.0, cplx(0.3, -0.4), true, 50.0, &Y0, &zz);
    EXPECT_EQ(zz, cplx(0.3, -0.4));
    EXPECT_EQ(Y0, cplx(0.02));
}

// A lossless line through points x = -+b: the factor held at 0.999999906,
// the delay minus the phase slope (the phase turns by -tau per unit of x),
// the centre phase that of x = 0; at harmonic 0 a real factor with the sign
// of its real part and a real Y0; a phase growing with x gives delay 0.
TEST(EnvelopeLineFits, TwoPointsGiveTheDelayAndTheCentreFactor)
{
    const double tau = 3.2, phase0 = 2.5, b = 0.01;
    auto at = [&](double x) { return std::polar(1.0, phase0 - tau * x); };
    const cplx y0(0.02, 0.001);
    distributed::EnvSingleLineFit fit = distributed::FitSingleTL(y0, at(-b), -b, y0, at(b), b, 1, 0, "t1");
    EXPECT_NEAR(fit.delay, tau, 1e-12);
    EXPECT_NEAR(std::abs(fit.z - 0.999999906 * at(0.0)), 0.0, 1e-12);
    EXPECT_EQ(fit.y0, y0);
    fit = distributed::FitSingleTL(y0, at(-b), -b, y0, at(b), b, 0, 0, "t1");
    EXPECT_EQ(fit.z, cplx(-0.999999906)); // cos 2.5 < 0
    EXPECT_EQ(fit.y0, cplx(0.02));
    fit = distributed::FitSingleTL(y0, at(b), -b, y0, at(-b), b, 1, 0, "t1");
    EXPECT_EQ(fit.delay, 0.0);
}

// Two symmetric lossless coupled lines in even and odd modes (Y0e, Y0o,
// electrical lengths theta(x) = theta_c + tau x): the 4-port admittance has
// the blocks (a_e +- a_o) / 2 near and (b_e +- b_o) / 2 across, a = Y0
// coth(j theta), b = -Y0 csch(j theta). The fit through x = -+b finds both
// modal delays, factors of magnitude 0.999999906 at the centre phases, and
// modal matrices that rebuild the near block at x = 0,
// U diag((1 + z^2) / (1 - z^2)) V^-1. Two equal uncoupled lines (a diagonal
// A) give both modes the line's delay.
TEST(EnvelopeLineFits, CoupledLinesGiveTheirModes)
{
    struct Mode {
        double y0, theta, tau;
    };
    auto admittance = [](const Mode &e, const Mode &o, double x) {
        std::vector<cplx> Y(16);
        auto a = [&](const Mode &m) { return m.y0 / std::tanh(cplx(0.0, m.theta + m.tau * x)); };
        auto b = [&](const Mode &m) { return -m.y0 / std::sinh(cplx(0.0, m.theta + m.tau * x)); };
        const cplx self = (a(e) + a(o)) / 2.0, mutual = (a(e) - a(o)) / 2.0;
        const cplx across = (b(e) + b(o)) / 2.0, across_mutual = (b(e) - b(o)) / 2.0;
        const cplx near[2][2] = {{self, mutual}, {mutual, self}}, far[2][2] = {{across, across_mutual},
                                                                               {across_mutual, across}};
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                Y[(size_t)(i * 4 + j)] = Y[(size_t)((i + 2) * 4 + j + 2)] = near[i][j];
                Y[(size_t)(i * 4 + j + 2)] = Y[(size_t)((i + 2) * 4 + j)] = far[i][j];
            }
        return Y;
    };
    const double b = 0.01;
    struct Case {
        Mode even, odd;
    };
    for (const Case &c : {Case{{0.02, 2.0, 3.0}, {0.03, 2.6, 4.0}}, Case{{0.02, 2.0, 3.0}, {0.02, 2.0, 3.0}}}) {
        SCOPED_TRACE(c.odd.tau);
        const std::vector<cplx> Y1 = admittance(c.even, c.odd, -b), Y2 = admittance(c.even, c.odd, b);
        distributed::EnvCoupledLineFit fit;
        ASSERT_EQ(distributed::FitCoupledLines(Y1.data(), -b, Y2.data(), b, 2, 1, 0, "c1", &fit), 0);
        std::vector<double> delays = fit.delay;
        std::sort(delays.begin(), delays.end());
        EXPECT_NEAR(delays[0], c.even.tau, 1e-9);
        EXPECT_NEAR(delays[1], c.odd.tau, 1e-9);
        for (int j = 0; j < 2; ++j) {
            EXPECT_NEAR(std::abs(fit.z[(size_t)j]), 0.999999906, 1e-12);
            const Mode &m = std::fabs(fit.delay[(size_t)j] - c.even.tau) < 1e-6 ? c.even : c.odd;
            EXPECT_NEAR(std::abs(fit.z[(size_t)j] - 0.999999906 * std::exp(cplx(0.0, -m.theta))), 0.0, 1e-9);
        }
        const std::vector<cplx> Y0 = admittance(c.even, c.odd, 0.0);
        for (int i = 0; i < 2; ++i)
            for (int k = 0; k < 2; ++k) {
                cplx rebuilt = 0.0;
                for (int j = 0; j < 2; ++j) {
                    const cplx z = fit.z[(size_t)j];
                    rebuilt += fit.to_currents[(size_t)(i * 2 + j)] * (1.0 + z * z) / (1.0 - z * z) *
                               fit.to_modes[(size_t)(j * 2 + k)];
                }
                EXPECT_NEAR(std::abs(rebuilt - Y0[(size_t)(i * 4 + k)]), 0.0, 1e-6 * std::abs(Y0[0])) << i << k;
            }
    }
}

// A set lacking a mode's data is refused.
TEST(EnvelopeLineRecords, IncompleteSetIsRefused)
{
    ArbConv arb = one_line(1.0, 1e-9, 0.02, true);
    arb.modal_admittance.clear();
    EnvLineRecord r;
    double longest;
    EXPECT_NE(distributed::StoreArbConvTL1(&arb, 2, 1, false, &r, &longest), 0);
}

} // namespace
