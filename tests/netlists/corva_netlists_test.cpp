// Whole runs of the program with the older linear element library's lines
// and lumped parts: S-parameters read back from the rawfile against the
// line's ABCD matrix, the coupler's even/odd superposition, the coaxial and
// distributed RC lines and the quality-factor laws, all written here; DC
// through the repair; the help; and the checks that refuse an instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "../analyses/two_port_chain.h"
#include "../devices/corva/quality_laws.h"
#include "netlist_run.h"
#include "ramp_response.h"
#include "s_run.h"

namespace {

using namespace two_port;
constexpr double kPi = 3.141592653589793;
constexpr double kLight = 2.997925e8;
constexpr double kMu0 = 1.256637062e-6, kEps0 = 8.854185331e-12;

SRun s_run(const std::string &raw, const std::string &output, size_t count)
{
    SRun run;
    run.output = output;
    EXPECT_FALSE(raw.empty()) << output;
    run.points = complex_points(raw, &run.names);
    EXPECT_EQ(run.points.size(), count) << output;
    return run;
}
SRun s_file(const char *netlist, size_t count)
{
    std::string output;
    const std::string raw = run_netlist(netlist, &output);
    return s_run(raw, output, count);
}
SRun s_text(const std::string &text, size_t count)
{
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    EXPECT_EQ(run.status, 0) << run.out;
    return s_run(run.status == 0 ? run.file("out.raw") : "", run.out, count);
}

Abcd line(Cx z, Cx gl) { return {std::cosh(gl), z * std::sinh(gl), std::sinh(gl) / z, std::cosh(gl)}; }

// Every point's two-port S (ports first + 1 and first + 2) against the one
// `expected` gives at f.
template <typename Expected>
void expect_two_port(const SRun &run, Cx z1, Cx z2, double tolerance, Expected expected, const char *what,
                     int first = 0)
{
    for (size_t k = 0; k < run.points.size(); ++k) {
        const S2 s = abcd_to_s(expected(run.f(k)), z1, z2);
        const Cx want[2][2] = {{s.s11, s.s12}, {s.s21, s.s22}};
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                const Cx got = run.s(k, first + i + 1, first + j + 1);
                EXPECT_TRUE(std::isfinite(got.real()) && std::isfinite(got.imag())) << what;
                EXPECT_LE(std::abs(got - want[i][j]), tolerance)
                    << what << " S" << i + 1 << j + 1 << " at " << run.f(k) << ": " << got << " vs " << want[i][j];
            }
    }
}

} // namespace

TEST(CorvaNetlists, HelpListsTerminalsParametersAndForms)
{
    const struct {
        const char *kind;
        std::vector<const char *> texts;
    } kinds[] = {
        {"TLIN",
         {"TLIN [:Name] n1 n2 ; (corva) Exact TL", "Characteristic Impedance", "Electrical Length",
          "Reference Frequency for Electrical Length"}},
        {"TLIN4", {"TLIN4 [:Name] n1 n2 n3 n4 ;", " Exact TL"}},
        {"TLINP", {"TLINP [:Name] n1 n2 ; (corva) ~TL", "Effective Dielectric Constant", "Physical Temperature"}},
        {"RCLIN", {"RCLIN [:Name] n1 n2 ; (corva) ~TL"}},
        {"COAX", {"COAX [:Name] n1 n2 n3 n4 ;", "Inner diameter of outer conductor"}},
        {"RCLIN", {"Series resistance per meter"}},
        {"CAPQ",
         {"CAPQ [:Name] n1 n2 ; (usermod) ~Laplace", "capacitance", "quality factor",
          "frequency depending mode of q", "Secured model parameters"}},
        {"SLCQ", {"SLCQ [:Name] n1 n2 ; (usermod) ~Laplace", "DC resistance for inductor modes 2 and 3"}},
        {"PIN2", {"PIN2 [:Name] n1 n2 ; (usermod) Exact Laplace", "Package capacitance"}},
        {"RWG", {"RWG [:Name] n1 n2 ; (corva) ~TL", "Width (wide dimension of inside cross-section)"}},
        {"RWGT", {"RWGT [:Name] n1 ", "Metal resistivity (relative to copper)"}},
    };
    for (const auto &k : kinds)
        expect_help_lists(k.kind, k.texts);
}

// The ideal line's S is the ABCD matrix [cos t, jZ sin t; j sin t / Z, cos t]
// at t = 90 f / 1 GHz degrees, finite at the half wave (where sin t is held
// at 1e-5 and the line is nearly a through connection).
TEST(CorvaNetlists, IdealLinesFollowTheirAbcdMatrix)
{
    SRun two = s_file("corva_tlin_sparam.net", 4);
    SRun half = two;
    two.points.resize(std::min<size_t>(two.points.size(), 3));
    expect_two_port(two, 50, 50, 1e-9, [](double f) { return line(70, Cx(0, kPi / 2 * f / 1e9)); }, "TLIN");
    // The half wave (2 GHz): with sin t held at 1e-5 the entries Y11, Y12 of
    // about 1/(70 * 1e-5) S leave S within 1e-5 of the through connection.
    half.points.erase(half.points.begin(), half.points.begin() + std::min<size_t>(half.points.size(), 3));
    expect_two_port(half, 50, 50, 1e-5, [](double f) { return line(70, Cx(0, kPi / 2 * f / 1e9)); }, "TLIN half");
    const SRun four = s_file("corva_tlin4_sparam.net", 4);
    expect_two_port(four, 50, 50, 1e-9, [](double f) { return line(35, Cx(0, kPi / 3 * f / 1e9)); }, "TLIN4");
}

// Ze 100, Zo 25 on 50 ohm: C = (Ze - Zo)/(Ze + Zo) = 0.6; with k = sqrt(1 - C^2)
// S21 = jC sin t / (k cos t + j sin t) (coupled, same end), S41 = k / (k cos t
// + j sin t) (through, line a), S31 = 0 (isolated), S11 = 0.
TEST(CorvaNetlists, CoupledPairIsTheEvenOddSuperposition)
{
    const SRun run = s_file("corva_clin_sparam.net", 3);
    const double c = 0.6, k = 0.8;
    for (size_t p = 0; p < run.points.size(); ++p) {
        const double t = kPi / 2 * run.f(p) / 1e9;
        const Cx den(k * std::cos(t), std::sin(t));
        const Cx coupled = Cx(0, c * std::sin(t)) / den, through = k / den;
        const Cx want[4][4] = {{0, coupled, 0, through},
                               {coupled, 0, through, 0},
                               {0, through, 0, coupled},
                               {through, 0, coupled, 0}};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_LE(std::abs(run.s(p, i + 1, j + 1) - want[i][j]), 1e-9)
                    << "S" << i + 1 << j + 1 << " at " << run.f(p);
    }
}

// The physical line: at its quarter wave the 70.71 ohm line matches 100 ohm
// to 50; its loss of 1 dB/m at F grows as sqrt(f/F) (series resistance
// 2 Z alpha(f) on the telegrapher's line).
TEST(CorvaNetlists, PhysicalLineQuarterWaveAndRootFrequencyLoss)
{
    const double z = 70.71067811865476;
    const SRun quarter = s_file("corva_tlinp_quarter_wave.net", 2);
    expect_two_port(quarter, 50, 100, 1e-9, [&](double f) { return line(z, Cx(0, kPi / 2 * f / 1e9)); }, "TLINP");
    EXPECT_LE(std::abs(quarter.s(1, 1, 1)), 1e-9);
    const SRun lossy = s_file("corva_tlinp_loss.net", 2);
    expect_two_port(lossy, 50, 50, 1e-9,
                    [](double f) {
                        const double w = 2 * kPi * f, alpha = 0.115129255 * std::sqrt(f / 1e9);
                        const Cx Z(2 * 50 * alpha, w * 50 / kLight), Y(1e-20, w / (50 * kLight));
                        return line(std::sqrt(Z / Y), std::sqrt(Z * Y) * 2.0);
                    },
                    "TLINP loss");
    for (size_t p = 0; p < 2; ++p)
        EXPECT_NEAR(20 * std::log10(std::abs(lossy.s(p, 2, 1))), -2 * std::sqrt(lossy.f(p) / 1e9), 0.01);
}

// Lossless coax: Z0 = (eta0 / (2 pi sqrt(Er))) ln(Do/Di), beta = w sqrt(mu0 eps0 Er).
TEST(CorvaNetlists, CoaxIsTheLineOfItsGeometry)
{
    const double er = 2.1, z0 = std::sqrt(kMu0 / kEps0) / (2 * kPi * std::sqrt(er)) * std::log(3.5);
    const SRun run = s_file("corva_coax_sparam.net", 3);
    expect_two_port(run, 50, 50, 1e-6,
                    [&](double f) { return line(z0, Cx(0, 2 * kPi * f * std::sqrt(kMu0 * kEps0 * er) * 0.2)); },
                    "COAX");
}

// The exact distributed RC line: Z0 = sqrt(R / (jwC)), gamma = sqrt(jwRC).
TEST(CorvaNetlists, RcLineIsTheExactDistributedLine)
{
    const SRun run = s_file("corva_rclin_sparam.net", 5);
    expect_two_port(run, 50, 50, 1e-9,
                    [](double f) {
                        const double w = 2 * kPi * f;
                        return line(std::sqrt(100.0 / Cx(0, w * 1e-9)), std::sqrt(Cx(0, w * 100 * 1e-9)) * 0.05);
                    },
                    "RCLIN");
}

// DC: each ideal line is a short between its ends (TLIN 1-2, TLIN4 1-3 and
// 2-4, CLIN 1-4 and 2-3), so every 50 ohm divider sits at 0.5 V; the R-C
// line is its 5 ohm in the divider.
TEST(CorvaNetlists, DcThroughTheRepairShortsTheIdealLines)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("corva_dc.net", &output);
    for (const char *node : {"a", "b", "c", "d", "e1", "e2", "f1", "f2"}) {
        ASSERT_TRUE(dc.count(node)) << node << "\n" << output;
        EXPECT_NEAR(dc.at(node), 0.5, 1e-5) << node;
    }
    const double current = 1.0 / 105.0;
    ASSERT_TRUE(dc.count("g") && dc.count("h")) << output;
    EXPECT_NEAR(dc.at("g"), 1 - 50 * current, 1e-5);
    EXPECT_NEAR(dc.at("h"), 50 * current, 1e-5);
    // PIN2 biased: Rs + Rj = 100.5 ohm.
    const double diode = 1.0 / 200.5;
    ASSERT_TRUE(dc.count("k") && dc.count("m")) << output;
    EXPECT_NEAR(dc.at("k"), 1 - 50 * diode, 1e-5);
    EXPECT_NEAR(dc.at("m"), 50 * diode, 1e-5);
}

// The TE10 line: below cut-off (4 GHz) gamma = sqrt(kc^2 - k^2) and the
// reactive Zc = 2 (B/A) j w mu0 / gamma; above it (8, 12 GHz) beta =
// sqrt(k^2 - kc^2) and the power-voltage impedance Zc = 2 (B/A) w mu0 / beta.
TEST(CorvaNetlists, WaveguideIsTheTe10Line)
{
    const double a = 22.86e-3, b = 10.16e-3, kc = kPi / a;
    const SRun run = s_file("corva_rwg_sparam.net", 3);
    expect_two_port(run, 50, 50, 1e-7,
                    [&](double f) {
                        const double w = 2 * kPi * f, k = w / kLight;
                        if (k < kc) {
                            const double g = std::sqrt(kc * kc - k * k);
                            return line(Cx(0, 2 * b / a * w * kMu0 / g), Cx(g * 0.1, 0));
                        }
                        const double beta = std::sqrt(k * k - kc * kc);
                        return line(2 * b / a * w * kMu0 / beta, Cx(0, beta * 0.1));
                    },
                    "RWG");
}

// Zs = Rs + jwLs + 1/(1/Rj + jwCj): the chip diode is Zs with its by-pass
// capacitor, the gap capacitance across both; the packaged one 1/Zs with
// the package capacitance across it.
TEST(CorvaNetlists, PinDiodesAreTheirLumpedNetworks)
{
    const double cj = 0.2e-12, rj = 5e3, rs = 1.5, ls = 0.8e-9, cp = 0.1e-12, cb = 10e-12, cg = 0.05e-12;
    auto branch = [&](double w) { return rs + Cx(0, w * ls) + 1.0 / (1.0 / rj + Cx(0, w * cj)); };
    const SRun run = s_file("corva_pin_sparam.net", 4);
    expect_two_port(run, 50, 50, 1e-9,
                    [&](double f) {
                        const double w = 2 * kPi * f;
                        return series(1.0 / (1.0 / (branch(w) + 1.0 / Cx(0, w * cb)) + Cx(0, w * cg)));
                    },
                    "PIN");
    expect_two_port(run, 50, 50, 1e-9,
                    [&](double f) {
                        const double w = 2 * kPi * f;
                        return series(1.0 / (1.0 / branch(w) + Cx(0, w * cp)));
                    },
                    "PIN2", 2);
}

// Each loss mode of the lumped elements in series between 50 ohm ports at F
// and 4F: the capacitor's G is wq C / Q (mode 1), sqrt(w wq) C / Q (2), w C / Q
// (3); the inductor follows the laws of quality_laws.h (Rdc = Rq / 2 in mode 3).
TEST(CorvaNetlists, LumpedElementsFollowTheirLossLaws)
{
    const std::string ports = "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n";
    const std::string sweep = "SweepPlan:lin Start=1e8 Stop=4e8 Lin=2\nS_Param:sp1 SweepVar=\"freq\" SweepPlan=\"lin\" CalcS=yes\n";
    const double F = 1e8, wq = 2 * kPi * F, C = 10e-12, L = 100e-9, Q = 40, rq = wq * L / Q;
    for (int mode = 1; mode <= 3; ++mode) {
        const std::string m = std::to_string(mode);
        const SRun cap = s_text(ports + "CAPQ:c1 1 2 C=10e-12 Q=40 F=1e8 Mode=" + m + "\n" + sweep, 2);
        expect_two_port(cap, 50, 50, 1e-10,
                        [&](double f) {
                            const double w = 2 * kPi * f;
                            const double g = mode == 1 ? wq * C / Q : mode == 2 ? std::sqrt(w * wq) * C / Q : w * C / Q;
                            return series(1.0 / Cx(g, w * C));
                        },
                        ("CAPQ Mode " + m).c_str());
        const double rdc = mode == 3 ? rq / 2 : 0.0;
        const SRun ind = s_text(ports + "INDQ:l1 1 2 L=100e-9 Q=40 F=1e8 Rdc=" + std::to_string(rdc) + " Mode=" + m +
                                    "\n" + sweep,
                                2);
        expect_two_port(ind, 50, 50, 1e-6,
                        [&](double f) {
                            const double r = std::stod(std::to_string(rdc));
                            return series(inductor_loss_law(mode, f / F, rq, 2 * kPi * f * L, r));
                        },
                        ("INDQ Mode " + m).c_str());
    }
    // The pairs, each mode on both parts (Rdc 0: Rq / 20 in modes 2 and 3):
    // PLCQ is the two parts in parallel, SLCQ in series.
    const double Lp = 50e-9, Cp = 20e-12, rl = wq * Lp / 30;
    for (int mode = 1; mode <= 3; ++mode) {
        const std::string m = std::to_string(mode);
        const std::string pair = "L=50e-9 Ql=30 Fl=1e8 ModL=" + m + " C=20e-12 Qc=200 Fc=1e8 ModC=" + m + "\n";
        auto parts = [&](double f) {
            const double w = 2 * kPi * f;
            const double gc = mode == 1 ? wq * Cp / 200 : mode == 2 ? std::sqrt(w * wq) * Cp / 200 : w * Cp / 200;
            return std::pair{Cx(gc, w * Cp), inductor_loss_law(mode, f / F, rl, w * Lp, mode == 1 ? 0.0 : rl / 20)};
        };
        const SRun parallel = s_text(ports + "PLCQ:x1 1 2 " + pair + sweep, 2);
        expect_two_port(parallel, 50, 50, 1e-10,
                        [&](double f) {
                            const auto [yc, zl] = parts(f);
                            return series(1.0 / (yc + 1.0 / zl));
                        },
                        ("PLCQ Mode " + m).c_str());
        const SRun chain = s_text(ports + "SLCQ:x1 1 2 " + pair + sweep, 2);
        expect_two_port(chain, 50, 50, 1e-10,
                        [&](double f) {
                            const auto [yc, zl] = parts(f);
                            return series(zl + 1.0 / yc);
                        },
                        ("SLCQ Mode " + m).c_str());
    }
}

TEST(CorvaNetlists, AirCoilIsItsInductanceAndSelfCapacitance)
{
    const double d = 20e-3, L = kMu0 * kPi * (d / 2) * (d / 2) * 100 * 0.688423 / 20e-3;
    const double C = (0.27 + 0.1126 + 0.08) * 19e-3 * 1e-10;
    const SRun run = s_file("corva_airind1_sparam.net", 10);
    expect_two_port(run, 50, 50, 1e-9,
                    [&](double f) {
                        const double w = 2 * kPi * f;
                        return series(1.0 / (1.0 / Cx(0, w * L) + Cx(0, w * C)));
                    },
                    "AIRIND1");
    // A form shorter than its turns of wire (N WD = 10 mm) is refused.
    NetlistRun refused;
    run_netlist_text("Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n"
                     "AIRIND1:L2 1 2 N=10 D=19e-3 L=9e-3 WD=1e-3 Rho=1\nS_Param:sp1 Freq=1e8\n",
                     "-N", refused);
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.out.find("for L in L2"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("instance `L2'"), std::string::npos) << refused.out;
}

// The SMT capacitor with both lands shunt-connected, lengths in mils: the
// board line's per-mil capacitance C' = (W (0.23/H + 0.0015) + 1.9729/H +
// 0.3346) ((Er - 1)/(2 sqrt(12 H/W + 1)) + (Er + 1)/2) 1e-15 F and
// inductance L' (a fit in g = ln(pi H/W)) give the series inductance L' (two
// land lengths) + 1e-12 (Lsa + Lsb ln(H + Lsc)) and the shunt capacitances
// C' LenLand + 3e-18 (the open-end, step and internal parts are 1e-18 each
// for a shunt land); a series R-L-C branch between two shunt capacitors.
TEST(CorvaNetlists, SmtCapacitorFromItsBoardInMils)
{
    const double er = 4.3, h = 31, w = 60, u = h / w;
    const double cp = (w * (0.23 / h + 0.0015) + (1.9729 / h + 0.3346)) *
                      ((er - 1) / (2 * std::sqrt(12 * u + 1)) + (er + 1) / 2) * 1e-15;
    const double g = std::log(kPi * u);
    const double lp = ((3.7225 - 0.00307 * w) * (g + 0.184 * g * g + 0.011 * std::pow(g, 3) - 0.012 * std::pow(g, 4) -
                                                 0.0089 * std::pow(g, 5)) +
                       5.58108) *
                      1e-12;
    const double ls = lp * 60 + 1e-12 * (300 + 100 * std::log(31 + 10.0)), c_land = cp * 30 + 3e-18;
    const SRun run = s_file("corva_unicap_sparam.net", 7);
    expect_two_port(run, 50, 50, 1e-9,
                    [&](double f) {
                        const double om = 2 * kPi * f;
                        const Cx z(0.05, om * ls - 1 / (om * 1e-9));
                        return shunt(Cx(0, om * c_land)) * series(z) * shunt(Cx(0, om * c_land));
                    },
                    "unicap");
}

// The node voltages of a transient run over time, by name.
struct Waves {
    std::vector<std::string> names;
    std::vector<std::vector<double>> points;
    double at(const char *name, double t) const
    {
        const size_t c = static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
        if (c >= names.size() || points.empty())
            return NAN;
        // Linear interpolation between the time points around t.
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
    std::string output;
    const std::string raw = run_netlist(netlist, &output);
    Waves w;
    EXPECT_FALSE(raw.empty()) << output;
    w.points = binary_points<double>(raw, &w.names);
    return w;
}

// The roots of a polynomial (highest power first) by Durand-Kerner.
std::vector<Cx> roots(const std::vector<double> &p)
{
    const size_t n = p.size() - 1;
    std::vector<Cx> z(n);
    for (size_t i = 0; i < n; ++i)
        z[i] = std::pow(Cx(0.4, 0.9), static_cast<double>(i)) * 1e9;
    auto value = [&](Cx x) {
        Cx v = 0;
        for (double c : p)
            v = v * x + c / p[0];
        return v;
    };
    for (int it = 0; it < 2000; ++it)
        for (size_t i = 0; i < n; ++i) {
            Cx d = 1;
            for (size_t j = 0; j < n; ++j)
                if (j != i)
                    d *= z[i] - z[j];
            z[i] -= value(z[i]) / d;
        }
    return z;
}

// Transient through the elements' own time-domain forms: the ideal line
// delays the step by E/(360 F) = 2 ns at half amplitude between matched
// terminations; the shunt CAPQ (y = sC + G) behind 50 ohm is the single pole
// H = (1/(50 C)) / (s + (1 + 50 G)/(50 C)); the PIN2 between 50 ohm is
// H = 50 y / (1 + 100 y) with its rational y = N/D, whose poles are solved here.
TEST(CorvaNetlists, TransientFollowsTheTimeDomainForms)
{
    const auto u = [](double t) { return std::clamp(t / 1e-9, 0.0, 1.0); };
    const Waves line = transient("corva_tlin_tran.net");
    for (double t : {0.5e-9, 1e-9, 1.9e-9, 2.5e-9, 3.5e-9, 4e-9, 6e-9}) {
        EXPECT_NEAR(line.at("a", t), u(t) / 2, 1e-6) << t;
        EXPECT_NEAR(line.at("b", t), u(t - 2e-9) / 2, 1e-6) << t;
    }
    const double C = 100e-12, G = 2 * kPi * 1e8 * C / 10;
    const Waves cap = transient("corva_capq_tran.net");
    const std::vector<std::pair<Cx, Cx>> cap_pole = {{1 / (50 * C), -(1 + 50 * G) / (50 * C)}};
    for (double t : {0.5e-9, 1e-9, 3e-9, 10e-9, 20e-9, 40e-9})
        EXPECT_NEAR(cap.at("a", t), held_ramp(0, cap_pole, t, 1e-9), 2e-3) << t;
    const double cj = 20e-12, rj = 100, rs = 5, ls = 1e-9, cp = 1e-12, uu = ls + cj * rj * rs;
    const std::vector<double> N = {cj * rj * ls * cp, cp * uu, cp * (rj + rs) + cj * rj, 1.0};
    const std::vector<double> D = {0, cj * rj * ls, uu, rj + rs};
    std::vector<double> P(4), Q(4);
    for (int i = 0; i < 4; ++i) {
        P[i] = 50 * N[i];
        Q[i] = 100 * N[i] + D[i];
    }
    auto eval = [](const std::vector<double> &p, Cx x) {
        Cx v = 0;
        for (double c : p)
            v = v * x + c;
        return v;
    };
    const std::vector<double> dQ = {3 * Q[0], 2 * Q[1], Q[2]};
    std::vector<std::pair<Cx, Cx>> pin_poles;
    for (Cx r : roots(Q))
        pin_poles.push_back({eval(P, r) / eval(dQ, r), r});
    const Waves pin = transient("corva_pin2_tran.net");
    for (double t : {0.5e-9, 1e-9, 2e-9, 5e-9, 10e-9, 20e-9})
        EXPECT_NEAR(pin.at("b", t), held_ramp(P[0] / Q[0], pin_poles, t, 1e-9), 2e-3) << t;
    EXPECT_NEAR(pin.at("b", 20e-9), 50.0 / 205.0, 1e-3);
}

TEST(CorvaNetlists, LinesInTheirDefaultFormRunOnTheirLineSetsInTransient)
{
    // A 0.1 ns ramp behind 50 ohm into a line of impedance Z and delay tau
    // loaded by 50 ohm. The near end takes Z / (Z + 50) of the source at
    // once; the far end, one delay later, that wave times 1 + G with the
    // load's reflection G = (50 - Z) / (50 + Z), until the reflections
    // return (2 tau at the near end, 3 tau at the far end); at the end the
    // ends stand at 1/2 (the reflections of G^2 < 1e-6 die out).
    // corva_tlin_tran_default.net: TLIN of corva_tlin_tran.net without forced
    // S-parameters: the convolution of its admittance, whose poles sit on
    // the frequency axis, used to gain energy until the time step collapsed.
    // corva_tlin4_tran.net, corva_tlinp4_tran.net, corva_coax_tran.net: the
    // four-terminal lines, returns grounded, which used to end "finished"
    // with hundreds of volts at their ends; the two with a delay from their
    // phase used to read the phase at DC at 1 or 10 MHz and came early.
    // The physical line: tau = L sqrt(K Mur) / c with the library's c =
    // 2.997925e8 m/s. The coaxial cable: Z = ln(Do/Di) / (2 pi) sqrt(mu0 /
    // (eps0 Er)), tau = L sqrt(mu0 eps0 Er) with the library's constants.
    const double mu0 = 1.256637062e-6, eps0 = 8.854185331e-12;
    const double coax = std::log(2.3009758908) / (2 * kPi) * std::sqrt(mu0 / eps0);
    const double light = 0.2997925 / 2.997925e8, coax_tau = 0.2997925 * std::sqrt(mu0 * eps0);
    struct Case {
        const char *netlist;
        double Z, tau, stop;
    };
    const Case cases[] = {{"corva_tlin_tran_default.net", 50, 2e-9, 6e-9},
                          {"corva_tlin4_tran.net", 50, 2e-9, 6e-9},
                          {"corva_tlinp4_tran.net", 50, light, 4e-9},
                          {"corva_coax_tran.net", coax, coax_tau, 4e-9}};
    const auto u = [](double t) { return std::clamp(t / 1e-10, 0.0, 1.0); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.netlist);
        const Waves line = transient(c.netlist);
        ASSERT_FALSE(line.points.empty());
        EXPECT_NEAR(line.points.back()[0], c.stop, 1e-18);
        const double near = c.Z / (c.Z + 50), far = near * 100 / (c.Z + 50);
        // Inside the ramps and on their flats, away from the corners that
        // the time points may step over.
        const double ramp = 1e-10;
        for (double t : {0.25 * ramp, 0.5 * ramp, 0.75 * ramp, 0.5 * c.tau, 0.95 * c.tau}) {
            EXPECT_NEAR(line.at("a", t), near * u(t), 1e-6) << t;
            EXPECT_NEAR(line.at("a", t + c.tau), near, 1e-6) << t + c.tau;
            EXPECT_NEAR(line.at("b", t), 0.0, 1e-6) << t;
            EXPECT_NEAR(line.at("b", t + c.tau), far * u(t), 1e-6) << t + c.tau;
            EXPECT_NEAR(line.at("b", t + 2 * c.tau), far, 1e-6) << t + 2 * c.tau;
        }
        EXPECT_NEAR(line.at("a", c.stop), 0.5, 1e-6);
        EXPECT_NEAR(line.at("b", c.stop), 0.5, 1e-6);
    }
}

TEST(CorvaNetlists, ZeroImpedanceLineIsRefusedByInstance)
{
    NetlistRun run;
    run_netlist("corva_tlin_zero_z.net", "-N", run, ZV_TEST_DATA_DIR, true);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("Value(0.000000) cannot be zero for Z in T1"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Fatal error occurred while evaluating model `TLIN', instance `T1'."), std::string::npos)
        << run.out;
}

TEST(CorvaNetlists, RangeChecksFailOrWarnByInstance)
{
    const std::string ports = "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nPort:p3 3 0 Num=3 Z=50\n"
                              "Port:p4 4 0 Num=4 Z=50\n";
    const std::string analysis = "S_Param:sp1 Freq=1e9\n";
    // An odd-mode impedance above the even-mode one: a warning, and the run goes on.
    NetlistRun warned;
    run_netlist_text(ports + "CLIN:C1 1 2 3 4 Ze=50 Zo=80 E=90 F=1e9\n" + analysis, "-N", warned);
    EXPECT_EQ(warned.status, 0) << warned.out;
    EXPECT_NE(warned.out.find("for Zo in C1"), std::string::npos) << warned.out;
    EXPECT_NE(warned.out.find("Simulation finished"), std::string::npos) << warned.out;
    EXPECT_EQ(warned.out.find("Fatal error"), std::string::npos) << warned.out;
    // An effective dielectric constant below 1 ends the run naming the instance.
    NetlistRun refused;
    run_netlist_text(ports + "TLINP:T2 1 2 Z=50 L=1 K=0.5 A=0 F=1e9 TanD=0 Mur=1 TanM=0 Sigma=0\n" + analysis, "-N", refused);
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.out.find("UserValue(0.500000) <= MinLegalValue(1.000000) for K in T2"), std::string::npos)
        << refused.out;
    EXPECT_NE(refused.out.find("instance `T2'"), std::string::npos) << refused.out;
    // A waveguide termination filled below Er = 1 likewise.
    NetlistRun termination;
    run_netlist_text("Port:p1 1 0 Num=1 Z=50\nRWGT:W3 1 A=22.86e-3 B=10.16e-3 Er=0.5 Rho=1\n" + analysis, "-N",
                     termination);
    EXPECT_EQ(termination.status, 1) << termination.out;
    EXPECT_NE(termination.out.find("for Er in W3"), std::string::npos) << termination.out;
    EXPECT_NE(termination.out.find("instance `W3'"), std::string::npos) << termination.out;
}
