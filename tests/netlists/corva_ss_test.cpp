// Whole runs of the program with the older library's suspended-substrate
// lines, read back from the rawfile against the limits their formulas must
// reach: in an air channel whose cover is as far above the strip as the
// ground plane below, the strip is a centred stripline of spacing
// B = 2 (H + Hl), Cohn's Z0 = (eta0/4) K(k')/K(k), k = tanh(pi W/2B), and the
// pair Cohn's edge-coupled Ze, Zo with ke = tanh(pi W/2B) tanh(pi (W+S)/2B),
// ko = tanh(pi W/2B) coth(pi (W+S)/2B), both with Keff = 1; with the cover
// far away the strip on a sheet is Hammerstad's microstrip in air at the
// height H + Hl, Z01(u) / sqrt(eeff), with the suspended microstrip's
// eeff, 1/sqrt(eeff) = 1 + (a - b ln(W/Hl)) (H/Hl) (1/sqrt(Er) - 1); two
// strips wide enough that their edges see the same field differ in
// capacitance by eps0 dW (1/(H/Er + Hl) + 1/Hu), and in air by
// eps0 dW (1/(H + Hl) + 1/Hu).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "../devices/distributed/stripline_closed_forms.h"
#include "netlist_run.h"
#include "s_run.h"

namespace {

using Cx = std::complex<double>;
constexpr double kPi = 3.141592653589793, kC0 = 2.997925e8, kEps0 = 8.854185331e-12;
constexpr double kInverseLight = 3.3356404846685622e-9;

// The impedance and effective permittivity of a symmetric lossless line of
// length L from its S-parameters at 50 ohm: y11 = -j cot(theta)/Z,
// y12 = j/(Z sin theta), theta = sqrt(Keff) w L / c0 (theta below pi).
struct Line {
    double z0, keff;
};
Line line_from_s(Cx s11, Cx s21, double f, double L)
{
    const Cx den = (1.0 + s11) * (1.0 + s11) - s21 * s21;
    const Cx y11 = ((1.0 - s11) * (1.0 + s11) + s21 * s21) / den / 50.0, y12 = -2.0 * s21 / den / 50.0;
    const double c = (-y11 / y12).real(), theta = std::acos(c);
    const double z0 = 1.0 / (y12.imag() * std::sin(theta));
    const double root = theta * kC0 / (2 * kPi * f * L);
    return {z0, root * root};
}

Line measured(const SRun &run, size_t k, int first, double L)
{
    EXPECT_NEAR(std::norm(run.s(k, first, first)) + std::norm(run.s(k, first + 1, first)), 1.0, 1e-9) << "lossless";
    EXPECT_LE(std::abs(run.s(k, first + 1, first) - run.s(k, first, first + 1)), 1e-12) << "reciprocal";
    return line_from_s(run.s(k, first, first), run.s(k, first + 1, first), run.f(k), L);
}

// Hammerstad's microstrip of width W at height h in air.
double hammerstad_air(double u)
{
    const double f = 6 + (2 * kPi - 6) * std::exp(-std::pow(30.666 / u, 0.7528));
    return 60 * std::log(f / u + std::sqrt(1 + 4 / (u * u)));
}

// The 4 x 4 Y of a solved S (Y = (I - S)(I + S)^-1 / 50), by Gauss-Jordan.
std::vector<Cx> y_of_s(const std::vector<Cx> &S)
{
    std::vector<Cx> a(32);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            a[i * 8 + j] = (i == j ? 1.0 : 0.0) + S[j * 4 + i];           // (I + S)^T
            a[i * 8 + 4 + j] = ((i == j ? 1.0 : 0.0) - S[j * 4 + i]) / 50.0; // (I - S)^T / 50
        }
    // Y^T = (I + S)^-T (I - S)^T / 50; S and Y are symmetric here.
    for (int c = 0; c < 4; ++c) {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::abs(a[r * 8 + c]) > std::abs(a[p * 8 + c]))
                p = r;
        for (int j = 0; j < 8; ++j)
            std::swap(a[c * 8 + j], a[p * 8 + j]);
        const Cx d = a[c * 8 + c];
        for (int j = 0; j < 8; ++j)
            a[c * 8 + j] /= d;
        for (int r = 0; r < 4; ++r)
            if (r != c) {
                const Cx m = a[r * 8 + c];
                for (int j = 0; j < 8; ++j)
                    a[r * 8 + j] -= m * a[c * 8 + j];
            }
    }
    std::vector<Cx> y(16);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            y[j * 4 + i] = a[i * 8 + 4 + j];
    return y;
}

TEST(CorvaSuspendedNetlists, SingleLineReachesItsLimits)
{
    const SRun run = s_points("corva_ss_sparam.net", 3);
    const double L = 10e-3;
    for (size_t k = 0; k < run.points.size(); ++k) {
        SCOPED_TRACE(run.f(k));
        // Air channel: Cohn's centred stripline, Keff 1.
        const Line air = measured(run, k, 1, L);
        const double cohn_z0 = cohn::air_impedance(std::tanh(kPi * 1e-3 / (2 * 2e-3)));
        EXPECT_NEAR(air.z0 / cohn_z0, 1.0, 2e-3) << air.z0 << " vs " << cohn_z0;
        EXPECT_NEAR(air.keff, 1.0, 1e-9);
        // No cover: Hammerstad in air over the suspended microstrip's eeff.
        const Line open = measured(run, k, 3, L);
        const double H = 0.25e-3, Hl = 0.5e-3, W = 1e-3, er = 4, K = H / Hl;
        const double a = std::pow(0.8621 - 0.1251 * std::log(K), 4), b = std::pow(0.4986 - 0.1397 * std::log(K), 4);
        const double root = 1 + (a - b * std::log(W / Hl)) * K * (1 / std::sqrt(er) - 1), eeff = 1 / (root * root);
        EXPECT_NEAR(open.keff / eeff, 1.0, 1e-6) << open.keff << " vs " << eeff;
        const double z_open = hammerstad_air(W / (H + Hl)) / std::sqrt(eeff);
        EXPECT_NEAR(open.z0 / z_open, 1.0, 1e-6) << open.z0 << " vs " << z_open;
        // Wide strips on Er 12: C = sqrt(Keff) / (c Z0), C0 = 1 / (c Z0 sqrt(Keff)).
        const Line narrow = measured(run, k, 5, L), wide = measured(run, k, 7, L);
        const auto C = [](const Line &l) { return std::sqrt(l.keff) * kInverseLight / l.z0; };
        const auto C0 = [](const Line &l) { return kInverseLight / (l.z0 * std::sqrt(l.keff)); };
        const double dW = 1.25e-3, Hu = 1e-3;
        const double dC = kEps0 * dW * (1 / (H / 12 + Hl) + 1 / Hu), dC0 = kEps0 * dW * (1 / (H + Hl) + 1 / Hu);
        EXPECT_NEAR((C(wide) - C(narrow)) / dC, 1.0, 1e-5);
        EXPECT_NEAR((C0(wide) - C0(narrow)) / dC0, 1.0, 1e-5);
        EXPECT_GT(narrow.keff, 1.0);
        EXPECT_LT(wide.keff, 12.0);
        // Strips of 30 H and 40 H under a near cover on Er 4: the closed
        // form's cover correction has no value there, and the capacitances
        // follow the same parallel-plate law (the line was once left out of
        // the circuit, S21 = 1).
        const Line covered30 = measured(run, k, 13, L), covered40 = measured(run, k, 15, L);
        const double dWc = 2.5e-3, Huc = 0.75e-3;
        EXPECT_NEAR((C(covered40) - C(covered30)) / (kEps0 * dWc * (1 / (H / 4 + Hl) + 1 / Huc)), 1.0, 1e-5);
        EXPECT_NEAR((C0(covered40) - C0(covered30)) / (kEps0 * dWc * (1 / (H + Hl) + 1 / Huc)), 1.0, 1e-5);
        EXPECT_GT(covered30.z0, covered40.z0);
    }
    EXPECT_NE(run.output.find("In component `S6': the closed form does not hold"), std::string::npos) << run.output;
}

TEST(CorvaSuspendedNetlists, CoupledPairIsCohnsEdgeCoupledStripline)
{
    const SRun run = s_points("corva_ss_sparam.net", 3);
    const double B = 2e-3, W = 1e-3, S = 0.5e-3, L = 10e-3;
    const double t1 = std::tanh(kPi * W / (2 * B)), t2 = std::tanh(kPi * (W + S) / (2 * B));
    const double ze = cohn::air_impedance(t1 * t2), zo = cohn::air_impedance(t1 / t2);
    // Terminals 9, 10 the near ends of strips a, b; 12, 11 their far ends.
    const int port[4] = {9, 10, 11, 12};
    for (size_t k = 0; k < run.points.size(); ++k) {
        SCOPED_TRACE(run.f(k));
        std::vector<Cx> s(16);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                s[i * 4 + j] = run.s(k, port[i], port[j]);
        const std::vector<Cx> y = y_of_s(s);
        const double theta = 2 * kPi * run.f(k) * L / kC0;
        // Each mode's line: self -j cot(theta)/Z, through j/(Z sin theta).
        const auto self = [&](double z) { return Cx(0, -1 / (std::tan(theta) * z)); };
        const auto through = [&](double z) { return Cx(0, 1 / (std::sin(theta) * z)); };
        // Rows and columns 0 a near, 1 b near, 2 b far, 3 a far. The four-port
        // is the superposition of its modes: the even mode's line is
        // self + near coupling and through + far coupling, the odd mode's
        // the differences; the pair is symmetric end to end and strip to strip.
        const Cx even_self = y[0] + y[1], odd_self = y[0] - y[1];
        const Cx even_through = y[3] + y[2], odd_through = y[3] - y[2];
        const struct {
            Cx got, want;
            const char *what;
        } modes[] = {{even_self, self(ze), "even self"},
                     {odd_self, self(zo), "odd self"},
                     {even_through, through(ze), "even through"},
                     {odd_through, through(zo), "odd through"}};
        for (const auto &m : modes)
            EXPECT_LE(std::abs(m.got - m.want), 3e-3 * std::abs(m.want)) << m.what << ": " << m.got << " vs " << m.want;
        const struct {
            int i, j, k, l;
        } equal[] = {{0, 0, 1, 1}, {0, 0, 3, 3}, {0, 1, 2, 3}, {0, 3, 1, 2}, {0, 2, 1, 3}, {0, 1, 1, 0}};
        for (const auto &e : equal)
            EXPECT_LE(std::abs(y[e.i * 4 + e.j] - y[e.k * 4 + e.l]), 1e-9 * std::abs(y[0]))
                << e.i << e.j << " vs " << e.k << e.l;
    }
}

// Steps into the air channel's lines, read before the first reflections
// return (3 L / c0): the single line's far end rises after L / c0 to
// Z/(Z + 50) * 100/(Z + 50) (launched, then transmitted into 50 ohm); on the
// pair each mode is launched with (1/2) Z/(Z + 50) and arrives with
// 100/(Z + 50), the near end of strip b carrying the even wave less the odd
// one from the start, the far ends their sum and difference after L / c0.
TEST(CorvaSuspendedNetlists, TransientWavesArriveAfterTheirDelay)
{
    const TranPlot plot = run_tran("corva_ss_tran.net");
    const int a2 = plot.column("a2"), c2 = plot.column("c2"), d1 = plot.column("d1"), d2 = plot.column("d2");
    ASSERT_GE(a2, 0) << plot.output;
    ASSERT_GE(c2, 0);
    const double delay = 60e-3 / kC0, B = 2e-3;
    const double z = cohn::air_impedance(std::tanh(kPi * 1e-3 / (2 * B)));
    const double t1 = std::tanh(kPi * 1e-3 / (2 * B)), t2 = std::tanh(kPi * 1.5e-3 / (2 * B));
    const double ze = cohn::air_impedance(t1 * t2), zo = cohn::air_impedance(t1 / t2);
    const double ve = 0.5 * ze / (ze + 50), vo = 0.5 * zo / (zo + 50), te = 100 / (ze + 50), to = 100 / (zo + 50);
    EXPECT_NEAR(tran_value_at(plot, a2, 0.8 * delay), 0.0, 1e-3);
    EXPECT_NEAR(tran_value_at(plot, c2, 0.8 * delay), 0.0, 1e-3);
    EXPECT_NEAR(tran_value_at(plot, d1, 0.25e-9), ve - vo, 2e-3);
    for (double t : {delay + 0.15e-9, delay + 0.3e-9}) {
        EXPECT_NEAR(tran_value_at(plot, a2, t), z / (z + 50) * 100 / (z + 50), 2e-3) << t;
        EXPECT_NEAR(tran_value_at(plot, c2, t), ve * te + vo * to, 2e-3) << t;
        EXPECT_NEAR(tran_value_at(plot, d2, t), ve * te - vo * to, 2e-3) << t;
    }
}

// At DC the lossless strips are shorts from end to end and the pair's
// strips are apart: both dividers sit at 1/2, strip b at 0.
TEST(CorvaSuspendedNetlists, DcIsAShortAlongEachStrip)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("corva_ss_dc.net", &output);
    for (const char *node : {"a", "b", "p1", "p2", "q1", "q2"})
        ASSERT_TRUE(dc.count(node)) << node << "\n" << output;
    for (const char *node : {"a", "b", "p1", "p2"})
        EXPECT_NEAR(dc.at(node), 0.5, 1e-6) << node;
    for (const char *node : {"q1", "q2"})
        EXPECT_NEAR(dc.at(node), 0.0, 1e-6) << node;
}

TEST(CorvaSuspendedNetlists, HelpTablesListTheParameters)
{
    const struct {
        const char *kind;
        std::vector<const char *> texts;
    } kinds[] = {
        {"SSLIN", {"SSLIN [:Name] n1 n2", "Line width", "Suspended substrate"}},
        {"SSCLIN", {"SSCLIN [:Name] n1 n2 n3 n4", "Line spacing", "Suspended substrate"}},
    };
    for (const auto &k : kinds) {
        NetlistRun run;
        run_netlist_text("", (std::string("-h ") + k.kind).c_str(), run);
        for (const char *text : k.texts)
            EXPECT_NE(run.out.find(text), std::string::npos) << k.kind << ": " << text << "\n" << run.out;
    }
}

// The line calculator on SSLIN in the air channel: Cohn's Z0, Keff 1, the
// electrical length 360 f L / c0 degrees, no loss, and the skin depth
// sqrt(2 / (w mu0 Cond)); on SSCLIN Cohn's Ze and Zo, their mean sqrt(Ze Zo)
// and the coupling 20 log10((Ze - Zo)/(Ze + Zo)).
TEST(CorvaSuspendedNetlists, LineCalculatorReportsTheLines)
{
    const std::string head = "_lcFreq = 1e9\nmodel air SSSUB Er=1 Mur=1 H=0.5e-3 Hl=0.5e-3 Hu=1e-3 T=0 Cond=5.8e7\n"
                             "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n";
    const std::string tail = "VadoZedaTest:lc1 Synth=no\nR:r1 1 0 R=1k\nDC:dc1\n";
    const double f = 1e9, L = 0.1;
    {
        NetlistRun run;
        run_netlist_text(head + "SSLIN:S1 1 2 Subst=\"air\" W=1e-3 L=0.1\n" + tail, "-N", run);
        ASSERT_EQ(run.status, 0) << run.out;
        const double z0 = cohn::air_impedance(std::tanh(kPi / 4));
        EXPECT_NEAR(line_calc_printed(run.out, "Z0") / z0, 1.0, 2e-3) << run.out;
        EXPECT_NEAR(line_calc_printed(run.out, "K_Eff"), 1.0, 1e-6);
        EXPECT_NEAR(line_calc_printed(run.out, "E_Eff"), 360 * f * L / kC0, 1e-4);
        EXPECT_EQ(line_calc_printed(run.out, "A_DB"), 0.0);
        const double skin = std::sqrt(2 / (2 * kPi * f * 1.2566370614359173e-6 * 5.8e7));
        EXPECT_NEAR(line_calc_printed(run.out, "SkinDepth") / skin, 1.0, 1e-4);
    }
    {
        NetlistRun run;
        run_netlist_text(head + "Port:p3 3 0 Num=3 Z=50\nPort:p4 4 0 Num=4 Z=50\n"
                                "SSCLIN:S2 1 2 3 4 Subst=\"air\" W=1e-3 S=0.5e-3 L=0.1\n" + tail,
                         "-N", run);
        ASSERT_EQ(run.status, 0) << run.out;
        const double t1 = std::tanh(kPi / 4), t2 = std::tanh(kPi * 1.5 / 4);
        const double ze = cohn::air_impedance(t1 * t2), zo = cohn::air_impedance(t1 / t2);
        EXPECT_NEAR(line_calc_printed(run.out, "ZE") / ze, 1.0, 3e-3) << run.out;
        EXPECT_NEAR(line_calc_printed(run.out, "ZO") / zo, 1.0, 3e-3);
        EXPECT_NEAR(line_calc_printed(run.out, "Z0") / std::sqrt(ze * zo), 1.0, 3e-3);
        const double coupling = 20 * std::log10((ze - zo) / (ze + zo));
        EXPECT_NEAR(line_calc_printed(run.out, "C_DB"), coupling, 0.05);
        EXPECT_NEAR(line_calc_printed(run.out, "KE"), 1.0, 1e-6);
        EXPECT_NEAR(line_calc_printed(run.out, "KO"), 1.0, 1e-6);
        EXPECT_NEAR(line_calc_printed(run.out, "E_Eff"), 360 * f * L / kC0, 1e-4);
    }
}

// A zero width, a cover below the sheet's top, a gap of more than 100 H, a
// missing substrate and a stripline substrate end the run naming the
// instance; Er 1.2 only warns.
TEST(CorvaSuspendedNetlists, RefusalsNameTheInstance)
{
    const std::string ports = "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nPort:p3 3 0 Num=3 Z=50\n"
                              "Port:p4 4 0 Num=4 Z=50\nS_Param:sp1 Freq=1e9\n";
    const std::string sub = "model ss SSSUB Er=2.2 H=0.25e-3 Hl=0.5e-3 Hu=1e-3\n";
    const struct {
        std::string text, message;
        int status;
    } cases[] = {
        {sub + "SSLIN:S7 1 2 Subst=\"ss\" W=0 L=1e-3\n", "for W in S7", 1},
        {sub + "SSCLIN:S8 1 2 3 4 Subst=\"ss\" W=1e-3 S=0 L=1e-3\n", "for S in S8", 1},
        {"model low SSSUB Er=2.2 H=0.25e-3 Hl=0.5e-3 Hu=0.2e-3\nSSLIN:S9 1 2 Subst=\"low\" W=1e-3 L=1e-3\n",
         "for Hu in S9", 1},
        {"model gap SSSUB Er=2.2 H=0.25e-3 Hl=30e-3 Hu=1e-3\nSSCLIN:S10 1 2 3 4 Subst=\"gap\" W=1e-3 S=1e-3 "
         "L=1e-3\n",
         "for Hl in S10", 1},
        {"SSLIN:S11 1 2 W=1e-3 L=1e-3\n", "S11", 1},
        {"model sb SSUB Er=2.2 B=1.5e-3\nSSLIN:S12 1 2 Subst=\"sb\" W=1e-3 L=1e-3\n",
         "In component `S12': the SSLIN needs a suspended substrate", 1},
        {"model lo SSSUB Er=1.2 H=0.25e-3 Hl=0.5e-3 Hu=1e-3\nSSLIN:S13 1 2 Subst=\"lo\" W=1e-3 L=1e-3\n", "Er", 0},
    };
    for (const auto &c : cases) {
        NetlistRun run;
        run_netlist_text(c.text + ports, "-N", run);
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << c.message << "\n" << run.out;
    }
}

} // namespace
