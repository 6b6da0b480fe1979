// Whole runs of the program on transients of distributed elements: each
// waveform read back from the rawfile against the circuit theory of the
// element computed here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "../devices/distributed/coupled_microstrip_closed_forms.h"
#include "../devices/distributed/microstrip_closed_forms.h"
#include "../xsec/line_closed_forms.h"
#include "devices/distributed/bridge_tran.h"
#include "netlist_run.h"
#include "s_run.h"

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

// The two ends of a lossless line of impedance Z and delay tau driven through
// Rs by u(t) into RL: the launched wave a(t) = Z/(Z + Rs) u(t) reflects by
// gl = (RL - Z)/(RL + Z) at the load and gs = (Rs - Z)/(Rs + Z) at the
// source, each pass keeping the factor A:
//   far(t) = sum over k >= 0 of (1 + gl) (gl gs)^k A^(2k+1) a(t - (2k+1) tau),
//   near(t) = a(t) + sum over k >= 1 of (1 + gs) gl^k gs^(k-1) A^(2k) a(t - 2k tau).
struct LineEnds {
    double near, far;
};
template <typename Drive>
LineEnds line_ends(double Z, double tau, double Rs, double RL, double t, Drive u, double A = kLineFactor)
{
    const double gs = (Rs - Z) / (Rs + Z), gl = (RL - Z) / (RL + Z);
    const auto a = [&](double time) { return time <= 0 ? 0.0 : Z / (Z + Rs) * u(time); };
    LineEnds v{a(t), 0.0};
    double pass = A; // A^(2k+1) (gl gs)^k
    for (int k = 0; t - (2 * k + 1) * tau > 0; ++k) {
        v.far += (1 + gl) * pass * a(t - (2 * k + 1) * tau);
        v.near += (1 + gs) * gl * pass * A * a(t - (2 * k + 2) * tau);
        pass *= gl * gs * A * A;
    }
    return v;
}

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

// A step through a line between a 20 ohm source and a 200 ohm load bounces:
// each corner of the source's ramp (0.3 and 0.5 ns) reaches the load after
// tau and comes back after every further tau. The run lands a time point on
// every arrival t_c + k tau exactly, so the resistive circuit's waves, straight
// between their corners, are exact between the points too: the lattice sum
// at 4000 times between the points read back to 1e-9 V. Without the line's
// delays among the breakpoints the arrivals fall between points: the same
// run then takes 25 points against 80, lies 3.9e-3 V off the lattice at its
// own points (each reflection after the first read from a history that
// skips its corner) and 0.77 V between them (the load's ramps cut).
TEST(DistributedTranNetlists, LineDelaysLandTheBouncesOnTimePoints)
{
    const Waves w = transient("distributed_tran_tl_bounces.net");
    const double tau = 0.3 / (0.5 * kLight), Z = 50, Rs = 20, RL = 200, stop = 12e-9;
    const auto u = [](double t) { return std::clamp((t - 0.3e-9) / 0.2e-9, 0.0, 1.0); };
    ASSERT_FALSE(w.points.empty()) << w.output;
    // Each arrival is its corner plus the delays the loop added one by one.
    for (double corner : {0.3e-9, 0.5e-9}) {
        double arrival = corner;
        for (int k = 1; arrival + tau < stop; ++k) {
            arrival += tau;
            const auto hit = std::find_if(w.points.begin(), w.points.end(), [&](const std::vector<double> &p) {
                return std::fabs(p[0] - arrival) <= 1e-15 * arrival;
            });
            EXPECT_TRUE(hit != w.points.end()) << "no time point at " << corner << " + " << k << " tau";
        }
    }
    double worst = 0;
    for (const auto &p : w.points) {
        const LineEnds v = line_ends(Z, tau, Rs, RL, p[0], u);
        const size_t a = std::find(w.names.begin(), w.names.end(), "a") - w.names.begin();
        const size_t b = std::find(w.names.begin(), w.names.end(), "b") - w.names.begin();
        ASSERT_LT(b, w.names.size());
        worst = std::max({worst, std::fabs(p[a] - v.near), std::fabs(p[b] - v.far)});
    }
    EXPECT_LT(worst, 1e-9);
    worst = 0;
    for (int k = 0; k <= 4000; ++k) {
        const double t = stop * k / 4000;
        const LineEnds v = line_ends(Z, tau, Rs, RL, t, u);
        worst = std::max({worst, std::fabs(w.at("a", t) - v.near), std::fabs(w.at("b", t) - v.far)});
    }
    EXPECT_LT(worst, 1e-9);
}

// Under ImpApprox a lossy line runs on its floating line form: two modes
// across its conductors, one carrying the inner conductor's current and one
// the outer's, each an ideal line of the line's impedance |Zc|, delay and
// transmission e^(-alpha l) at the run's line frequency (1 / StopTime =
// 100 MHz here), with zs = R + j w Z / v and ys = G + j w / (Z v), Zc =
// sqrt(zs / ys), gamma = sqrt(zs ys); the delay the phase change of gamma l
// over the frequency step 1 / (16 l / v) gives. Both ends follow the bounce
// series of that ideal line, and with the outer conductors on a moving node
// the end-to-return differences equal the grounded line's. A lossy line's
// arrivals are no breakpoints (its loss stands for a response that smooths
// them), so after the first arrival the run's points straddle the corners
// of the waves: a corner where the slope changes by s, read linearly across
// a step h, is off by at most s h / 4. The far end's largest change of slope
// is the near end's 0.5 V/ns times 1 + (150 - 50) / (150 + 50) at most, with
// h = MaxTimeStep = 20 ps; until a step before the first arrival both ends
// are exact (the near end the source's divided ramp, the far end 0).
TEST(DistributedTranNetlists, LossyLineRunsOnItsFloatingLineForm)
{
    const Waves w = transient("distributed_tran_tl_floating.net");
    const double Z = 50, length = 0.3, velocity = 0.5 * kLight, R = 10, G = 1e-3;
    const auto gamma = [&](double f) {
        const double om = 2 * M_PI * f;
        const std::complex<double> zs(R, om * Z / velocity), ys(G, om / (Z * velocity));
        return std::make_pair(std::sqrt(zs / ys), std::sqrt(zs * ys));
    };
    const double f0 = 1 / 10e-9, df = 1 / (16 * length / velocity);
    const auto [zc, g0] = gamma(f0);
    const double A = std::exp(-g0.real() * length), Zl = std::abs(zc);
    const double tau = (gamma(f0 + df).second.imag() - g0.imag()) * length / (2 * M_PI * df);
    ASSERT_NEAR(tau, length / velocity, 1e-12);
    const double cut = 0.5 / 1e-9 * (1 + (150 - 50) / (150 + 50.0)) * 20e-12 / 4;
    double worst = 0;
    for (double t = 0.1e-9; t < 10e-9; t += 0.1e-9) {
        const LineEnds v = line_ends(Zl, tau, 50, 150, t, step, A);
        const double tolerance = t < tau - 20e-12 ? 1e-6 : cut;
        EXPECT_NEAR(w.at("a1", t), v.near, tolerance) << t << w.output;
        EXPECT_NEAR(w.at("b1", t), v.far, tolerance) << t;
        const double g = w.at("g", t);
        worst = std::max({worst, std::fabs(w.at("a2", t) - g - w.at("a1", t)),
                          std::fabs(w.at("b2", t) - g - w.at("b1", t))});
    }
    EXPECT_LT(worst, 1e-9);
    // Each outer conductor returns its inner's current.
    EXPECT_NEAR(w.at("t2.i1", 7e-9) + w.at("t2.i2", 7e-9), 0.0, 1e-9);
    EXPECT_NEAR(w.at("t2.i3", 7e-9) + w.at("t2.i4", 7e-9), 0.0, 1e-9);
    EXPECT_GT(std::fabs(w.at("t2.i1", 7e-9)), 1e-3);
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

// The Fourier transform of a waveform that starts and ends at rest, by the
// trapezoidal rule over its time points: X(f) = integral of x(t) e^(-j 2 pi f t).
std::complex<double> fourier(const Waves &w, const char *name, double f)
{
    const size_t c = static_cast<size_t>(std::find(w.names.begin(), w.names.end(), name) - w.names.begin());
    std::complex<double> sum = 0;
    for (size_t k = 1; k < w.points.size(); ++k) {
        const double t0 = w.points[k - 1][0], t1 = w.points[k][0], w0 = -2 * 3.141592653589793 * f;
        sum += (t1 - t0) / 2 *
               (w.points[k - 1][c] * std::polar(1.0, w0 * t0) + w.points[k][c] * std::polar(1.0, w0 * t1));
    }
    return sum;
}

// The AC points of distributed_tran_dft_ac.net (the elements of the DFT
// netlists in AC, 0.5 to 4 GHz).
std::vector<std::vector<std::complex<double>>> dft_circuit_in_ac(std::vector<std::string> *names)
{
    std::string output;
    const std::string raw = run_netlist("distributed_tran_dft_ac.net", &output);
    EXPECT_FALSE(raw.empty()) << output;
    return complex_points(raw, names);
}

// Elements without a time-domain form run on the impulse responses
// synthesised from their S (characterised to 100 GHz here): the transient's
// response to a short pulse, its Fourier transform over the source's, is the
// element's AC response from 0.5 to 4 GHz within 5e-3.
TEST(DistributedTranNetlists, SynthesisedElementsFollowTheirAcResponse)
{
    const Waves w = transient("distributed_tran_dft.net");
    std::vector<std::string> names;
    const auto ac = dft_circuit_in_ac(&names);
    ASSERT_EQ(ac.size(), 8u);
    double largest_effect = 0;
    for (const auto &point : ac) {
        const double f = point[0].real();
        for (const char *node : {"a1", "b1", "a2"}) {
            const std::string source = node[1] == '1' ? "in1" : "in2";
            const std::complex<double> want = point_value(names, point, node);
            const std::complex<double> got = fourier(w, node, f) / fourier(w, source.c_str(), f);
            const bool open_end = node[1] == '2';
            EXPECT_LT(std::abs(got - want), 5e-3)
                << node << " at " << f << ": " << got << " against " << want;
            // The departure from the element's DC value (a through, an open).
            largest_effect = std::max(largest_effect, std::abs(want - (open_end ? 1.0 : 0.5)));
        }
    }
    EXPECT_GT(largest_effect, 0.1);
}

// The open end reflects within a sample of the synthesis (its S11 an
// all-pass of about 12 ps): its band-limited response rings on both sides
// of time 0, and the ringing before it, moved into the causal samples with
// its first moment kept, keeps the reflection's delay. Its capacitance,
// C = -1 / (w Im Zin) with Zin = 50 v / (1 - v) from the transient's DFT,
// is that of the AC run within 3 %, at the default 20 GHz band and at
// 100 GHz (the whole tail moved into the largest sample left it 20 % and 8 %
// low).
TEST(DistributedTranNetlists, SynthesisedOpenEndKeepsItsReactance)
{
    std::vector<std::string> names;
    const auto ac = dft_circuit_in_ac(&names);
    ASSERT_EQ(ac.size(), 8u);
    const auto capacitance = [](std::complex<double> v, double f) {
        const std::complex<double> zin = 50.0 * v / (1.0 - v);
        return -1 / (2 * M_PI * f * zin.imag());
    };
    for (const char *netlist : {"distributed_tran_dft_default_band.net", "distributed_tran_dft.net"}) {
        const Waves w = transient(netlist);
        for (const auto &point : ac) {
            const double f = point[0].real();
            const double want = capacitance(point_value(names, point, "a2"), f);
            const double got = capacitance(fourier(w, "a2", f) / fourier(w, "in2", f), f);
            ASSERT_NEAR(want, 0.118e-12, 0.005e-12) << f; // the 0.5 mm stub and its end
            EXPECT_NEAR(got / want, 1.0, 3e-2) << netlist << " at " << f;
        }
    }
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
// the warning names the line, which takes the delay as 0), runs as the
// rational two-port of its delay, b / (1 + s tau + (s tau)^2 / 2), which
// agrees with the delay to second order in s tau: into 150 ohm the load sees
// 150/200 of the step one delay later, and the source end the reflection
// 0.5 of the half step two delays later, as the ideal line gives them.
TEST(DistributedTranNetlists, ShortAndNegativeLinesPassTheStepAtOnce)
{
    const Waves w = transient("distributed_tran_tl_short.net");
    const double tau = 1e-4 / kLight;
    for (double t : {0.3e-9, 0.5e-9, 0.9e-9, 2e-9, 4e-9}) {
        const LineEnds v = line_ends(50, tau, 50, 150, t, step);
        EXPECT_NEAR(w.at("b1", t), v.far, 1e-6) << t << w.output;
        EXPECT_NEAR(w.at("a1", t), v.near, 1e-6) << t;
        EXPECT_NEAR(w.at("b2", t), 0.75 * kLineFactor * step(t), 1e-6) << t;
    }
    // The delay is there: the ideal through would be 0.75 step(t), 2.5e-4 V
    // above the load's voltage on the ramp.
    EXPECT_LT(w.at("b1", 0.5e-9), 0.75 * step(0.5e-9) - 2e-4);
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

double fast_step(double t) { return std::clamp(t / 1e-10, 0.0, 1.0); }

// A lossless MSTL in transient is the delay line of its static Hammerstad-
// Jensen line (its dispersion is below 1e-5 at the frequencies that carry
// these edges): the step reaches the load L sqrt(eeff)/c0 later, and into
// 150 ohm reflects by (RL - Z0)/(RL + Z0). The edge is 100 ps long, so a
// delay off by 1 % (4 ps) moves the mid-edge voltage by 0.02 V.
TEST(DistributedTranNetlists, MicrostripLineDelaysThePulseByItsElectricalLength)
{
    const double H = 0.635e-3, W = 0.6e-3, Er = 9.8, L = 50e-3;
    double Z0, eeff;
    hj::line(W / H, 0.0, Er, &Z0, &eeff);
    const double tau = L * std::sqrt(eeff) / kLight;
    ASSERT_NEAR(tau, 0.425e-9, 0.01e-9);
    const Waves w = transient("distributed_tran_mstl.net");
    for (double t : {0.05e-9, 0.2e-9, tau - 0.02e-9, tau + 0.03e-9, tau + 0.05e-9, tau + 0.08e-9, 0.7e-9,
                     2 * tau + 0.05e-9, 1.2e-9, 1.5e-9, 2.5e-9}) {
        const LineEnds matched = line_ends(Z0, tau, 50, 50, t, fast_step);
        const LineEnds high = line_ends(Z0, tau, 50, 150, t, fast_step);
        EXPECT_NEAR(w.at("b1", t), matched.far, 2e-3) << t << w.output;
        EXPECT_NEAR(w.at("a1", t), matched.near, 2e-3) << t;
        EXPECT_NEAR(w.at("b2", t), high.far, 2e-3) << t;
        EXPECT_NEAR(w.at("a2", t), high.near, 2e-3) << t;
    }
    // The line runs in its wave form: branch currents named after it.
    for (double t : {0.3e-9, 2.5e-9})
        EXPECT_NEAR(w.at("x1.i1", t), (1 - w.at("a1", t)) / 50, 1e-6) << t;
}

// A lossy MSTL runs on its line form taken at 1/StopTime (333 MHz): the
// far end steps, one delay after the source, to (1 + gl) Z/(Z + 50) of it
// times the line's transmission there, |S21| at 50 ohm (its mismatch to the
// line's 50.8 ohm enters squared, below 1e-4), and holds that value: the
// form keeps the loss of 333 MHz down to DC. For 1 um copper, thinner than
// the skin depth there, that lies 1.2e-3 V (a sixth of the loss) below the
// DC divider 50 / (100 + Rdc L) of the strip's DC resistance.
TEST(DistributedTranNetlists, LossyMicrostripLineHoldsItsLossAtTheRunsFrequency)
{
    const double H = 0.635e-3, W = 0.6e-3, T = 1e-6, Er = 9.8, L = 50e-3, Rdc = L / (5.8e7 * T * W);
    double Z0, eeff;
    hj::line(W / H, T / H, Er, &Z0, &eeff);
    const double tau = L * std::sqrt(eeff) / kLight, gl = (50 - Z0) / (50 + Z0);
    const SRun s = s_points("distributed_mstl_lossy_s.net", 1);
    const double A = std::abs(s.s(0, 2, 1));
    ASSERT_LT(A, 0.99); // the loss is no rounding effect
    const Waves w = transient("distributed_tran_mstl_lossy.net");
    const double front = (1 + gl) * Z0 / (Z0 + 50) * A, dc = 50 / (100 + Rdc);
    EXPECT_NEAR(w.at("a", 0.3e-9), Z0 / (Z0 + 50), 1e-3) << w.output;
    EXPECT_NEAR(w.at("b", tau - 0.02e-9), 0.0, 1e-3);
    for (double t : {tau + 0.15e-9, 1.5e-9, 2.9e-9})
        EXPECT_NEAR(w.at("b", t), front, 3e-4) << t;
    EXPECT_NEAR(w.at("b", 2.9e-9), dc, 2e-3);
    EXPECT_GT(dc - w.at("b", 2.9e-9), 5e-4);
}

// A lossless MSCTL pair with every port loaded by R splits exactly into its
// even and odd mode lines, each driven by half the source: the driven
// strip's ends are the sum of the two mode waves and the other strip's their
// difference, the near-end crosstalk (n2) both reflections' difference and
// the far-end crosstalk (n3) the difference of the two mode fronts, which
// arrive L sqrt(eps_e)/c0 and L sqrt(eps_o)/c0 after the step.
TEST(DistributedTranNetlists, CoupledMicrostripCrosstalkIsItsTwoModeWaves)
{
    const double Er = 9.8, L = 50e-3, R = 50;
    const kj::Modes m = kj::static_modes(1.0, 0.5, Er);
    const double te = L * std::sqrt(m.ee) / kLight, to = L * std::sqrt(m.eo) / kLight;
    ASSERT_GT(te - to, 10e-12); // the modes separate by more than the step
    const auto half = [](double t) { return fast_step(t) / 2; };
    const Waves w = transient("distributed_tran_msctl.net");
    double largest_fext = 0;
    // Within 3e-3 V: a delayed front's corner falls between the 5 ps time
    // points, where the history is read by linear interpolation.
    for (double t = 0.02e-9; t < 2.9e-9; t += 0.037e-9) {
        const LineEnds e = line_ends(m.ze, te, R, R, t, half), o = line_ends(m.zo, to, R, R, t, half);
        EXPECT_NEAR(w.at("n1", t), e.near + o.near, 3e-3) << t << w.output;
        EXPECT_NEAR(w.at("n2", t), e.near - o.near, 3e-3) << t;
        EXPECT_NEAR(w.at("n3", t), e.far - o.far, 3e-3) << t;
        EXPECT_NEAR(w.at("n4", t), e.far + o.far, 3e-3) << t;
        largest_fext = std::max(largest_fext, std::fabs(e.far - o.far));
    }
    // The far-end crosstalk is no small effect here.
    EXPECT_GT(largest_fext, 0.02);
}

// The even and odd mode lines of a symmetric coupled pair from its 4-port S
// at 50 ohm (ports l1 l2 r1 r2): the even mode is the two-port S11 + S12,
// S13 + S14, the odd mode S11 - S12, S13 - S14 (line_of_s below).
struct PairModes {
    double ze, te, zo, to;
};
PairModes pair_modes(const char *netlist, double f);

// The driven strip's ends are the sum of the two mode waves and the other
// strip's their difference (each mode driven by half the source, every end
// in R = 50 ohm); before the first mode arrives the far ends stay at 0, and
// the pair, two wires at DC, ends at the divider of the source's 50 ohm and
// the driven strip's far load, 50 / (50 + 50), on that strip, 0 on the other.
void expect_pair_waves(const Waves &w, const PairModes &m, double stop, double tolerance)
{
    const auto half = [](double t) { return fast_step(t) / 2; };
    ASSERT_FALSE(w.points.empty()) << w.output;
    EXPECT_EQ(w.output.find("impulse response"), std::string::npos) << w.output;
    for (double t = 0.02e-9; t < stop; t += 0.037e-9) {
        const LineEnds e = line_ends(m.ze, m.te, 50, 50, t, half), o = line_ends(m.zo, m.to, 50, 50, t, half);
        EXPECT_NEAR(w.at("n1", t), e.near + o.near, tolerance) << t << w.output;
        EXPECT_NEAR(w.at("n2", t), e.near - o.near, tolerance) << t;
        EXPECT_NEAR(w.at("n3", t), e.far + o.far, tolerance) << t;
        EXPECT_NEAR(w.at("n4", t), e.far - o.far, tolerance) << t;
    }
    const double first = std::min(m.te, m.to);
    for (double t = 0.0; t < first - 0.02e-9; t += 0.02e-9) {
        EXPECT_NEAR(w.at("n3", t), 0.0, 1e-4) << "before any wave arrives, at " << t;
        EXPECT_NEAR(w.at("n4", t), 0.0, 1e-4) << "before any wave arrives, at " << t;
    }
    const double divider = 50.0 / (50.0 + 50.0);
    EXPECT_NEAR(w.points.back()[0], stop, 1e-15);
    for (const char *driven : {"n1", "n3"})
        EXPECT_NEAR(w.at(driven, stop), divider, 1e-3) << driven;
    for (const char *other : {"n2", "n4"})
        EXPECT_NEAR(w.at(other, stop), 0.0, 1e-3) << other;
}

// Two zero-thickness striplines in a homogeneous Er = 2.2 stripline (the
// field solver's SLUCTL): both modes travel at c0 / sqrt(Er), so the pair
// delays both by L sqrt(Er) / c0, and its even and odd impedances are
// Cohn's. The transient runs on the modes of the solver's matrices.
TEST(DistributedTranNetlists, CoupledStriplinesRunOnTheirModes)
{
    const double L = 0.1, Er = 2.2, tau = L * std::sqrt(Er) / kLight;
    double ze, zo;
    line_closed_forms::cohn_coupled(1e-3, 0.5e-3, 2e-3, Er, &ze, &zo);
    const PairModes s = pair_modes("xsec_tran_sluctl_s.net", 1e8);
    EXPECT_NEAR(s.ze, ze, 0.015 * ze);
    EXPECT_NEAR(s.zo, zo, 0.015 * zo);
    EXPECT_NEAR(s.te, tau, 1e-3 * tau);
    EXPECT_NEAR(s.to, tau, 1e-3 * tau);
    const Waves w = transient("xsec_tran_sluctl.net");
    // Against Cohn's impedances within their 1.5 %, and against the pair's
    // own modes within the interpolation of a front between time points.
    expect_pair_waves(w, {ze, tau, zo, tau}, 5e-9, 5e-3);
    expect_pair_waves(w, s, 5e-9, 2e-3);
}

// Coupled microstrips on alumina (MS2CTL) in transient give the waves of an
// ideal-line model of their two modes, each mode's impedance and delay
// taken from the pair's own S at 100 MHz: the even mode, the slower one,
// lags the odd by more than eight time steps.
TEST(DistributedTranNetlists, CoupledMicrostripsRunAsTheIdealLinesOfTheirModes)
{
    const PairModes s = pair_modes("xsec_tran_ms2ctl_s.net", 1e8);
    ASSERT_GT(s.te - s.to, 40e-12);
    const Waves w = transient("xsec_tran_ms2ctl.net");
    expect_pair_waves(w, s, 3e-9, 3e-3);
}

// Three coupled strips (six ports, a line set of three modes): no wave
// reaches a far end before L / c0, the fastest any mode in the cross-section
// can travel, and at the end the driven strip divides the source between
// its 50 ohm and the far load, 0.5, the other strips at 0.
TEST(DistributedTranNetlists, ThreeCoupledMicrostripsRunOnTheirModes)
{
    const Waves w = transient("xsec_tran_ms3ctl.net");
    ASSERT_FALSE(w.points.empty()) << w.output;
    EXPECT_EQ(w.output.find("impulse response"), std::string::npos) << w.output;
    for (double t = 0.0; t < 50e-3 / kLight; t += 0.01e-9)
        for (const char *far : {"n4", "n5", "n6"})
            EXPECT_NEAR(w.at(far, t), 0.0, 1e-4) << far << " at " << t;
    EXPECT_GT(w.at("n4", 1.5e-9), 0.4);
    for (const char *driven : {"n1", "n4"})
        EXPECT_NEAR(w.at(driven, 4e-9), 0.5, 1e-3) << driven;
    for (const char *other : {"n2", "n3", "n5", "n6"})
        EXPECT_NEAR(w.at(other, 4e-9), 0.0, 1e-3) << other;
}

// A line whose delay lies below ShortTL_Delay runs as the rational two-port
// of its delay (b / (1 + s tau + (s tau)^2 / 2)) and bounds the time step
// by 4 tau, not tau / 2; it gives the waveforms of the same line run as its delay line (the
// second netlist sets a ShortTL_Delay below the delay), and both those of
// the line worked out as above.
TEST(DistributedTranNetlists, ShortMicrostripLineRunsAsItsRationalTwoPort)
{
    const double H = 0.635e-3, W = 0.6e-3, Er = 9.8, L = 0.1e-3;
    double Z0, eeff;
    hj::line(W / H, 0.0, Er, &Z0, &eeff);
    const double tau = L * std::sqrt(eeff) / kLight;
    ASSERT_LT(tau, 1e-12);
    const auto ramp = [](double t) { return std::clamp(t / 5e-11, 0.0, 1.0); };
    const Waves rational = transient("distributed_tran_mstl_short.net");
    const Waves line = transient("distributed_tran_mstl_short_line.net");
    for (double t : {10e-12, 25e-12, 40e-12, 60e-12, 100e-12, 150e-12, 195e-12}) {
        const LineEnds v = line_ends(Z0, tau, 50, 50, t, ramp);
        EXPECT_NEAR(rational.at("b", t), v.far, 1e-3) << t << rational.output;
        EXPECT_NEAR(rational.at("a", t), v.near, 1e-3) << t;
        EXPECT_NEAR(line.at("b", t), v.far, 1e-3) << t << line.output;
        EXPECT_NEAR(rational.at("b", t), line.at("b", t), 1e-3) << t;
    }
    // The delay line holds the step to half its delay, the two-port to four
    // times it (where its poles are well damped by the trapezoidal rule).
    EXPECT_LT(rational.points.size(), 300u);
    EXPECT_GT(line.points.size(), 400u);
}


// A line of a symmetric lossless two-port's S at 50 ohm: its impedance and
// delay from the chain matrix, A = cos(w tau), B = j Z sin(w tau),
// C = j sin(w tau) / Z (w tau below pi).
struct LineOfS {
    double z, tau;
};
LineOfS line_of_s(std::complex<double> s11, std::complex<double> s21, double f)
{
    const std::complex<double> d = 2.0 * s21, A = ((1.0 + s11) * (1.0 - s11) + s21 * s21) / d,
                               B = 50.0 * ((1.0 + s11) * (1.0 + s11) - s21 * s21) / d,
                               C = ((1.0 - s11) * (1.0 - s11) - s21 * s21) / (50.0 * d);
    const double z = std::sqrt((B / C).real());
    return {z, std::atan2(B.imag() / z, A.real()) / (2 * M_PI * f)};
}

PairModes pair_modes(const char *netlist, double f)
{
    const SRun r = s_points(netlist, 1);
    const LineOfS even = line_of_s(r.s(0, 1, 1) + r.s(0, 1, 2), r.s(0, 1, 3) + r.s(0, 1, 4), f);
    const LineOfS odd = line_of_s(r.s(0, 1, 1) - r.s(0, 1, 2), r.s(0, 1, 3) - r.s(0, 1, 4), f);
    return {even.z, even.tau, odd.z, odd.tau};
}

// The line kinds run on their line forms (ImpApprox): a lossless SSTFR and
// the equivalent line of a SLOBND, each behind 50 ohm into 150 ohm, give the
// bounce series of an ideal line of their own impedance and delay, read from
// their S at 1 GHz: the far end steps one delay after the source to
// (1 + gl) Z / (Z + 50) of it, gl = (150 - Z) / (150 + Z), and the near
// end's reflection returns two delays after it. A film whose reference
// terminal rides on a moving node gives the same differences.
TEST(DistributedTranNetlists, LineKindsRunOnTheirLineForms)
{
    const SRun s = s_points("distributed_line_kinds_s.net", 1);
    const LineOfS film = line_of_s(s.s(0, 1, 1), s.s(0, 2, 1), 1e9), bend = line_of_s(s.s(0, 3, 3), s.s(0, 4, 3), 1e9);
    // In air the film strip travels at c0; the bend is 0.65 W of the strip
    // at W / B = 2, at the speed of Er = 2.2.
    ASSERT_NEAR(film.tau, 60e-3 / kLight, 1e-15);
    ASSERT_NEAR(bend.tau, 0.65 * 20e-3 * std::sqrt(2.2) / kLight, 1e-15);
    ASSERT_GT(std::fabs(film.z - 50), 20.0);
    const Waves line = transient("distributed_tran_line_kinds.net");
    const Waves sampled = transient("distributed_tran_line_kinds_sampled.net");
    double sampled_error = 0;
    for (double t = 0.02e-9; t < 1.95e-9; t += 0.023e-9) {
        const LineEnds f = line_ends(film.z, film.tau, 50, 150, t, fast_step);
        const LineEnds b = line_ends(bend.z, bend.tau, 50, 150, t, fast_step);
        EXPECT_NEAR(line.at("b1", t), f.far, 2e-3) << t << line.output;
        EXPECT_NEAR(line.at("a1", t), f.near, 2e-3) << t;
        EXPECT_NEAR(line.at("b2", t), b.far, 2e-3) << t;
        EXPECT_NEAR(line.at("a2", t), b.near, 2e-3) << t;
        sampled_error = std::max({sampled_error, std::fabs(sampled.at("b1", t) - f.far),
                                  std::fabs(sampled.at("b2", t) - b.far)});
    }
    // On a moving reference terminal the film's ends follow it, their
    // differences those of the grounded film.
    for (double t = 0.02e-9; t < 1.95e-9; t += 0.1e-9) {
        const double g = line.at("g", t);
        EXPECT_NEAR(g, 0.3 * std::clamp(t / 1.5e-9, 0.0, 1.0), 1e-6) << t;
        EXPECT_NEAR(line.at("a3", t) - g, line.at("a1", t), 1e-6) << t;
        EXPECT_NEAR(line.at("b3", t) - g, line.at("b1", t), 1e-6) << t;
    }
    // The line forms' branch currents are named after the instance; the
    // reference terminal returns both ends' currents.
    EXPECT_NEAR(line.at("x1.i1", 1.5e-9), (1 - line.at("a1", 1.5e-9)) / 50, 1e-6);
    EXPECT_NEAR(line.at("x3.i3", 1.5e-9), -line.at("x3.i1", 1.5e-9) - line.at("x3.i2", 1.5e-9), 1e-9);
    std::printf("largest far-end difference of the synthesised responses: %.3g V\n", sampled_error);
}

} // namespace

// The symmetry maps the synthesis is given for an element without a
// connected reference terminal: each entry names the entry whose response
// it equals, and that entry names itself. A symmetric two-port repeats Y11
// and Y12; a coupled set of k lines repeats its left ends' rows at the
// right ends with the column halves exchanged (MS3CTL: row r1, column l1
// is row l1, column r1); a point-symmetric four-port maps (i, j) to
// (3 - i, 3 - j) in its last two rows. Kinds whose responses do not repeat
// have no map.
TEST(DistributedTranNetlists, SymmetryMapsNameTheRepeatingEntries)
{
    EXPECT_EQ(distributed::symmetry_map("MSSVIA", 2), (std::vector<int>{0, 1, 1, 0}));
    EXPECT_EQ(distributed::symmetry_map("TQSWH", 3), (std::vector<int>{0, 1, 2, 1, 4, 1, 2, 1, 0}));
    const std::vector<int> three = distributed::symmetry_map("MS3CTL", 6);
    ASSERT_EQ(three.size(), 36u);
    EXPECT_EQ(three[18], 3);
    EXPECT_EQ(three[35], 14) << "(r3, r3) is (l3, l3)";
    const std::vector<int> lange = distributed::symmetry_map("MSLANGE", 4);
    ASSERT_EQ(lange.size(), 16u);
    EXPECT_EQ(lange[15], 0);
    EXPECT_EQ(lange[9], 6); // (2, 1) is (1, 2)
    for (const std::vector<int> *map : {&three, &lange})
        for (size_t e = 0; e < map->size(); ++e)
            EXPECT_EQ((*map)[static_cast<size_t>((*map)[e])], (*map)[e]) << e;
    for (const char *none : {"MS2CTL", "MSVIA", "MSWRAP", "MSAGAP", "TL", "MSSTEP"})
        EXPECT_TRUE(distributed::symmetry_map(none, 2).empty()) << none;
    EXPECT_TRUE(distributed::symmetry_map("MS3CTL", 4).empty()) << "a map is for its own port count";
}
