// Linear user-model lines in envelope analysis: an ideal TLIN runs on the
// line records of its line form, so a change of the carrier's envelope
// reaches the far end one delay later, turned by the line's phase at the
// carrier, and bounces between mismatched ends at that phase.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

#include "env_run.h"
#include "netlist_run.h"
#include "s_run.h"

namespace {
using Cx = std::complex<double>;

// A netlist of this folder with `extra` added to its options.
std::string with_options(const char *file, const char *extra)
{
    std::string text = slurp(std::string(ZV_TEST_DATA_DIR) + "/" + file);
    const std::string options = "Options:opt ASCII_Rawfile=yes";
    const size_t at = text.find(options);
    EXPECT_NE(at, std::string::npos) << file;
    if (at != std::string::npos)
        text.insert(at + options.size(), extra);
    return text;
}

// The forms a line kind can take in envelope analysis: in a circuit with
// an envelope analysis a line prefers its S form (its port waves on their
// own unknowns), unless EnvUseY_ForTL asks for the Y form; ForceS_Params
// gives the S form everywhere.
struct LineForm {
    const char *name, *options;
    bool s_form;
};
const LineForm kLineForms[] = {{"Y form (EnvUseY_ForTL)", " EnvUseY_ForTL=yes", false},
                               {"S form (envelope's default)", "", true},
                               {"S form (ForceS_Params)", " ForceS_Params=yes", true}};
} // namespace

// TLIN of 180 degrees at 100 MHz (T = 5 ns) at a 105 MHz carrier that is
// off at the first point and 1 V from the next on. Matched (Z = 50 Ohm) the
// load is 0 up to T and then 0.5 exp(-j wc T), while the line's input holds
// half the source's envelope from the first step on (its input is Z at
// every time when nothing comes back); with Z = 100 Ohm the load follows
// the bounce series. In the Y form the line records hold a lossless factor
// at 0.9999, a residue of 1e-4 per pass, within the bounds. In the S form
// (envelope's default for lines, or ForceS_Params) the port currents are
// unknowns of their own and the
// line's wave equations, V1 - Z I1 = z (V2 + Z I2)(t - T) and the same from
// the other end, stand in their rows, with the factor at 0.999999906 (a
// residue of 1e-7 per pass; the Y form's 5e-5 would not pass its bound).
// Before this the line loaded its response at the carrier in either form,
// and the load stepped at once (0.5 off).
TEST(EnvelopeUserLines, IdealTlinDelaysTheEnvelopeAndBouncesAtTheCarrier)
{
    const double T = 180.0 / 360.0 / 1e8, wc = 2.0 * M_PI * 1.05e8;
    auto input = [](double t) { return t <= 1e-12 ? 0.0 : 1.0; };
    struct Case {
        const char *file;
        double z0;
        size_t points;
    };
    for (const LineForm &form : kLineForms)
        for (const Case &c : {Case{"env_tlin_delay.net", 50.0, 21u}, Case{"env_tlin_bounce.net", 100.0, 41u}}) {
            SCOPED_TRACE(std::string(c.file) + ", " + form.name);
            const std::string text = with_options(c.file, form.options);
            const double bound = form.s_form ? 2e-6 : 5e-4;
            std::string output;
            Envelope e = run_envelope(text, &output, "3");
            ASSERT_EQ(e.times.size(), c.points) << output;
            for (size_t i = 0; i < e.times.size(); ++i) {
                const double t = e.times[i];
                const Cx expected = line_bounce_series(c.z0, T, wc, input, t);
                EXPECT_NEAR(std::abs(e.values[i] - expected), 0.0, bound) << "t = " << t;
                if (t < T - 1e-12) {
                    EXPECT_LT(std::abs(e.values[i]), 1e-9) << "nothing has arrived at t = " << t;
                }
            }
            // Late in the run the load nears the steady state at the carrier,
            // (1 + G) z0 / (50 + z0) z / (1 - G^2 z^2), short of it by the
            // arrivals still to come (G^8 of the launched wave at 40 ns).
            const double g = (50.0 - c.z0) / (50.0 + c.z0), launch = (1.0 + g) * c.z0 / (50.0 + c.z0);
            const Cx z = std::exp(Cx(0.0, -wc * T)), steady = launch * z / (1.0 - g * g * z * z);
            EXPECT_NEAR(std::abs(e.values.back() - steady), 0.0, bound + launch * std::pow(g, 8) / (1.0 - g * g));
            if (c.z0 != 50.0)
                continue;
            const Envelope near = run_envelope(text, &output, "2");
            ASSERT_EQ(near.times.size(), c.points) << output;
            for (size_t i = 0; i < near.times.size(); ++i)
                EXPECT_NEAR(std::abs(near.values[i] - input(near.times[i]) / 2.0), 0.0, bound)
                    << "t = " << near.times[i];
        }
}

// CLIN with Ze = 100, Zo = 25 Ohm on 50 Ohm = sqrt(Ze Zo) everywhere is a
// matched coupler, k = (Ze - Zo) / (Ze + Zo) = 0.6, r = sqrt(1 - k^2) = 0.8:
// with w = z^2 = exp(-2 j wc T) its through port is r z / (a (1 - b w)) and
// its coupled port k (1 - w) / (2 a (1 - b w)) of the incident wave, a =
// (1 + r) / 2 = 0.9 and b = (1 - r) / (1 + r) = 1/9, the isolated port 0.
// In time each power of w is a round trip 2T: the through port the series
// (r / a) sum_n b^n z^(2n+1) v(t - (2n+1) T), the coupled port (k / 2a)
// sum_n b^n z^2n (v(t - 2nT) - z^2 v(t - (2n+2) T)), v the incident wave
// (half the source's envelope). The two modes run on their records in the
// line set's port order (the far end of conductor c at port n - 1 - c).
TEST(EnvelopeUserLines, IdealCoupledLinesCoupleTheEnvelopeAndIsolate)
{
    const double T = 5e-9, wc = 2.0 * M_PI * 1.05e8;
    auto wave = [](double t) { return t <= 1e-12 ? 0.0 : 0.5; };
    auto through = [&](double t) { return matched_coupler(0.6, T, wc, wave, t).through; };
    auto coupled = [&](double t) { return matched_coupler(0.6, T, wc, wave, t).coupled; };
    // In the S form the modes run on their wave records, the port currents
    // unknowns of their own; those records hold the lossless factor at
    // 0.999999906 instead of 0.9999 (whose residue, about 5e-5 here, the S
    // form's bound would not pass).
    for (const LineForm &form : kLineForms) {
        SCOPED_TRACE(form.name);
        const std::string text = with_options("env_clin_coupler.net", form.options);
        const double bound = form.s_form ? 2e-6 : 5e-4;
        std::string output;
        const Envelope e2 = run_envelope(text, &output, "b"), e3 = run_envelope(text, &output, "c"),
                       e4 = run_envelope(text, &output, "d");
        ASSERT_EQ(e2.times.size(), 61u) << output;
        ASSERT_EQ(e3.times.size(), 61u) << output;
        ASSERT_EQ(e4.times.size(), 61u) << output;
        for (size_t i = 0; i < e2.times.size(); ++i) {
            const double t = e2.times[i];
            EXPECT_NEAR(std::abs(e2.values[i] - coupled(t)), 0.0, bound) << "coupled, t = " << t;
            EXPECT_NEAR(std::abs(e4.values[i] - through(t)), 0.0, bound) << "through, t = " << t;
            EXPECT_LT(std::abs(e3.values[i]), bound) << "isolated, t = " << t;
        }
        EXPECT_GT(std::abs(e2.values[2] - coupled(20e-9)), 0.1) << "the coupled port's first pulse";
    }
}

// The four-terminal TLIN4 between each end's conductor and its return. In
// the Y form its line form is the single mode of its pair, its ports between
// conductor and return; in the S form each terminal has its own port
// current and the line set adds a second mode, no transmission and no
// current common to conductor and return, -(I1 + I2) = 0 at each end. On
// grounded returns, and on returns held at 1 V DC (a node fixed at every
// carrier), the load follows the matched TLIN's closed form, 0 up to T and
// 0.5 exp(-j wc T) after. With the near return through 10 Ohm and the far
// one through 20 Ohm to ground each end sees its resistor in series: the
// launched wave is 50 / (100 + 10) of the source, the far end takes (1 +
// Gf) of what arrives, Gf = 20 / 120, and the load 50 / 70 of that, the
// wave coming back after each round trip 2T times Gf Gn, Gn = 10 / 110.
TEST(EnvelopeUserLines, FourTerminalTlinDelaysBetweenItsConductorAndReturn)
{
    const double T = 5e-9, wc = 2.0 * M_PI * 1.05e8;
    const Cx z = std::exp(Cx(0.0, -wc * T));
    const std::string line = "TLIN:t1 2 3";
    struct Wiring {
        const char *text;
        double near_return, far_return; // Ohm in series with each end's return
    };
    for (const LineForm &form : kLineForms)
        for (const Wiring &w : {Wiring{"TLIN4:t1 2 0 3 0", 0.0, 0.0},
                                Wiring{"V_Source:vr r 0 Vdc=1\nTLIN4:t1 2 r 3 r", 0.0, 0.0},
                                Wiring{"R:ra 4 0 R=10\nR:rb 5 0 R=20\nTLIN4:t1 2 4 3 5", 10.0, 20.0}}) {
            SCOPED_TRACE(std::string(w.text) + ", " + form.name);
            std::string text = with_options("env_tlin_delay.net", form.options);
            ASSERT_NE(text.find(line), std::string::npos);
            text.replace(text.find(line), line.size(), w.text);
            const double launched = 50.0 / (100.0 + w.near_return);
            const double gf = w.far_return / (100.0 + w.far_return), gn = w.near_return / (100.0 + w.near_return);
            auto load = [&](double t) {
                Cx sum = 0.0;
                for (int n = 0; n < 10; ++n)
                    if (t > (2 * n + 1) * T + 1e-12)
                        sum += std::pow(z, 2 * n + 1) * std::pow(gf * gn, n);
                return 50.0 / (50.0 + w.far_return) * (1.0 + gf) * launched * sum;
            };
            std::string output;
            Envelope e = run_envelope(text, &output, "3");
            ASSERT_EQ(e.times.size(), 21u) << output;
            const double bound = form.s_form ? 2e-6 : 5e-4;
            for (size_t i = 0; i < e.times.size(); ++i)
                EXPECT_NEAR(std::abs(e.values[i] - load(e.times[i])), 0.0, bound) << "t = " << e.times[i];
        }
}

// Lossy microstrip in its S form behind a 50 Ohm source, the carrier off
// at t = 0 and on at 1 V after. Half a metre of MSTL into 50 Ohm: nothing
// reaches the load before a wave in air could have crossed the line (L / c
// = 1.67 ns, its own delay being sqrt(eeff) times that, eeff < Er); once
// the step has crossed and the bounces between the nearly matched ends have
// died, the load holds the linear answer at the carrier, V3 = S21 / 2 with
// S21 from an S-parameter analysis of the same line. A quarter of a metre
// of open stub (MLOC, a one-ended record of the round trip): its input
// holds what the line alone gives until the reflection is back (no sooner
// than 2 L / c), and then settles at (1 + S11) / 2.
TEST(EnvelopeUserLines, SFormMicrostripLinesDelayTheEnvelope)
{
    const double c0 = 2.99792458e8, h = 2.5e-10;
    struct Case {
        const char *netlist, *linear, *node;
        double length;       // the way the wave goes and comes back
        bool through;        // the far end's port: 0 before the arrival
    };
    for (const Case &c : {Case{"env_mstl_long.net", "env_mstl_long_s.net", "3", 0.5, true},
                          Case{"env_mloc_stub.net", "env_mloc_stub_s.net", "2", 0.5, false}}) {
        SCOPED_TRACE(c.netlist);
        const SRun s = s_points(c.linear, 1);
        const Cx expected = c.through ? s.s(0, 2, 1) / 2.0 : (1.0 + s.s(0, 1, 1)) / 2.0;
        ASSERT_LT(std::abs(c.through ? s.s(0, 2, 1) : s.s(0, 1, 1)), 0.99) << "the line is lossy";
        std::string output;
        const Envelope e = carrier_of(c.netlist, c.node, &output);
        ASSERT_EQ(e.times.size(), 161u) << output;
        const double air = c.length / c0, slowest = air * std::sqrt(9.8);
        const Cx before = c.through ? Cx(0.0) : e.values[1];
        for (size_t i = 1; i < e.times.size() && e.times[i] < air - 1e-12; ++i)
            EXPECT_LT(std::abs(e.values[i] - before), 1e-9) << "t = " << e.times[i];
        // The step (or its reflection) arrives within the bounds of its delay.
        size_t first = 1;
        while (first < e.values.size() && std::abs(e.values[first] - before) < 1e-3)
            ++first;
        ASSERT_LT(first, e.values.size());
        EXPECT_GE(e.times[first], air);
        EXPECT_LE(e.times[first], slowest + h);
        EXPECT_NEAR(std::abs(e.values.back() - expected), 0.0, 1e-6);
    }
}
