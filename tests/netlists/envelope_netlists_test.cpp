// Envelope analysis run end to end on an RC low-pass whose carrier amplitude
// steps. The complex envelope E of the output at the carrier w_c obeys
// tau dE/dt = V - (1 + j w_c tau) E, so from the steady state E0 of the first
// point it moves to the new steady state E1 = V1 / (1 + j w_c tau) as
// E(t) = E1 + (E0 - E1) exp(-(1/tau + j w_c) t).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "env_run.h"
#include "netlist_run.h"
#include "s_run.h"

namespace {

using Cx = std::complex<double>;

constexpr double kTau = 50.0 * 20e-12, kCarrier = 2.0 * M_PI * 1e8;

Cx steady(double volts) { return volts / Cx(1.0, kCarrier * kTau); }
Cx closed_form(double t) { return steady(2.0) + (steady(1.0) - steady(2.0)) * std::exp(-Cx(1.0 / kTau, kCarrier) * t); }

std::string netlist_with(const std::string &from, const std::string &to,
                         const char *file = "envelope_rc_step.net")
{
    std::string text = slurp(std::string(ZV_TEST_DATA_DIR) + "/" + file);
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

// Each integration rule against the closed form over five time constants.
// With lambda h = (1/tau + j w_c) h = 0.02 + 0.0126j the global error of
// backward Euler is of the order of |lambda h| / 2 = 1.2 % of the change
// |E1 - E0| (bounded by 1 %, and well above the second-order rules' bound),
// that of the second-order rules of the order of |lambda h|^2 / 2 = 2.8e-4,
// their Euler first step included (bounded by 6e-4). The first point is
// plain HB.
TEST(EnvelopeNetlists, RcLowPassFollowsTheClosedFormWithEachRule)
{
    struct Case {
        const char *name;
        const char *settings;
        double bound, floor; // of the change
    };
    const Case cases[] = {
        {"trapezoidal with its Euler start", "", 6e-4, 0.0},
        {"backward Euler", " EnvIntegOrder=1", 1e-2, 2e-3},
        {"Gear", " UseGear=yes", 6e-4, 0.0},
    };
    const double change = std::abs(steady(2.0) - steady(1.0));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string output;
        Envelope e = run_envelope(netlist_with("SweepPlan=\"plan1\"", std::string("SweepPlan=\"plan1\"") + c.settings),
                                  &output);
        ASSERT_EQ(e.times.size(), 251u) << output;
        EXPECT_NEAR(std::abs(e.values[0] - steady(1.0)), 0.0, 1e-9) << "the first point is the plain HB point";
        double worst = 0.0;
        for (size_t i = 0; i < e.times.size(); ++i) {
            EXPECT_NEAR(e.times[i], 2e-11 * (double)i, 1e-20);
            worst = std::max(worst, std::abs(e.values[i] - closed_form(e.times[i])));
        }
        EXPECT_LT(worst, c.bound * change);
        EXPECT_GE(worst, c.floor * change) << "a first-order rule shows its first-order error";
        // The end is the new steady state.
        EXPECT_NEAR(std::abs(e.values.back() - closed_form(5e-9)), 0.0, c.bound * change);
    }
}

// The netlist's timestep is the nominal step while the walk runs: a source
// amplitude written with it is the same step as without it.
TEST(EnvelopeNetlists, TimestepIsTheNominalStep)
{
    std::string output;
    Envelope e = run_envelope(netlist_with("V[1]=1+step(time-1e-12)", "V[1]=1+step(time-1e-12)*timestep/2e-11"),
                              &output);
    ASSERT_EQ(e.times.size(), 251u) << output;
    const double change = std::abs(steady(2.0) - steady(1.0));
    for (size_t i = 0; i < e.times.size(); ++i)
        EXPECT_NEAR(std::abs(e.values[i] - closed_form(e.times[i])), 0.0, 6e-4 * change) << e.times[i];
}

// A plan starting later is walked from 0 on its own grid and written from
// its start on, as a plan from 0 with SweepOffset is from the offset; a plan
// of one point has no step.
TEST(EnvelopeNetlists, PlanStartAndInvalidStep)
{
    std::string output;
    Envelope late = run_envelope(netlist_with("Start=0 Stop=5e-9", "Start=1e-9 Stop=2e-9"), &output);
    ASSERT_EQ(late.times.size(), 51u) << output;
    EXPECT_NEAR(late.times.front(), 1e-9, 1e-20);
    const double change = std::abs(steady(2.0) - steady(1.0));
    for (size_t i = 0; i < late.times.size(); ++i)
        EXPECT_NEAR(std::abs(late.values[i] - closed_form(late.times[i])), 0.0, 1e-3 * change) << late.times[i];

    // SweepOffset: the walk from 0, written from the offset on.
    Envelope offset = run_envelope(netlist_with("SweepPlan=\"plan1\"", "SweepPlan=\"plan1\" SweepOffset=4e-9"), &output);
    ASSERT_EQ(offset.times.size(), 51u) << output;
    EXPECT_NEAR(offset.times.front(), 4e-9, 1e-20);
    EXPECT_NEAR(std::abs(offset.values.front() - closed_form(4e-9)), 0.0, 1e-3 * change);

    NetlistRun run;
    run_netlist_text(netlist_with("Start=0 Stop=5e-9", "Start=1e-9 Stop=1e-9"), "-N -r out.raw", run);
    EXPECT_NE(run.out.find("Invalid stop or step time parameters for Envelope analysis"), std::string::npos)
        << run.out;
    EXPECT_TRUE(run_envelope(netlist_with("Start=0 Stop=5e-9", "Start=1e-9 Stop=1e-9"), &output).times.empty());
}

// The capacitor given as a Y_Port of j 2 pi freq C: the synthesised model
// around the carrier is j w_c C plus C d/dt, the capacitor itself, so the
// envelope follows the same closed form within the second-order rule's
// bound; without its records the run would take the admittance at the
// carrier alone and jump to the new steady state at the first step. As a
// two-port in series (a reciprocal series element: one fit, shared by the
// four entries, the off-diagonal ones negated) and as a rational form in s
// it is the same capacitor.
TEST(EnvelopeNetlists, YPortCapacitorIsSynthesisedAsTheCapacitor)
{
    for (const char *file :
         {"env_yport_capacitor.net", "env_yport_series_capacitor.net", "env_yport_rational_capacitor.net"}) {
        SCOPED_TRACE(file);
        std::string output;
        Envelope e = run_envelope(netlist_with("", "", file), &output);
        ASSERT_EQ(e.times.size(), 251u) << output;
        EXPECT_NE(output.find("y1 envelope bandwidth characterization"), std::string::npos) << output;
        EXPECT_NEAR(std::abs(e.values[0] - steady(1.0)), 0.0, 1e-9);
        const double change = std::abs(steady(2.0) - steady(1.0));
        double worst = 0.0;
        for (size_t i = 0; i < e.times.size(); ++i)
            worst = std::max(worst, std::abs(e.values[i] - closed_form(e.times[i])));
        EXPECT_LT(worst, 6e-4 * change);
        // One time constant in, the envelope has moved 1 - 1/e of the way.
        EXPECT_NEAR(std::abs(e.values[50] - closed_form(1e-9)), 0.0, 6e-4 * change);
        EXPECT_GT(std::abs(e.values[50] - steady(2.0)), 0.3 * change);
    }
}

// Other kinds making the same low-pass follow its closed form. A series
// inductor L = 50 nH into R = 50 Ohm has the RC's time constant L / R =
// 1 ns and its transfer 1 / (1 + j w tau), so its envelope obeys the same
// ODE: given as a Z_Port of j 2 pi freq L (the branch row loses Z applied
// to its own current) and as a Chain whose B is j 2 pi freq L (the branch
// row of port 2's current), the synthesised model around the carrier is
// j w_c L plus L d/dt, the inductor itself. An FDD whose first-harmonic
// charge is C times its first-harmonic voltage is the capacitor at the
// carrier once its charge's envelope adds its time derivative to j w_c q.
// A Noisy2Port in series is a short for the signal. Loaded at the carrier
// alone, the first three would jump to the new steady state at the first
// step.
TEST(EnvelopeNetlists, BranchAndChargeKindsFollowTheLowPassClosedForm)
{
    struct Case {
        const char *file, *synthesised; // the instance characterised, or null
    };
    const Case cases[] = {{"env_zport_inductor.net", "z1"},
                          {"env_chain_inductor.net", "c1"},
                          {"env_fdd_capacitor.net", nullptr},
                          {"env_noisy2port_rc.net", nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string output;
        Envelope e = run_envelope(netlist_with("", "", c.file), &output);
        ASSERT_EQ(e.times.size(), 251u) << output;
        if (c.synthesised) {
            EXPECT_NE(output.find(std::string(c.synthesised) + " envelope bandwidth characterization"),
                      std::string::npos)
                << output;
        }
        EXPECT_NEAR(std::abs(e.values[0] - steady(1.0)), 0.0, 1e-9) << "the first point is the plain HB point";
        const double change = std::abs(steady(2.0) - steady(1.0));
        double worst = 0.0;
        for (size_t i = 0; i < e.times.size(); ++i)
            worst = std::max(worst, std::abs(e.values[i] - closed_form(e.times[i])));
        EXPECT_LT(worst, 6e-4 * change);
        // One time constant in, the envelope has moved only 1 - 1/e of the way.
        EXPECT_GT(std::abs(e.values[50] - steady(2.0)), 0.3 * change);
    }
}

// A Z_Port inductance written in time changes the instance at every
// point: the model built at the first point is kept (the closed form of
// 50 nH within the trapezoidal bound, the inductance having grown by
// 0.1 % at 1 ns), and the run says so once.
TEST(EnvelopeNetlists, ATimeDependenceOfASynthesisedInstanceIsWarnedOfOnce)
{
    std::string output;
    Envelope e = run_envelope(netlist_with("", "", "env_zport_time_dependent.net"), &output);
    ASSERT_EQ(e.times.size(), 51u) << output;
    const std::string warning = "    Apparent time domain dependence of instance z1 is not supported.\n";
    const size_t at = output.find(warning);
    ASSERT_NE(at, std::string::npos) << output;
    EXPECT_EQ(output.find(warning, at + 1), std::string::npos) << "said once";
    const double change = std::abs(steady(2.0) - steady(1.0));
    for (size_t i = 0; i < e.times.size(); ++i)
        EXPECT_NEAR(std::abs(e.values[i] - closed_form(e.times[i])), 0.0, 6e-4 * change) << e.times[i];

    std::string quiet;
    run_envelope(netlist_with("", "", "env_zport_inductor.net"), &quiet);
    EXPECT_EQ(quiet.find("Apparent time domain dependence"), std::string::npos) << quiet;
}

// A one-pole rational Y_Port, 0.02 / (1 + 1e-9 s), is a series R-L branch
// (50 Ohm, 50 nH) behind R1 = 50 Ohm: its current's envelope obeys
// L dE/dt + (100 + j w_c L) E = V with V = 2 - exp(-b t) (b = 5e9 / s), so
// with a = 100 / L + j w_c, from E(0) = 1 / (a L),
// E = 2 / (a L) - e^(-b t) / (L (a - b)) + (1 / (L (a - b)) - 1 / (a L)) e^(-a t),
// and the node between the resistors is V - 50 E. The form's records are
// its own numerator and denominator shifted to each carrier; the
// trapezoidal rule's error is of the order of |a h|^2 / 2 = 2.2e-4 of the
// change. (The drive is smooth: a step in the input of a controller record
// costs it |a h| / 2 of the change, since its rule takes the input as
// linear across the step.)
TEST(EnvelopeNetlists, RationalYPortFollowsItsExactResponse)
{
    const double L = 50e-9, b = 5e9;
    const Cx a(100.0 / L, kCarrier);
    auto E = [&](double t) {
        return 2.0 / (a * L) - std::exp(-b * t) / (L * (a - b)) +
               (1.0 / (L * (a - b)) - 1.0 / (a * L)) * std::exp(-a * t);
    };
    std::string output;
    Envelope e = run_envelope(netlist_with("", "", "env_yport_rational_pole.net"), &output);
    ASSERT_EQ(e.times.size(), 301u) << output;
    EXPECT_NE(output.find("y1 envelope bandwidth characterization"), std::string::npos) << output;
    EXPECT_NEAR(std::abs(e.values[0] - (1.0 - 50.0 / (a * L))), 0.0, 1e-9) << "the first point is the plain HB point";
    const double change = 50.0 * std::abs(1.0 / (a * L));
    double worst = 0.0;
    for (size_t i = 0; i < e.times.size(); ++i) {
        const double t = e.times[i];
        worst = std::max(worst, std::abs(e.values[i] - (2.0 - std::exp(-b * t) - 50.0 * E(t))));
    }
    EXPECT_LT(worst, 2e-4 * change);
    // Half a nanosecond in (one time constant) the current is still on its way.
    EXPECT_GT(std::abs(e.values[50] - (2.0 - 100.0 / (a * L))), 0.3 * change);
}

// A delay line given as a Y_Port of exp(-j w T), as a matched S_Port
// with S21 = exp(-j w T), or as a Hybrid whose H21 = -exp(-j w T) drives an
// open port of H22 = 1 / H11 (V2 = exp(-j w T) V1), sampled as an impulse response one step apart: the
// output envelope is the input envelope T earlier turned by exp(-j w_c T),
// so the carrier's step from 1 V to 2 V reaches the output five steps
// (T = 5 ns) later. Without its records the output would step at once.
TEST(EnvelopeNetlists, DelayLinesDelayTheEnvelope)
{
    struct Case {
        const char *file, *node;
        double scale; // of the source
    };
    const Case cases[] = {
        {"env_yport_delay.net", "2", 1.0}, {"env_sport_delay.net", "3", 0.5}, {"env_hybrid_delay.net", "2", 1.0}};
    const double T = 5e-9;
    const Cx turn = std::exp(Cx(0.0, -2.0 * M_PI * 1.05e8 * T));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string output;
        Envelope e = carrier_of(c.file, c.node, &output);
        ASSERT_EQ(e.times.size(), 21u) << output;
        for (size_t i = 0; i < e.times.size(); ++i) {
            // The input is 1 V up to t = 0 and 2 V from the first step on.
            const double input = e.times[i] - T <= 1e-12 ? 1.0 : 2.0;
            EXPECT_NEAR(std::abs(e.values[i] - c.scale * turn * input), 0.0, 1e-6) << "t = " << e.times[i];
        }
    }
}

// The same delay line as an S_Port named as a line is fitted as a line
// beside each carrier and runs in the wave form: the output stays at 0
// (the plain HB point of a source at 0 V) until the carrier's step from
// 0 V to 1 V has crossed the line, then takes the input one delay T
// earlier turned by exp(-j w_c T) into the matched load:
// V3(t) = exp(-j w_c T) V1(t - T) / 2.
TEST(EnvelopeNetlists, SPortNamedAsALineDelaysTheEnvelopeAsALine)
{
    const double T = 5e-9;
    const Cx turn = std::exp(Cx(0.0, -2.0 * M_PI * 1.05e8 * T));
    std::string output;
    Envelope e = carrier_of("env_sport_line_delay.net", "3", &output);
    ASSERT_EQ(e.times.size(), 21u) << output;
    EXPECT_EQ(output.find("envelope bandwidth characterization"), std::string::npos) << output;
    for (size_t i = 0; i < e.times.size(); ++i) {
        const double t = e.times[i];
        if (t <= T + 1e-12) {
            EXPECT_LT(std::abs(e.values[i]), 1e-9) << "t = " << t;
            continue;
        }
        EXPECT_NEAR(std::abs(e.values[i] - 0.5 * turn), 0.0, 1e-6) << "t = " << t;
    }
    // With its ports' second terminals on a node held at 1 V DC (fixed at
    // every carrier) the line runs between its terminals as on ground.
    std::string text = netlist_with("S_Port:tl1 2 0 3 0", "V_Source:vr r 0 Vdc=1\nS_Port:tl1 2 r 3 r",
                                    "env_sport_line_delay.net");
    Envelope referenced = run_envelope(text, &output, "3");
    ASSERT_EQ(referenced.times.size(), 21u) << output;
    for (size_t i = 0; i < e.times.size(); ++i)
        EXPECT_NEAR(std::abs(referenced.values[i] - e.values[i]), 0.0, 1e-9) << "t = " << e.times[i];
}

// A diode behind a resistor has no charge, so each envelope point is the
// steady state of the drive at that time; the ramp's first step fails with
// at most 5 Newton iterations, is retried with a quarter of its size (and
// a quarter again), then grows by 1.5 up to the output time, which is
// solved as plain harmonic balance at the amplitude reached would solve it.
TEST(EnvelopeNetlists, AFailedStepIsRetriedShorterAndLandsOnTheOutputTime)
{
    std::string output;
    Envelope e = carrier_of("env_diode_failed_step.net", "2", &output);
    ASSERT_EQ(e.times.size(), 3u) << output;
    EXPECT_NE(output.find("  Failed to Converge.  Time step reduced.\n"), std::string::npos) << output;
    EXPECT_NE(output.find("  Increasing time step.\n"), std::string::npos) << output;
    // The first retry lands a quarter of the way to 1 ns.
    EXPECT_NE(output.find("  Failed to Converge.  Time step reduced.\n    time=2.5e-10 s\n"), std::string::npos)
        << output;
    EXPECT_NEAR(e.times[1], 1e-9, 1e-20);
    EXPECT_NEAR(e.times[2], 2e-9, 1e-20);
    std::string text = slurp(std::string(ZV_TEST_DATA_DIR) + "/env_diode_failed_step.net");
    for (size_t i = 1; i < 3; ++i) {
        std::string plain = text;
        const std::string drive = "V[1]=0.1+2e10*time", sweep = " StatusLevel=3 SweepVar=\"time\" SweepPlan=\"plan1\"";
        plain.replace(plain.find(drive), drive.size(), "V[1]=" + std::to_string(0.1 + 20.0 * (double)i));
        plain.replace(plain.find(sweep), sweep.size(), "");
        plain.replace(plain.find("MaxIters=5"), 10, "MaxIters=100");
        NetlistRun run;
        run_netlist_text(plain, "-N -r out.raw", run);
        std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
        ASSERT_EQ(plots.size(), 1u) << run.out;
        const Cx hb = plots[0].points[1][(size_t)column_index(plots[0], "2")];
        EXPECT_NEAR(std::abs(e.values[i] - hb), 0.0, 1e-6 * std::abs(hb)) << e.times[i];
    }
}

// A long delay (T = 100 ns: twenty turns of phase across the band) has no
// good rational fit: EnvWarnPoorFit reports it at each carrier, and with
// EnvUsePoorFit=no the entry keeps no record, so the output follows the
// input at once, turned by exp(-j w_c T).
TEST(EnvelopeNetlists, PoorFitsAreReportedAndLeftOutOnRequest)
{
    std::string output;
    Envelope e = carrier_of("env_yport_poor_fit.net", "2", &output);
    ASSERT_EQ(e.times.size(), 6u) << output;
    EXPECT_NE(output.find("for instance y1 at frequency 0.105 GHz."), std::string::npos) << output;
    EXPECT_NE(output.find("    Poor fit ("), std::string::npos) << output;
    const Cx turn = std::exp(Cx(0.0, -2.0 * M_PI * 1.05e8 * 1e-7));
    for (size_t i = 0; i < e.times.size(); ++i)
        EXPECT_NEAR(std::abs(e.values[i] - turn * (i == 0 ? 1.0 : 2.0)), 0.0, 1e-9) << e.times[i];

    NetlistRun quiet;
    run_netlist_text(netlist_with("EnvWarnPoorFit=yes", "EnvWarnPoorFit=no", "env_yport_poor_fit.net"),
                     "-N -r out.raw", quiet);
    EXPECT_EQ(quiet.out.find("Poor fit"), std::string::npos) << quiet.out;
}

// A tone 10 MHz beside the 100 MHz carrier drives the RC low-pass as a
// phasor turning at the offset: the envelope's ODE
// tau dE/dt = e^(j dw t) - (1 + j w_c tau) E from the plain HB point
// E0 = H(w_c) gives E = H(w_c + dw) e^(j dw t) + (E0 - H(w_c + dw))
// e^(-(1/tau + j w_c) t). The trapezoidal rule's error is of the order of
// |lambda h|^2 / 2 of the change, as for the amplitude step, and the same
// for the RL low-pass of a Z_Port inductor (L / R = tau). A Y_Port delay
// line turns the offset tone by e^(-j (w_c + dw) T) once the delay has passed.
TEST(EnvelopeNetlists, OffsetTonesTurnAtTheirOffset)
{
    const double dw = 2.0 * M_PI * 1e7;
    auto H = [](double w) { return 1.0 / Cx(1.0, w * kTau); };
    std::string output;
    // The RL low-pass of a Z_Port inductor has the same H and time constant,
    // and a 50 Ohm Port of 10 mW (2 V open-circuit) into the capacitor twice
    // the output of the 1 V source.
    struct Case {
        const char *file;
        double scale;
    };
    for (const Case &c : {Case{"env_rc_offset_tone.net", 1.0}, Case{"env_zport_offset_tone.net", 1.0},
                          Case{"env_port_offset_tone.net", 2.0}}) {
        SCOPED_TRACE(c.file);
        Envelope rc = carrier_of(c.file, "2", &output);
        ASSERT_EQ(rc.times.size(), 251u) << output;
        EXPECT_EQ(output.find("turned off"), std::string::npos) << output;
        const Cx E0 = c.scale * H(kCarrier), Ef = c.scale * H(kCarrier + dw);
        EXPECT_NEAR(std::abs(rc.values[0] - E0), 0.0, 1e-9) << "the first point is the plain HB point";
        const double change = std::abs(Ef - E0);
        for (size_t i = 0; i < rc.times.size(); ++i) {
            const double t = rc.times[i];
            const Cx expected = Ef * std::exp(Cx(0.0, dw * t)) + (E0 - Ef) * std::exp(-Cx(1.0 / kTau, kCarrier) * t);
            EXPECT_NEAR(std::abs(rc.values[i] - expected), 0.0, 6e-4 * change + 2e-5 * c.scale) << t;
        }
    }

    // A resistive divider as a two-port Z_Port (port 2 open: V2 = Z21 / Z11
    // V1 = 0.75 V1) passes the offset tone unchanged but for its ratio.
    Envelope divider = carrier_of("env_zport_divider_offset.net", "2", &output);
    ASSERT_EQ(divider.times.size(), 251u) << output;
    for (size_t i = 0; i < divider.times.size(); ++i)
        EXPECT_NEAR(std::abs(divider.values[i] - 0.75 * std::exp(Cx(0.0, dw * divider.times[i]))), 0.0, 1e-9)
            << divider.times[i];

    Envelope line = carrier_of("env_yport_delay_offset.net", "2", &output);
    ASSERT_EQ(line.times.size(), 21u) << output;
    const double wc = 2.0 * M_PI * 1.05e8, T = 5e-9;
    for (size_t i = 0; i < line.times.size(); ++i) {
        const double t = line.times[i];
        // Before the delay has passed the line still delivers the first point.
        const Cx expected = t >= T - 1e-15 ? std::exp(Cx(0.0, -(wc + dw) * T)) * std::exp(Cx(0.0, dw * t))
                                           : std::exp(Cx(0.0, -wc * T));
        EXPECT_NEAR(std::abs(line.values[i] - expected), 0.0, 1e-9) << t;
    }
}

// An ideal line (TL, delay T = 5 ns) between 50 Ohm ends, run on its line
// records: the method of characteristics with the envelope at the far end
// one delay back. Matched (Z0 = 50 Ohm) the load's envelope is half the
// source's T earlier, turned by z = exp(-j w_c T). Mismatched (Z0 = 100
// Ohm, both ends reflecting G = -1/3) each arrival adds the bounce series
// at the carrier: v3(t) = (1 + G) Z0 / (Rs + Z0) sum_n G^2n z^(2n+1)
// v1(t - (2n+1) T). The records keep a lossless factor at 0.9999 of the
// unit circle, 1e-4 of each pass, within the bound. The first point is the
// plain harmonic-balance steady state of the same series.
TEST(EnvelopeNetlists, IdealLinesDelayTheEnvelopeAndBounceAtTheCarrier)
{
    const double T = 5e-9, wc = 2.0 * M_PI * 1.05e8;
    const Cx z = std::exp(Cx(0.0, -wc * T));
    auto input = [](double t) { return t <= 1e-12 ? 1.0 : 2.0; };
    struct Case {
        const char *file;
        double z0;
        size_t points;
    };
    for (const Case &c : {Case{"env_tl_delay.net", 50.0, 21u}, Case{"env_tl_bounce.net", 100.0, 41u}}) {
        SCOPED_TRACE(c.file);
        const double g = (50.0 - c.z0) / (50.0 + c.z0), launch = c.z0 / (50.0 + c.z0);
        auto expected = [&](double t) { return line_bounce_series(c.z0, T, wc, input, t); };
        std::string output;
        Envelope e = carrier_of(c.file, "3", &output);
        ASSERT_EQ(e.times.size(), c.points) << output;
        const Cx steady = (1.0 + g) * launch * z / (1.0 - g * g * z * z);
        EXPECT_NEAR(std::abs(e.values[0] - steady), 0.0, 3e-4);
        for (size_t i = 0; i < e.times.size(); ++i)
            EXPECT_NEAR(std::abs(e.values[i] - expected(e.times[i])), 0.0, 5e-4) << "t = " << e.times[i];
        // Without its records the load would step at once.
        EXPECT_GT(std::abs(e.values[4] - expected(4e-9 + T)), 0.1);
    }
    // A run shorter than the delay (its delay held at the stop time, its
    // history no longer than the run): the load keeps the first point.
    std::string output;
    Envelope e = run_envelope(netlist_with("Stop=2e-8", "Stop=3e-9", "env_tl_delay.net"), &output, "3");
    ASSERT_EQ(e.times.size(), 4u) << output;
    for (size_t i = 0; i < e.times.size(); ++i)
        EXPECT_NEAR(std::abs(e.values[i] - 0.5 * z), 0.0, 1e-4) << "t = " << e.times[i];
}

// A waveguide section (RWGTL, TE10 of WR-90 at 10 GHz, nearly lossless,
// between ends of its wave impedance) has no line form of its own: its line
// is fitted from its admittance beside the carrier. Over the envelope's
// band the guide is the pure delay of its group delay L / (c r), r = sqrt(1
// - (fc / f)^2) (5 ns here), turned by its phase beta L = (w / c) r L at
// the carrier: the load's envelope is half the source's 5 ns earlier times
// exp(-j beta L). The fit holds |z| at 0.999999906. In envelope analysis
// the guide takes its wave form (its port currents unknowns of their own;
// so also with ForceS_Params) and the fitted line runs on a wave record, Y0
// V1 - I1 = z (Y0 V2 + I2)(t - T); EnvUseY_ForTL keeps the admittance form.
TEST(EnvelopeNetlists, WaveguideLineIsFittedFromItsAdmittance)
{
    const double c = 299792458.0, fc = c / (2.0 * 0.02286), f = 1e10, r = std::sqrt(1.0 - (fc / f) * (fc / f));
    const double L = 1.1317305266574205, T = L / (c * r);
    const Cx turn = std::exp(Cx(0.0, -2.0 * M_PI * f / c * r * L));
    const std::string options = "Options:opt ASCII_Rawfile=yes";
    for (const std::string &to : {options + " EnvUseY_ForTL=yes", options, options + " ForceS_Params=yes"}) {
        SCOPED_TRACE(to);
        std::string output;
        Envelope e = run_envelope(netlist_with(options, to, "env_rwgtl_delay.net"), &output, "3");
        ASSERT_EQ(e.times.size(), 21u) << output;
        EXPECT_EQ(output.find("could not be fitted"), std::string::npos) << output;
        for (size_t i = 0; i < e.times.size(); ++i) {
            const double input = e.times[i] - T <= 1e-12 ? 1.0 : 2.0;
            EXPECT_NEAR(std::abs(e.values[i] - 0.5 * turn * input), 0.0, 1e-6) << "t = " << e.times[i];
        }
    }
}

// Coupled microstrips (MS2CTL) on the modes fitted from their admittance:
// the first point is the plain harmonic balance of the same netlist (run
// here without the time sweep); nothing reaches the far ends before the
// faster mode's delay (quasi-TEM on alumina, at least sqrt(eeff) >= 2.3
// times the 3.3 ns of light over 1 m: unchanged up to 6 ns); by 60 ns,
// seven delays on, every end holds twice its first value (the circuit is
// linear and the bounces between the 50 Ohm ends and the modes' own
// impedances have died out) within 1 mV, 2e-3 of the 0.5 V incident wave:
// the modal delays are not whole steps, and what the interpolation of the
// history leaves of the edge goes round the lines at their |z|^2 =
// 0.99999981 per round trip (about 5e-4 V at 60 ns).
TEST(EnvelopeNetlists, CoupledLinesAreFittedFromTheirAdmittance)
{
    const std::string file = slurp(std::string(ZV_TEST_DATA_DIR) + "/env_ms2ctl_step.net");
    const std::string options = "Options:opt ASCII_Rawfile=yes";
    ASSERT_NE(file.find(options), std::string::npos);
    // In the admittance form (EnvUseY_ForTL) and in the wave form (envelope's
    // default for lines, and ForceS_Params): there the modes take the port
    // currents through the inverse of the fit's mode-to-current matrix.
    for (const char *form : {" EnvUseY_ForTL=yes", "", " ForceS_Params=yes"}) {
        SCOPED_TRACE(*form ? form : "envelope's default");
        std::string output, text = file;
        text.insert(text.find(options) + options.size(), form);
        NetlistRun plain;
        std::string hb = text;
        hb.replace(hb.find(" SweepVar=\"time\" SweepPlan=\"plan1\""), 34, "");
        run_netlist_text(hb, "-N -r out.raw", plain);
        const std::vector<TextPlot> plots = text_plots(plain.file("out.raw"));
        ASSERT_FALSE(plots.empty()) << plain.out;
        for (const char *node : {"3", "4", "5"}) {
            SCOPED_TRACE(node);
            Envelope e = run_envelope(text, &output, node);
            ASSERT_EQ(e.times.size(), 61u) << output;
            EXPECT_EQ(output.find("could not be fitted"), std::string::npos) << output;
            const Cx steady = plots[0].points[1][(size_t)column_index(plots[0], node)];
            EXPECT_NEAR(std::abs(e.values[0] - steady), 0.0, 1e-6 * std::abs(steady));
            if (std::string(node) != "3") {
                for (size_t i = 0; i <= 6; ++i)
                    EXPECT_NEAR(std::abs(e.values[i] - steady), 0.0, 1e-6 * std::abs(steady)) << e.times[i];
            }
            EXPECT_NEAR(std::abs(e.values.back() - 2.0 * steady), 0.0, 1e-3);
            EXPECT_GT(std::abs(e.values[12] - steady), 0.5 * std::abs(steady)) << "the step has arrived";
        }
    }
}

// A lossy microstrip (MSTL) in its S form between 50 Ohm ends: the first
// point, and every point once the line's short delay (about 0.4 ns) and its
// bounces between the nearly matched ends have passed, is the linear
// analysis's answer at the carrier, V3 = S21 V1 / 2 with S21 from an
// S-parameter analysis of the same line between 50 Ohm ports: S21 / 2 at
// the first point (1 V), S21 from the step to 2 V on.
TEST(EnvelopeNetlists, MicrostripHoldsItsCarrierResponseAtSteadyState)
{
    const SRun s = s_points("env_mstl_s.net", 1);
    const Cx S21 = s.s(0, 2, 1);
    ASSERT_LT(std::abs(S21), 0.999) << "the line is lossy";
    std::string output;
    Envelope e = carrier_of("env_mstl_steady.net", "3", &output);
    ASSERT_EQ(e.times.size(), 21u) << output;
    EXPECT_NEAR(std::abs(e.values[0] - 0.5 * S21), 0.0, 1e-9) << "the first point";
    for (size_t i = 5; i < e.times.size(); ++i)
        EXPECT_NEAR(std::abs(e.values[i] - S21), 0.0, 1e-6) << "t = " << e.times[i];
}

// The ideal line of env_tl_delay.net with both outer conductors on a node
// held at 1 V DC (no harmonics: a fixed node at every carrier) instead of
// ground: its ports lie between each conductor and that node, and the
// load's carrier envelope is the grounded line's at every point, the step
// reaching the load one delay late (checked against the closed form by
// IdealLinesDelayTheEnvelopeAndBounceAtTheCarrier, in the admittance form
// that EnvUseY_ForTL keeps). The same in the wave form (envelope's default
// for lines, and ForceS_Params), where each port's current returns through
// its outer conductor's node and the outer conductors' own branches carry
// nothing: on ground and on the 1 V node the load is half the source's
// envelope one delay T = 5 ns earlier, turned by exp(-j w_c T).
TEST(EnvelopeNetlists, LineOnAReferenceNodeDelaysAsOnGround)
{
    const double T = 5e-9;
    const Cx turn = std::exp(Cx(0.0, -2.0 * M_PI * 1.05e8 * T));
    const std::string options = "Options:opt ASCII_Rawfile=yes";
    for (const std::string &form : {options + " EnvUseY_ForTL=yes", options, options + " ForceS_Params=yes"}) {
        SCOPED_TRACE(form);
        // The admittance form's records hold the lossless factor at 0.9999:
        // 1e-4 of the 1 V arriving; the wave records at 0.999999906.
        const double bound = form.find("EnvUseY_ForTL") != std::string::npos ? 1.5e-4 : 2e-6;
        std::string output;
        Envelope grounded = run_envelope(netlist_with(options, form, "env_tl_delay.net"), &output, "3");
        ASSERT_EQ(grounded.times.size(), 21u) << output;
        std::string text = netlist_with("TL:t1 2 0 3 0", "V_Source:vr r 0 Vdc=1\nTL:t1 2 r 3 r", "env_tl_delay.net");
        text.replace(text.find(options), options.size(), form);
        Envelope referenced = run_envelope(text, &output, "3");
        ASSERT_EQ(referenced.times.size(), 21u) << output;
        for (size_t i = 0; i < grounded.times.size(); ++i) {
            const double t = grounded.times[i], input = t - T <= 1e-12 ? 1.0 : 2.0;
            EXPECT_NEAR(std::abs(grounded.values[i] - 0.5 * turn * input), 0.0, bound) << "t = " << t;
            EXPECT_NEAR(std::abs(referenced.values[i] - grounded.values[i]), 0.0, 1e-9) << "t = " << t;
        }
    }
}

// The history of the devices' delayed responses advances once per output
// time, however the walk gets there: a retried step (after a failure) and
// the shorter steps towards the output time read it at their fraction of
// the nominal step. Beside a diode whose first steps fail, a matched line
// of T = 2 ns (in its wave form, and in the admittance form) holds its load
// at 0 up to T and then at 0.5 exp(-j wc T). Before, every accepted shorter
// step pushed the history as if a whole step had passed (and every attempt
// stored the line's currents again), so the step arrived after 1 ns.
TEST(EnvelopeNetlists, RetriedStepsLeaveTheHistoryOnTheOutputTimes)
{
    const double T = 2e-9;
    const Cx arrived = 0.5 * std::exp(Cx(0.0, -2.0 * M_PI * 1e6 * T));
    const std::string options = "Options:opt ASCII_Rawfile=yes";
    for (const std::string &form : {options, options + " EnvUseY_ForTL=yes"}) {
        SCOPED_TRACE(form);
        std::string output;
        Envelope e = run_envelope(netlist_with(options, form, "env_line_beside_failed_step.net"), &output, "c");
        ASSERT_EQ(e.times.size(), 7u) << output;
        EXPECT_NE(output.find("  Failed to Converge.  Time step reduced.\n"), std::string::npos) << output;
        // The admittance form's records hold the lossless factor at 0.9999.
        const double bound = form == options ? 1e-6 : 1.5e-4;
        for (size_t i = 0; i < e.times.size(); ++i) {
            const Cx expected = e.times[i] > T + 1e-12 ? arrived : 0.0;
            EXPECT_NEAR(std::abs(e.values[i] - expected), 0.0, bound) << "t = " << e.times[i];
        }
    }
}

// Ports beside the 100 MHz carrier into 50 Ohm loads (no dynamics, so the
// envelope holds exactly at every step). A tone of power P at f drives the
// open-circuit peak voltage sqrt(8 R P) of its own frequency through the
// port's impedance at the carrier, turning at its offset: the load's
// envelope sqrt(8 R(f) P(f)) RL / (Z(f_c) + RL) e^(j 2 pi (f - f_c) t).
// With P = 0.01 (f / 100 MHz)^2 a tone at 110 MHz gives 1.1 V and one at
// 90 MHz 0.9 V, where the constant 10 mW gives 1 V.
TEST(EnvelopeNetlists, PortTonesFollowingFreqDriveAtTheirOwnFrequencyAndTurn)
{
    const double fc = 1e8, RL = 50.0;
    auto power = [](double f) { return 0.01 * (f / 1e8) * (f / 1e8); };
    // One tone's envelope at the load at time t.
    auto tone = [&](double f, double P, double R, double Zc, double t) {
        return std::sqrt(8.0 * R * P) * RL / (Zc + RL) * std::exp(Cx(0.0, 2.0 * M_PI * (f - fc) * t));
    };
    struct Case {
        const char *node, *what;
        std::function<Cx(double)> expected;
    };
    const Case cases[] = {
        {"1", "constant power", [&](double t) { return tone(1.1e8, 0.01, 50.0, 50.0, t); }},
        {"2", "power following freq", [&](double t) { return tone(1.1e8, power(1.1e8), 50.0, 50.0, t); }},
        {"3", "power and impedance following freq",
         [&](double t) { return tone(1.1e8, power(1.1e8), 50.0, 50.0 * (0.5 + fc / 2.2e8), t); }},
        {"4", "two tones on either side of the carrier",
         [&](double t) { return tone(1.1e8, power(1.1e8), 50.0, 50.0, t) + tone(9e7, power(9e7), 50.0, 50.0, t); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string output;
        Envelope e = carrier_of("env_port_follow_offset.net", c.node, &output);
        ASSERT_EQ(e.times.size(), 51u) << output;
        EXPECT_EQ(output.find("turned off"), std::string::npos) << output;
        for (size_t i = 0; i < e.times.size(); ++i) {
            const Cx expected = c.expected(e.times[i]);
            EXPECT_NEAR(std::abs(e.values[i] - expected), 0.0, 1e-6 * std::abs(tone(1.1e8, 0.01, 50, 50, 0)))
                << e.times[i] << " " << e.values[i] << " against " << expected;
        }
    }
}

// Voltage sources 10 MHz beside the 100 MHz carrier: a tone whose value
// follows freq (V = freq/110 MHz) takes its value at its own frequency, 1 at
// 110 MHz, and turns at its offset as the constant tone does; a second tone
// at 90 MHz adds 9/11 of the constant tone's drive turning the other way.
TEST(EnvelopeNetlists, SourceTonesFollowingFreqDriveAtTheirOwnFrequencyAndTurn)
{
    std::string output;
    const Envelope constant = carrier_of("env_source_follow_offset.net", "1", &output);
    ASSERT_EQ(constant.times.size(), 51u) << output;
    const Cx a = constant.values[0];
    ASSERT_GT(std::abs(a), 0.1) << output;
    const double dw = 2.0 * M_PI * 1e7;
    for (size_t i = 0; i < constant.times.size(); ++i)
        EXPECT_NEAR(std::abs(constant.values[i] - a * std::exp(Cx(0.0, dw * constant.times[i]))), 0.0, 1e-9)
            << constant.times[i];
    const Envelope following = carrier_of("env_source_follow_offset.net", "2", &output);
    const Envelope two = carrier_of("env_source_follow_offset.net", "3", &output);
    ASSERT_EQ(following.times.size(), 51u) << output;
    ASSERT_EQ(two.times.size(), 51u) << output;
    for (size_t i = 0; i < constant.times.size(); ++i) {
        const double t = constant.times[i];
        EXPECT_NEAR(std::abs(following.values[i] - constant.values[i]), 0.0, 1e-9) << t;
        const Cx expected = a * std::exp(Cx(0.0, dw * t)) + 9.0 / 11.0 * a * std::exp(Cx(0.0, -dw * t));
        EXPECT_NEAR(std::abs(two.values[i] - expected), 0.0, 1e-9) << t << " " << two.values[i];
    }
}
