// A whole transient of the power form's own charges: its gate charge is a
// function of the gate and drain voltages, so the charge the gate source
// delivers up to a quarter period is Qg(3 V) - Qg(1 V) from the closed form
// (the channel's share (Vgs - Vfb - Phi) Leff + Vgs Lint times Cox W, the
// drift region's accumulation charge Cox A vx above flat band and depletion
// charge -(2 Cox A / k)(sqrt(1 - k vx) - 1) below it), and over a whole
// period it returns to zero. In harmonic balance the gate current's
// harmonics are j k w times the Fourier coefficients of that charge over the
// period, with no DC part. In AC the gate takes j w times the charge's
// derivatives against its own and the external drain's voltage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "hb_run.h"
#include "netlist_run.h"

namespace {

// The card of the netlists: Vfb = -0.5 V, Phi = 0.7 V, Lint = 0.1 um, L = 2 um,
// W = 100 um, the drift region's parameters at their defaults (Vfb_dm =
// -0.1 V, Leff_dm = 7 um, Nepi = 1e15 cm^-3) and Tox = 15 nm.
const double kCox = 3.45314379969e-11 / 1.5e-8, kW = 1e-4, kLint = 0.1e-6, kLeff = 2e-6 - 2 * kLint;

// The gate's charge over the drift region and its capacitance, at gate
// voltage Vg and external drain voltage Vd over the source.
struct Drift {
    double Q, C;
};
Drift drift_region(double Vg, double Vd)
{
    const double A = kCox * 7e-6 * kW, k = 2 * kCox * kCox / (1.60217733e-19 * 1.03594313990700e-10 * 1e21);
    const double vx = Vg - Vd + 0.1;
    if (vx >= 0)
        return {A * vx, A};
    return {-(2 * A / k) * (std::sqrt(1 - k * vx) - 1), A / std::sqrt(1 - k * vx)};
}

// The gate charge: the channel's share and the drift region's.
double gate_charge(double Vg, double Vd = 1.0)
{
    return ((Vg + 0.5 - 0.7) * kLeff + Vg * kLint) * kCox * kW + drift_region(Vg, Vd).Q;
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

// The gate current of mosfet_powmos_charges_ac.net: j w (Leff + Lint) Cox W
// plus the drift region's capacitance for a unit gate drive, with the drift
// region accumulated (ma) and depleted (md), and minus the drift region's
// capacitance for a unit drain drive (mc): the source carries minus these.
TEST(MosfetPowmosNetlists, AcGateCurrentFollowsTheChargeDerivatives)
{
    std::string output;
    const std::string raw = run_netlist("mosfet_powmos_charges_ac.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    const auto points = complex_points(raw, &names);
    ASSERT_EQ(points.size(), 1u) << output;
    auto current = [&](const char *name) {
        const size_t c = (size_t)(std::find(names.begin(), names.end(), name) - names.begin());
        EXPECT_LT(c, names.size()) << name;
        return points[0][std::min(c, names.size() - 1)];
    };
    const double omega = 2 * M_PI * 1e6, channel = (kLeff + kLint) * kCox * kW;
    ASSERT_GE(2.0 - 1.5 + 0.1, 0.0); // ma accumulated
    ASSERT_LT(1.0 - 10.0 + 0.1, 0.0); // md and mc depleted
    struct Case {
        const char *source;
        double capacitance;
    } cases[] = {{"vga.i", channel + drift_region(2.0, 1.5).C},
                 {"vgd.i", channel + drift_region(1.0, 10.0).C},
                 {"vgc.i", -drift_region(1.0, 10.0).C}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        const std::complex<double> expected(0.0, -omega * c.capacitance);
        EXPECT_NEAR(std::abs(current(c.source) - expected), 0.0, 1e-9 * std::abs(expected));
    }
}

} // namespace
