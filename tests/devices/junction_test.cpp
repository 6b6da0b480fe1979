// The junction and temperature helpers: their closed forms at special points,
// continuity of every continuation, and the laws' composition over temperature.
#include <gtest/gtest.h>

#include <cmath>

#include "devices/junction/junction.h"

namespace {

constexpr double kTref = 300.15;

TEST(JunctionTemperature, ReferenceValuesAndNeutralCases)
{
    // Eg(Tref) = 1.16 - 7.02e-4 * 300.15^2 / 1408.15.
    EXPECT_NEAR(model_tscale_si_eg(kTref), 1.16 - 7.02e-4 * 300.15 * 300.15 / 1408.15, 1e-15);
    EXPECT_NEAR(model_tscale_si_eg(kTref), 1.1150877, 1e-7);
    EXPECT_NEAR(model_tscale_si_ni(kTref), 1.45e10, 1e-3);
    // Equal temperatures leave every factor neutral.
    for (double T : {250.0, 298.15, 400.0}) {
        EXPECT_NEAR(model_tscale_is(T, T, 1.11, 1.0, 3.0), 1.0, 1e-15);
        EXPECT_NEAR(model_tscale_pb(T, T, 0.8), 1.0, 1e-14);
        EXPECT_NEAR(model_tscale_cj(T, T, 0.8, 0.5), 1.0, 1e-14);
        EXPECT_EQ(model_tscale_vt(T, T, 2e-3), 0.0);
        EXPECT_EQ(model_tscale_ids(T, T, -0.5), 1.0);
    }
    // The guards give exactly 1 whatever the temperatures.
    EXPECT_EQ(model_tscale_is(300.0, 400.0, 1.11, 0.0, 3.0), 1.0);
    EXPECT_EQ(model_tscale_pb(300.0, 400.0, 0.0), 1.0);
    EXPECT_EQ(model_tscale_cj(300.0, 400.0, 0.0, 0.5), 1.0);
    EXPECT_EQ(model_tscale_cj(300.0, 400.0, 0.8, 0.0), 1.0);
}

TEST(JunctionTemperature, ClosedFormsAndComposition)
{
    // Is(T)/Is(Tnom) = exp(q Eg/(N k) (1/Tnom - 1/T)) (T/Tnom)^(Xti/N).
    const double Eg = 1.11, N = 1.2, Xti = 3.0;
    const double expected = std::exp(Eg / (N * 1.380658e-23 / 1.60217733e-19) * (1.0 / 300.0 - 1.0 / 350.0)) *
                            std::pow(350.0 / 300.0, Xti / N);
    EXPECT_NEAR(model_tscale_is(300.0, 350.0, Eg, N, Xti), expected, 1e-12 * expected);
    // Scaling in two steps equals scaling in one, for each law.
    const double T0 = 290.0, T1 = 330.0, T2 = 380.0;
    EXPECT_NEAR(model_tscale_is(T0, T1, Eg, N, Xti) * model_tscale_is(T1, T2, Eg, N, Xti),
                model_tscale_is(T0, T2, Eg, N, Xti), 1e-12 * model_tscale_is(T0, T2, Eg, N, Xti));
    const double Pb = 0.75;
    const double Pb1 = Pb * model_tscale_pb(T0, T1, Pb);
    EXPECT_NEAR(Pb1 * model_tscale_pb(T1, T2, Pb1), Pb * model_tscale_pb(T0, T2, Pb), 1e-13);
    // A junction potential falls with temperature, by about 2 mV/K in silicon.
    const double slope = (model_tscale_pb(300.0, 301.0, Pb) - 1.0) * Pb;
    EXPECT_LT(slope, -1e-3);
    EXPECT_GT(slope, -3e-3);
    // Measured at Tref the capacitance law reduces to 1 + M (4e-4 (T - Tref) - (Pb(T) - Pb)/Pb).
    const double M = 0.4;
    EXPECT_NEAR(model_tscale_cj(kTref, 360.0, Pb, M),
                1.0 + M * (4e-4 * (360.0 - kTref) - (model_tscale_pb(kTref, 360.0, Pb) - 1.0)), 1e-13);
    // The linear laws work on the temperature difference.
    EXPECT_NEAR(model_tscale_vt(298.15, 348.15, -2e-3), -0.1, 1e-14);
    EXPECT_NEAR(model_tscale_ids(298.15, 348.15, -0.5), std::pow(1.01, -25.0), 1e-14);
}

TEST(JunctionKernels, ForwardCurrentAndExplosionLine)
{
    const double Is = 1e-14, nVt = 0.026;
    // Imax = Is e puts the explosion voltage at one emission voltage.
    double I = 0, G = 0;
    ndiode_fwd_junction_current(&I, &G, 2.0 * nVt, Is, Is, nVt, Is * std::exp(1.0));
    EXPECT_NEAR(I, Is * (std::exp(1.0) - 1.0) + Is * std::exp(1.0), 1e-28);
    EXPECT_NEAR(G, Is * std::exp(1.0) / nVt, 1e-24);
    // Below the explosion voltage the ideal law; the reserved argument changes nothing.
    ndiode_fwd_junction_current(&I, &G, 0.5, Is, 12345.0, nVt, 1.0);
    EXPECT_NEAR(I, Is * (std::exp(0.5 / nVt) - 1.0), 1e-12 * I);
    EXPECT_NEAR(G, Is * std::exp(0.5 / nVt) / nVt, 1e-12 * G);
    // Continuous at the explosion voltage, tangent beyond it.
    const double Imax = 0.1, Vmax = nVt * std::log(Imax / Is);
    double Ib = 0, Gb = 0, Ia = 0, Ga = 0;
    ndiode_fwd_junction_current(&Ib, &Gb, Vmax, Is, Is, nVt, Imax);
    ndiode_fwd_junction_current(&Ia, &Ga, std::nextafter(Vmax, 10.0), Is, Is, nVt, Imax);
    EXPECT_NEAR(Ib, Imax - Is, 1e-12 * Imax);
    EXPECT_NEAR(Ia, Ib, 1e-12 * Imax);
    EXPECT_NEAR(Ga, Gb, 1e-12 * Gb);
    ndiode_fwd_junction_current(&I, &G, Vmax + 1.0, Is, Is, nVt, Imax);
    EXPECT_NEAR(I, Imax - Is + (Imax / nVt) * 1.0, 1e-9 * I);
    EXPECT_TRUE(std::isfinite(I));
}

TEST(JunctionKernels, DeepReverseAndBreakdownLines)
{
    const double Is = 2e-14, nVt = 0.03, V0 = -10.0 * nVt;
    double I = 0, G = 0, E = 0, If = 0, Gf = 0;
    ndiode_rev_junction_current(&I, &G, &E, V0, Is, nVt, V0);
    ndiode_fwd_junction_current(&If, &Gf, V0, Is, Is, nVt, 1.0);
    EXPECT_EQ(E, std::exp(-10.0));
    EXPECT_NEAR(I, Is * (std::exp(-10.0) - 1.0), 1e-30);
    EXPECT_NEAR(I, If, 1e-30);
    EXPECT_NEAR(G, Gf, 1e-12 * Gf);
    ndiode_rev_junction_current(&I, &G, &E, V0 - 5.0, Is, nVt, V0);
    const double line = Is * (std::exp(-10.0) - 1.0) - 5.0 * Is * std::exp(-10.0) / nVt;
    EXPECT_NEAR(I, line, 1e-15 * std::fabs(line));

    // Breakdown: -Ibv at V = -Bv with slope Ibv/nVt; the knee 40 nVt further on is continuous.
    const double Ibv = 1e-3, Bv = 5.0;
    ndiode_rev_junction_brkdwn_current(&I, &G, -Bv, Ibv, Bv, nVt);
    EXPECT_NEAR(I, -Ibv, 1e-15);
    EXPECT_NEAR(G, Ibv / nVt, 1e-12);
    const double knee = -(Bv + 40.0 * nVt);
    double Ik = 0, Gk = 0;
    ndiode_rev_junction_brkdwn_current(&Ik, &Gk, knee, Ibv, Bv, nVt);
    ndiode_rev_junction_brkdwn_current(&I, &G, std::nextafter(knee, -100.0), Ibv, Bv, nVt);
    EXPECT_NEAR(Ik, -Ibv * std::exp(40.0), 1e-12 * std::fabs(Ik));
    EXPECT_NEAR(I, Ik, 1e-12 * std::fabs(Ik));
    EXPECT_NEAR(G, Gk, 1e-12 * Gk);
    ndiode_rev_junction_brkdwn_current(&I, &G, knee - 1.0, Ibv, Bv, nVt);
    EXPECT_NEAR(I, Ik - Gk, 1e-12 * std::fabs(I));
}

TEST(JunctionKernels, RecombinationFactor)
{
    const double Is = 1e-12, nVt = 0.05, Vj = 0.8, M = 0.5, Imax = 1.0;
    struct Case {
        double V;
    } cases[] = {{0.3}, {Vj}, {1.2}, {-0.2}, {-1.0}};
    for (const Case &c : cases) {
        const double u = 1.0 - c.V / Vj;
        const double h = std::pow(u * u + 0.005, M / 2.0);
        double I0 = 0, G0 = 0, E = 0;
        if (c.V >= -10.0 * nVt)
            ndiode_fwd_junction_current(&I0, &G0, c.V, Is, Is, nVt, Imax);
        else
            ndiode_rev_junction_current(&I0, &G0, &E, c.V, Is, nVt, -10.0 * nVt);
        double I = 0, G = 0;
        ndiode_junction_rb_current(&I, &G, c.V, Is, nVt, Vj, M, Imax);
        EXPECT_NEAR(I, h * I0, 1e-12 * std::fabs(I)) << c.V;
        // G against a central difference of the current.
        const double step = 1e-6;
        double Ip = 0, Im = 0, dummy = 0;
        ndiode_junction_rb_current(&Ip, &dummy, c.V + step, Is, nVt, Vj, M, Imax);
        ndiode_junction_rb_current(&Im, &dummy, c.V - step, Is, nVt, Vj, M, Imax);
        EXPECT_NEAR(G, (Ip - Im) / (2.0 * step), 1e-5 * std::fabs(G) + 1e-20) << c.V;
    }
    double I = 0, G = 0;
    ndiode_junction_rb_current(&I, &G, Vj, Is, nVt, Vj, M, Imax);
    EXPECT_NEAR(I, std::pow(0.005, M / 2.0) * Is * (std::exp(Vj / nVt) - 1.0), 1e-9 * I);
}

TEST(JunctionKernels, DepletionChargeAndLinearisation)
{
    const double Cj0 = 2e-12, Pb = 0.7, Fc = 0.5, Vfc = Fc * Pb;
    for (double M : {0.33, 0.5, 0.9}) {
        const double F1 = Pb * (1.0 - std::pow(1.0 - Fc, 1.0 - M)) / (1.0 - M);
        const double F2 = std::pow(1.0 - Fc, 1.0 + M);
        const double F3 = 1.0 - Fc * (1.0 + M);
        double C = 0, Q = 0;
        ndiode_depletion_cap(&C, &Q, Cj0, 0.0, Pb, Vfc, M, F1, F2, F3);
        EXPECT_NEAR(C, Cj0, 1e-24);
        EXPECT_NEAR(Q, 0.0, 1e-30);
        // Reverse bias: C = Cj0 (1 - V/Pb)^-M, Q = Pb Cj0 (1 - (1 - V/Pb)^(1-M))/(1 - M).
        ndiode_depletion_cap(&C, &Q, Cj0, -3.0, Pb, Vfc, M, F1, F2, F3);
        EXPECT_NEAR(C, Cj0 * std::pow(1.0 + 3.0 / Pb, -M), 1e-12 * C);
        EXPECT_NEAR(Q, Pb * Cj0 * (1.0 - std::pow(1.0 + 3.0 / Pb, 1.0 - M)) / (1.0 - M), 1e-12 * std::fabs(Q));
        // Both regions agree at Vfc, and above it dQ/dV = C.
        double Cb = 0, Qb = 0, Ca = 0, Qa = 0;
        ndiode_depletion_cap(&Cb, &Qb, Cj0, std::nextafter(Vfc, 0.0), Pb, Vfc, M, F1, F2, F3);
        ndiode_depletion_cap(&Ca, &Qa, Cj0, Vfc, Pb, Vfc, M, F1, F2, F3);
        EXPECT_NEAR(Ca, Cb, 1e-12 * Cb) << M;
        EXPECT_NEAR(Qa, Qb, 1e-12 * Qb) << M;
        double Cp = 0, Qp = 0, Cm = 0, Qm = 0;
        ndiode_depletion_cap(&C, &Q, Cj0, 1.0, Pb, Vfc, M, F1, F2, F3);
        ndiode_depletion_cap(&Cp, &Qp, Cj0, 1.0 + 1e-6, Pb, Vfc, M, F1, F2, F3);
        ndiode_depletion_cap(&Cm, &Qm, Cj0, 1.0 - 1e-6, Pb, Vfc, M, F1, F2, F3);
        EXPECT_NEAR((Qp - Qm) / 2e-6, C, 1e-6 * C) << M;
    }
    double C = 1, Q = 1;
    ndiode_depletion_cap(&C, &Q, 0.0, 0.3, Pb, Vfc, 0.5, 0, 1, 1);
    EXPECT_EQ(C, 0.0);
    EXPECT_EQ(Q, 0.0);
}

// A junction at exactly zero bias is evaluated without its exponential and
// logarithm; the values must be those of the full formulas, and a bias a
// hair away from zero must still take the power law.
TEST(JunctionKernels, ZeroBiasTakesTheExactValues)
{
    EXPECT_EQ(junction_exp(0.0), 1.0);
    EXPECT_EQ(junction_exp(-0.0), 1.0);
    for (double a : {5e-324, -5e-324, 1e-300, -1e-12, 0.5, -40.0, 700.0})
        EXPECT_EQ(junction_exp(a), std::exp(a)) << a;
    const double Cj0 = 2e-12, Pb = 0.7, Fc = 0.5, Vfc = Fc * Pb, M = 0.5;
    const double F1 = Pb * (1.0 - std::sqrt(1.0 - Fc)) / (1.0 - M), F2 = std::pow(1.0 - Fc, 1.0 + M),
                 F3 = 1.0 - Fc * (1.0 + M);
    for (double V : {0.0, -0.0}) {
        double C = 0, Q = 1;
        ndiode_depletion_cap(&C, &Q, Cj0, V, Pb, Vfc, M, F1, F2, F3);
        EXPECT_EQ(C, Cj0);
        EXPECT_EQ(Q, 0.0);
    }
    // At V = -1e-9 V: C = Cj0 / sqrt(1 + 1e-9/Pb), about 7e-10 relative below Cj0.
    double C = 0, Q = 0;
    ndiode_depletion_cap(&C, &Q, Cj0, -1e-9, Pb, Vfc, M, F1, F2, F3);
    EXPECT_NEAR(C, Cj0 / std::sqrt(1.0 + 1e-9 / Pb), 1e-15 * Cj0);
    EXPECT_GT(Cj0 - C, 5e-10 * Cj0);
}

} // namespace
