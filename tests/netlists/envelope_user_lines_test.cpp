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

// A netlist of this folder in the S form: its lines on their port branches.
std::string in_s_form(const char *file)
{
    std::string text = slurp(std::string(ZV_TEST_DATA_DIR) + "/" + file);
    const std::string options = "Options:opt ASCII_Rawfile=yes";
    const size_t at = text.find(options);
    EXPECT_NE(at, std::string::npos) << file;
    if (at != std::string::npos)
        text.insert(at + options.size(), " ForceS_Params=yes");
    return text;
}
} // namespace

// TLIN of 180 degrees at 100 MHz (T = 5 ns) at a 105 MHz carrier that is
// off at the first point and 1 V from the next on. Matched (Z = 50 Ohm) the
// load is 0 up to T and then 0.5 exp(-j wc T), while the line's input holds
// half the source's envelope from the first step on (its input is Z at
// every time when nothing comes back); with Z = 100 Ohm the load follows
// the bounce series. In the Y form the line records hold a lossless factor
// at 0.9999, a residue of 1e-4 per pass, within the bounds. In the S form
// (ForceS_Params) the port currents are unknowns of their own and the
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
        bool s_form;
    };
    for (const Case &c : {Case{"env_tlin_delay.net", 50.0, 21u, false}, Case{"env_tlin_bounce.net", 100.0, 41u, false},
                          Case{"env_tlin_delay.net", 50.0, 21u, true}, Case{"env_tlin_bounce.net", 100.0, 41u, true}}) {
        SCOPED_TRACE(std::string(c.file) + (c.s_form ? ", S form" : ", Y form"));
        const std::string text = c.s_form ? in_s_form(c.file) : slurp(std::string(ZV_TEST_DATA_DIR) + "/" + c.file);
        const double bound = c.s_form ? 2e-6 : 5e-4;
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
            EXPECT_NEAR(std::abs(near.values[i] - input(near.times[i]) / 2.0), 0.0, bound) << "t = " << near.times[i];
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
    const double T = 5e-9, wc = 2.0 * M_PI * 1.05e8, k = 0.6, r = 0.8, a = 0.9, b = 1.0 / 9.0;
    const Cx z = std::exp(Cx(0.0, -wc * T));
    auto wave = [](double t) { return t <= 1e-12 ? 0.0 : 0.5; };
    auto through = [&](double t) {
        Cx sum = 0.0;
        for (int n = 0; n < 20; ++n)
            sum += std::pow(b, n) * std::pow(z, 2 * n + 1) * wave(t - (2 * n + 1) * T);
        return r / a * sum;
    };
    auto coupled = [&](double t) {
        Cx sum = 0.0;
        for (int n = 0; n < 20; ++n)
            sum += std::pow(b, n) * std::pow(z, 2 * n) * (wave(t - 2 * n * T) - z * z * wave(t - (2 * n + 2) * T));
        return k / (2.0 * a) * sum;
    };
    // In the S form (ForceS_Params) the modes run on their wave records, the
    // port currents unknowns of their own; those records hold the lossless
    // factor at 0.999999906 instead of 0.9999 (whose residue, about 5e-5
    // here, the S form's bound would not pass).
    struct Form {
        const char *name;
        std::string text;
        double bound;
    };
    const std::string file = "env_clin_coupler.net";
    for (const Form &f : {Form{"Y form", slurp(std::string(ZV_TEST_DATA_DIR) + "/" + file), 5e-4},
                          Form{"S form", in_s_form(file.c_str()), 2e-6}}) {
        SCOPED_TRACE(f.name);
        std::string output;
        const Envelope e2 = run_envelope(f.text, &output, "b"), e3 = run_envelope(f.text, &output, "c"),
                       e4 = run_envelope(f.text, &output, "d");
        ASSERT_EQ(e2.times.size(), 61u) << output;
        ASSERT_EQ(e3.times.size(), 61u) << output;
        ASSERT_EQ(e4.times.size(), 61u) << output;
        for (size_t i = 0; i < e2.times.size(); ++i) {
            const double t = e2.times[i];
            EXPECT_NEAR(std::abs(e2.values[i] - coupled(t)), 0.0, f.bound) << "coupled, t = " << t;
            EXPECT_NEAR(std::abs(e4.values[i] - through(t)), 0.0, f.bound) << "through, t = " << t;
            EXPECT_LT(std::abs(e3.values[i]), f.bound) << "isolated, t = " << t;
        }
        EXPECT_GT(std::abs(e2.values[2] - coupled(20e-9)), 0.1) << "the coupled port's first pulse";
    }
}

// The four-terminal TLIN4 has the single mode of its pair as its line form,
// its ports between each end's conductor and return: on grounded returns,
// and on returns held at 1 V DC (a node fixed at every carrier), the load
// follows the matched TLIN's closed form, 0 up to T and 0.5 exp(-j wc T)
// after.
TEST(EnvelopeUserLines, FourTerminalTlinDelaysBetweenItsConductorAndReturn)
{
    const double T = 5e-9, wc = 2.0 * M_PI * 1.05e8;
    const Cx arrived = 0.5 * std::exp(Cx(0.0, -wc * T));
    const std::string text = slurp(std::string(ZV_TEST_DATA_DIR) + "/env_tlin_delay.net");
    const std::string line = "TLIN:t1 2 3";
    ASSERT_NE(text.find(line), std::string::npos);
    for (const char *form : {"TLIN4:t1 2 0 3 0", "V_Source:vr r 0 Vdc=1\nTLIN4:t1 2 r 3 r"}) {
        SCOPED_TRACE(form);
        std::string changed = text;
        changed.replace(changed.find(line), line.size(), form);
        std::string output;
        Envelope e = run_envelope(changed, &output, "3");
        ASSERT_EQ(e.times.size(), 21u) << output;
        for (size_t i = 0; i < e.times.size(); ++i) {
            const Cx expected = e.times[i] > T + 1e-12 ? arrived : 0.0;
            EXPECT_NEAR(std::abs(e.values[i] - expected), 0.0, 5e-4) << "t = " << e.times[i];
        }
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
