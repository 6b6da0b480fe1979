// Whole runs of the program on transients of distributed elements: each
// waveform read back from the rawfile against the circuit theory of the
// element computed here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

constexpr double kLight = 299792458.0;
constexpr double kLineFactor = 0.999999906; // the transmission a lossless line keeps

// The node voltages of a transient run over time, by name, linearly
// interpolated between the time points.
struct Waves {
    std::vector<std::string> names;
    std::vector<std::vector<double>> points;
    std::string output;
    double at(const char *name, double t) const
    {
        const size_t c = static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
        if (c >= names.size() || points.empty()) {
            ADD_FAILURE() << "no variable " << name;
            return NAN;
        }
        for (size_t k = 1; k < points.size(); ++k)
            if (points[k][0] >= t) {
                const double t0 = points[k - 1][0], t1 = points[k][0];
                const double x = t1 > t0 ? (t - t0) / (t1 - t0) : 1.0;
                return points[k - 1][c] + x * (points[k][c] - points[k - 1][c]);
            }
        return points.back()[c];
    }
};

Waves transient(const char *netlist)
{
    Waves w;
    const std::string raw = run_netlist(netlist, &w.output);
    EXPECT_FALSE(raw.empty()) << w.output;
    w.points = binary_points<double>(raw, &w.names);
    return w;
}

// The 1 V step of the netlists, reached by a 1 ns ramp.
double step(double t) { return std::clamp(t / 1e-9, 0.0, 1.0); }

// A lossless line between a matched source and a matched load delays the
// source's half step by L / (V c0); into 150 ohm the wave that arrives
// doubles by 1 + (RL - Z)/(RL + Z) = 1.5, and the reflection 0.5 of it is
// back at the source one more delay later (the matched source absorbs it).
// With the return conductor on a moving node the differences are the same.
TEST(DistributedTranNetlists, LosslessLineDelaysAndReflects)
{
    const Waves w = transient("distributed_tran_tl_lines.net");
    const double tau = 0.3 / (0.5 * kLight), Z = 50, RL = 150, gamma = (RL - Z) / (RL + Z);
    ASSERT_NEAR(tau, 2.0014e-9, 1e-13);
    for (double t : {0.5e-9, 1.5e-9, 2.5e-9, 2.9e-9, 3.5e-9, 4.5e-9, 5.5e-9, 7e-9, 9.5e-9}) {
        EXPECT_NEAR(w.at("a1", t), step(t) / 2, 1e-4) << t;
        EXPECT_NEAR(w.at("b1", t), kLineFactor * step(t - tau) / 2, 1e-4) << t;
        EXPECT_NEAR(w.at("b2", t), (1 + gamma) * step(t - tau) / 2, 1e-4) << t;
        EXPECT_NEAR(w.at("a2", t), step(t) / 2 + gamma * step(t - 2 * tau) / 2, 1e-4) << t;
        const double g = w.at("g", t);
        EXPECT_NEAR(g, 0.3 * std::clamp(t / 3e-9, 0.0, 1.0), 1e-6) << t;
        EXPECT_NEAR(w.at("a3", t) - g, w.at("a1", t), 1e-6) << t;
        EXPECT_NEAR(w.at("b3", t) - g, w.at("b1", t), 1e-6) << t;
    }
    // The line is in the wave form: its branch unknowns, named after it,
    // carry the currents into its four terminals, each outer conductor
    // returning its inner's current.
    const double i = 0.5 / 50;
    EXPECT_NEAR(w.at("t1.i1", 7e-9), i, 1e-6);
    EXPECT_NEAR(w.at("t1.i2", 7e-9), -i, 1e-6);
    EXPECT_NEAR(w.at("t1.i3", 7e-9), -kLineFactor * i, 1e-6);
    EXPECT_NEAR(w.at("t1.i4", 7e-9), kLineFactor * i, 1e-6);
}

// A lossy line settles at its DC two-port: propagation sqrt(R G) and
// impedance sqrt(R / G), the chain matrix of cosh and sinh between the
// 50 ohm source and load.
TEST(DistributedTranNetlists, LossyLineSettlesAtItsDcDivider)
{
    const double R = 100, G = 0.01, length = 0.3, Rs = 50, RL = 50;
    const double x = std::sqrt(R * G) * length, Zc = std::sqrt(R / G);
    const double A = std::cosh(x), B = Zc * std::sinh(x), C = std::sinh(x) / Zc, D = A;
    const double Zin = (A * RL + B) / (C * RL + D), va = Zin / (Zin + Rs), vb = va / (A + B / RL);
    const Waves w = transient("distributed_tran_tl_lossy.net");
    EXPECT_NEAR(w.at("a", 40e-9), va, 2e-3) << w.output;
    EXPECT_NEAR(w.at("b", 40e-9), vb, 2e-3);
    // Nothing reaches the load before the line's delay; the front that
    // arrives after it is the half step attenuated by the low-loss
    // exp(-(R / 2Z + G Z / 2) L) of the line (R much below w L' at the
    // front's frequencies).
    const double tau = length / (0.5 * kLight), Z = 50;
    EXPECT_NEAR(w.at("b", 1.5e-9), 0.0, 1e-2);
    EXPECT_NEAR(w.at("b", tau + 1.1e-9), 0.5 * std::exp(-(R / (2 * Z) + G * Z / 2) * length), 1e-2);
}

// The microstrip gap's capacitances (even- and odd-mode fits): the pi of a
// shunt Cp at each end and Cg across.
struct GapCapacitances {
    double cp, cg;
};
GapCapacitances gap_capacitances(double W, double G, double H, double Er)
{
    const double g = G / W, u = W / H;
    const double mo = u * (0.619 * std::log10(u) - 0.3853), ko = 4.26 - 1.453 * std::log10(u);
    const double me = g > 0.3 ? 1.565 / std::pow(u, 0.16) - 1 : 0.8675;
    const double ke = g > 0.3 ? 4.49 - 0.03 / u : 4.83 * std::pow(u, 0.12);
    const double co = W * 1e-12 * std::pow(Er / 9.6, 0.8) * std::pow(g, mo) * std::exp(ko);
    const double ce = W * 1e-12 * std::pow(Er / 9.6, 0.9) * std::pow(g, me) * std::exp(ke);
    return {ce / 2, (co - ce / 2) / 2};
}

// A gap between resistors R: with C = [[Cp + Cg, -Cg], [-Cg, Cp + Cg]] and
// the node voltages v = (a, b), C dv/dt = (u(t) - a)/R e1 - b/R e2 for the
// source u rising to 1 V in `rise`, integrated by fourth-order Runge-Kutta
// with a step far below the network's time constants; (a, b) at each probe.
std::vector<std::pair<double, double>> pi_response(GapCapacitances k, double R, double rise,
                                                   const std::vector<double> &probes)
{
    const double c11 = k.cp + k.cg, c12 = -k.cg, det = c11 * c11 - c12 * c12;
    const auto ramp = [rise](double t) { return std::clamp(t / rise, 0.0, 1.0); };
    const auto rate = [&](double t, const double v[2], double out[2]) {
        const double i1 = (ramp(t) - v[0]) / R, i2 = -v[1] / R;
        out[0] = (c11 * i1 - c12 * i2) / det;
        out[1] = (-c12 * i1 + c11 * i2) / det;
    };
    std::vector<std::pair<double, double>> out;
    double v[2] = {0, 0}, t = 0;
    const double h = 1e-14;
    for (double probe : probes) {
        while (t < probe - h / 2) {
            double k1[2], k2[2], k3[2], k4[2], x[2];
            rate(t, v, k1);
            for (int i = 0; i < 2; ++i)
                x[i] = v[i] + h / 2 * k1[i];
            rate(t + h / 2, x, k2);
            for (int i = 0; i < 2; ++i)
                x[i] = v[i] + h / 2 * k2[i];
            rate(t + h / 2, x, k3);
            for (int i = 0; i < 2; ++i)
                x[i] = v[i] + h * k3[i];
            rate(t + h, x, k4);
            for (int i = 0; i < 2; ++i)
                v[i] += h / 6 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
            t += h;
        }
        out.emplace_back(v[0], v[1]);
    }
    return out;
}

// The gap between 10 kohm resistors charges as its pi of capacitances. The
// gap whose reference terminal sits on a node held at 0.2 V gives the same
// waveforms shifted by it.
TEST(DistributedTranNetlists, GapChargesAsItsPiOfCapacitances)
{
    const Waves w = transient("distributed_tran_gap.net");
    const std::vector<double> probes = {0.05e-9, 0.1e-9, 0.2e-9, 0.4e-9, 0.8e-9, 1.5e-9, 3e-9};
    const auto v = pi_response(gap_capacitances(0.254e-3, 0.0508e-3, 0.254e-3, 9.6), 10e3, 1e-10, probes);
    for (size_t i = 0; i < probes.size(); ++i) {
        const double probe = probes[i];
        EXPECT_NEAR(w.at("a", probe), v[i].first, 2e-3) << probe << w.output;
        EXPECT_NEAR(w.at("b", probe), v[i].second, 2e-3) << probe;
        EXPECT_NEAR(w.at("a2", probe) - 0.2, w.at("a", probe), 1e-6) << probe;
        EXPECT_NEAR(w.at("b2", probe) - 0.2, w.at("b", probe), 1e-6) << probe;
    }
    // The charging is not trivial: b rises, then returns to 0 with the gap.
    EXPECT_GT(w.at("b", 0.1e-9), 0.05);
    EXPECT_NEAR(w.at("b", 3e-9), 0.0, 1e-3);
    // A gap keeps its admittance form in a transient: no branch unknowns.
    EXPECT_NE(std::find(w.names.begin(), w.names.end(), "v1.i"), w.names.end());
    for (const std::string &name : w.names)
        EXPECT_EQ(name.rfind("g1.", 0), std::string::npos) << name;
}

// The stripline gap's capacitances at low frequency, the limit of the
// transverse-resonance gap network as the wavelength grows: with
// m = pi G / 2B and the strip's wide-strip impedance Z0 = 94.15 /
// (sqrt(Er) (W/B + 2 ln 2 / pi)),
//   Cp = sqrt(Er) / (2 pi c Z0) (pi G - 2 B ln cosh m),
//   Cg = sqrt(Er) / (2 pi c Z0) B ln coth m, times the fitted 0.493 of
//   0.5 <= G/W < 1.
GapCapacitances stripline_gap_capacitances(double W, double G, double B, double Er)
{
    const double kPi = 3.141592653589793, m = kPi * G / (2 * B);
    const double z0 = 94.15 / (std::sqrt(Er) * (W / B + 2 * std::log(2.0) / kPi));
    const double unit = std::sqrt(Er) / (2 * kPi * kLight * z0);
    return {unit * (kPi * G - 2 * B * std::log(std::cosh(m))), 0.493 * unit * B * std::log(1 / std::tanh(m))};
}

// The stripline gap keeps its admittance form in a transient and convolves
// its rational pi of capacitances: between 10 kohm resistors it charges as
// that network.
TEST(DistributedTranNetlists, StriplineGapChargesAsItsPiOfCapacitances)
{
    const Waves w = transient("distributed_tran_slgap.net");
    const std::vector<double> probes = {0.05e-9, 0.1e-9, 0.2e-9, 0.4e-9, 0.8e-9, 1.5e-9, 3e-9};
    const GapCapacitances k = stripline_gap_capacitances(1.2e-3, 0.8e-3, 1.6e-3, 2.2);
    const auto v = pi_response(k, 10e3, 1e-10, probes);
    for (size_t i = 0; i < probes.size(); ++i) {
        EXPECT_NEAR(w.at("a", probes[i]), v[i].first, 2e-3) << probes[i] << w.output;
        EXPECT_NEAR(w.at("b", probes[i]), v[i].second, 2e-3) << probes[i];
    }
    EXPECT_GT(w.at("b", 0.1e-9), 0.02);
    for (const std::string &name : w.names)
        EXPECT_EQ(name.rfind("g1.", 0), std::string::npos) << name;
}

// Elements without a time-domain form of their own convolve the impulse
// responses synthesised from their S and settle at their DC values: the
// thin-film resistor is Rs L / W = 50 ohm (a third of the step across the
// load), the step a short (half), the open end an open (all of it).
TEST(DistributedTranNetlists, SynthesisedElementsSettleAtTheirDcValues)
{
    const Waves w = transient("distributed_tran_settle.net");
    const double R = 5 * 2.54e-3 / 0.254e-3;
    ASSERT_NEAR(R, 50, 1e-9);
    for (double t : {2e-9, 5e-9}) {
        EXPECT_NEAR(w.at("a1", t), (R + 50) / (R + 100), 1e-3) << t << w.output;
        EXPECT_NEAR(w.at("b1", t), 50 / (R + 100), 1e-3) << t;
        EXPECT_NEAR(w.at("a2", t), 0.5, 1e-3) << t;
        EXPECT_NEAR(w.at("b2", t), 0.5, 1e-3) << t;
        EXPECT_NEAR(w.at("a3", t), 1.0, 1e-3) << t;
    }
    // The open end charges: it has not reached the step by the end of the ramp.
    EXPECT_LT(w.at("a3", 0.1e-9), 0.95);
    // They convolve waves: each terminal has its branch current, the
    // resistor's the current through it.
    EXPECT_NEAR(w.at("f1.i1", 5e-9), 1 / (R + 100), 1e-5);
    EXPECT_NEAR(w.at("f1.i2", 5e-9), -1 / (R + 100), 1e-5);
    EXPECT_NEAR(w.at("o3.i1", 5e-9), 0.0, 1e-5);
}

// The chamfered bend is a tee of L1 = L2 = 4.4e-7 H (1 - 1.062 exp(-0.177
// (W/H)^0.947)) and C = ((7.6 Er + 3.8) + (3.93 Er + 0.62) W/H) W/H H 1e-12
// (about 28 pH and 69 fF here). Between 10 kohm resistors its inductances
// (L/R about 3 fs) vanish beside the charging of C through R/2 towards half
// the step: for a ramp of rise T, v = (u(t) - tau/T (1 - e^(-t/tau)))/2
// during the ramp and its continuation after it, tau = R C / 2.
TEST(DistributedTranNetlists, BendChargesAsItsTee)
{
    const double Er = 9.8, H = 0.635e-3, W = 0.6e-3, u = W / H, R = 10e3, T = 2e-10;
    const double C = ((7.6 * Er + 3.8) + (3.93 * Er + 0.62) * u) * u * H * 1e-12;
    const double L = 4.4e-7 * H * (1 - 1.062 / std::exp(0.177 * std::exp(0.947 * std::log(u))));
    ASSERT_LT(L / R, 1e-14);
    const double tau = R * C / 2;
    const auto ramp_response = [&](double t) { // of a unit ramp of slope 1/T
        return t <= 0 ? 0.0 : (t - tau * (1 - std::exp(-t / tau))) / T;
    };
    const Waves w = transient("distributed_tran_bend.net");
    for (double t : {0.1e-9, 0.2e-9, 0.3e-9, 0.5e-9, 1e-9, 2e-9, 3e-9}) {
        const double v = (ramp_response(t) - ramp_response(t - T)) / 2;
        EXPECT_NEAR(w.at("a", t), v, 2e-3) << t << w.output;
        EXPECT_NEAR(w.at("b", t), v, 2e-3) << t;
    }
}

// A line whose delay is below ShortTL_Delay, or negative (a negative length;
// the warning names the line), is a through connection at its impedance:
// the 150 ohm load sees 150/200 of the step at once.
TEST(DistributedTranNetlists, ShortAndNegativeLinesPassTheStepAtOnce)
{
    const Waves w = transient("distributed_tran_tl_short.net");
    for (double t : {0.3e-9, 0.5e-9, 0.9e-9, 2e-9, 4e-9}) {
        EXPECT_NEAR(w.at("b1", t), 0.75 * step(t), 1e-6) << t << w.output;
        EXPECT_NEAR(w.at("b2", t), 0.75 * step(t), 1e-6) << t;
        EXPECT_NEAR(w.at("a1", t), 0.75 * step(t), 1e-6) << t;
    }
    EXPECT_NE(w.output.find("The line `t2' (TL) has the negative delay -2.00138e-09 s: a transient takes it as 0."),
              std::string::npos)
        << w.output;
    EXPECT_EQ(w.output.find("`t1'"), std::string::npos) << w.output;
}

// A lossless line of zero impedance carries no waves: the run fails and
// names it, rather than dividing by its impedance.
TEST(DistributedTranNetlists, ZeroImpedanceLineFailsByName)
{
    NetlistRun run;
    run_netlist("distributed_tran_tl_zero_z.net", "-N", run, ZV_TEST_DATA_DIR, true);
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("`tz'"), std::string::npos) << run.out;
}

} // namespace
