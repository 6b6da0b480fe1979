// Line kinds of every family in envelope analysis, in the wave (S) form a
// line takes by default in a circuit with an envelope analysis and in the
// admittance form EnvUseY_ForTL asks for. Each line sits between a 50 Ohm
// source and 50 Ohm loads on every other port; the carrier is off at the
// first time point and 1 V from the next on. Nothing reaches a far end
// before light could cross the line (L / c, a bound below the line's own
// delay whatever its permittivity), and once the bounces have died every
// port holds the plain HB answer of the same circuit at 1 V.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "env_run.h"

namespace {
using Cx = std::complex<double>;
constexpr double kLight = 299792458.0;

struct LineCase {
    const char *kind;
    const char *models;   // substrates the instance names
    const char *instance; // the line on ports p1 .. pn (p1 driven)
    int ports;
    std::vector<int> far;  // ports that must stay quiet before L / c
    double length;         // physical length (m): L / c bounds the delay from below
    double wave_bound;     // steady state, relative to the largest port
    double admittance_bound;
};

// The circuit at a carrier of 1 GHz: an envelope run over `steps` steps of
// a quarter of L / c (the line's delay is several steps, 120 steps some
// thirty delays), or the plain HB at 1 V.
std::string circuit(const LineCase &c, bool envelope, const char *options, int steps = 120)
{
    std::string text = std::string("; ") + c.kind + " between 50 Ohm ends\n" + c.models;
    text += std::string("V_Source:vs src 0 Freq[1]=1e9 V[1]=") + (envelope ? "step(time-1e-12)" : "1") + "\n";
    text += "R:rs src p1 R=50\n" + std::string(c.instance) + "\n";
    for (int p = 2; p <= c.ports; ++p)
        text += "R:rl" + std::to_string(p) + " p" + std::to_string(p) + " 0 R=50\n";
    text += std::string("Options:opt ASCII_Rawfile=yes") + options + "\n";
    if (!envelope)
        return text + "HB:hb1 Freq=1e9 Order=3\n";
    const double step = c.length / kLight / 4.0;
    char plan[160];
    std::snprintf(plan, sizeof plan, "SweepPlan:plan1 Start=0 Stop=%.9g Step=%.9g\n", steps * step, step);
    return text + plan + "HB:hb1 Freq=1e9 Order=3 SweepVar=\"time\" SweepPlan=\"plan1\"\n";
}

// A warning or error line of a run's output.
std::vector<std::string> complaints(const std::string &out)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(at, end - at);
        for (const char *word : {"arning", "rror", "efused", "poor"})
            if (line.find(word) != std::string::npos) {
                lines.push_back(line);
                break;
            }
        at = end + 1;
    }
    return lines;
}

// The plain HB of a line case and its largest port voltage.
void plain_hb(const LineCase &c, PortRun *hb, double *largest)
{
    *hb = run_ports(circuit(c, false, ""), c.ports);
    ASSERT_EQ(hb->status, 0) << hb->out;
    ASSERT_EQ(hb->ports.size(), 1u) << hb->out;
    *largest = 0.0;
    for (const Cx &v : hb->ports[0])
        *largest = std::max(*largest, std::abs(v));
    ASSERT_GT(*largest, 0.1);
}

void expect_line_kind(const LineCase &c)
{
    PortRun hb;
    double largest = 0.0;
    ASSERT_NO_FATAL_FAILURE(plain_hb(c, &hb, &largest));
    const double delay = c.length / kLight;
    struct Form {
        const char *name, *options;
        double bound;
    };
    for (const Form &form : {Form{"wave form (default)", "", c.wave_bound},
                             Form{"admittance form (EnvUseY_ForTL)", " EnvUseY_ForTL=yes", c.admittance_bound}}) {
        SCOPED_TRACE(std::string(c.kind) + ", " + form.name);
        const PortRun e = run_ports(circuit(c, true, form.options), c.ports);
        ASSERT_EQ(e.status, 0) << e.out;
        EXPECT_NE(e.out.find("Simulation finished.\n"), std::string::npos) << e.out;
        EXPECT_EQ(complaints(e.out), complaints(hb.out)) << e.out;
        ASSERT_EQ(e.times.size(), 121u) << e.out;
        for (size_t i = 0; i < e.times.size(); ++i) {
            if (e.times[i] >= delay)
                break;
            for (int p : c.far)
                EXPECT_LT(std::abs(e.ports[i][(size_t)p - 1]), 1e-9)
                    << "port " << p << " before L/c at t = " << e.times[i];
        }
        for (int p = 1; p <= c.ports; ++p)
            EXPECT_NEAR(std::abs(e.ports.back()[(size_t)p - 1] - hb.ports[0][(size_t)p - 1]) / largest, 0.0,
                        form.bound)
                << "port " << p << " at the last point";
    }
}

} // namespace

// One kind per family. The wave form's records hold a lossless factor of
// 0.999999906 per pass (a residue of 1e-7 at each bounce) and fit the
// line's response at the carrier, so its steady state is the HB answer
// within 1e-5 of the largest port; the admittance form's records hold
// 0.9999 (1e-4 per pass) and need 5e-4, coupled lines too (they swung by
// about 1 % after thirty delays while the admittance form followed each line
// over two delays: MCLIN 1.0e-2, PCLIN2 1.0e-2, CTL 1.2e-2 at the last
// point; now 1.0e-4, 2.3e-8, 9.5e-5). MTAPER runs on the single line
// fitted to the taper, 5.5e-4 off the taper's own response at 1 GHz in
// either form, within 1e-3. A coupled line is driven on its first strip's
// near end (p1); its far ends are the last ports (p3, p4 of a pair: pin
// 2n + 1 - i is strip i's far end), while its coupled near end (p2) sees
// the backward coupling at once.
TEST(EnvelopeLineKinds, EveryFamilyDelaysAndSettlesToThePlainHbInBothForms)
{
    const char *alumina = "model alu MSUB Er=9.8 Mur=1 H=0.635e-3 Hu=1000 T=0 Cond=1e12 TanD=0 Rough=0\n";
    const LineCase cases[] = {
        // A user-model line (ideal, 90 degrees at 1 GHz: 0.25 ns, L = 0.25 ns x c).
        {"TLIN", "", "TLIN:X1 p1 p2 Z=50 E=90 F=1e9", 2, {2}, 0.25e-9 * kLight, 1e-5, 5e-4},
        // A physical microstrip, lossy.
        {"MLIN", "model lossy MSUB Er=9.8 Mur=1 H=0.635e-3 Hu=1000 T=0 Cond=1e7 TanD=0.01 Rough=0\n",
         "MLIN:X1 p1 p2 Subst=\"lossy\" W=0.6e-3 L=3.141592653589793e-3", 2, {2}, 3.141592653589793e-3, 1e-5, 5e-4},
        // A coupled microstrip pair.
        {"MCLIN", alumina, "MCLIN:X1 p1 p2 p3 p4 Subst=\"alu\" W=0.6e-3 S=0.3e-3 L=3e-3", 4, {3, 4}, 3e-3, 1e-5,
         5e-4},
        // A stripline.
        {"SLIN", "model metal SSUB Er=2.2 Mur=1 B=1.5748e-3 T=17e-6 Cond=5.8e7 TanD=0\n",
         "SLIN:X1 p1 p2 Subst=\"metal\" W=0.1e-3 L=0.1", 2, {2}, 0.1, 1e-5, 5e-4},
        // A taper.
        {"MTAPER", alumina, "MTAPER:X1 p1 p2 Subst=\"alu\" W1=0.6e-3 W2=0.6e-3 L=10e-3", 2, {2}, 10e-3, 1e-3, 1e-3},
        // Two printed-circuit strips on a three-layer board.
        {"PCLIN2", "model cu PCSUB N=3 Er=4.3 H=0.4e-3 Hu=1e-3 Hl=0 T=35e-6 Cond=5.8e7 W=10e-3\n",
         "PCLIN2:X1 p1 p2 p3 p4 Subst=\"cu\" W1=0.2e-3 S1=4e-3 CLayer1=1 W2=0.1e-3 S2=5e-3 CLayer2=2 L=0.1", 4,
         {3, 4}, 0.1, 1e-5, 5e-4},
        // A coplanar line and a stripline of the linear library, lossy (the
        // admittance form of CPWTL was 4e-4 off at the last point here and
        // 1.3e-2 after 200 steps while it followed the line over two delays;
        // now 1e-15 at both).
        {"CPWTL", "model gold CPWSUB Er=12.9 H=0.2e-3 T=3e-6 Cond=4.1e7 TanD=1e-3\n",
         "CPWTL:X1 p1 p2 W=0.1e-3 S=0.07e-3 L=10e-3 Subst=\"gold\"", 2, {2}, 10e-3, 1e-5, 5e-4},
        {"SLTL", "model cu SSUB Er=2.2 B=1.6e-3 T=17e-6 Cond=5.8e7 TanD=1e-3\n",
         "SLTL:X1 p1 p2 W=0.2e-3 L=0.1 Subst=\"cu\"", 2, {2}, 0.1, 1e-5, 5e-4},
        // The ideal lines of the linear library: a lossy TL_New and the
        // coupled CTL (strip 1 from port 1 to port 4, strip 2 from 2 to 3).
        {"TL_New", "", "TL_New:X1 p1 p2 L=0.1 Z=50 V=0.7 R=200", 2, {2}, 0.1, 1e-5, 5e-4},
        {"CTL", "", "CTL:X1 p1 p2 p3 p4 Ze=90 Zo=40 L=20e-3 Ve=0.8 Vo=0.9", 4, {3, 4}, 20e-3, 1e-5, 5e-4},
        // The board's pin connector: one pin 50 mm long on its fitted line
        // form (the pin field 2 mm high, the pin 2 mm wide in Er = 4). Its
        // echoes die more slowly than the other lines': 1.2e-4 of them is
        // left at the last point (a run of 12 ns ends 1e-8 off the plain HB),
        // within 5e-4.
        {"Connector",
         "model pins Substrate N=3 Rough=1 Cond=1e21 TanD=0 Mur[1]=2e-3 Mur[2]=3e-3 H[1]=50e-3 H[2]=4e-3 Er[1]=4 "
         "Er[2]=3 T[1]=0.2e-3 T[2]=0.1e-3 Hu[1]=2e-3 Hu[2]=0.5e-3 Hl[1]=2.54e-3 Hl[2]=2.54e-3\n",
         "Connector:X1 p1 p2 Subst=\"pins\" N=1 Row=1", 2, {2}, 50e-3, 5e-4, 5e-4},
    };
    for (const LineCase &c : cases)
        expect_line_kind(c);
}

// Long runs in the admittance form: 600 steps of L / (4c), some 150 delays
// of light across the line. A settled linear passive circuit stays settled,
// so the last 100 points hold the plain HB answer as closely as the line's
// records allow: the records of an ideal line hold a lossless factor of
// 0.9999 per pass (1e-4 of the wave it carries), which between 50 Ohm ends
// leaves about 1e-4 per pass of a wave still bouncing, well within 5e-4;
// a lossy line's fitted records leave rounding. Before this the admittance
// form followed each line over two delays, which left the difference of the
// two ends' relations free to return unchanged every two delays: the
// residue of the step that straddles an arrival bounced for ever, spreading
// and not decaying. The start binary's largest error over the last 100
// points: MLIN 3.3e-2, CTL 9.0e-3, MCLIN 2.1e-2 (7.6e-2, 1.4e-2, 4.1e-2
// around step 110); now 2.3e-16, 9.5e-5 and 1.0e-4, the ideal TL_New 1.0e-4.
TEST(EnvelopeLineKinds, AdmittanceFormStaysOnThePlainHbOverLongRuns)
{
    const LineCase cases[] = {
        {"MLIN", "model lossy MSUB Er=9.8 Mur=1 H=0.635e-3 Hu=1000 T=0 Cond=1e7 TanD=0.01 Rough=0\n",
         "MLIN:X1 p1 p2 Subst=\"lossy\" W=0.6e-3 L=3.141592653589793e-3", 2, {2}, 3.141592653589793e-3, 1e-5, 5e-4},
        {"TL_New", "", "TL_New:X1 p1 p2 L=0.3 Z=50 V=0.5", 2, {2}, 0.3, 1e-5, 5e-4},
        {"CTL", "", "CTL:X1 p1 p2 p3 p4 Ze=90 Zo=40 L=20e-3 Ve=0.8 Vo=0.9", 4, {3, 4}, 20e-3, 1e-5, 5e-4},
        {"MCLIN", "model alu MSUB Er=9.8 Mur=1 H=0.635e-3 Hu=1000 T=0 Cond=1e12 TanD=0 Rough=0\n",
         "MCLIN:X1 p1 p2 p3 p4 Subst=\"alu\" W=0.6e-3 S=0.3e-3 L=3e-3", 4, {3, 4}, 3e-3, 1e-5, 5e-4},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.kind);
        PortRun hb;
        double largest = 0.0;
        ASSERT_NO_FATAL_FAILURE(plain_hb(c, &hb, &largest));
        const PortRun e = run_ports(circuit(c, true, " EnvUseY_ForTL=yes", 600), c.ports);
        ASSERT_EQ(e.status, 0) << e.out;
        ASSERT_EQ(e.times.size(), 601u) << e.out;
        double worst = 0.0;
        for (size_t i = e.times.size() - 100; i < e.times.size(); ++i)
            for (int p = 0; p < c.ports; ++p)
                worst = std::max(worst, std::abs(e.ports[i][(size_t)p] - hb.ports[0][(size_t)p]) / largest);
        EXPECT_LT(worst, c.admittance_bound);
    }
}

// A matched lossless TL_New (Z = 50 Ohm, V = 0.5, L = 0.3 m: T = L / (V c)
// = 2.0014 ns) between 50 Ohm ends: the load is 0 up to T and then half the
// source's envelope turned by the line's phase at the carrier,
// 0.5 exp(-j wc T), in either form. Before this TL_New had no line form
// and loaded its response at the carrier at every time point: the load
// held 0.5 exp(-j wc T) from the first step on.
TEST(EnvelopeLineKinds, IdealTlNewDelaysTheEnvelopeByItsDelay)
{
    const double T = 0.3 / (0.5 * kLight), wc = 2.0 * M_PI * 1e9;
    const Cx arrived = 0.5 * std::exp(Cx(0.0, -wc * T));
    const LineCase line = {"TL_New", "", "TL_New:X1 p1 p2 L=0.3 Z=50 V=0.5", 2, {2}, 0.3, 1e-5, 5e-4};
    for (const char *options : {"", " EnvUseY_ForTL=yes"}) {
        SCOPED_TRACE(*options ? "admittance form" : "wave form");
        const PortRun e = run_ports(circuit(line, true, options), 2);
        ASSERT_EQ(e.status, 0) << e.out;
        ASSERT_EQ(e.times.size(), 121u) << e.out;
        for (size_t i = 0; i < e.times.size(); ++i) {
            const double t = e.times[i];
            if (std::fabs(t - T) < 0.3 / kLight / 4.0)
                continue; // the step that straddles the arrival
            const Cx expected = t < T ? Cx(0.0) : arrived;
            EXPECT_NEAR(std::abs(e.ports[i][1] - expected), 0.0, *options ? 5e-4 : 1e-5) << "t = " << t;
        }
    }
}

// A lossless board trace a quarter wave long at 1 GHz in air (PCTAPER,
// L = c / 4 GHz, the length of corva_pc_sparam.net) is half a wave long at
// the second harmonic, where its admittance has no finite value (entries
// near 8e13 S). Its model gives admittances only, so its wave form converts
// them at 50 Ohm, and there I + 50 Y is singular; the wave matrix is then
// the mean of the conversions just below and above that frequency (1e-8
// relative on either side, where the entries are near 8e5 S). Before this a
// plain HB with ForceS_Params (and the envelope run, whose lines take the
// wave form by default, at its first point) stopped with "Fatal error
// (Y->S) occurred while evaluating model `PCTAPER', instance `X1'." and exit
// status 1, where the admittance form ran. Only the carrier is driven, so
// the wave form's answer is the admittance form's at every port. In
// envelope the line form is fitted from the admittance at each carrier,
// and at the second harmonic Y11^2 - Y12^2 cancels away Y0's digits: the
// fit takes Y0 and e^-gamma L as their means just beside that frequency,
// and the run delays and settles as the other lines do (before, it
// stopped with "the harmonic-balance solve did not converge at time = 0").
TEST(EnvelopeLineKinds, AdmittanceLineHalfAWaveLongAtAHarmonicConvertsToWaves)
{
    const LineCase taper = {"PCTAPER", "model air PCSUB N=2 Er=1 H=0.5e-3 Hu=0.5e-3 Hl=0 T=0 W=10e-3\n",
                            "PCTAPER:X1 p1 p2 Subst=\"air\" W1=1e-3 W2=3e-3 CLayer=1 L=0.074948125", 2, {2},
                            0.074948125, 1e-5, 5e-4};
    const PortRun y = run_ports(circuit(taper, false, ""), 2);
    const PortRun s = run_ports(circuit(taper, false, " ForceS_Params=yes"), 2);
    ASSERT_EQ(y.status, 0) << y.out;
    ASSERT_EQ(s.status, 0) << s.out;
    EXPECT_EQ(s.out.find("Fatal error"), std::string::npos) << s.out;
    ASSERT_EQ(y.ports.size(), 1u);
    ASSERT_EQ(s.ports.size(), 1u) << s.out;
    for (int p = 0; p < 2; ++p)
        EXPECT_NEAR(std::abs(s.ports[0][(size_t)p] - y.ports[0][(size_t)p]), 0.0, 1e-9) << "port " << p + 1;
    expect_line_kind(taper);
}

// The same line forms carry the ideal lines through a transient
// (env_kind_ideal_lines_tran.net): the matched TL_New's load is 0 up to its
// delay T = L / (V c) and then half the source's step, 0.5 V; the CTL's far
// ends are quiet until its faster (odd) mode arrives at L / (Vo c). Before
// this the two had no line form, and the transient convolving their
// admittances stopped with "Internal timestep ... too small" at 2.44 ns.
TEST(EnvelopeLineKinds, IdealLinesDelayATransientStep)
{
    const TranPlot plot = run_tran("env_kind_ideal_lines_tran.net");
    const int n2 = plot.column("n2"), b3 = plot.column("b3"), b4 = plot.column("b4");
    ASSERT_GE(n2, 0);
    ASSERT_GE(b3, 0);
    ASSERT_GE(b4, 0);
    const double T = 0.3 / (0.5 * kLight), odd = 0.3 / (0.9 * kLight);
    for (double t : {0.5e-9, 1.0e-9, 0.99 * T})
        EXPECT_NEAR(tran_value_at(plot, n2, t), 0.0, 1e-6) << "t = " << t;
    for (double t : {T + 0.2e-9, T + 1e-9, 5.5e-9})
        EXPECT_NEAR(tran_value_at(plot, n2, t), 0.5, 1e-3) << "t = " << t;
    for (double t : {0.5e-9, 0.99 * odd}) {
        EXPECT_NEAR(tran_value_at(plot, b3, t), 0.0, 1e-6) << "t = " << t;
        EXPECT_NEAR(tran_value_at(plot, b4, t), 0.0, 1e-6) << "t = " << t;
    }
}

// The line forms of a coplanar line, a stripline, a suspended stripline,
// a slot line, a coax and four coupled pairs in a transient
// (env_kind_lossy_lines_tran.net): nothing at a far end before L / c, no
// node above the source's 1 V, and the stripline's load heading for its DC
// value 50 / (100 + 0.507) = 0.4975 V (its skin-effect tail leaves it a
// little below at 3 ns). Before this these kinds had no line form: SLCTL
// refused the transient, the others convolved their admittances, where
// the coplanar load swung to -8 mV before anything could arrive, the
// stripline's load grew without bound (1.8e6 V at 3 ns), the suspended
// line's too (2e8 V), and the broadside pair's far end (4.7e6 V).
TEST(EnvelopeLineKinds, LossyLinesCarryATransientStepCausallyAndStably)
{
    const TranPlot plot = run_tran("env_kind_lossy_lines_tran.net");
    struct FarEnd {
        const char *node;
        double length;
    };
    ASSERT_FALSE(plot.points.empty());
    for (const FarEnd &end : {FarEnd{"n2", 30e-3}, FarEnd{"a2", 0.1}, FarEnd{"c2", 60e-3}, FarEnd{"d2", 60e-3},
                              FarEnd{"e2", 0.3},   FarEnd{"p3", 60e-3}, FarEnd{"p4", 60e-3}, FarEnd{"q3", 60e-3},
                              FarEnd{"q4", 60e-3}, FarEnd{"u3", 60e-3}, FarEnd{"u4", 60e-3}, FarEnd{"x3", 60e-3},
                              FarEnd{"x4", 60e-3}}) {
        SCOPED_TRACE(end.node);
        const int c = plot.column(end.node);
        ASSERT_GE(c, 0);
        for (const std::vector<double> &p : plot.points) {
            if (p[0] < end.length / kLight) {
                EXPECT_LT(std::fabs(p[(size_t)c]), 1e-6) << "t = " << p[0];
            }
            EXPECT_LE(std::fabs(p[(size_t)c]), 1.0) << "t = " << p[0];
        }
    }
    const int a2 = plot.column("a2");
    const double last = plot.points.back()[(size_t)a2];
    EXPECT_GT(last, 0.45);
    EXPECT_LT(last, 50.0 / (100.0 + 0.1 / (5.8e7 * 0.2e-3 * 17e-6)) + 1e-3);
}
