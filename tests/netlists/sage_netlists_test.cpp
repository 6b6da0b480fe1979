// Whole runs of the program on netlists of the catalogue parts: the chip
// capacitor CAPP2 and the toroidal inductor CIND2 (series branches between
// their two ports), and the wire-line couplers SAGEPAC and SAGELIN
// (symmetric coupled pairs). Each result is read back from the rawfile
// against the parts' circuits solved here: CAPP2 is Rs + j(w Ls - 1/(w Ce)),
// CIND2 the winding R + j w Lw in parallel with the core branch
// Rc + 1/(j w Cp), and a coupler the half sums and differences of its even
// and odd lines.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../analyses/two_port_chain.h"
#include "hb_run.h"
#include "netlist_run.h"
#include "s_run.h"
#include "two_port_checks.h"

namespace {

using namespace two_port;
constexpr double kPi = 3.141592653589793;

// The chip capacitor's series branch at f: Ce = C (1 + TanD^2),
// Ls = 1 / ((2 pi FreqRes)^2 Ce), and the resistance of a quality factor
// Q (FreqQ / f)^Exp plus TanD / (w Ce).
struct Capacitor {
    double C, TanD, Q, FreqQ, FreqRes, Exp;
    double Ce() const { return C * (1 + TanD * TanD); }
    double Ls() const { return 1 / (std::pow(2 * kPi * FreqRes, 2) * Ce()); }
    double Rs(double f) const
    {
        const double w = 2 * kPi * f;
        return 1 / (w * C * Q * std::pow(FreqQ / f, Exp)) + TanD / (w * Ce());
    }
    Cx z(double f) const
    {
        const double w = 2 * kPi * f;
        return Cx(Rs(f), w * Ls() - 1 / (w * Ce()));
    }
};

// The toroid: Lw = N^2 AL, Cp resonating with Lw at Freq, Rc = 1 / (w0 Cp Q).
struct Toroid {
    double N, AL, R, Q, Freq;
    double Lw() const { return N * N * AL; }
    double Cp() const { return 1 / (std::pow(2 * kPi * Freq, 2) * Lw()); }
    double Rc() const { return Q > 0 ? 1 / (2 * kPi * Freq * Cp() * Q) : 0.0; }
    Cx z(double f) const
    {
        const Cx s(0, 2 * kPi * f), winding = R + s * Lw(), core = Rc() + 1.0 / (s * Cp());
        return winding * core / (winding + core);
    }
};

const Capacitor kDefaultCapacitor{1e-12, 1e-3, 50, 3e8, 5e8, 2};
const Capacitor kSecondCapacitor{10e-12, 0, 100, 2e8, 1e9, 1};
const Toroid kLossyCore{10, 10e-9, 2, 5, 3e8};
const Toroid kLosslessCore{10, 10e-9, 2, 0, 3e8};

} // namespace

// Each part in series between 50 ohm ports is its branch impedance at every
// frequency. At FreqQ the default capacitor's C part has the quality factor
// Q; at FreqRes it resonates, S21 = 100 / (100 + Rs) and real; the toroid
// without core loss is an open tank at Freq.
TEST(SageNetlists, CapacitorAndInductorAreTheirBranches)
{
    const SRun run = s_points("sage_capind_s.net", 5);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double f = run.f(k);
        expect_two_port(run, k, 1, abcd_to_s(series(kDefaultCapacitor.z(f)), 50.0, 50.0), 1e-9, "CAPP2 defaults");
        expect_two_port(run, k, 3, abcd_to_s(series(kSecondCapacitor.z(f)), 50.0, 50.0), 1e-9, "CAPP2");
        expect_two_port(run, k, 5, abcd_to_s(series(kLossyCore.z(f)), 50.0, 50.0), 1e-9, "CIND2 lossy core");
        expect_two_port(run, k, 7, abcd_to_s(series(kLosslessCore.z(f)), 50.0, 50.0), 1e-9, "CIND2 lossless core");
    }
    ASSERT_NEAR(run.f(2), 3e8, 1);
    ASSERT_NEAR(run.f(4), 5e8, 1);
    // At FreqQ: Rs = 1 / (w C Q) + TanD / (w Ce).
    const double w = 2 * kPi * 3e8, rs = 1 / (w * 1e-12 * 50) + 1e-3 / (w * 1e-12 * (1 + 1e-6));
    const Cx at_q = 2.0 * 50.0 / (100.0 + Cx(rs, w * kDefaultCapacitor.Ls() - 1 / (w * kDefaultCapacitor.Ce())));
    EXPECT_LE(std::abs(run.s(2, 2, 1) - at_q), 1e-9);
    // At FreqRes the reactance vanishes.
    const Cx resonance = run.s(4, 2, 1);
    EXPECT_NEAR(resonance.real(), 100 / (100 + kDefaultCapacitor.Rs(5e8)), 1e-9);
    EXPECT_NEAR(resonance.imag(), 0, 1e-9);
    // The lossless core's tank at 300 MHz: |Z| about (w0 Lw)^2 / R, so
    // |S21| = 100 / |100 + Z| is near 100 R / (w0 Lw)^2.
    const double wl = 2 * kPi * 3e8 * 1e-6;
    EXPECT_LT(std::abs(run.s(2, 8, 7)), 1.1 * 100 * 2 / (wl * wl));
}

// DC: the capacitor passes nothing, the toroid is its winding resistance.
// The framework's DC repair of a model evaluated at 1 rad/s puts 5e-5 ohm
// in series with each terminal, (1 + 5e-5 Y)^-1 Y.
TEST(SageNetlists, DcIsTheWindingResistance)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("sage_capind_dc.net", &output);
    ASSERT_TRUE(dc.count("b1") && dc.count("b2")) << output;
    EXPECT_NEAR(dc.at("b1"), 0, 1e-9) << output;
    EXPECT_NEAR(dc.at("a1"), 1, 1e-9) << output;
    EXPECT_NEAR(dc.at("b2"), 50.0 / (107.0 + 1e-4), 1e-9) << output;
}

// The lossy parts' noise is the thermal noise of their resistance: at the
// input of the grounded CIND2 beside 50 ohm, 4 k T Re(Z) of the two in
// parallel. Harmonic balance under a small tone gives the AC divider
// through CAPP2 and CIND2 in series.
TEST(SageNetlists, NoiseAndHarmonicBalanceFollowTheBranches)
{
    constexpr double kBoltzmann = 1.380658e-23;
    const Toroid toroid{10, 10e-9, 2, 5, 3e8};
    const Cx zp = 1.0 / (1.0 / toroid.z(200e6) + 1.0 / 50.0);
    NetlistRun run;
    run_netlist("sage_capind_noise.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    const double expected = std::sqrt(4 * kBoltzmann * 290.0 * zp.real());
    EXPECT_NEAR(noise_at(run, "a"), expected, 1e-6 * expected) << run.out;
    const Cx vc = 1e-3 * 50.0 / (100.0 + kDefaultCapacitor.z(200e6) + toroid.z(200e6));
    expect_node_phasors("sage_capind_hb.net", "c", {0.0, vc, 0.0, 0.0}, 1e-6 * std::abs(vc));
}

namespace {

// Fourth-order Runge-Kutta over a state vector, dx/dt = f(t, x), from t0 to
// t1 in steps of at most dt.
template <size_t N>
std::array<double, N> integrate(const std::function<std::array<double, N>(double, const std::array<double, N> &)> &f,
                                std::array<double, N> x, double t0, double t1, double dt)
{
    const auto axpy = [](const std::array<double, N> &a, double h, const std::array<double, N> &b) {
        std::array<double, N> r;
        for (size_t i = 0; i < N; ++i)
            r[i] = a[i] + h * b[i];
        return r;
    };
    for (double t = t0; t < t1;) {
        const double h = std::min(dt, t1 - t);
        const auto k1 = f(t, x), k2 = f(t + h / 2, axpy(x, h / 2, k1)), k3 = f(t + h / 2, axpy(x, h / 2, k2)),
                   k4 = f(t + h, axpy(x, h, k3));
        for (size_t i = 0; i < N; ++i)
            x[i] += h / 6 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
        t += h;
    }
    return x;
}

double ramp(double t, double rise) { return t <= 0 ? 0.0 : t >= rise ? 1.0 : t / rise; }

} // namespace

// The transient runs each part's rational admittance. CAPP2: the series
// R-L-C of Ce, Ls and its resistance at zero frequency 1 / (2 pi FreqQ C Q)
// between 50 ohm and 50 ohm, L di/dt = v - (100 + Rs) i - q / Ce. CIND2:
// the winding current iL and the core capacitor's voltage vC, with the
// voltage v across the part from i = (vs - v) / 100 = iL + (v - vC) / Rc.
TEST(SageNetlists, TransientFollowsTheRationalForms)
{
    const double Ce = kDefaultCapacitor.Ce(), Ls = kDefaultCapacitor.Ls(), Rs = 1 / (2 * kPi * 3e8 * 1e-12 * 50);
    const TranPlot cap = run_tran("sage_capp2_tran.net");
    const int b = cap.column("b");
    ASSERT_GE(b, 0) << cap.output;
    const std::function<std::array<double, 2>(double, const std::array<double, 2> &)> rlc =
        [&](double t, const std::array<double, 2> &x) {
            return std::array<double, 2>{x[1], (ramp(t, 0.2e-9) - (100 + Rs) * x[1] - x[0] / Ce) / Ls};
        };
    double peak = 0;
    for (double t = 0.25e-9; t < 10e-9; t += 0.25e-9) {
        const double i = integrate<2>(rlc, {0, 0}, 0, t, 1e-13)[1];
        peak = std::max(peak, std::fabs(50 * i));
        EXPECT_NEAR(tran_value_at(cap, b, t), 50 * i, 1e-4) << t;
    }
    EXPECT_GT(peak, 0.1);

    const Toroid core{10, 10e-9, 2, 5, 50e6};
    const double Lw = core.Lw(), Cp = core.Cp(), Rc = core.Rc();
    const TranPlot ind = run_tran("sage_cind2_tran.net");
    const int bi = ind.column("b");
    ASSERT_GE(bi, 0) << ind.output;
    const std::function<std::array<double, 2>(double, const std::array<double, 2> &)> toroid =
        [&](double t, const std::array<double, 2> &x) {
            const double vs = ramp(t, 1e-9), v = (vs / 100 - x[0] + x[1] / Rc) / (1 / Rc + 1.0 / 100);
            return std::array<double, 2>{(v - core.R * x[0]) / Lw, (v - x[1]) / (Rc * Cp)};
        };
    for (double t = 1e-9; t < 60e-9; t += 1e-9) {
        const auto x = integrate<2>(toroid, {0, 0}, 0, t, 1e-12);
        const double v = (ramp(t, 1e-9) / 100 - x[0] + x[1] / Rc) / (1 / Rc + 1.0 / 100);
        EXPECT_NEAR(tran_value_at(ind, bi, t), 50 * (ramp(t, 1e-9) - v) / 100, 1e-4) << t;
    }
}

// The help lists the parts' parameters, units and descriptions.
TEST(SageNetlists, HelpListsTheParameters)
{
    const struct {
        const char *kind;
        std::vector<const char *> texts;
    } kinds[] = {
        {"CAPP2", {"Chip Capacitor", "reference frequency for q", "exponent for frequency dependance of q", "FreqRes",
                   "Physical Temperature", "Secured"}},
        {"CIND2", {"Lossy Torroidal Inductor", "Number of turns", "inductance index", "totoal winding resistance",
                   "frequency at which q is specified"}},
    };
    for (const auto &k : kinds)
        expect_help_lists(k.kind, k.texts);
}

// The range warnings name the instance and the evaluation goes on; a part
// left with no finite admittance (a toroid of no turns and no resistance)
// fails the run with the instance named instead of reaching the matrix; a
// capacitor of no capacitance is an open.
TEST(SageNetlists, CapacitorAndInductorRangeReports)
{
    const std::string tail = "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nS_Param:sp1 Freq=1e8\n";
    const struct {
        std::string element;
        const char *text;
        bool fails;
    } cases[] = {
        {"CAPP2:x1 1 2 C=-1e-12 TanD=1e-3 Q=50 FreqQ=300e6 FreqRes=500e6 Exp=2", "In component `x1': C <= 0.0", false},
        {"CAPP2:x1 1 2 C=1e-12 TanD=-1e-3 Q=50 FreqQ=300e6 FreqRes=500e6 Exp=2", "In component `x1': TanD < 0.0", false},
        {"CAPP2:x1 1 2 C=1e-12 TanD=1e-3 Q=-5 FreqQ=300e6 FreqRes=500e6 Exp=2", "In component `x1': Q < 0.0", false},
        {"CAPP2:x1 1 2 C=1e-12 TanD=1e-3 Q=50 FreqQ=-1e8 FreqRes=500e6 Exp=2", "In component `x1': FreqQ < 0.0", false},
        {"CAPP2:x1 1 2 C=1e-12 TanD=1e-3 Q=50 FreqQ=300e6 FreqRes=-1e8 Exp=2", "In component `x1': FreqRes < 0.0", false},
        {"CAPP2:x1 1 2 C=1e-12 TanD=1e-3 Q=50 FreqQ=300e6 FreqRes=500e6 Exp=-1", "In component `x1': Exp < 0.0", false},
        {"CAPP2:x1 1 2 C=0 TanD=1e-3 Q=50 FreqQ=300e6 FreqRes=500e6 Exp=2", "In component `x1': C <= 0.0", false},
        {"CIND2:x1 1 2 N=0 AL=10e-9 R=2 Q=5 Freq=300e6", "In component `x1': N < 1", false},
        {"CIND2:x1 1 2 N=10 AL=-1e-9 R=2 Q=5 Freq=300e6", "In component `x1': AL < 0.0", false},
        {"CIND2:x1 1 2 N=10 AL=10e-9 R=-1 Q=5 Freq=300e6", "In component `x1': R < 0.0", false},
        {"CIND2:x1 1 2 N=10 AL=10e-9 R=2 Q=-1 Freq=300e6", "In component `x1': Q < 0.0", false},
        {"CIND2:x1 1 2 N=10 AL=10e-9 R=2 Q=5 Freq=-1", "In component `x1': Freq < 0.0", false},
        {"CIND2:x1 1 2 N=0 AL=10e-9 R=0 Q=5 Freq=300e6", "In component `x1': the CIND2 has no finite admittance", true},
    };
    for (const auto &c : cases) {
        NetlistRun run;
        run_netlist_text("Options:opt0 GiveAllWarnings=yes\n" + c.element + "\n" + tail, "-N -r out.raw", run);
        EXPECT_EQ(run.status != 0, c.fails) << c.element << run.out;
        EXPECT_NE(run.out.find(c.text), std::string::npos) << c.element << run.out;
        EXPECT_EQ(run.out.find("nan"), std::string::npos) << c.element << run.out;
    }
    // The capacitor of no capacitance passes nothing.
    NetlistRun open;
    run_netlist_text("CAPP2:x1 1 2 C=0 TanD=1e-3 Q=50 FreqQ=300e6 FreqRes=500e6 Exp=2\n" + tail, "-N -r out.raw", open);
    ASSERT_EQ(open.status, 0) << open.out;
    std::vector<std::string> names;
    const auto points = complex_points(open.file("out.raw"), &names);
    SRun s{names, points, open.out};
    ASSERT_EQ(s.points.size(), 1u);
    EXPECT_LE(std::abs(s.s(0, 2, 1)), 1e-12);
    EXPECT_LE(std::abs(s.s(0, 1, 1) - 1.0), 1e-12);
}
