// Tapers and RC lines in envelope analysis run on the line fitted to their
// own response at each carrier: a carrier switched on at the source reaches
// the far end only after the line's delay, and the settled envelope is the
// steady state of that line. The expected values come from the closed forms
// of the lines written here: the uniform RC line (gamma = sqrt(j w R C),
// Y0 = sqrt(j w C / R)), and the continuous exponential taper (V'' - 2a V'
// + beta^2 V = 0 for Z(x) = Z1 exp(2 a x), solved by e^(a x) (cos, sin)(k x)
// with k = sqrt(beta^2 - a^2)). A taper's two ends differ while a line's are
// alike, so its line holds the taper's transfer Y12 and the geometric mean
// sqrt(Y11 Y22) of its end admittances: the settled envelope is that
// symmetric two-port's answer, computed here from the taper's own Y.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "env_run.h"
#include "pcb_run.h"

namespace {
using Cx = std::complex<double>;
constexpr double kLight = 299792458.0;
constexpr double kPi = 3.141592653589793;

struct TwoPortY {
    Cx y11, y12, y22;
};

// The RC line of r ohm/m and c F/m over `length` m at w rad/s.
TwoPortY rc_line(double r, double c, double length, double w)
{
    const Cx gamma = std::sqrt(Cx(0.0, w * r * c)), y0 = std::sqrt(Cx(0.0, w * c / r));
    const Cx gl = gamma * length;
    return {y0 / std::tanh(gl), -y0 / std::sinh(gl), y0 / std::tanh(gl)};
}

// The lossless exponential taper from z1 to z2 over `length` m at relative
// velocity v: the chain matrix from the two solutions' states (V, I) at both
// ends, M = S(0) S(L)^-1, then Y11 = D / B, Y12 = -1 / B, Y22 = A / B.
TwoPortY exponential_taper(double z1, double z2, double length, double v, double w)
{
    const double beta = w / (v * kLight), a = std::log(z2 / z1) / (2.0 * length);
    const Cx k = std::sqrt(Cx(beta * beta - a * a, 0.0)), jb(0.0, beta);
    // State (V, I) at x of the solution e^(a x)(c1 cos kx + c2 sin kx).
    auto state = [&](double c1, double c2, double x, Cx *V, Cx *I) {
        const Cx ch = std::cos(k * x), sh = std::sin(k * x), e = std::exp(a * x);
        const Cx dv = e * ((a * c1 + k * c2) * ch + (a * c2 - k * c1) * sh);
        *V = e * (c1 * ch + c2 * sh);
        *I = -dv / (jb * (z1 * std::exp(2.0 * a * x)));
    };
    Cx v10, i10, v20, i20, v1L, i1L, v2L, i2L;
    state(1.0, 0.0, 0.0, &v10, &i10);
    state(0.0, 1.0, 0.0, &v20, &i20);
    state(1.0, 0.0, length, &v1L, &i1L);
    state(0.0, 1.0, length, &v2L, &i2L);
    const Cx det = v1L * i2L - v2L * i1L;
    // S(L)^-1 = [i2L, -v2L; -i1L, v1L] / det; M = S(0) S(L)^-1.
    const Cx A = (v10 * i2L - v20 * i1L) / det, B = (-v10 * v2L + v20 * v1L) / det;
    const Cx D = (-i10 * v2L + i20 * v1L) / det;
    return {D / B, -1.0 / B, A / B};
}

// The symmetric line through a two-port's transfer and the geometric mean
// of its ends (the root in the half-plane of the ends' sum).
TwoPortY mean_ends(const TwoPortY &y)
{
    Cx m = std::sqrt(y.y11 * y.y22);
    if (std::real(m * std::conj(y.y11 + y.y22)) < 0.0)
        m = -m;
    return {m, y.y12, m};
}

// The far-end voltage per volt of source behind rs into rl.
Cx transfer(const TwoPortY &y, double rs, double rl)
{
    const Cx a = y.y11 + 1.0 / rs, d = y.y22 + 1.0 / rl;
    return -y.y12 / rs / (a * d - y.y12 * y.y12);
}

struct EnvRun {
    int status = -1;
    std::string out;
    std::vector<double> times;
    std::vector<Cx> src, far;
    std::vector<double> far_dc; // the DC entry of p2
};

// The carrier of nodes src and p2 at each point of the run.
EnvRun run_circuit(const std::string &text)
{
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    EnvRun r;
    r.status = run.status;
    r.out = run.out;
    for (const TextPlot &plot : text_plots(run.file("out.raw"))) {
        const int s = column_index(plot, "src"), p = column_index(plot, "p2");
        if (plot.points.size() < 2 || s < 0 || p < 0)
            continue;
        r.times.push_back(plot.sweep.count("time") ? plot.sweep.at("time") : 0.0);
        r.src.push_back(plot.points[1][(size_t)s]);
        r.far.push_back(plot.points[1][(size_t)p]);
        r.far_dc.push_back(plot.points[0][(size_t)p].real());
    }
    return r;
}

struct TaperCase {
    const char *kind;
    std::string models, instance; // the element between p1 and p2
    double rs, rl;                // source and load resistances
    double delay;                 // no carrier at p2 before this (s)
    Cx expected;                  // settled p2 / src
    double bound;                 // relative to |expected|
    const char *options;
    const char *bias = ""; // a DC term of the source
};

std::string envelope_circuit(const TaperCase &c, double f, int steps)
{
    char text[1024];
    const double step = c.delay / 4.0;
    std::snprintf(text, sizeof text,
                  "; %s between %g and %g Ohm\n%sV_Source:vs src 0%s Freq[1]=%.9g V[1]=step(time-1e-12)\n"
                  "R:rs src p1 R=%g\n%s\nR:rl p2 0 R=%g\nOptions:opt ASCII_Rawfile=yes%s\n"
                  "SweepPlan:plan1 Start=0 Stop=%.9g Step=%.9g\n"
                  "HB:hb1 Freq=%.9g Order=3 SweepVar=\"time\" SweepPlan=\"plan1\"\n",
                  c.kind, c.rs, c.rl, c.models.c_str(), c.bias, f, c.rs, c.instance.c_str(), c.rl, c.options, steps * step,
                  step, f);
    return text;
}

EnvRun expect_delayed_and_settled(const TaperCase &c, double f)
{
    SCOPED_TRACE(std::string(c.kind) + (*c.options ? std::string(",") + c.options : std::string()));
    const EnvRun e = run_circuit(envelope_circuit(c, f, 160));
    EXPECT_EQ(e.status, 0) << e.out;
    EXPECT_EQ(e.out.find("could not be fitted"), std::string::npos) << e.out;
    EXPECT_EQ(e.times.size(), 161u) << e.out;
    if (e.times.size() != 161u)
        return e;
    size_t quiet = 0;
    for (size_t i = 0; i < e.times.size() && e.times[i] < c.delay; ++i, ++quiet)
        EXPECT_LT(std::abs(e.far[i]), 1e-9) << "p2 before the delay at t = " << e.times[i];
    EXPECT_GE(quiet, 4u);
    // Something arrives within a few delays (the bound of a microstrip
    // taper is its length at c, some 2.5 times below its delay).
    EXPECT_GT(std::abs(e.far[4 * quiet]), 0.1 * std::abs(c.expected));
    const Cx settled = e.far.back() / e.src.back();
    std::printf("%s%s: settled p2/src %.6f%+.6fj, expected %.6f%+.6fj (off %.2g)\n", c.kind, c.options,
                settled.real(), settled.imag(), c.expected.real(), c.expected.imag(),
                std::abs(settled - c.expected) / std::abs(c.expected));
    EXPECT_NEAR(std::abs(settled - c.expected) / std::abs(c.expected), 0.0, c.bound);
    return e;
}

} // namespace

// An RC line has no wave delay but a group delay: its phase L sqrt(w R C /
// 2) changes by L sqrt(R C / (8 w)) per rad/s, and the fitted line holds
// that delay (its fit over frequencies below the carrier, where the phase
// slope is steeper, only lengthens it). DRC (its R and C per metre here:
// 50 Ohm/m, 25 pF/m over 1 m, so w R C / 2 = 3.93 at 1 GHz and the phase
// is 1.98 rad, the delay 0.158 ns) and RCLIN (the same line) settle at the
// RC line's own transfer, which a symmetric line holds exactly, and their
// DC entry at the divider of their resistance.
TEST(EnvelopeTaperLines, RcLinesArriveAfterTheirGroupDelayAndSettleOnTheirTransfer)
{
    const double f = 1e9, w = 2.0 * kPi * f, r = 50.0, c = 25e-12, length = 1.0;
    const double group = length * std::sqrt(r * c / (8.0 * w));
    ASSERT_NEAR(group, 1.58e-10, 1e-12);
    const Cx expected = transfer(rc_line(r, c, length, w), 50.0, 50.0);
    // A bias of 1 V beside the carrier: the baseband runs on the line's DC
    // resistance, 50 Ohm between the two 50 Ohm ends, so p2 holds 1/3 V at
    // every point (the carrier's harmonics add nothing to the DC entry of
    // a linear circuit).
    for (const char *options : {"", " EnvUseY_ForTL=yes"})
        for (const char *element : {"DRC:x1 p1 p2 R=50 C=25e-12 L=1", "RCLIN:x1 p1 p2 R=50 C=25e-12 L=1 Temp=27"}) {
            TaperCase c{element[0] == 'D' ? "DRC" : "RCLIN", "", element, 50.0, 50.0, group, expected, 1e-4, options};
            c.bias = " Vdc=1";
            const EnvRun e = expect_delayed_and_settled(c, f);
            for (size_t i = 0; i < e.far_dc.size(); ++i)
                EXPECT_NEAR(e.far_dc[i], 1.0 / 3.0, 1e-6) << "the DC entry at t = " << e.times[i];
        }
}

// The exponential taper from 50 to 100 Ohm over 0.4 m at V = 1 (8.4 rad at
// 1 GHz; its delay 0.4 m / c = 1.33 ns) between a 50 Ohm source and a 100
// Ohm load. Its model cuts the taper into 15 sections of the mean impedance
// of their ends, within 1e-3 of the continuous taper at this length; the
// settled envelope is the symmetric line through the taper's Y12 and
// sqrt(Y11 Y22). That line between the taper's own ends is off
// the taper's transfer (printed: 2.8 %), the price of one impedance for both
// ends.
// With Z1 = Z2 the taper is a uniform 50 Ohm line: its transfer exactly.
TEST(EnvelopeTaperLines, ExponentialTaperArrivesAfterItsDelayAndSettlesOnItsLine)
{
    const double f = 1e9, w = 2.0 * kPi * f, length = 0.4, delay = length / kLight;
    const TwoPortY taper = exponential_taper(50.0, 100.0, length, 1.0, w);
    // The closed form against a hand value: with a = ln 2 / 0.8 = 0.866 /m
    // and beta = 20.96 /m the taper is far above its cut-off, and between
    // its own impedances it passes nearly all of the wave: |S21| referred
    // to 50 and 100 Ohm, 2 sqrt(50 100) |V2 / Vs| / 100, is close to 1.
    const double s21 = 2.0 * std::sqrt(50.0 * 100.0) * std::abs(transfer(taper, 50.0, 100.0)) / 100.0;
    EXPECT_NEAR(s21, 1.0, 2e-3);
    const Cx line = transfer(mean_ends(taper), 50.0, 100.0);
    std::printf("taper transfer %.6f%+.6fj, its line's %.6f%+.6fj\n", transfer(taper, 50.0, 100.0).real(),
                transfer(taper, 50.0, 100.0).imag(), line.real(), line.imag());
    const TwoPortY uniform = {Cx(0.0, -1.0 / 50.0) / std::tan(w * delay), Cx(0.0, 1.0 / 50.0) / std::sin(w * delay),
                              Cx(0.0, -1.0 / 50.0) / std::tan(w * delay)};
    for (const char *options : {"", " EnvUseY_ForTL=yes"}) {
        expect_delayed_and_settled({"ETAPER", "", "ETAPER:x1 p1 p2 Z1=50 Z2=100 L=0.4 V=1", 50.0, 100.0, delay, line,
                                    2e-3, options},
                                   f);
        expect_delayed_and_settled({"ETAPER", "", "ETAPER:x1 p1 p2 Z1=50 Z2=50 L=0.4 V=1", 50.0, 50.0, delay,
                                    transfer(uniform, 50.0, 50.0), 5e-4, options},
                                   f);
    }
}

// The microstrip taper from 0.6 mm (about 50 Ohm) to 0.2 mm on alumina over
// 20 mm: nothing reaches the load before light crosses the taper (L / c,
// below its delay whatever the strips' permittivity), and it settles at the
// symmetric line through the taper's Y12 and sqrt(Y11 Y22), here from the
// taper's S at the carrier between 50 Ohm ports, Y = (I - S)(I + S)^-1 / 50.
TEST(EnvelopeTaperLines, MicrostripTaperArrivesAfterLightCrossesItAndSettlesOnItsLine)
{
    const char *alumina = "model alu MSUB Er=9.8 Mur=1 H=0.635e-3 Hu=1000 T=0 Cond=1e12 TanD=0 Rough=0\n";
    const char *taper = "MSTAPER:x1 %s Subst=\"alu\" W1=0.6e-3 W2=0.2e-3 L=20e-3";
    char element[200];
    std::snprintf(element, sizeof element, taper, "1 2");
    const SRun sp = s_point_of_text(std::string(alumina) + pcb_ports(2) + element + "\nS_Param:sp1 Freq=1e9\n");
    const Cx s11 = sp.s(0, 1, 1), s12 = sp.s(0, 1, 2), s21 = sp.s(0, 2, 1), s22 = sp.s(0, 2, 2);
    ASSERT_NEAR(std::abs(s12 - s21), 0.0, 1e-12);
    const Cx a = 1.0 + s11, d = 1.0 + s22, det = a * d - s12 * s21;
    const Cx i11 = d / det, i12 = -s12 / det, i21 = -s21 / det, i22 = a / det;
    const TwoPortY y = {((1.0 - s11) * i11 - s12 * i21) / 50.0, ((1.0 - s11) * i12 - s12 * i22) / 50.0,
                        (-s21 * i12 + (1.0 - s22) * i22) / 50.0};
    ASSERT_GT(std::abs(y.y11 - y.y22), 1e-3 * std::abs(y.y11)) << "the taper's ends differ";
    std::snprintf(element, sizeof element, taper, "p1 p2");
    for (const char *options : {"", " EnvUseY_ForTL=yes"})
        expect_delayed_and_settled({"MSTAPER", alumina, element, 50.0, 50.0, 20e-3 / kLight,
                                    transfer(mean_ends(y), 50.0, 50.0), 2e-4, options},
                                   1e9);
}
