// The JUNCAP junction equations: the analytic conductance and capacitance
// against central differences of current and charge in every region
// (reverse, zero, forward below and above the capacitance's linear
// continuation, and beyond the exponential's straight-line bound), the
// values at zero bias and at the continuation point in closed form, and the
// refusal of a temperature whose diffusion voltages are not positive.
#include <gtest/gtest.h>

#include <cmath>

#include "devices/compact/juncap.h"

using namespace devices::juncap;

namespace {

constexpr double kTr = 298.15;

JuncapJunction junction(double T, double Vr = 0, double P = 0.4, double N = 1)
{
    const ComponentParams params[kComponents] = {
        {1e-3, 1e-3, 1e-12, 1, P, N, 1e-12},
        {2e-3, 5e-4, 2e-12, 0.9, P, N, 1e-6},
        {1e-3, 1e-3, 1e-12, 1.1, P, 1.5 * N, 2e-6},
    };
    return prepare_junction(T, kTr, Vr, params);
}

} // namespace

TEST(JuncapEquations, DerivativesMatchCentralDifferences)
{
    for (double T : {kTr, 348.15, 233.15}) {
        const JuncapJunction j = junction(T, 0.1);
        for (double V : {-5.0, -2.0, -0.1, -1e-4, 1e-4, 0.3, 0.6, 0.8, 1.2, 2.5}) {
            const JuncapPoint p = evaluate_junction(j, V, true);
            const double h = 1e-6 * std::max(1.0, std::fabs(V));
            const JuncapPoint up = evaluate_junction(j, V + h, true), down = evaluate_junction(j, V - h, true);
            const double dI = (up.I - down.I) / (2 * h), dQ = (up.Q - down.Q) / (2 * h);
            EXPECT_NEAR(p.G, dI, 1e-5 * std::fabs(p.G) + 1e-20) << "T " << T << " V " << V;
            EXPECT_NEAR(p.C, dQ, 1e-5 * std::fabs(p.C) + 1e-30) << "T " << T << " V " << V;
            EXPECT_TRUE(std::isfinite(p.I) && std::isfinite(p.Q)) << V;
        }
    }
}

// At the reference temperature with Vr = 0: A = 1, Vd = Vdr, D = 1, so the
// zero-bias conductance is the sum of every saturation current over its
// emission voltage and the capacitance the sum of Cjr times geometry.
TEST(JuncapEquations, ZeroBiasAndTheContinuationPoint)
{
    const JuncapJunction j = junction(kTr);
    const double PhiT = 1.3806226e-23 * kTr / 1.6021918e-19;
    const JuncapPoint zero = evaluate_junction(j, 0.0, true);
    EXPECT_EQ(zero.I, 0.0);
    EXPECT_EQ(zero.Q, 0.0);
    const double G = (2e-15) / PhiT + (2.5e-9) / PhiT + 4e-9 / (1.5 * PhiT);
    EXPECT_NEAR(zero.G, G, 1e-12 * G);
    EXPECT_NEAR(zero.C, 1e-24 + 2e-18 + 2e-18, 1e-30);
    // The generation conductance is continuous between the two bias regions.
    EXPECT_NEAR(evaluate_junction(j, -1e-9, false).G, evaluate_junction(j, 1e-9, false).G, 1e-6 * G);
    // P = 0.4: Fc = 1 - (1.4/3)^2.5, Cl = Cj0 (1 - Fc)^-P = 3 Cj0 / 1.4.
    const double Fc = 1 - std::pow(1.4 / 3, 2.5);
    EXPECT_NEAR(extension_fraction(0.4), Fc, 1e-15);
    EXPECT_NEAR(Fc, 0.8512, 1e-4);
    const PreparedComponent &b = j.c[kBottom];
    EXPECT_NEAR(b.Cl, 3 * b.Cj0 / 1.4, 1e-12 * b.Cl);
    // Both branches agree at Vl: the linear one starts at Ql and Cl.
    const double Vl = b.Vl;
    const JuncapPoint below = evaluate_junction(j, std::nextafter(Vl, 0.0), true);
    const JuncapPoint at = evaluate_junction(j, Vl, true);
    EXPECT_NEAR(below.C, at.C, 1e-9 * at.C);
    EXPECT_NEAR(below.Q, at.Q, 1e-9 * std::fabs(at.Q));
}

// Vr at or above Vdr leaves a component without capacitance or generation
// current; a very high temperature takes the diffusion voltage below zero,
// which the kind refuses.
TEST(JuncapEquations, ScaleFactorEdges)
{
    const ComponentParams params[kComponents] = {
        {1e-3, 1e-3, 1e-12, 1, 0.4, 1, 1e-12}, {1e-3, 1e-3, 1e-12, 1, 0.4, 1, 1e-6}, {1e-3, 1e-3, 1e-12, 1, 0.4, 1, 1e-6}};
    const JuncapJunction j = prepare_junction(kTr, kTr, 1.0, params);
    for (const PreparedComponent &c : j.c) {
        EXPECT_EQ(c.Cj0, 0.0);
        EXPECT_EQ(c.IsGen, 0.0);
    }
    EXPECT_GT(lowest_diffusion_voltage(junction(kTr)), 0.0);
    EXPECT_LT(lowest_diffusion_voltage(junction(1273.15)), 0.0);
    // Beyond ln(1e30) emission voltages the exponential is a straight line.
    const JuncapJunction cold = junction(kTr);
    const JuncapPoint far = evaluate_junction(cold, 3.0, false);
    EXPECT_TRUE(std::isfinite(far.I) && std::isfinite(far.G));
}

// The limiting's first iteration starts every junction at its critical
// voltage. For the default geometry (S about 4e-9 A) it is about 0.39 V,
// where the current is milliamperes; the emission voltages of the three
// components summed put it at about 1.26 V and some 1e12 A.
TEST(JuncapEquations, CriticalVoltageGivesAFiniteStartingCurrent)
{
    const ComponentParams params[kComponents] = {
        {1e-3, 1e-3, 1e-12, 1, 0.4, 1, 1e-12}, {1e-3, 1e-3, 1e-12, 1, 0.4, 1, 1e-6}, {1e-3, 1e-3, 1e-12, 1, 0.4, 1, 1e-6}};
    const JuncapJunction j = prepare_junction(kTr, kTr, 0, params);
    const double PhiT = 1.3806226e-23 * kTr / 1.6021918e-19, S = 4.000002e-9;
    EXPECT_NEAR(saturation_sum(j), S, 1e-20);
    EXPECT_NEAR(limiting_thermal_voltage(j), PhiT, 1e-15);
    const double Vcrit = critical_voltage(j);
    EXPECT_NEAR(Vcrit, PhiT * std::log(PhiT / (std::sqrt(2.0) * S)), 1e-12);
    EXPECT_NEAR(Vcrit, 0.394, 2e-3);
    const JuncapPoint p = evaluate_junction(j, Vcrit, false);
    EXPECT_GT(p.I, 1e-3);
    EXPECT_LT(p.I, 0.1);
    // A junction without saturation currents has no critical voltage.
    const ComponentParams none[kComponents] = {
        {0, 0, 1e-12, 1, 0.4, 1, 1e-12}, {0, 0, 1e-12, 1, 0.4, 1, 1e-6}, {0, 0, 1e-12, 1, 0.4, 1, 1e-6}};
    EXPECT_EQ(critical_voltage(prepare_junction(kTr, kTr, 0, none)), 0.0);
}
