// A whole transient of the power form's own charges: its gate charge is a
// function of the gate and drain voltages, so the charge the gate source
// delivers up to a quarter period is Qg(3 V) - Qg(1 V) from the closed form
// (the channel's share (Vgs - Vfb - Phi) Leff + Vgs Lint times Cox W, the
// drift region's accumulation charge Cox A vx above flat band and depletion
// charge -(2 Cox A / k)(sqrt(1 - k vx) - 1) below it), and over a whole
// period it returns to zero. In harmonic balance the gate current's
// harmonics are j k w times the Fourier coefficients of that charge over the
// period, with no DC part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "hb_run.h"
#include "netlist_run.h"

namespace {

// The gate charge at gate voltage Vg with the drain at 1 V (defaults
// Vfb_dm = -0.1 V, Leff_dm = 7 um, Nepi = 1e15 cm^-3, Tox = 15 nm).
double gate_charge(double Vg)
{
    const double Cox = 3.45314379969e-11 / 1.5e-8, W = 1e-4, Leff = 2e-6 - 2 * 0.1e-6;
    const double A = Cox * 7e-6 * W, k = 2 * Cox * Cox / (1.60217733e-19 * 1.03594313990700e-10 * 1e21);
    const double vx = Vg - 1.0 + 0.1;
    const double Qa = vx >= 0 ? A * vx : -(2 * A / k) * (std::sqrt(1 - k * vx) - 1);
    return ((Vg + 0.5 - 0.7) * Leff + Vg * 0.1e-6) * Cox * W + Qa;
}

TEST(MosfetPowmosNetlists, GateChargeIsConservedOverACycle)
{
    TranPlot plot = run_tran("mosfet_powmos_tran.net");
    ASSERT_GT(plot.points.size(), 100u) << plot.output;
    const int time = plot.column("time"), gate = plot.column("vg.i");
    ASSERT_GE(time, 0);
    ASSERT_GE(gate, 0) << plot.output;
    double quarter = 0.0, whole = 0.0;
    for (size_t k = 1; k < plot.points.size(); ++k) {
        const std::vector<double> &a = plot.points[k - 1], &b = plot.points[k];
        const double dq = 0.5 * (b[(size_t)time] - a[(size_t)time]) * (a[(size_t)gate] + b[(size_t)gate]);
        if (b[(size_t)time] <= 0.25e-6 + 1e-15)
            quarter += dq;
        whole += dq;
    }
    const double swing = gate_charge(3.0) - gate_charge(1.0);
    EXPECT_NEAR(-quarter, swing, 3e-4 * swing);
    EXPECT_NEAR(whole, 0.0, 1e-4 * swing);
}

TEST(MosfetPowmosNetlists, HarmonicBalanceGateCurrentIsTheChargesRate)
{
    std::vector<std::string> names;
    auto points = solved_points("mosfet_powmos_hb.net", &names);
    ASSERT_EQ(points.size(), 64u);
    const size_t gate = (size_t)(std::find(names.begin(), names.end(), "vg.i") - names.begin());
    ASSERT_LT(gate, names.size());
    // Cosine coefficients of Qg(1 + 2 cos theta) by the trapezoidal rule (the
    // charge is even in theta, so they are real).
    const int N = 8192;
    double Q[4] = {};
    for (int n = 0; n < N; ++n) {
        const double theta = 2 * M_PI * n / N, q = gate_charge(1.0 + 2.0 * std::cos(theta));
        for (int k = 0; k < 4; ++k)
            Q[k] += (k == 0 ? 1.0 : 2.0) / N * q * std::cos(k * theta);
    }
    const double omega = 2 * M_PI * 1e6, I1 = omega * Q[1];
    EXPECT_NEAR(std::abs(points[0][gate]), 0.0, 1e-9 * I1);
    for (int k = 1; k < 4; ++k) {
        SCOPED_TRACE("harmonic " + std::to_string(k));
        // The source carries minus the current into the gate.
        const std::complex<double> expected(0.0, -k * omega * Q[k]);
        EXPECT_NEAR(std::abs(points[(size_t)k][gate] - expected), 0.0, 1e-3 * I1);
    }
}

} // namespace
