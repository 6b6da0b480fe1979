// Whole runs of BSIM3 transistors with the non-quasi-static charge node
// against the same transistors without it. The node carries no current in
// DC, so the operating point is the quasi-static one. In AC the channel
// charge lags its equilibrium value with the charging time tau of the
// relaxation conductance: the gate takes j w C / (1 + j w tau) where the
// quasi-static device takes j w C (C = (2/3) Cox W L in saturation), and the
// drain takes the drain charge's share Dxpart of the difference (0.4, 0.5
// and 0 for the 40/60, 50/50 and 0/100 partitions). After a gate step the
// drain current settles with the same tau.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "../devices/mosfet_bsim3_cards.h"
#include "netlist_run.h"

namespace {

using namespace bsim3_cards;
using cplx = std::complex<double>;

const double kCoxWL = kEpsOx / kTox * kWidth * kLength;

std::string netlist_text(const char *name) { return slurp(std::string(ZV_TEST_DATA_DIR) + "/" + name); }

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The points of a run of `text` by variable name: one map per point.
template <class Value> std::vector<std::map<std::string, Value>> named_points(const std::string &text)
{
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    EXPECT_EQ(run.status, 0) << run.out;
    std::vector<std::string> names;
    std::vector<std::map<std::string, Value>> points;
    for (const std::vector<Value> &values : binary_points<Value>(run.file("out.raw"), &names)) {
        std::map<std::string, Value> point;
        for (size_t k = 0; k < names.size(); ++k)
            point[names[k]] = values[k];
        points.push_back(point);
    }
    return points;
}

TEST(Bsim3NqsNetlists, ChargeNodeLeavesTheOperatingPointAlone)
{
    const std::string text = netlist_text("bsim3_nqs_dc.net");
    const auto nqs = named_points<double>(text), quasi_static = named_points<double>(replaced(text, "Nqsmod=1", "Nqsmod=0"));
    ASSERT_EQ(nqs.size(), 1u);
    ASSERT_EQ(quasi_static.size(), 1u);
    const std::map<std::string, double> &a = nqs[0], &b = quasi_static[0];
    // The backward transistor really runs backwards, the inverter's output
    // sits between the rails.
    ASSERT_LT(b.at("mr.d"), b.at("mr.s") - 0.5);
    ASSERT_GT(b.at("out"), 0.5);
    ASSERT_LT(b.at("out"), 3.0);
    for (const auto &[name, value] : b) {
        SCOPED_TRACE(name);
        ASSERT_EQ(a.count(name), 1u);
        EXPECT_NEAR(a.at(name), value, 1e-10 * std::fabs(value) + 1e-16);
    }
    // Each charge node is written and rests at 0 V; the quasi-static run has
    // none.
    for (const char *node : {"mn.q", "mp.q", "mr.q"}) {
        SCOPED_TRACE(node);
        ASSERT_EQ(a.count(node), 1u);
        EXPECT_EQ(a.at(node), 0.0);
        EXPECT_EQ(b.count(node), 0u);
    }
    EXPECT_EQ(a.size(), b.size() + 3);
}

// The pairs of bsim3_nqs_ac.net (the sources of the instance with the
// charge node end in "q") and the drain share of the channel charge in
// saturation.
struct Pair {
    const char *name;
    double Dxpart;
};
const Pair kPairs[] = {{"40", 0.4}, {"50", 0.5}, {"0", 0.0}, {"p", 0.4}};

void expect_charging_lag(const std::string &text)
{
    const auto points = named_points<cplx>(text);
    ASSERT_EQ(points.size(), 5u);
    const double tau = charging_time(2.5, -0.5, -0.9, 5.0), C = 2.0 / 3.0 * kCoxWL;
    for (const std::map<std::string, cplx> &point : points) {
        const double omega = 2 * M_PI * point.at("freq").real();
        SCOPED_TRACE("w tau " + std::to_string(omega * tau));
        for (const Pair &pair : kPairs) {
            SCOPED_TRACE(pair.name);
            auto current = [&](const char *terminal, const char *suffix) {
                return point.at(std::string("v") + terminal + pair.name + suffix + ".i");
            };
            const cplx gate = current("g", ""), gate_nqs = current("g", "q");
            const cplx drain = current("d", ""), drain_nqs = current("d", "q");
            const double tolerance = 1e-6 * omega * C;
            // The source delivers the gate current: -j w C quasi-statically,
            // with the pole at 1/tau behind the charge node.
            EXPECT_NEAR(std::abs(gate - cplx(0.0, -omega * C)), 0.0, tolerance);
            EXPECT_NEAR(std::abs(gate_nqs - gate / cplx(1.0, omega * tau)), 0.0, tolerance);
            EXPECT_NEAR(std::abs(drain_nqs - drain + pair.Dxpart * (gate_nqs - gate)), 0.0, tolerance);
        }
        // At the pole the lag is 45 degrees.
        if (std::fabs(omega * tau - 1.0) < 0.2) {
            EXPECT_NEAR(std::arg(point.at("vg40q.i") / point.at("vg40.i")), -std::atan(omega * tau), 1e-6);
        }
    }
}

TEST(Bsim3NqsNetlists, AcGateAdmittanceHasTheChargingPole) { expect_charging_lag(netlist_text("bsim3_nqs_ac.net")); }

// A card's version that is none of the built ones runs as 3.2.2, and so
// keeps the charge node its instances ask for; the node used to be numbered
// only for a version written as 3.2 or later, and the instances ran
// quasi-static.
TEST(Bsim3NqsNetlists, UnlistedVersionKeepsTheChargeNode)
{
    for (const char *version : {"3.15", "2.5"}) {
        SCOPED_TRACE(version);
        expect_charging_lag(replaced(netlist_text("bsim3_nqs_ac.net"), "Elm=5", std::string("Elm=5 Version=") + version));
    }
}

// After the gate ramp the charge node relaxes: the drain takes Dxpart = 0.4
// of the relaxation current the gate gives, so its current settles to the
// quasi-static one as exp(-t/tau), and over the whole step it takes the
// same charge, the drain charge's change 0.4 (2/3) Cox W L dVg, that the
// quasi-static drain takes during the ramp.
TEST(Bsim3NqsNetlists, DrainCurrentSettlesWithTheChargingTime)
{
    TranPlot plot = run_tran("bsim3_nqs_step.net");
    ASSERT_GT(plot.points.size(), 1000u) << plot.output;
    const int time = plot.column("time"), gate = plot.column("vg1.i"), drain = plot.column("vd1.i"),
              gate_qs = plot.column("vg2.i"), drain_qs = plot.column("vd2.i");
    ASSERT_GE(std::min({time, gate, drain, gate_qs, drain_qs}), 0) << plot.output;
    const double tau = charging_time(2.0, -0.5, -0.9, 5.0), Dxpart = 0.4, charge = 2.0 / 3.0 * kCoxWL * 0.1;
    double t0 = 0.0, d0 = 0.0, t1 = 0.0, d1 = 0.0, delivered = 0.0;
    for (size_t k = 0; k < plot.points.size(); ++k) {
        const std::vector<double> &p = plot.points[k];
        const double t = p[(size_t)time], lag = p[(size_t)drain] - p[(size_t)drain_qs];
        if (t < 10e-9) {
            EXPECT_NEAR(lag, 0.0, 1e-15) << t;
        }
        if (t > 12e-9) {
            EXPECT_EQ(p[(size_t)gate_qs], 0.0) << t;
            EXPECT_NEAR(lag, -Dxpart * p[(size_t)gate], 1e-6 * std::fabs(p[(size_t)gate]) + 1e-16) << t;
        }
        if (t0 == 0.0 && t >= 15e-9)
            t0 = t, d0 = lag;
        if (t1 == 0.0 && t >= 15e-9 + 3 * tau)
            t1 = t, d1 = lag;
        if (k > 0) {
            const std::vector<double> &q = plot.points[k - 1];
            delivered += 0.5 * (t - q[(size_t)time]) * (lag + q[(size_t)drain] - q[(size_t)drain_qs]);
        }
    }
    ASSERT_GT(t1, t0);
    ASSERT_GT(d0, 0.0); // the drain source takes less current while the channel fills
    EXPECT_NEAR(std::log(d0 / d1) / (t1 - t0), 1.0 / tau, 1e-4 / tau);
    EXPECT_NEAR(delivered, 0.0, 1e-4 * Dxpart * charge);
}

} // namespace
