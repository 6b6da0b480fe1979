// Whole runs of BSIM3 devices with the non-quasi-static charge node: after a
// gate step the channel charge relaxes exponentially with the charging time
// constant tau = L^2 / (U0 (Elm (2/3) Vgst + 16 Vt)) of the saturated
// long-channel device, and the gate takes the charge (2/3) Cox W L dVg the
// quasi-static device takes at once; under a small gate tone harmonic
// balance gives the AC lag j w C A / (1 + j w tau), and no DC gate current.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "../devices/mosfet_bsim3_cards.h"
#include "hb_run.h"
#include "netlist_run.h"

namespace {

using namespace bsim3_cards;

// The card of the two netlists: capMod 0 with Vfbcv = -0.9 V, Elm = 5, in
// saturation at drain 4 V and bulk -0.5 V; its charging time constant at
// gate voltage Vgs.
constexpr double kVfbcv = -0.9, kElm = 5.0, kVbs = -0.5;
const double kCoxWL = kEpsOx / kTox * kWidth * kLength;

double charging_time(double Vgs) { return bsim3_cards::charging_time(Vgs, kVbs, kVfbcv, kElm); }

TEST(MosfetNqsNetlists, GateStepRelaxesWithTheChargingTime)
{
    TranPlot plot = run_tran("mosfet_nqs_tran.net");
    ASSERT_GT(plot.points.size(), 100u) << plot.output;
    const int time = plot.column("time"), nqs = plot.column("vg1.i"), qs = plot.column("vg2.i");
    ASSERT_GE(time, 0);
    ASSERT_GE(nqs, 0) << plot.output;
    ASSERT_GE(qs, 0);
    const double tau = charging_time(2.5), charge = 2.0 / 3.0 * kCoxWL * 0.1;
    // Before the step nothing flows; after the ramp the gate current decays
    // as exp(-t/tau): its logarithmic slope over three time constants.
    double before = 0.0, t0 = 0.0, i0 = 0.0, t1 = 0.0, i1 = 0.0;
    for (const std::vector<double> &p : plot.points) {
        const double t = p[(size_t)time], i = p[(size_t)nqs];
        if (t < 10e-9)
            before = std::max(before, std::fabs(i));
        if (t0 == 0.0 && t >= 15e-9)
            t0 = t, i0 = i;
        if (t1 == 0.0 && t >= 15e-9 + 3 * tau)
            t1 = t, i1 = i;
    }
    EXPECT_LT(before, 1e-15);
    ASSERT_GT(t1, t0);
    ASSERT_LT(i0, 0.0); // the gate source delivers the charge
    EXPECT_NEAR(std::log(i0 / i1) / (t1 - t0), 1.0 / tau, 1e-4 / tau);
    // Both gates end up holding the same extra charge: -(2/3) Cox W L dVg
    // through each source, the quasi-static one during the ramp.
    double delivered[2] = {0.0, 0.0};
    for (size_t k = 1; k < plot.points.size(); ++k) {
        const std::vector<double> &a = plot.points[k - 1], &b = plot.points[k];
        const double dt = b[(size_t)time] - a[(size_t)time];
        delivered[0] += 0.5 * dt * (a[(size_t)nqs] + b[(size_t)nqs]);
        delivered[1] += 0.5 * dt * (a[(size_t)qs] + b[(size_t)qs]);
    }
    EXPECT_NEAR(delivered[0], -charge, 1e-4 * charge);
    EXPECT_NEAR(delivered[1], -charge, 1e-4 * charge);
}

TEST(MosfetNqsNetlists, HarmonicBalanceGivesTheChargingLag)
{
    std::vector<std::string> names;
    auto points = solved_points("mosfet_nqs_hb.net", &names);
    ASSERT_EQ(points.size(), 5u);
    auto column = [&](const char *name) {
        const size_t c = (size_t)(std::find(names.begin(), names.end(), name) - names.begin());
        EXPECT_LT(c, names.size()) << name;
        return std::min(c, names.size() - 1);
    };
    const double omega = 2 * M_PI * 5e6, tau = charging_time(2.5), A = 1e-3;
    const std::complex<double> lag = std::complex<double>(0.0, omega) * (2.0 / 3.0 * kCoxWL * A) /
                                     std::complex<double>(1.0, omega * tau);
    for (const char *source : {"vg1.i", "vg2.i"}) {
        SCOPED_TRACE(source);
        const size_t c = column(source);
        // A cycle returns the channel to its charge: no DC gate current.
        EXPECT_NEAR(std::abs(points[0][c]), 0.0, 1e-6 * std::abs(lag));
        EXPECT_NEAR(std::abs(points[1][c] + lag), 0.0, 1e-4 * std::abs(lag));
        // The second harmonic comes from Gtau's dependence on the channel
        // charge, A/Vgst smaller; the linearised instance has none.
        EXPECT_LT(std::abs(points[2][c]), 1e-2 * std::abs(lag));
    }
    EXPECT_NEAR(std::abs(points[1][column("vg2.i")] + lag), 0.0, 1e-7 * std::abs(lag));
    EXPECT_NEAR(std::abs(points[2][column("vg2.i")]), 0.0, 1e-9 * std::abs(lag));
}

} // namespace
