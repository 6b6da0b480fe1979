// Whole runs of the program on netlists of the wire-line couplers SAGEPAC
// and SAGELIN: symmetric coupled pairs of tabulated even and odd modes
// (Ze, Zo = 2500 / Ze, effective permittivities and attenuations per
// metre), read back from the rawfile against the pair's closed forms: the
// half sums and differences of the even and odd lines in the frequency
// domain, and in the time domain the two modes' lattices of delayed,
// attenuated reflections between the 50 ohm terminations.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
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
// The line library's speed of light in the couplers' phase; their delays in
// the time domain take 299792458 m/s.
constexpr double kLibraryLight = 2.997925e8, kLight = 299792458.0;

// One bandwidth class: mode impedances, permittivities and the
// catalogue's attenuations in Np/m (about 1, 3, 2 and 5 dB per 2.54 m).
struct Modes {
    double ze, ee, eo, ae_np, ao_np;
    double zo() const { return 2500 / ze; }
    double ae() const { return ae_np; }
    double ao() const { return ao_np; }
};
constexpr double kOneDb = 0.045326502822755, kThreeDb = 0.13597939333901, kTwoDb = 0.09065300564551,
                 kFiveDb = 0.22663239898452;
const Modes kPacNarrow{121, 2.3, 2.4, kOneDb, kThreeDb}, kPacOctave{129, 2.3, 2.4, kOneDb, kThreeDb};
const Modes kLinNarrow{121, 2.3, 2.7, kTwoDb, kFiveDb}, kLinOctave{129, 2.3, 2.8, kTwoDb, kFiveDb};

// A mode's line: impedance z, propagation alpha + j w sqrt(eps) / c.
Abcd mode_line(double z, double eps, double alpha, double f, double length)
{
    return wave_line(z, Cx(alpha, 2 * kPi * f * std::sqrt(eps) / kLibraryLight), length);
}

// The four-port at 50 ohm from the two lines (ports 1, 2 at end A on lines
// 1 and 2, port 3 line 2 and port 4 line 1 at end B).
void expect_coupler(const SRun &run, size_t k, int first, const Modes &m, double length, const char *what)
{
    const double f = run.f(k);
    const S2 se = abcd_to_s(mode_line(m.ze, m.ee, m.ae(), f, length), 50.0, 50.0);
    const S2 so = abcd_to_s(mode_line(m.zo(), m.eo, m.ao(), f, length), 50.0, 50.0);
    const Cx a = (se.s11 + so.s11) / 2.0, b = (se.s11 - so.s11) / 2.0, c = (se.s21 - so.s21) / 2.0,
             d = (se.s21 + so.s21) / 2.0;
    const Cx want[4][4] = {{a, b, c, d}, {b, a, d, c}, {c, d, a, b}, {d, c, b, a}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_LE(std::abs(run.s(k, first + i, first + j) - want[i][j]), 1e-9)
                << what << " at " << f << " S" << i + 1 << j + 1;
}

} // namespace

// Each coupler is its pair of mode lines at every frequency. Near a quarter
// wave the narrow SAGEPAC is the 3 dB hybrid its modes promise: coupling
// (Ze - Zo) / (Ze + Zo) to the port beside the input.
TEST(SageCouplersNetlists, CouplersAreTheirModeLines)
{
    const SRun run = s_points("sage_couplers_s.net", 9);
    for (size_t k = 0; k < run.points.size(); ++k) {
        expect_coupler(run, k, 1, kPacNarrow, 0.166793, "SAGEPAC narrow");
        expect_coupler(run, k, 5, kPacOctave, 0.166793, "SAGEPAC octave");
        expect_coupler(run, k, 9, kLinNarrow, 0.1566, "SAGELIN narrow");
        expect_coupler(run, k, 13, kLinOctave, 0.2, "SAGELIN octave");
    }
    // 300 MHz is within 2.5 % of the default SAGEPAC's quarter wave.
    ASSERT_NEAR(run.f(4), 3e8, 1);
    const double k = (121 - 2500.0 / 121) / (121 + 2500.0 / 121);
    EXPECT_NEAR(std::abs(run.s(4, 2, 1)), k, 0.01);
    EXPECT_LT(std::abs(run.s(4, 1, 1)), 0.03);
    EXPECT_LT(std::abs(run.s(4, 3, 1)), 0.03);
}

// BW_Code counts its first six characters, lowered; a code that is neither
// class warns with the instance named and runs as octave.
TEST(SageCouplersNetlists, BandwidthCodes)
{
    const SRun run = s_points("sage_couplers_codes.net", 1);
    for (int first : {1, 5, 9})
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_EQ(run.s(0, first + i, first + j), run.s(0, 13 + i, 13 + j)) << first << " " << i << j;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(run.s(0, 17 + i, 17 + j), run.s(0, 21 + i, 21 + j)) << i << j;
    EXPECT_NE(run.output.find("In component `u5': BW_code is not narrow nor octave."), std::string::npos)
        << run.output;
    for (const char *name : {"u1", "u2", "u3", "u4", "u6"})
        EXPECT_EQ(run.output.find(std::string("In component `") + name + "': BW_code"), std::string::npos)
            << name << "\n" << run.output;
}

// DC: each mode of per-metre attenuation alpha is, at zero frequency, a
// line of impedance 2 Zm and gl = alpha L, Y11 = coth(gl) / 2Zm,
// Y12 = -csch(gl) / 2Zm; the terminated four-port is solved by nodes.
TEST(SageCouplersNetlists, DcIsTheLossyPair)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("sage_couplers_dc.net", &output);
    const Modes &m = kPacNarrow;
    const double L = 0.166793, ge = m.ae() * L, go = m.ao() * L;
    const double ye11 = 1 / (std::tanh(ge) * 2 * m.ze), ye12 = -1 / (std::sinh(ge) * 2 * m.ze);
    const double yo11 = 1 / (std::tanh(go) * 2 * m.zo()), yo12 = -1 / (std::sinh(go) * 2 * m.zo());
    const double A = ye11 + yo11, B = ye11 - yo11, C = ye12 - yo12, D = ye12 + yo12;
    // Ports a, b, c, d, each with 50 ohm to ground (port a's to the 1 V
    // source): (Y + G) v = G e1.
    double M[4][5] = {{A, B, C, D, 1.0 / 50}, {B, A, D, C, 0}, {C, D, A, B, 0}, {D, C, B, A, 0}};
    for (int i = 0; i < 4; ++i)
        M[i][i] += 1.0 / 50;
    for (int p = 0; p < 4; ++p)
        for (int r = 0; r < 4; ++r)
            if (r != p) {
                const double x = M[r][p] / M[p][p];
                for (int c = 0; c < 5; ++c)
                    M[r][c] -= x * M[p][c];
            }
    const char *nodes[4] = {"a", "b", "c", "d"};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(dc.count(nodes[i])) << output;
        EXPECT_NEAR(dc.at(nodes[i]), M[i][4] / M[i][i], 1e-6) << nodes[i] << "\n" << output;
    }
}

// Harmonic balance under a small tone is the AC answer: with every port at
// 50 ohm the through port's voltage is S41 times half the source.
TEST(SageCouplersNetlists, HarmonicBalanceIsTheSmallSignalPair)
{
    const Modes &m = kPacNarrow;
    const double f = 300e6, L = 0.166793;
    const S2 se = abcd_to_s(mode_line(m.ze, m.ee, m.ae(), f, L), 50.0, 50.0);
    const S2 so = abcd_to_s(mode_line(m.zo(), m.eo, m.ao(), f, L), 50.0, 50.0);
    const Cx vd = 1e-3 / 2 * (se.s21 + so.s21) / 2.0;
    expect_node_phasors("sage_couplers_hb.net", "d", {0.0, vd, 0.0, 0.0}, 1e-6 * std::abs(vd));
}

namespace {

double ramp(double t, double rise) { return t <= 0 ? 0.0 : t >= rise ? 1.0 : t / rise; }

// One mode of the terminated pair driven by half the source through 50 ohm
// with 50 ohm at its far end: the launched wave v+ = (1/2) z / (z + 50),
// reflections g = (50 - z) / (50 + z) at both ends, the factor e^(-alpha L)
// and the delay tau each way.
struct ModeLattice {
    double z, eps, alpha, length;
    double tau() const { return length * std::sqrt(eps) / kLight; }
    double launched(double t) const { return 0.5 * z / (z + 50) * ramp(t, 0.1e-9); }
    double near(double t) const
    {
        const double g = (50 - z) / (50 + z), a = std::exp(-alpha * length);
        double v = launched(t);
        for (int k = 1; 2 * k * tau() < t; ++k)
            v += (1 + g) * std::pow(a, 2 * k) * std::pow(g, 2 * k - 1) * launched(t - 2 * k * tau());
        return v;
    }
    double far(double t) const
    {
        const double g = (50 - z) / (50 + z), a = std::exp(-alpha * length);
        double v = 0;
        for (int k = 0; (2 * k + 1) * tau() < t; ++k)
            v += (1 + g) * a * std::pow(a * g, 2 * k) * launched(t - (2 * k + 1) * tau());
        return v;
    }
};

} // namespace

// The transient runs the coupler on its line description: at the coupled
// port b the even wave less the odd, at the through port d their sum, at
// c the far-end difference.
TEST(SageCouplersNetlists, TransientIsTheModeLattice)
{
    const TranPlot plot = run_tran("sage_couplers_tran.net");
    const Modes &m = kPacNarrow;
    const ModeLattice even{m.ze, m.ee, m.ae(), 0.166793}, odd{m.zo(), m.eo, m.ao(), 0.166793};
    const int b = plot.column("b"), c = plot.column("c"), d = plot.column("d");
    ASSERT_TRUE(b >= 0 && c >= 0 && d >= 0) << plot.output;
    for (double t = 0.2e-9; t < 8e-9; t += 0.2e-9) {
        EXPECT_NEAR(tran_value_at(plot, b, t), even.near(t) - odd.near(t), 1e-4) << t;
        EXPECT_NEAR(tran_value_at(plot, c, t), even.far(t) - odd.far(t), 1e-4) << t;
        EXPECT_NEAR(tran_value_at(plot, d, t), even.far(t) + odd.far(t), 1e-4) << t;
    }
}

// The help lists the couplers' parameters; L < 0 warns with the instance
// named, and a transient, which has no causal delay for it, fails naming it.
TEST(SageCouplersNetlists, HelpAndRangeReports)
{
    const struct {
        const char *kind;
        std::vector<const char *> texts;
    } kinds[] = {
        {"SAGEPAC", {"SAGE Lab Wirepac hybrid or coupled transmission line", "Physical length of Sage_Wirepac",
                     "BW_Code", "Code for bandwidth selection: \"narrow\" or \"octave\"", "Physical Temperature"}},
        {"SAGELIN", {"SAGE Lab Wireline hybrid or coupled transmission line", "Physical length of Sage_Wireline"}},
    };
    for (const auto &k : kinds)
        expect_help_lists(k.kind, k.texts);
    NetlistRun run;
    run_netlist_text("Options:opt0 GiveAllWarnings=yes\nSAGEPAC:w1 1 2 3 4 L=-0.1 BW_Code=\"narrow\"\nPort:p1 1 0 Num=1 Z=50\n"
                     "Port:p2 2 0 Num=2 Z=50\nPort:p3 3 0 Num=3 Z=50\nPort:p4 4 0 Num=4 Z=50\nS_Param:sp1 Freq=1e8\n",
                     "-N", run);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("In component `w1': L < 0.0"), std::string::npos) << run.out;
    NetlistRun tran;
    run_netlist_text("V_Source:v1 1 0 V_Tran=pulse(time, 0, 1, 0, 0.1e-9, 0.1e-9, 1, 2)\n"
                     "SAGEPAC:w1 1 2 3 4 L=-0.1 BW_Code=\"narrow\"\nR:r2 2 0 R=50\nR:r3 3 0 R=50\nR:r4 4 0 R=50\n"
                     "Tran:tr1 StopTime=1e-9 MaxTimeStep=1e-11\n",
                     "-N", tran);
    EXPECT_NE(tran.status, 0) << tran.out;
    EXPECT_NE(tran.out.find("In component `w1': the SAGEPAC needs L >= 0 in the time domain."), std::string::npos)
        << tran.out;
}
