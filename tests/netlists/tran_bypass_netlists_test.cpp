// Device bypass in whole transient runs: a diode bridge, a chain of 100
// bipolar inverters and a JFET stage give with bypass the waveforms they
// give without it, within the transient's tolerances, and both runs agree
// with what the circuits' equations say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "netlist_run.h"
#include "tran_bypass_compare.h"

namespace {

constexpr double kBoltzmann = 1.380658e-23, kCharge = 1.60217733e-19;
// The thermal voltage at the default 25 C.
const double kThermalVoltage = kBoltzmann * 298.15 / kCharge;

// The times at which column `c` crosses `level`, interpolated linearly
// between the points on either side.
std::vector<double> crossings(const TranPlot &plot, int c, double level)
{
    std::vector<double> times;
    for (size_t k = 1; k < plot.points.size(); ++k) {
        const std::vector<double> &a = plot.points[k - 1], &b = plot.points[k];
        if ((a[c] - level) * (b[c] - level) < 0)
            times.push_back(a[0] + (level - a[c]) * (b[0] - a[0]) / (b[c] - a[c]));
    }
    return times;
}

// A full-wave bridge from a floating 10 V, 10 MHz sine into 1 nF parallel
// 1 kOhm. With bypass every point of the load voltage lies within V_RelTol
// (1e-3) of the swing of the run without it. In the steady state (the last
// period) the load discharges between the charging pulses through RC = 1 us
// for less than half a period, so the ripple is below Vmax (1 - exp(-T/2RC))
// and, with the charging pulse shorter than a fifth of the half period,
// above 0.8 times that; at the maximum the capacitor carries no current, so
// the two conducting diodes carry at least the load current and the maximum
// lies below the peak less their two junction drops at it.
TEST(TranBypassNetlists, DiodeBridgeWithBypassAsWithout)
{
    TranPlot bypassed, plain;
    const int b =
        expect_bypass_as_without("tran_bypass_bridge.net", "tran_bypass_bridge_on.net", "p", 8.4e-3, &bypassed, &plain);
    ASSERT_GE(b, 0);
    for (const TranPlot *plot : {&plain, &bypassed}) {
        const int c = plot->column("p");
        double lo = 1e9, hi = -1e9;
        for (const std::vector<double> &p : plot->points)
            if (p[0] >= 1.9e-6)
                lo = std::min(lo, p[c]), hi = std::max(hi, p[c]);
        const double bound = hi * (1 - std::exp(-50e-9 / 1e-6));
        EXPECT_LT(hi - lo, bound);
        EXPECT_GT(hi - lo, 0.8 * bound);
        EXPECT_LT(hi, 10 - 2 * kThermalVoltage * std::log(hi / 1000 / 1e-14));
        EXPECT_GT(hi, 10 - 2 * 1.0);
    }
}

// The operating point of the last stage of the chain when the stage before
// it is off: its base is fed from 5 V through that stage's 1 kOhm and its
// own 10 kOhm, its collector through 1 kOhm, and the Ebers-Moll currents
// (Is = 1e-16 A, Bf = 100, Br = 1) of the saturated transistor give Vbe and
// Vbc. Newton on the two equations; returns {Vce, Vbe}.
std::vector<double> saturated_stage()
{
    const double Is = 1e-16, Bf = 100, Br = 1, Vt = kThermalVoltage;
    auto residual = [&](double be, double bc, double *f) {
        const double ebe = std::exp(be / Vt), ebc = std::exp(bc / Vt);
        f[0] = Is / Bf * (ebe - 1) + Is / Br * (ebc - 1) - (5 - be) / 11000;
        f[1] = Is * (ebe - ebc) - Is / Br * (ebc - 1) - (5 - (be - bc)) / 1000;
    };
    double be = 0.8, bc = 0.7;
    for (int k = 0; k < 100; ++k) {
        double f[2], fbe[2], fbc[2];
        const double h = 1e-9;
        residual(be, bc, f);
        residual(be + h, bc, fbe);
        residual(be, bc + h, fbc);
        const double a = (fbe[0] - f[0]) / h, c = (fbc[0] - f[0]) / h, d = (fbe[1] - f[1]) / h,
                     e = (fbc[1] - f[1]) / h, det = a * e - c * d;
        be -= (e * f[0] - c * f[1]) / det;
        bc -= (a * f[1] - d * f[0]) / det;
    }
    return {be - bc, be};
}

// A chain of 100 resistor-transistor inverters passes a 300 ns pulse from
// stage to stage. With bypass every stage crosses half the supply at the
// times it does without it, within 0.1 ns (under 1 % of the 15 ns stage
// delay, after 1.9 us), the pulse reaches the last stage in both runs, and at
// the end the chain rests at the levels of its equations: the last stage
// saturated, the one before it off and loaded by the last base.
TEST(TranBypassNetlists, BipolarChainWithBypassAsWithout)
{
    const TranPlot plain = run_tran("tran_bypass_chain.net"), bypassed = run_tran("tran_bypass_chain_on.net");
    const std::vector<double> rest = saturated_stage();
    const double high = 5 - 1000 * (5 - rest[1]) / 11000;
    for (int stage : {1, 2, 25, 50, 75, 99, 100}) {
        SCOPED_TRACE(stage);
        const std::string node = "n" + std::to_string(stage);
        const int a = plain.column(node), b = bypassed.column(node);
        ASSERT_GE(a, 0) << plain.output;
        ASSERT_GE(b, 0) << bypassed.output;
        const std::vector<double> ta = crossings(plain, a, 2.5), tb = crossings(bypassed, b, 2.5);
        ASSERT_EQ(ta.size(), 2u);
        ASSERT_EQ(tb.size(), 2u);
        for (size_t k = 0; k < 2; ++k)
            EXPECT_NEAR(tb[k], ta[k], 0.1e-9) << k;
        // Odd stages end high, even stages saturated.
        const double expected = stage % 2 ? high : rest[0];
        EXPECT_NEAR(plain.points.back()[a], expected, 1e-5);
        EXPECT_NEAR(bypassed.points.back()[b], expected, 1e-5);
    }
}

// A common-source JFET stage swept by a 0.5 V sine about Vgs = -1 V: in
// saturation Id = Beta (Vgs - Vto - Rs Id)^2, so the drain swings between
// 10 V less 2 kOhm times the current at the sine's troughs and peaks (the
// gate capacitances carry tens of nA at 1 MHz). With bypass the drain is the
// one without it within 1e-3 of that swing.
TEST(TranBypassNetlists, JfetStageWithBypassAsWithout)
{
    auto drain_current = [](double overdrive) {
        // Id = 1e-3 (overdrive - 10 Id)^2, the root below overdrive / 10.
        const double a = 1e-3 * 100, b = -(1e-3 * 20 * overdrive + 1), c = 1e-3 * overdrive * overdrive;
        return (-b - std::sqrt(b * b - 4 * a * c)) / (2 * a);
    };
    const double lo = 10 - 2000 * drain_current(1.5), hi = 10 - 2000 * drain_current(0.5);
    TranPlot bypassed;
    const int b = expect_bypass_as_without("tran_bypass_jfet.net", "tran_bypass_jfet_on.net", "d", 1e-3 * (hi - lo),
                                           &bypassed);
    ASSERT_GE(b, 0);
    double low = 1e9, top = -1e9;
    for (const std::vector<double> &p : bypassed.points)
        if (p[0] >= 1e-6)
            low = std::min(low, p[b]), top = std::max(top, p[b]);
    EXPECT_NEAR(low, lo, 2e-3);
    EXPECT_NEAR(top, hi, 2e-3);
}

} // namespace
